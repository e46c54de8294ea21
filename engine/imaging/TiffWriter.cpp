#include "TiffWriter.h"

#include "CheckedMath.h"
#include "MessageLog.h"
#include "TiffFacts.h"
#include "TiffHandle.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <tiffio.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace nv {
namespace {

constexpr int kMaxMessages = 200;  // distinct libtiff lines kept per handle and call
constexpr qint64 kMaxBytes = TiffPageWriter::kMaxDecodedBytes;

TiffPtr OpenTiff(const QString& path, const char* mode, MessageLog* log) {
    return nv::OpenTiff(path, mode, log, tmsize_t(kMaxBytes));
}

// ---- Turning the pixel grid -------------------------------------------------------------

// One of the eight symmetries of a rectangle, as the matrix that takes centred stored
// coordinates (x to the right, y down) to centred output coordinates:
// x' = a x + b y, y' = c x + d y. The Orientation tag and the user's quarter turns are
// combined into one of these, so that a page is moved once however it got there.
struct Turn {
    int a = 1, b = 0, c = 0, d = 1;
    bool Swaps() const { return a == 0; }  // rows become columns
    bool IsIdentity() const { return a == 1 && d == 1; }
};

Turn operator*(const Turn& l, const Turn& r) {
    return {l.a * r.a + l.b * r.c, l.a * r.b + l.b * r.d, l.c * r.a + l.d * r.c, l.c * r.b + l.d * r.d};
}

constexpr Turn kClockwise{0, -1, 1, 0};  // (x, y) -> (-y, x)

Turn Clockwise(int quarters) {
    Turn turn;
    for (int i = 0; i < quarters; ++i) turn = kClockwise * turn;
    return turn;
}

// How the stored raster is moved to be displayed, for each Orientation value.
Turn FromOrientation(int orientation) {
    switch (orientation) {
    case 2: return {-1, 0, 0, 1};   // mirrored left to right
    case 3: return {-1, 0, 0, -1};  // half turn
    case 4: return {1, 0, 0, -1};   // mirrored top to bottom
    case 5: return {0, 1, 1, 0};    // transposed
    case 6: return kClockwise;
    case 7: return {0, -1, -1, 0};  // transversed
    case 8: return {0, 1, -1, 0};   // counter-clockwise
    default: return {};
    }
}

// ---- Samples in memory ------------------------------------------------------------------

// A page's samples as held in memory: `planes` planes (one per sample when the page keeps
// its samples in separate planes), each `height` rows of `stride` bytes. Rows are padded
// to whole bytes, as in a TIFF strip.
struct Layout {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t planes = 1;
    uint64_t pixelBits = 0;  // of one pixel in one plane
    uint64_t stride = 0;
    uint64_t planeBytes = 0;
    uint64_t totalBytes = 0;
};

// Null when the sizes overflow or exceed kMaxBytes.
std::optional<Layout> MakeLayout(uint32_t width, uint32_t height, uint32_t planes, uint64_t pixelBits) {
    if (width == 0 || height == 0 || planes == 0 || pixelBits == 0) return std::nullopt;
    const auto rowBits = CheckedProduct({width, pixelBits});
    if (!rowBits) return std::nullopt;
    Layout layout{width, height, planes, pixelBits, CeilDiv(*rowBits, 8)};
    const auto plane = CheckedProduct({layout.stride, height});
    const auto total = plane ? CheckedProduct({*plane, planes}) : std::nullopt;
    if (!total || *total > uint64_t(kMaxBytes)) return std::nullopt;
    layout.planeBytes = *plane;
    layout.totalBytes = *total;
    return layout;
}

Layout Turned(const Layout& from, const Turn& turn) {
    return *MakeLayout(turn.Swaps() ? from.height : from.width, turn.Swaps() ? from.width : from.height,
                       from.planes, from.pixelBits);
}

struct Raster {
    Layout layout;
    std::vector<uint8_t> bytes;  // zeroed, so that padding bits stay 0

    uint8_t* Plane(uint32_t plane) { return bytes.data() + plane * layout.planeBytes; }
    const uint8_t* Plane(uint32_t plane) const { return bytes.data() + plane * layout.planeBytes; }
};

// Reads n (1..32) bits at bit offset `bit`, most significant first as TIFF packs samples.
uint32_t GetBits(const uint8_t* p, uint64_t bit, unsigned n) {
    p += bit >> 3;
    const unsigned shift = unsigned(bit & 7);
    const unsigned bytes = (shift + n + 7) / 8;
    uint64_t v = 0;
    for (unsigned i = 0; i < bytes; ++i) v = v << 8 | p[i];
    return uint32_t((v >> (bytes * 8 - shift - n)) & ((uint64_t(1) << n) - 1));
}

// Ors n (1..32) bits into zeroed bits at bit offset `bit`.
void OrBits(uint8_t* p, uint64_t bit, unsigned n, uint32_t value) {
    p += bit >> 3;
    const unsigned shift = unsigned(bit & 7);
    const unsigned bytes = (shift + n + 7) / 8;
    const uint64_t v = uint64_t(value) << (bytes * 8 - shift - n);
    for (unsigned i = 0; i < bytes; ++i) p[i] |= uint8_t(v >> ((bytes - 1 - i) * 8));
}

// Where the output walk starts in the source and how it moves there, in source pixels:
// the source pixel of output pixel (x, y) is (x0 + x*xByX + y*xByY, y0 + x*yByX + y*yByY).
struct Walk {
    int64_t x0, y0, xByX, xByY, yByX, yByY;
};

Walk MakeWalk(const Layout& from, const Turn& turn) {
    // The inverse of a symmetry's matrix is its transpose.
    return {(turn.a < 0 || turn.c < 0) ? int64_t(from.width) - 1 : 0,
            (turn.b < 0 || turn.d < 0) ? int64_t(from.height) - 1 : 0,
            turn.a, turn.c, turn.b, turn.d};
}

// The walk goes in square blocks, so that a quarter turn of a large page reads its source
// a few cache lines at a time instead of a whole column per output row.
constexpr uint32_t kBlock = 64;

template <typename Pixel>
void ForEachBlockedPixel(const Layout& to, Pixel&& pixel) {
    for (uint32_t by = 0; by < to.height; by += kBlock) {
        const uint32_t yEnd = std::min(to.height, by + kBlock);
        for (uint32_t bx = 0; bx < to.width; bx += kBlock) {
            const uint32_t xEnd = std::min(to.width, bx + kBlock);
            for (uint32_t y = by; y < yEnd; ++y) pixel(bx, xEnd, y);
        }
    }
}

template <size_t N>
void TurnBytes(const uint8_t* src, const Layout& from, uint8_t* dst, const Layout& to, const Walk& w,
               size_t n = N) {
    const int64_t stride = int64_t(from.stride), size = int64_t(n);
    const int64_t origin = w.y0 * stride + w.x0 * size;
    const int64_t stepX = w.yByX * stride + w.xByX * size;
    const int64_t stepY = w.yByY * stride + w.xByY * size;
    ForEachBlockedPixel(to, [&](uint32_t x, uint32_t xEnd, uint32_t y) {
        int64_t s = origin + int64_t(y) * stepY + int64_t(x) * stepX;
        uint8_t* out = dst + y * to.stride + uint64_t(x) * n;
        for (; x < xEnd; ++x, s += stepX, out += n) std::memcpy(out, src + s, N ? N : n);
    });
}

// Moves one plane of `from` into `dst` (zeroed, laid out as `to`) turned by `turn`. Pixels
// of whole bytes move as bytes, others bit by bit: one routine for every sample depth.
void TurnPlane(const uint8_t* src, const Layout& from, uint8_t* dst, const Layout& to, const Turn& turn) {
    const Walk w = MakeWalk(from, turn);
    if (from.pixelBits % 8 == 0) {
        switch (from.pixelBits / 8) {
        case 1: return TurnBytes<1>(src, from, dst, to, w);
        case 2: return TurnBytes<2>(src, from, dst, to, w);
        case 3: return TurnBytes<3>(src, from, dst, to, w);
        case 4: return TurnBytes<4>(src, from, dst, to, w);
        case 6: return TurnBytes<6>(src, from, dst, to, w);
        case 8: return TurnBytes<8>(src, from, dst, to, w);
        default: return TurnBytes<0>(src, from, dst, to, w, size_t(from.pixelBits / 8));
        }
    }
    const int64_t stride = int64_t(from.stride) * 8, bits = int64_t(from.pixelBits);
    const int64_t origin = w.y0 * stride + w.x0 * bits;
    const int64_t stepX = w.yByX * stride + w.xByX * bits;
    const int64_t stepY = w.yByY * stride + w.xByY * bits;
    if (bits == 1) {  // faxes and scans: the same walk, a bit at a time without the general packing
        ForEachBlockedPixel(to, [&](uint32_t x, uint32_t xEnd, uint32_t y) {
            int64_t s = origin + int64_t(y) * stepY + int64_t(x) * stepX;
            uint8_t* row = dst + y * to.stride;
            for (; x < xEnd; ++x, s += stepX) {
                if ((src[s >> 3] >> (7 - (s & 7))) & 1) row[x >> 3] |= uint8_t(0x80 >> (x & 7));
            }
        });
        return;
    }
    ForEachBlockedPixel(to, [&](uint32_t x, uint32_t xEnd, uint32_t y) {
        int64_t s = origin + int64_t(y) * stepY + int64_t(x) * stepX;
        uint64_t out = y * to.stride * 8 + uint64_t(x) * uint64_t(bits);
        for (; x < xEnd; ++x, s += stepX, out += uint64_t(bits)) {
            for (int64_t done = 0; done < bits;) {
                const unsigned n = unsigned(std::min<int64_t>(32, bits - done));
                OrBits(dst, out + uint64_t(done), n, GetBits(src, uint64_t(s + done), n));
                done += n;
            }
        }
    });
}

// ---- The source page --------------------------------------------------------------------

using PageInfo = TiffFacts;

// Whether the bytes of the page's compressed data depend on the file's byte order, so that
// copying them into a file of the other order would change the samples.
bool DependsOnByteOrder(const PageInfo& info) {
    if (info.bitsPerSample <= 8) return false;
    switch (info.compression) {
    case COMPRESSION_JPEG:
    case COMPRESSION_OJPEG:
    case COMPRESSION_SGILOG:
    case COMPRESSION_SGILOG24:
    case COMPRESSION_WEBP: return false;
    default: return true;
    }
}

// Whether libtiff writes the page's compression back from the samples it decoded so that
// they decode again to the same samples; a turned page in any other is written with Deflate.
bool WritesBackExactly(const PageInfo& info) {
    switch (info.compression) {
    case COMPRESSION_NONE:
    case COMPRESSION_LZW:
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
    case COMPRESSION_PACKBITS:
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4:
    case COMPRESSION_JBIG:
    case COMPRESSION_ZSTD:
    case COMPRESSION_LZMA: return TIFFIsCODECConfigured(info.compression);
    // Lossless WebP keeps every colour, but not those under transparent pixels.
    case COMPRESSION_WEBP: return info.samplesPerPixel == 3 && TIFFIsCODECConfigured(info.compression);
    // As 16-bit integers, 32-bit LogLuv and LogL values go through the codec unchanged;
    // the 24-bit form and floating point ones are rounded.
    case COMPRESSION_SGILOG: return info.bitsPerSample == 16 && info.sampleFormat != SAMPLEFORMAT_IEEEFP;
    default: return false;
    }
}

// LogLuv samples mean nothing without their codec.
bool NeedsItsCodec(const PageInfo& info) {
    return info.photometric == PHOTOMETRIC_LOGLUV || info.photometric == PHOTOMETRIC_LOGL;
}

bool TakesPredictor(uint16_t compression) {
    switch (compression) {
    case COMPRESSION_LZW:
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
    case COMPRESSION_ZSTD:
    case COMPRESSION_LZMA: return true;
    default: return false;
    }
}

// ---- Tags -------------------------------------------------------------------------------

enum class TagType { Ascii, Short, ShortPair, Long, FloatArray, Double, Bytes };
enum class Keep {
    Always,       // also on a turned page
    SameSamples,  // unless the samples were converted (old-style JPEG, subsampled YCbCr)
    Unturned,     // only on a page copied as it is: it describes the stored rows
};

struct TagCopy {
    uint32_t tag;
    int count;  // values; -1 for any
    TagType type;
    Keep keep;
};

// The tags a page keeps besides those of its layout, which are set one by one.
constexpr TagCopy kTags[] = {
    {TIFFTAG_SUBFILETYPE, 1, TagType::Long, Keep::Always},
    {TIFFTAG_THRESHHOLDING, 1, TagType::Short, Keep::Always},
    {TIFFTAG_DOCUMENTNAME, -1, TagType::Ascii, Keep::Always},
    {TIFFTAG_IMAGEDESCRIPTION, -1, TagType::Ascii, Keep::Always},
    {TIFFTAG_MAKE, -1, TagType::Ascii, Keep::Always},
    {TIFFTAG_MODEL, -1, TagType::Ascii, Keep::Always},
    {TIFFTAG_MINSAMPLEVALUE, 1, TagType::Short, Keep::SameSamples},
    {TIFFTAG_MAXSAMPLEVALUE, 1, TagType::Short, Keep::SameSamples},
    {TIFFTAG_PAGENAME, -1, TagType::Ascii, Keep::Always},
    {TIFFTAG_RESOLUTIONUNIT, 1, TagType::Short, Keep::Always},
    {TIFFTAG_PAGENUMBER, 2, TagType::ShortPair, Keep::Always},
    {TIFFTAG_SOFTWARE, -1, TagType::Ascii, Keep::Always},
    {TIFFTAG_DATETIME, -1, TagType::Ascii, Keep::Always},
    {TIFFTAG_ARTIST, -1, TagType::Ascii, Keep::Always},
    {TIFFTAG_HOSTCOMPUTER, -1, TagType::Ascii, Keep::Always},
    {TIFFTAG_WHITEPOINT, 2, TagType::FloatArray, Keep::Always},
    {TIFFTAG_PRIMARYCHROMATICITIES, 6, TagType::FloatArray, Keep::Always},
    {TIFFTAG_HALFTONEHINTS, 2, TagType::ShortPair, Keep::Always},
    {TIFFTAG_INKSET, 1, TagType::Short, Keep::Always},
    {TIFFTAG_DOTRANGE, 2, TagType::ShortPair, Keep::SameSamples},
    {TIFFTAG_TARGETPRINTER, -1, TagType::Ascii, Keep::Always},
    {TIFFTAG_SMINSAMPLEVALUE, 1, TagType::Double, Keep::SameSamples},
    {TIFFTAG_SMAXSAMPLEVALUE, 1, TagType::Double, Keep::SameSamples},
    {TIFFTAG_COPYRIGHT, -1, TagType::Ascii, Keep::Always},
    {TIFFTAG_ICCPROFILE, -1, TagType::Bytes, Keep::Always},
    {TIFFTAG_XMLPACKET, -1, TagType::Bytes, Keep::Always},
    {TIFFTAG_RICHTIFFIPTC, -1, TagType::Bytes, Keep::Always},
    {TIFFTAG_PHOTOSHOP, -1, TagType::Bytes, Keep::Unturned},  // layers, paths and thumbnails
    {TIFFTAG_STONITS, 1, TagType::Double, Keep::Always},
    {TIFFTAG_FAXRECVPARAMS, 1, TagType::Long, Keep::Always},
    {TIFFTAG_FAXSUBADDRESS, -1, TagType::Ascii, Keep::Always},
    {TIFFTAG_FAXRECVTIME, 1, TagType::Long, Keep::Always},
    {TIFFTAG_FAXDCS, -1, TagType::Ascii, Keep::Always},
    {TIFFTAG_CLEANFAXDATA, 1, TagType::Short, Keep::Unturned},  // these count scan lines
    {TIFFTAG_BADFAXLINES, 1, TagType::Long, Keep::Unturned},
    {TIFFTAG_CONSECUTIVEBADFAXLINES, 1, TagType::Long, Keep::Unturned},
};

// Tags set from the page's layout, never copied as they are.
constexpr uint32_t kLayoutTags[] = {
    TIFFTAG_SUBFILETYPE, TIFFTAG_IMAGEWIDTH, TIFFTAG_IMAGELENGTH, TIFFTAG_BITSPERSAMPLE, TIFFTAG_COMPRESSION,
    TIFFTAG_PHOTOMETRIC, TIFFTAG_FILLORDER, TIFFTAG_STRIPOFFSETS, TIFFTAG_ORIENTATION, TIFFTAG_SAMPLESPERPIXEL,
    TIFFTAG_ROWSPERSTRIP, TIFFTAG_STRIPBYTECOUNTS, TIFFTAG_XRESOLUTION, TIFFTAG_YRESOLUTION, TIFFTAG_PLANARCONFIG,
    TIFFTAG_XPOSITION, TIFFTAG_YPOSITION, TIFFTAG_GROUP3OPTIONS, TIFFTAG_GROUP4OPTIONS, TIFFTAG_TRANSFERFUNCTION,
    TIFFTAG_PREDICTOR, TIFFTAG_COLORMAP, TIFFTAG_TILEWIDTH, TIFFTAG_TILELENGTH, TIFFTAG_TILEOFFSETS,
    TIFFTAG_TILEBYTECOUNTS, TIFFTAG_INKNAMES, TIFFTAG_NUMBEROFINKS, TIFFTAG_EXTRASAMPLES, TIFFTAG_SAMPLEFORMAT,
    TIFFTAG_JPEGTABLES, TIFFTAG_LERC_PARAMETERS, TIFFTAG_YCBCRCOEFFICIENTS, TIFFTAG_YCBCRSUBSAMPLING, TIFFTAG_YCBCRPOSITIONING,
    TIFFTAG_REFERENCEBLACKWHITE, TIFFTAG_IMAGEDEPTH, TIFFTAG_TILEDEPTH,
};

// Tags that point elsewhere in the source file or at its other directories: copied, they
// would point at nothing, or at the wrong bytes.
constexpr uint32_t kPointerTags[] = {
    TIFFTAG_SUBIFD,        TIFFTAG_EXIFIFD,           TIFFTAG_GPSIFD,         TIFFTAG_INTEROPERABILITYIFD,
    TIFFTAG_FREEOFFSETS,   TIFFTAG_FREEBYTECOUNTS,    TIFFTAG_JPEGPROC,       TIFFTAG_JPEGIFOFFSET,
    TIFFTAG_JPEGIFBYTECOUNT, TIFFTAG_JPEGRESTARTINTERVAL, TIFFTAG_JPEGLOSSLESSPREDICTORS,
    TIFFTAG_JPEGPOINTTRANSFORM, TIFFTAG_JPEGQTABLES, TIFFTAG_JPEGDCTABLES, TIFFTAG_JPEGACTABLES,
    TIFFTAG_DNGPRIVATEDATA,
};

template <size_t N>
bool Contains(const uint32_t (&list)[N], uint32_t tag) {
    return std::find(std::begin(list), std::end(list), tag) != std::end(list);
}

bool InTable(uint32_t tag) {
    return std::any_of(std::begin(kTags), std::end(kTags), [tag](const TagCopy& t) { return t.tag == tag; });
}

// Both handles must know the tag: codec tags exist only while that codec is set.
bool Known(TIFF* in, TIFF* out, uint32_t tag) {
    return TIFFFindField(in, tag, TIFF_ANY) && TIFFFindField(out, tag, TIFF_ANY);
}

void CopyTag(TIFF* in, TIFF* out, const TagCopy& t) {
    if (!Known(in, out, t.tag)) return;
    switch (t.type) {
    case TagType::Ascii: {
        const char* text = nullptr;
        if (TIFFGetField(in, t.tag, &text) && text) TIFFSetField(out, t.tag, text);
        break;
    }
    case TagType::Short: {
        uint16_t v = 0;
        if (TIFFGetField(in, t.tag, &v)) TIFFSetField(out, t.tag, v);
        break;
    }
    case TagType::ShortPair: {
        uint16_t v0 = 0, v1 = 0;
        if (TIFFGetField(in, t.tag, &v0, &v1)) TIFFSetField(out, t.tag, v0, v1);
        break;
    }
    case TagType::Long: {
        uint32_t v = 0;
        if (TIFFGetField(in, t.tag, &v)) TIFFSetField(out, t.tag, v);
        break;
    }
    case TagType::FloatArray: {
        const float* v = nullptr;
        if (TIFFGetField(in, t.tag, &v) && v) TIFFSetField(out, t.tag, v);
        break;
    }
    case TagType::Double: {
        double v = 0;
        if (TIFFGetField(in, t.tag, &v)) TIFFSetField(out, t.tag, v);
        break;
    }
    case TagType::Bytes: {
        uint32_t count = 0;
        const void* data = nullptr;
        if (TIFFGetField(in, t.tag, &count, &data) && data && count) TIFFSetField(out, t.tag, count, data);
        break;
    }
    }
}

// Copies a tag libtiff holds as a custom value, by what libtiff says of its field.
void CopyCustomTag(TIFF* in, TIFF* out, uint32_t tag, const TIFFField* field) {
    const TIFFDataType type = TIFFFieldDataType(field);
    if (TIFFFieldPassCount(field)) {
        const void* data = nullptr;
        if (TIFFFieldSetGetCountSize(field) == 2) {
            uint16_t count = 0;
            if (TIFFGetField(in, tag, &count, &data) && data && count) TIFFSetField(out, tag, count, data);
        } else if (TIFFFieldSetGetCountSize(field) == 4) {
            uint32_t count = 0;
            if (TIFFGetField(in, tag, &count, &data) && data && count) TIFFSetField(out, tag, count, data);
        }
        return;
    }
    if (type == TIFF_ASCII) {
        const char* text = nullptr;
        if (TIFFGetField(in, tag, &text) && text) TIFFSetField(out, tag, text);
        return;
    }
    if (TIFFFieldReadCount(field) > 1) {
        const void* data = nullptr;
        if (TIFFGetField(in, tag, &data) && data) TIFFSetField(out, tag, data);
        return;
    }
    if (TIFFFieldReadCount(field) != 1) return;
    const bool real = type == TIFF_FLOAT || type == TIFF_DOUBLE || type == TIFF_RATIONAL || type == TIFF_SRATIONAL;
    switch (TIFFFieldSetGetSize(field)) {
    case 1: {
        uint8_t v = 0;
        if (TIFFGetField(in, tag, &v)) TIFFSetField(out, tag, int(v));
        break;
    }
    case 2: {
        uint16_t v = 0;
        if (TIFFGetField(in, tag, &v)) TIFFSetField(out, tag, int(v));
        break;
    }
    case 4:
        if (real) {
            float v = 0;
            if (TIFFGetField(in, tag, &v)) TIFFSetField(out, tag, double(v));
        } else {
            uint32_t v = 0;
            if (TIFFGetField(in, tag, &v)) TIFFSetField(out, tag, v);
        }
        break;
    case 8:
        if (real) {
            double v = 0;
            if (TIFFGetField(in, tag, &v)) TIFFSetField(out, tag, v);
        } else {
            uint64_t v = 0;
            if (TIFFGetField(in, tag, &v)) TIFFSetField(out, tag, v);
        }
        break;
    default: break;
    }
}

// ---- How a page is written --------------------------------------------------------------

struct Output {
    bool raw = false;         // tags and compressed strips or tiles as they are
    bool converted = false;   // samples decoded to 8-bit RGB(A) by libtiff's RGBA interface
    bool jpegRgb = false;     // YCbCr JPEG decoded to RGB, written back as YCbCr JPEG
    Turn turn;
    uint32_t width = 0, height = 0;
    uint16_t bps = 1, spp = 1, photometric = 0, planar = PLANARCONFIG_CONTIG, compression = COMPRESSION_NONE;
    uint16_t predictor = PREDICTOR_NONE;
    uint16_t orientation = 0;  // 0: no tag
    bool alpha = false;        // converted samples carry associated alpha
    uint16_t chromaSubsampling = 2;  // of YCbCr JPEG, both ways
    bool tiled = false;
    uint32_t tileWidth = 0, tileLength = 0, rowsPerStrip = 0;
};

}  // namespace

// ---- The writer -------------------------------------------------------------------------

struct TiffPageWriter::Impl {
    // One source file kept open between calls that name it.
    struct Source {
        explicit Source(const QString& file) : path(file), log(lcWriteBack(), file, kMaxMessages) {}
        QString path;
        MessageLog log;  // declared before tif: outlives it
        TiffPtr tif;
        int page = -1;       // directory loaded in tif, -1 when none
        bool touched = false;  // the loaded directory's decoding state was changed
        uint64_t fileSize = 0;
        QDateTime modified;
    };

    Impl(const QString& file, bool big) : path(file), bigTiff(big), outLog(lcWriteBack(), file, kMaxMessages) {}
    QString path;
    bool bigTiff = false;
    MessageLog outLog;  // declared before out: outlives it
    TiffPtr out;        // opened with the first page, in that page's byte order
    std::unique_ptr<Source> source;
    std::deque<std::string> fieldNames;  // of tags registered on `out`, which keeps pointers to them
    std::vector<std::pair<uint32_t, uint64_t>> metadata;  // EXIF and GPS directories written for this page
    int pages = 0;
    bool closed = false;
    QString broken;  // why the output can no longer be trusted; empty while it can
    QString problem;  // what went wrong in the current call

    bool Refuse(const QString& why) {
        problem = why;
        return false;
    }
    bool Break(const QString& why) {
        problem = why;
        broken = QStringLiteral("an earlier page failed while it was being written (%1)").arg(why);
        return false;
    }

    QString Messages() {
        QStringList lines = outLog.Take();
        if (source) lines += source->log.Take();
        return lines.join(QLatin1Char('\n'));
    }

    bool OpenSource(const QString& file);
    bool SelectPage(int page);
    bool OpenOutput(const PageInfo& info);
    bool Append(int page, int quarters);
    bool CopyRaw(int page, const PageInfo& info, bool orientationToOne);
    bool Rewrite(int page, const PageInfo& info, const Turn& turn, bool bake);
    bool ReadSamples(const PageInfo& info, Raster* raster);
    bool ReadRgba(const PageInfo& info, Raster* raster, bool* alpha);
    bool WriteTags(const PageInfo& info, const Output& o);
    void CopyCustomTags(const std::function<bool(uint32_t)>& skip);
    bool CopyMetadataDirectories(int page, const Turn& turn);
    bool WriteSamples(const Output& o, Raster* raster);
};

bool TiffPageWriter::Impl::OpenSource(const QString& file) {
    // A file replaced since it was opened is opened again: the open handle would still read
    // the old one.
    const QFileInfo now(file);
    if (source && source->path == file && source->tif && source->modified == now.lastModified() &&
        qint64(source->fileSize) == now.size())
        return true;
    source.reset();
    auto opened = std::make_unique<Source>(file);
    opened->modified = now.lastModified();
    // "m": read(), not mmap(): a file truncated under us must not raise SIGBUS.
    opened->tif = OpenTiff(file, "rm", &opened->log);
    if (!opened->tif) {
        const QString said = opened->log.Take().join(QLatin1Char('\n'));
        return Refuse(said.isEmpty() ? QStringLiteral("not a readable TIFF file") : said);
    }
    opened->page = int(TIFFCurrentDirectory(opened->tif.get()));
    TIFF* tif = opened->tif.get();
    opened->fileSize = uint64_t(TIFFGetSizeProc(tif)(TIFFClientdata(tif)));
    source = std::move(opened);
    return true;
}

bool TiffPageWriter::Impl::SelectPage(int page) {
    Source& s = *source;
    if (s.page == page && !s.touched) return true;
    TIFF* tif = s.tif.get();
    const bool next = s.page >= 0 && page == s.page + 1;
    s.page = -1;
    s.touched = false;
    if (next ? TIFFReadDirectory(tif) : TIFFSetDirectory(tif, tdir_t(page))) {
        s.page = page;
        return true;
    }
    // The handle may be left between directories: start afresh next time.
    source->tif.reset();
    return Refuse(QStringLiteral("the file has no readable page %1").arg(page + 1));
}

bool TiffPageWriter::Impl::OpenOutput(const PageInfo& info) {
    if (out) return true;
    // The byte order of the first page's file, so that its strips copy unchanged; only
    // pages of other files may have to be decoded.
    std::string mode = "w";
    if (bigTiff) mode += '8';
    mode += info.bigEndian ? 'b' : 'l';
    out = OpenTiff(path, mode.c_str(), &outLog);
    if (!out) return Refuse(QStringLiteral("cannot write %1").arg(path));
    return true;
}

bool TiffPageWriter::Impl::Append(int page, int quarters) {
    if (!SelectPage(page)) return false;
    TIFF* in = source->tif.get();
    const PageInfo info = ReadTiffFacts(in);
    if (info.width == 0 || info.height == 0) return Refuse(QStringLiteral("the page has no pixels"));
    if (TIFFIsTiled(in) && (info.tileWidth == 0 || info.tileLength == 0))
        return Refuse(QStringLiteral("the page's tiles have no size"));
    if (!OpenOutput(info)) return false;

    // A turned page is written as it is displayed: its orientation goes into the pixels.
    const bool bake = quarters != 0;
    const Turn turn = bake ? Clockwise(quarters) * FromOrientation(info.orientation) : Turn{};
    const bool sameOrder = bool(TIFFIsBigEndian(out.get())) == info.bigEndian;
    if (turn.IsIdentity() && info.compression != COMPRESSION_OJPEG && (sameOrder || !DependsOnByteOrder(info)))
        return CopyRaw(page, info, bake);
    return Rewrite(page, info, turn, bake);
}

bool TiffPageWriter::Impl::CopyRaw(int page, const PageInfo& info, bool orientationToOne) {
    TIFF* in = source->tif.get();
    const uint32_t count = info.tiled ? TIFFNumberOfTiles(in) : TIFFNumberOfStrips(in);
    uint64_t expected = 0;
    if (info.tiled) {
        expected = CheckedProduct({CeilDiv(info.width, info.tileWidth), CeilDiv(info.height, info.tileLength), info.Planes()})
                       .value_or(0);
    } else {
        const uint64_t rows = std::clamp<uint64_t>(info.rowsPerStrip, 1, info.height);
        expected = CeilDiv(info.height, rows) * info.Planes();
    }
    if (count != expected)
        return Refuse(QStringLiteral("the page has %1 strips or tiles where its size calls for %2").arg(count).arg(expected));
    // Everything that can be checked is checked before the first byte is written.
    uint64_t largest = 0;
    for (uint32_t i = 0; i < count; ++i) {
        int failed = 0;
        const uint64_t offset = TIFFGetStrileOffsetWithErr(in, i, &failed);
        const uint64_t bytes = failed ? 0 : TIFFGetStrileByteCountWithErr(in, i, &failed);
        // An empty strip or tile (a sparse file's) is copied empty.
        if (failed || offset > source->fileSize || bytes > source->fileSize - offset)
            return Refuse(QStringLiteral("strip or tile %1 lies outside the file").arg(i));
        largest = std::max(largest, bytes);
    }
    std::vector<uint8_t> buffer;
    try {
        buffer.resize(size_t(std::max<uint64_t>(largest, 1)));
    } catch (const std::bad_alloc&) {
        return Refuse(QStringLiteral("not enough memory for a strip of %1 bytes").arg(largest));
    }

    Output o;
    o.raw = true;
    o.width = info.width;
    o.height = info.height;
    o.bps = info.bitsPerSample;
    o.spp = info.samplesPerPixel;
    o.photometric = info.photometric;
    o.planar = info.planar;
    o.compression = info.compression;
    o.predictor = info.predictor;
    o.orientation = orientationToOne ? (info.hasOrientation ? 1 : 0) : (info.hasOrientation ? info.orientation : 0);
    o.tiled = info.tiled;
    o.tileWidth = info.tileWidth;
    o.tileLength = info.tileLength;
    o.rowsPerStrip = info.rowsPerStrip;
    if (!CopyMetadataDirectories(page, o.turn) || !WriteTags(info, o)) return false;
    TIFF* t = out.get();
    if ((info.tiled ? TIFFNumberOfTiles(t) : TIFFNumberOfStrips(t)) != count)
        return Break(QStringLiteral("the copy would not have the page's %1 strips or tiles").arg(count));
    for (uint32_t i = 0; i < count; ++i) {
        const tmsize_t bytes = tmsize_t(TIFFGetStrileByteCount(in, i));
        const tmsize_t read = bytes == 0       ? 0
                              : info.tiled ? TIFFReadRawTile(in, i, buffer.data(), bytes)
                                           : TIFFReadRawStrip(in, i, buffer.data(), bytes);
        if (read != bytes) return Break(QStringLiteral("strip or tile %1 cannot be read").arg(i));
        const tmsize_t written =
            info.tiled ? TIFFWriteRawTile(t, i, buffer.data(), bytes) : TIFFWriteRawStrip(t, i, buffer.data(), bytes);
        if (written != bytes) return Break(QStringLiteral("strip or tile %1 cannot be written").arg(i));
    }
    if (!TIFFWriteDirectory(t)) return Break(QStringLiteral("the page's directory cannot be written"));
    return true;
}

// Decodes the page, turns it and encodes it again.
bool TiffPageWriter::Impl::Rewrite(int page, const PageInfo& info, const Turn& turn, bool bake) {
    TIFF* in = source->tif.get();
    if (NeedsItsCodec(info) && !WritesBackExactly(info))
        return Refuse(QStringLiteral("LogLuv pages of this kind can be copied but not turned"));
    if (info.bitsPerSample == 0 || info.bitsPerSample > 64 || info.samplesPerPixel == 0)
        return Refuse(QStringLiteral("the page has %1 samples of %2 bits").arg(info.samplesPerPixel).arg(info.bitsPerSample));

    Output o;
    o.turn = turn;
    o.orientation = bake ? (info.hasOrientation ? 1 : 0) : (info.hasOrientation ? info.orientation : 0);
    o.converted = info.compression == COMPRESSION_OJPEG ||
                  (info.photometric == PHOTOMETRIC_YCBCR && info.compression != COMPRESSION_JPEG &&
                   (info.subsampling[0] != 1 || info.subsampling[1] != 1));
    o.jpegRgb = info.compression == COMPRESSION_JPEG && info.photometric == PHOTOMETRIC_YCBCR;
    if (o.jpegRgb && info.planar != PLANARCONFIG_CONTIG)
        return Refuse(QStringLiteral("YCbCr JPEG in separate planes cannot be turned"));

    Raster from;
    try {
        if (o.converted) {
            if (!ReadRgba(info, &from, &o.alpha)) return false;
        } else {
            if (o.jpegRgb) {
                source->touched = true;
                if (!TIFFSetField(in, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB))
                    return Refuse(QStringLiteral("the JPEG page cannot be decoded to RGB"));
            }
            if (!ReadSamples(info, &from)) return false;
        }
    } catch (const std::bad_alloc&) {
        return Refuse(QStringLiteral("not enough memory to decode the page"));
    }

    Raster to;
    to.layout = Turned(from.layout, turn);
    try {
        to.bytes.resize(size_t(to.layout.totalBytes));
    } catch (const std::bad_alloc&) {
        return Refuse(QStringLiteral("not enough memory to turn the page"));
    }
    const bool whole = turn.IsIdentity() && (uint64_t(from.layout.width) * from.layout.pixelBits) % 8 == 0;
    for (uint32_t p = 0; p < from.layout.planes; ++p) {
        if (whole) std::memcpy(to.Plane(p), from.Plane(p), size_t(from.layout.planeBytes));
        else TurnPlane(from.Plane(p), from.layout, to.Plane(p), to.layout, turn);
    }
    from.bytes = {};

    o.width = to.layout.width;
    o.height = to.layout.height;
    if (o.converted) {
        o.bps = 8;
        o.spp = o.alpha ? 4 : 3;
        o.photometric = PHOTOMETRIC_RGB;
        o.planar = PLANARCONFIG_CONTIG;
        o.compression = info.compression != COMPRESSION_OJPEG && info.compression != COMPRESSION_JPEG &&
                                WritesBackExactly(info)
                            ? info.compression
                            : COMPRESSION_ADOBE_DEFLATE;
    } else {
        o.bps = info.bitsPerSample;
        o.spp = info.samplesPerPixel;
        o.photometric = info.photometric;
        o.planar = info.planar;
        if (info.compression == COMPRESSION_JPEG) {
            o.compression = COMPRESSION_JPEG;
            if (info.planar == PLANARCONFIG_CONTIG && info.samplesPerPixel == 3 &&
                (info.photometric == PHOTOMETRIC_YCBCR || info.photometric == PHOTOMETRIC_RGB)) {
                o.jpegRgb = true;
                o.photometric = PHOTOMETRIC_YCBCR;
                // Colour pages are subsampled 2 x 2, unless the page had its colour at full
                // resolution: halving it would smear coloured edges, stamps and marks.
                const bool full = info.photometric == PHOTOMETRIC_RGB || (info.subsampling[0] == 1 && info.subsampling[1] == 1);
                o.chromaSubsampling = full ? 1 : 2;
            }
        } else {
            o.compression = WritesBackExactly(info) ? info.compression : COMPRESSION_ADOBE_DEFLATE;
        }
    }
    if (o.compression == info.compression) {
        if (TakesPredictor(o.compression)) o.predictor = info.predictor;
    } else if (o.compression == COMPRESSION_ADOBE_DEFLATE && (o.bps == 8 || o.bps == 16) &&
               (o.converted || info.sampleFormat != SAMPLEFORMAT_IEEEFP) && o.photometric != PHOTOMETRIC_PALETTE) {
        o.predictor = PREDICTOR_HORIZONTAL;  // Deflate in place of the page's own codec
    }
    // Tiles stay tiles of the same size; strips keep about the bytes they had, and a page in
    // one strip stays in one strip, as fax software often expects.
    o.tiled = info.tiled && (uint64_t(info.tileWidth) * to.layout.pixelBits) % 8 == 0;
    if (o.tiled) {
        o.tileWidth = info.tileWidth;
        o.tileLength = info.tileLength;
    } else {
        const uint64_t rows = info.tiled ? info.tileLength : std::clamp<uint64_t>(info.rowsPerStrip, 1, info.height);
        uint64_t outRows = to.layout.height;
        if (rows < info.height) {
            outRows = std::max<uint64_t>(1, rows * from.layout.stride / to.layout.stride);
            if (o.compression == COMPRESSION_JPEG) {
                const uint64_t unit = 8 * uint64_t(o.jpegRgb ? o.chromaSubsampling : 1);
                outRows = CeilDiv(outRows, unit) * unit;
            }
        }
        o.rowsPerStrip = uint32_t(std::min<uint64_t>(outRows, to.layout.height));
    }

    if (!CopyMetadataDirectories(page, turn) || !WriteTags(info, o)) return false;
    if (!WriteSamples(o, &to)) return false;
    if (!TIFFWriteDirectory(out.get())) return Break(QStringLiteral("the page's directory cannot be written"));
    return true;
}

bool TiffPageWriter::Impl::ReadSamples(const PageInfo& info, Raster* raster) {
    TIFF* in = source->tif.get();
    const auto layout = MakeLayout(info.width, info.height, info.Planes(), info.PixelBits());
    if (!layout) {
        return Refuse(QStringLiteral("the page's %1 x %2 pixels of %3 bits would take more than %4 MiB decoded")
                          .arg(info.width).arg(info.height).arg(info.PixelBits() * info.Planes())
                          .arg(kMaxBytes >> 20));
    }
    raster->layout = *layout;
    const Layout& l = *layout;
    const uint32_t planes = l.planes;
    if (!info.tiled) {
        // libtiff's idea of a row must be ours, or the strips would land in the wrong places.
        if (TIFFScanlineSize64(in) != l.stride)
            return Refuse(QStringLiteral("the page's sample layout is not supported"));
        const uint64_t rows = std::clamp<uint64_t>(info.rowsPerStrip, 1, info.height);
        const uint64_t perPlane = CeilDiv(info.height, rows);
        if (TIFFNumberOfStrips(in) != perPlane * planes)
            return Refuse(QStringLiteral("the page has %1 strips where its size calls for %2")
                              .arg(TIFFNumberOfStrips(in)).arg(perPlane * planes));
        raster->bytes.resize(size_t(l.totalBytes));
        for (uint32_t p = 0; p < planes; ++p) {
            for (uint64_t s = 0; s < perPlane; ++s) {
                const uint64_t first = s * rows, count = std::min<uint64_t>(rows, info.height - first);
                uint8_t* at = raster->Plane(p) + first * l.stride;
                const uint32_t strip = uint32_t(p * perPlane + s);
                if (TIFFReadEncodedStrip(in, strip, at, tmsize_t(count * l.stride)) < 0)
                    return Refuse(QStringLiteral("strip %1 cannot be decoded").arg(strip));
            }
        }
        return true;
    }
    const uint64_t tileRow = CeilDiv(uint64_t(info.tileWidth) * l.pixelBits, 8);
    const auto tileBytes = CheckedProduct({tileRow, info.tileLength});
    if ((uint64_t(info.tileWidth) * l.pixelBits) % 8 != 0 || TIFFTileRowSize64(in) != tileRow || !tileBytes ||
        TIFFTileSize64(in) != *tileBytes || *tileBytes > uint64_t(kMaxBytes))
        return Refuse(QStringLiteral("the page's tile layout is not supported"));
    const uint64_t across = CeilDiv(info.width, info.tileWidth), down = CeilDiv(info.height, info.tileLength);
    if (TIFFNumberOfTiles(in) != across * down * planes)
        return Refuse(QStringLiteral("the page has %1 tiles where its size calls for %2")
                          .arg(TIFFNumberOfTiles(in)).arg(across * down * planes));
    raster->bytes.resize(size_t(l.totalBytes));
    std::vector<uint8_t> tile(static_cast<size_t>(*tileBytes));
    for (uint32_t p = 0; p < planes; ++p) {
        for (uint32_t y = 0; y < info.height; y += info.tileLength) {
            for (uint32_t x = 0; x < info.width; x += info.tileWidth) {
                const uint32_t index = TIFFComputeTile(in, x, y, 0, uint16_t(p));
                if (TIFFReadEncodedTile(in, index, tile.data(), tmsize_t(*tileBytes)) < 0)
                    return Refuse(QStringLiteral("tile %1 cannot be decoded").arg(index));
                const uint64_t column = uint64_t(x) * l.pixelBits / 8;
                const uint64_t bytes = std::min(tileRow, l.stride - column);
                const uint32_t rows = std::min(info.tileLength, info.height - y);
                for (uint32_t r = 0; r < rows; ++r)
                    std::memcpy(raster->Plane(p) + (uint64_t(y) + r) * l.stride + column, tile.data() + r * tileRow,
                                size_t(bytes));
            }
        }
    }
    return true;
}

// Pages whose samples cannot be turned as they are stored (old-style JPEG, subsampled
// YCbCr) are decoded by libtiff to 8-bit RGB, with alpha when the page has it.
bool TiffPageWriter::Impl::ReadRgba(const PageInfo& info, Raster* raster, bool* alpha) {
    TIFF* in = source->tif.get();
    char message[1024] = {};
    if (!TIFFRGBAImageOK(in, message)) return Refuse(QString::fromUtf8(message));
    const auto pixels = CheckedProduct({info.width, info.height, 4});
    if (!pixels || *pixels > uint64_t(kMaxBytes))
        return Refuse(QStringLiteral("the page's %1 x %2 pixels would take more than %3 MiB decoded")
                          .arg(info.width).arg(info.height).arg(kMaxBytes >> 20));
    TIFFRGBAImage image{};
    if (!TIFFRGBAImageBegin(&image, in, 1, message)) return Refuse(QString::fromUtf8(message));
    struct End {
        TIFFRGBAImage* image;
        ~End() { TIFFRGBAImageEnd(image); }
    } end{&image};
    source->touched = true;
    // The stored raster, top row first: the orientation is applied with the turn.
    image.req_orientation = ORIENTATION_TOPLEFT;
    image.orientation = ORIENTATION_TOPLEFT;
    std::vector<uint32_t> rgba(size_t(info.width) * info.height);
    if (!TIFFRGBAImageGet(&image, rgba.data(), info.width, info.height))
        return Refuse(QStringLiteral("the page cannot be decoded"));
    *alpha = image.alpha != 0;
    const uint32_t channels = *alpha ? 4 : 3;
    raster->layout = *MakeLayout(info.width, info.height, 1, channels * 8);
    raster->bytes.resize(size_t(raster->layout.totalBytes));
    uint8_t* p = raster->bytes.data();
    for (const uint32_t v : rgba) {
        *p++ = uint8_t(TIFFGetR(v));
        *p++ = uint8_t(TIFFGetG(v));
        *p++ = uint8_t(TIFFGetB(v));
        if (*alpha) *p++ = uint8_t(TIFFGetA(v));
    }
    return true;
}

bool TiffPageWriter::Impl::WriteTags(const PageInfo& info, const Output& o) {
    TIFF* in = source->tif.get();
    TIFF* t = out.get();
    const bool sameSamples = !o.converted;
    // From here on the output's directory is being filled: a failure spoils it.
    bool ok = TIFFSetField(t, TIFFTAG_IMAGEWIDTH, o.width) && TIFFSetField(t, TIFFTAG_IMAGELENGTH, o.height) &&
              TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, o.bps) && TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, o.spp) &&
              TIFFSetField(t, TIFFTAG_PLANARCONFIG, o.planar);
    // A page without the tag keeps going without it: libtiff's guess is no part of the file.
    if (ok && (info.hasPhotometric || o.converted || o.jpegRgb)) ok = TIFFSetField(t, TIFFTAG_PHOTOMETRIC, o.photometric);
    if (ok && sameSamples) {
        uint16_t format = 0;
        if (TIFFGetField(in, TIFFTAG_SAMPLEFORMAT, &format)) ok = TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, format);
        uint16_t count = 0;
        const uint16_t* kinds = nullptr;
        if (ok && TIFFGetField(in, TIFFTAG_EXTRASAMPLES, &count, &kinds) && count)
            ok = TIFFSetField(t, TIFFTAG_EXTRASAMPLES, count, kinds);
    } else if (ok && o.alpha) {
        const uint16_t kind = EXTRASAMPLE_ASSOCALPHA;
        ok = TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &kind);
    }
    if (ok) ok = TIFFSetField(t, TIFFTAG_COMPRESSION, o.compression);
    if (!ok) return Break(QStringLiteral("the page's layout cannot be set"));

    // The codec's own tags.
    if (o.predictor != PREDICTOR_NONE && !TIFFSetField(t, TIFFTAG_PREDICTOR, o.predictor))
        return Break(QStringLiteral("the predictor cannot be set"));
    if (o.raw) {
        // What the codec needs to decode the copied strips: JPEG's tables, LERC's version and
        // second-stage compression.
        for (const uint32_t tag : {uint32_t(TIFFTAG_JPEGTABLES), uint32_t(TIFFTAG_LERC_PARAMETERS)}) {
            uint32_t count = 0;
            const void* data = nullptr;
            if (Known(in, t, tag) && TIFFGetField(in, tag, &count, &data) && data && count &&
                !TIFFSetField(t, tag, count, data))
                return Break(QStringLiteral("the codec's tables cannot be set"));
        }
    } else if (o.compression == COMPRESSION_JPEG) {
        if (o.jpegRgb && !TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, o.chromaSubsampling, o.chromaSubsampling))
            return Break(QStringLiteral("the YCbCr subsampling cannot be set"));
        if (!TIFFSetField(t, TIFFTAG_JPEGQUALITY, 95) ||
            (o.jpegRgb && !TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB)))
            return Break(QStringLiteral("the JPEG settings cannot be set"));
    } else if (o.compression == COMPRESSION_WEBP) {
        // Whatever the page had, turning it loses nothing more.
        if (!TIFFSetField(t, TIFFTAG_WEBP_LOSSLESS, 1)) return Break(QStringLiteral("WebP cannot be set lossless"));
    }
    if (o.compression == info.compression && (o.compression == COMPRESSION_CCITTFAX3 || o.compression == COMPRESSION_CCITTFAX4)) {
        const uint32_t tag = o.compression == COMPRESSION_CCITTFAX3 ? TIFFTAG_GROUP3OPTIONS : TIFFTAG_GROUP4OPTIONS;
        uint32_t options = 0;
        if (TIFFGetField(in, tag, &options)) {
            // libtiff encodes neither uncompressed runs nor their mode bit.
            if (!o.raw) options &= ~uint32_t(o.compression == COMPRESSION_CCITTFAX3 ? GROUP3OPT_UNCOMPRESSED : GROUP4OPT_UNCOMPRESSED);
            if (!TIFFSetField(t, tag, options)) return Break(QStringLiteral("the fax options cannot be set"));
        }
    }

    uint16_t fillOrder = 0;
    if (TIFFGetField(in, TIFFTAG_FILLORDER, &fillOrder) && !TIFFSetField(t, TIFFTAG_FILLORDER, fillOrder))
        return Break(QStringLiteral("the fill order cannot be set"));
    ok = o.tiled ? TIFFSetField(t, TIFFTAG_TILEWIDTH, o.tileWidth) && TIFFSetField(t, TIFFTAG_TILELENGTH, o.tileLength)
                 : TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, o.rowsPerStrip);
    if (ok && o.orientation) ok = TIFFSetField(t, TIFFTAG_ORIENTATION, o.orientation);
    if (!ok) return Break(QStringLiteral("the page's strips or tiles cannot be set"));

    // Resolution and position are along the stored rows and columns: a turn that makes rows
    // of columns swaps them. Without the size of the page the image sits on, swapping is
    // also the best that can be done for the position.
    const bool swap = o.turn.Swaps();
    float v = 0;
    for (const auto& [tag, other] : {std::pair{TIFFTAG_XRESOLUTION, TIFFTAG_YRESOLUTION},
                                     std::pair{TIFFTAG_YRESOLUTION, TIFFTAG_XRESOLUTION},
                                     std::pair{TIFFTAG_XPOSITION, TIFFTAG_YPOSITION},
                                     std::pair{TIFFTAG_YPOSITION, TIFFTAG_XPOSITION}}) {
        if (TIFFGetField(in, tag, &v)) TIFFSetField(t, swap ? other : tag, double(v));
    }

    if (sameSamples) {
        const uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
        if (TIFFGetField(in, TIFFTAG_COLORMAP, &red, &green, &blue) && red && green && blue &&
            !TIFFSetField(t, TIFFTAG_COLORMAP, red, green, blue))
            return Break(QStringLiteral("the colour map cannot be set"));
        const uint16_t *f0 = nullptr, *f1 = nullptr, *f2 = nullptr;
        if (TIFFGetField(in, TIFFTAG_TRANSFERFUNCTION, &f0, &f1, &f2) && f0)
            TIFFSetField(t, TIFFTAG_TRANSFERFUNCTION, f0, f1 ? f1 : f0, f2 ? f2 : f0);
        uint16_t inks = 0;
        const char* names = nullptr;
        if (TIFFGetField(in, TIFFTAG_NUMBEROFINKS, &inks) && TIFFGetField(in, TIFFTAG_INKNAMES, &names) && names) {
            // libtiff checked on reading that the names hold this many strings.
            size_t length = 0;
            for (uint16_t i = 0; i < inks; ++i) length += std::strlen(names + length) + 1;
            if (length <= 0xFFFF) TIFFSetField(t, TIFFTAG_INKNAMES, uint16_t(length), names);
        }
    }
    if (o.photometric == PHOTOMETRIC_YCBCR && !o.jpegRgb) {
        // Stored YCbCr samples, copied or turned one by one (turned ones are never subsampled).
        uint16_t h = 0, w = 0, positioning = 0;
        float* coefficients = nullptr;
        float* reference = nullptr;
        if (TIFFGetField(in, TIFFTAG_YCBCRSUBSAMPLING, &h, &w)) TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, h, w);
        if (TIFFGetField(in, TIFFTAG_YCBCRPOSITIONING, &positioning)) TIFFSetField(t, TIFFTAG_YCBCRPOSITIONING, positioning);
        if (TIFFGetField(in, TIFFTAG_YCBCRCOEFFICIENTS, &coefficients) && coefficients)
            TIFFSetField(t, TIFFTAG_YCBCRCOEFFICIENTS, coefficients);
        if (TIFFGetField(in, TIFFTAG_REFERENCEBLACKWHITE, &reference) && reference)
            TIFFSetField(t, TIFFTAG_REFERENCEBLACKWHITE, reference);
    } else if (o.raw || (sameSamples && o.photometric != PHOTOMETRIC_YCBCR)) {
        float* reference = nullptr;
        if (TIFFGetField(in, TIFFTAG_REFERENCEBLACKWHITE, &reference) && reference)
            TIFFSetField(t, TIFFTAG_REFERENCEBLACKWHITE, reference);
    }

    for (const TagCopy& tag : kTags) {
        const bool keep = tag.keep == Keep::Always || (tag.keep == Keep::SameSamples && sameSamples) || o.raw;
        if (keep) CopyTag(in, t, tag);
    }
    // Private tags only on a page copied as it is: many describe the stored raster (map
    // coordinates, for one) and would be wrong on a turned page.
    if (o.raw) {
        CopyCustomTags([](uint32_t tag) {
            return InTable(tag) || Contains(kLayoutTags, tag) || Contains(kPointerTags, tag);
        });
    }
    for (const auto& [tag, offset] : metadata) {
        if (!TIFFSetField(t, tag, offset)) return Break(QStringLiteral("the page cannot point at its metadata"));
    }
    return true;
}

void TiffPageWriter::Impl::CopyCustomTags(const std::function<bool(uint32_t)>& skip) {
    TIFF* in = source->tif.get();
    TIFF* t = out.get();
    for (int i = 0, n = TIFFGetTagListCount(in); i < n; ++i) {
        const uint32_t tag = TIFFGetTagListEntry(in, i);
        if (skip(tag)) continue;
        const TIFFField* field = TIFFFindField(in, tag, TIFF_ANY);
        if (!field) continue;
        const TIFFDataType type = TIFFFieldDataType(field);
        if (type == TIFF_IFD || type == TIFF_IFD8) continue;
        if (!bigTiff && (type == TIFF_LONG8 || type == TIFF_SLONG8)) continue;
        if (!TIFFFindField(t, tag, TIFF_ANY)) {
            if (!TIFFFieldIsAnonymous(field)) continue;
            fieldNames.push_back(TIFFFieldName(field) ? TIFFFieldName(field) : "Tag" + std::to_string(tag));
            const TIFFFieldInfo registered{tag, TIFF_VARIABLE2, TIFF_VARIABLE2, type, FIELD_CUSTOM, 1, 1,
                                           fieldNames.back().data()};
            if (TIFFMergeFieldInfo(t, &registered, 1) != 0) continue;
        }
        const TIFFField* target = TIFFFindField(t, tag, TIFF_ANY);
        // Copied only when both handles take the value the same way.
        if (!target || TIFFFieldPassCount(target) != TIFFFieldPassCount(field) ||
            TIFFFieldSetGetCountSize(target) != TIFFFieldSetGetCountSize(field) ||
            TIFFFieldSetGetSize(target) != TIFFFieldSetGetSize(field))
            continue;
        CopyCustomTag(in, t, tag, field);
    }
}

// The page's EXIF and GPS directories are written ahead of the page, which then points at
// them. Reading them moves the source handle off the page, so the page is read again.
bool TiffPageWriter::Impl::CopyMetadataDirectories(int page, const Turn& turn) {
    TIFF* in = source->tif.get();
    struct Kind {
        uint32_t tag;
        int (*read)(TIFF*, toff_t);
        int (*create)(TIFF*);
    };
    static const Kind kKinds[] = {{TIFFTAG_EXIFIFD, TIFFReadEXIFDirectory, TIFFCreateEXIFDirectory},
                                  {TIFFTAG_GPSIFD, TIFFReadGPSDirectory, TIFFCreateGPSDirectory}};
    std::vector<std::pair<const Kind*, uint64_t>> found;
    for (const Kind& kind : kKinds) {
        uint64_t offset = 0;
        if (TIFFGetField(in, kind.tag, &offset) && offset) found.push_back({&kind, offset});
    }
    metadata.clear();
    if (found.empty()) return true;
    TIFF* t = out.get();
    for (const auto& [kind, offset] : found) {
        if (!kind->read(in, offset)) continue;  // a broken one is left out, as a reader would
        if (kind->create(t) != 0) return Break(QStringLiteral("a metadata directory cannot be made"));
        // Pixel counts follow the turn; the rest describes the picture, not its rows.
        const bool swap = kind->tag == TIFFTAG_EXIFIFD && turn.Swaps();
        CopyCustomTags([swap](uint32_t tag) {
            return Contains(kPointerTags, tag) ||
                   (swap && (tag == EXIFTAG_PIXELXDIMENSION || tag == EXIFTAG_PIXELYDIMENSION));
        });
        uint32_t x = 0, y = 0;
        if (swap && TIFFGetField(in, EXIFTAG_PIXELXDIMENSION, &x) && TIFFGetField(in, EXIFTAG_PIXELYDIMENSION, &y))
            TIFFSetField(t, EXIFTAG_PIXELXDIMENSION, y), TIFFSetField(t, EXIFTAG_PIXELYDIMENSION, x);
        uint64_t written = 0;
        // libtiff cannot write an empty directory; nothing of it was worth keeping anyway.
        const bool empty = TIFFGetTagListCount(t) == 0;
        if (!empty && !TIFFWriteCustomDirectory(t, &written))
            return Break(QStringLiteral("a metadata directory cannot be written"));
        // Back to an empty directory for the page itself.
        TIFFFreeDirectory(t);
        TIFFCreateDirectory(t);
        if (!empty) metadata.push_back({kind->tag, written});
    }
    source->page = -1;
    if (!SelectPage(page)) return Break(QStringLiteral("the page cannot be read again after its metadata"));
    return true;
}

bool TiffPageWriter::Impl::WriteSamples(const Output& o, Raster* raster) {
    TIFF* t = out.get();
    const Layout& l = raster->layout;
    // libtiff swaps 16-bit samples to the file's byte order before any codec sees them, but
    // the LogLuv codec reads them as native integers: swapping them first undoes that.
    const bool preSwap = o.compression == COMPRESSION_SGILOG && o.bps == 16 && TIFFIsByteSwapped(t);
    const auto prepare = [preSwap](uint8_t* data, uint64_t bytes) {
        if (preSwap) TIFFSwabArrayOfShort(reinterpret_cast<uint16_t*>(data), tmsize_t(bytes / 2));
    };
    if (!o.tiled) {
        const uint64_t rows = o.rowsPerStrip;
        const uint64_t perPlane = CeilDiv(l.height, rows);
        if (TIFFNumberOfStrips(t) != perPlane * l.planes || TIFFScanlineSize64(t) != l.stride)
            return Break(QStringLiteral("the page's strips do not match its samples"));
        for (uint32_t p = 0; p < l.planes; ++p) {
            for (uint64_t s = 0; s < perPlane; ++s) {
                const uint64_t first = s * rows, count = std::min<uint64_t>(rows, l.height - first);
                const tmsize_t bytes = tmsize_t(count * l.stride);
                // libtiff may change the samples in place (byte swapping, prediction): each strip is
                // written once.
                uint8_t* at = raster->Plane(p) + first * l.stride;
                prepare(at, uint64_t(bytes));
                if (TIFFWriteEncodedStrip(t, uint32_t(p * perPlane + s), at, bytes) != bytes)
                    return Break(QStringLiteral("strip %1 cannot be written").arg(p * perPlane + s));
            }
        }
        return true;
    }
    const uint64_t tileRow = uint64_t(o.tileWidth) * l.pixelBits / 8;
    const uint64_t tileBytes = CheckedProduct({tileRow, o.tileLength}).value_or(0);
    if (tileBytes == 0 || tileBytes > uint64_t(kMaxBytes) || TIFFTileRowSize64(t) != tileRow ||
        TIFFTileSize64(t) != tileBytes)
        return Break(QStringLiteral("the page's tiles do not match its samples"));
    std::vector<uint8_t> tile;
    try {
        tile.resize(size_t(tileBytes));
    } catch (const std::bad_alloc&) {
        return Break(QStringLiteral("not enough memory for a tile"));
    }
    for (uint32_t p = 0; p < l.planes; ++p) {
        for (uint32_t y = 0; y < l.height; y += o.tileLength) {
            for (uint32_t x = 0; x < l.width; x += o.tileWidth) {
                std::fill(tile.begin(), tile.end(), uint8_t(0));
                const uint64_t column = uint64_t(x) * l.pixelBits / 8;
                const uint64_t bytes = std::min(tileRow, l.stride - column);
                const uint32_t rows = std::min(o.tileLength, l.height - y);
                for (uint32_t r = 0; r < rows; ++r)
                    std::memcpy(tile.data() + r * tileRow, raster->Plane(p) + (uint64_t(y) + r) * l.stride + column,
                                size_t(bytes));
                // JPEG codes the whole tile: an edge repeated into the padding keeps the step to
                // black from ringing back into the picture.
                if (o.compression == COMPRESSION_JPEG && l.pixelBits % 8 == 0) {
                    const size_t pixel = size_t(l.pixelBits / 8), used = size_t(bytes);
                    for (uint32_t r = 0; r < rows; ++r) {
                        uint8_t* row = tile.data() + r * tileRow;
                        for (size_t at = used; at + pixel <= tileRow; at += pixel) std::memcpy(row + at, row + used - pixel, pixel);
                    }
                    for (uint32_t r = rows; r < o.tileLength; ++r)
                        std::memcpy(tile.data() + r * tileRow, tile.data() + (rows - 1) * tileRow, size_t(tileRow));
                }
                const uint32_t index = TIFFComputeTile(t, x, y, 0, uint16_t(p));
                prepare(tile.data(), tileBytes);
                if (TIFFWriteEncodedTile(t, index, tile.data(), tmsize_t(tileBytes)) != tmsize_t(tileBytes))
                    return Break(QStringLiteral("tile %1 cannot be written").arg(index));
            }
        }
    }
    return true;
}

// ---- Public API -------------------------------------------------------------------------

TiffPageWriter::TiffPageWriter(std::unique_ptr<Impl> impl) : d(std::move(impl)) {}
TiffPageWriter::~TiffPageWriter() = default;

std::unique_ptr<TiffPageWriter> TiffPageWriter::Create(const QString& path, bool bigTiff, QString* error) {
    // libtiff opens the file with the first page, in that page's byte order; the file is made
    // empty now so that a path that cannot be written is known at once.
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        if (error) *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return nullptr;
    }
    file.close();
    auto impl = std::make_unique<Impl>(path, bigTiff);
    return std::unique_ptr<TiffPageWriter>(new TiffPageWriter(std::move(impl)));
}

bool TiffPageWriter::AppendPage(const QString& source, int page, int angle, QString* error) {
    d->problem.clear();
    const auto fail = [&] {
        if (error) {
            *error = QStringLiteral("%1, page %2: %3").arg(source).arg(page + 1).arg(d->problem);
            const QString said = d->Messages();
            if (!said.isEmpty()) *error += QLatin1Char('\n') + said;
        }
        return false;
    };
    const auto refuse = [&](const QString& why) {
        d->problem = why;
        return fail();
    };
    if (!d->broken.isEmpty()) return refuse(d->broken);
    if (d->closed) return refuse(QStringLiteral("the file was closed already"));
    if (angle % 90 != 0) return refuse(QStringLiteral("%1 degrees is not a quarter turn").arg(angle));
    if (page < 0) return refuse(QStringLiteral("there is no such page"));
    const QFileInfo from(source);
    if (from.exists() && from.canonicalFilePath() == QFileInfo(d->path).canonicalFilePath())
        return refuse(QStringLiteral("the file is the one being written"));
    if (!d->OpenSource(source)) return fail();
    bool ok = false;
    try {
        ok = d->Append(page, (angle / 90 % 4 + 4) % 4);
    } catch (const std::bad_alloc&) {
        d->Refuse(QStringLiteral("not enough memory"));
        // Memory ran out somewhere between reading and writing: nothing is trusted after that.
        d->broken = QStringLiteral("an earlier page ran out of memory");
    }
    if (!ok) return fail();
    ++d->pages;
    d->Messages();  // warnings of a page that was written are of no further use
    return true;
}

bool TiffPageWriter::Close(QString* error) {
    const auto fail = [&](const QString& why) {
        if (error) {
            *error = QStringLiteral("%1: %2").arg(d->path, why);
            const QString said = d->Messages();
            if (!said.isEmpty()) *error += QLatin1Char('\n') + said;
        }
        d->out.reset();
        d->source.reset();
        d->closed = true;
        return false;
    };
    if (d->closed) return fail(QStringLiteral("the file was closed already"));
    if (!d->broken.isEmpty()) return fail(d->broken);
    if (!d->out || d->pages == 0) return fail(QStringLiteral("no page was written"));
    TIFF* t = d->out.get();
    if (!TIFFFlush(t)) return fail(QStringLiteral("the file cannot be written"));
    // The pages must be on the disk before the caller replaces anything with this file.
    if (::fsync(TIFFFileno(t)) != 0) return fail(QStringLiteral("the file cannot be flushed to disk"));
    d->out.reset();
    d->source.reset();
    d->closed = true;
    return true;
}

bool NeedsBigTiff(const QString& path) {
    constexpr qint64 kClassicLimit = qint64(7) << 29;  // 3.5 GiB leaves room for growth below 4 GiB
    QFile file(path);
    if (file.size() > kClassicLimit) return true;
    if (!file.open(QIODevice::ReadOnly)) return false;
    const QByteArray head = file.read(4);
    return head == QByteArray("II\x2B\x00", 4) || head == QByteArray("MM\x00\x2B", 4);
}

}  // namespace nv
