#include "TiffSamples.h"

#include <QtEndian>

#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

namespace nv::tiffdetail {
namespace {

// ---------------------------------------------------------------------------------------
// Sample values

bool Mul(uint64_t a, uint64_t b, uint64_t* out) { return !__builtin_mul_overflow(a, b, out); }

double HalfToDouble(uint16_t h) {
    const int exponent = (h >> 10) & 0x1F;
    const int mantissa = h & 0x3FF;
    double v;
    if (exponent == 0) v = std::ldexp(double(mantissa), -24);
    else if (exponent == 31) v = mantissa ? std::numeric_limits<double>::quiet_NaN() : HUGE_VAL;
    else v = std::ldexp(double(mantissa | 0x400), exponent - 25);
    return (h & 0x8000) ? -v : v;
}

// The 24-bit float of DNG and Photoshop: sign, 7-bit exponent (bias 63), 16-bit mantissa.
double Fp24ToDouble(uint32_t f) {
    const int exponent = (f >> 16) & 0x7F;
    const uint32_t mantissa = f & 0xFFFF;
    double v;
    if (exponent == 0) v = std::ldexp(double(mantissa), -78);
    else if (exponent == 127) v = mantissa ? std::numeric_limits<double>::quiet_NaN() : HUGE_VAL;
    else v = std::ldexp(double(mantissa | 0x10000), exponent - 79);
    return (f & 0x800000) ? -v : v;
}

// A sample of `bytes` bytes in host order (libtiff swaps 16/24/32/64-bit samples to it).
uint64_t LoadHost(const uint8_t* p, int bytes) {
    switch (bytes) {
    case 1: return p[0];
    case 2: { uint16_t v; std::memcpy(&v, p, 2); return v; }
    case 3:
        return QSysInfo::ByteOrder == QSysInfo::LittleEndian
                   ? uint64_t(p[0]) | uint64_t(p[1]) << 8 | uint64_t(p[2]) << 16
                   : uint64_t(p[2]) | uint64_t(p[1]) << 8 | uint64_t(p[0]) << 16;
    case 4: { uint32_t v; std::memcpy(&v, p, 4); return v; }
    default: { uint64_t v; std::memcpy(&v, p, 8); return v; }
    }
}

// `bits` (<= 32) bits at bit position `pos` of a most-significant-bit-first stream. The
// buffer must have 8 readable bytes past the last sample.
uint64_t LoadBits(const uint8_t* row, uint64_t pos, int bits) {
    const uint64_t word = qFromBigEndian<quint64>(row + (pos >> 3));
    return (word << (pos & 7)) >> (64 - bits);
}

int64_t SignExtend(uint64_t v, int bits) {
    return bits >= 64 ? int64_t(v) : int64_t(v << (64 - bits)) >> (64 - bits);
}

// Unpacks `count` samples of one row into their numeric values. The single routine for
// every depth and sample format; 8 bits per sample take a short cut.
void Unpack(const uint8_t* row, size_t count, int bps, int format, double* out) {
    const bool isSigned = format == SAMPLEFORMAT_INT;
    if (format == SAMPLEFORMAT_IEEEFP) {
        const int bytes = bps / 8;
        for (size_t i = 0; i < count; ++i) {
            const uint64_t raw = LoadHost(row + i * bytes, bytes);
            switch (bps) {
            case 16: out[i] = HalfToDouble(uint16_t(raw)); break;
            case 24: out[i] = Fp24ToDouble(uint32_t(raw)); break;
            case 32: { float f; const uint32_t r = uint32_t(raw); std::memcpy(&f, &r, 4); out[i] = f; break; }
            default: { double d; std::memcpy(&d, &raw, 8); out[i] = d; break; }
            }
        }
    } else if (bps == 8) {
        for (size_t i = 0; i < count; ++i) out[i] = isSigned ? double(int8_t(row[i])) : double(row[i]);
    } else {
        const bool whole = bps % 8 == 0;
        for (size_t i = 0; i < count; ++i) {
            const uint64_t raw = whole ? LoadHost(row + i * (bps / 8), bps / 8) : LoadBits(row, uint64_t(i) * bps, bps);
            out[i] = isSigned ? double(SignExtend(raw, bps)) : double(raw);
        }
    }
}

// Maps a value linearly from [lo, lo + 255 / k] to 0..255; NaN gives 0.
struct Scale {
    double lo = 0;
    double k = 1;
    uint8_t operator()(double v) const {
        const double r = (v - lo) * k + 0.5;
        if (!(r > 0)) return 0;
        return r >= 255 ? 255 : uint8_t(r);
    }
    static Scale Range(double lo, double hi) { return {lo, hi > lo ? 255.0 / (hi - lo) : 255.0}; }
};

// ---------------------------------------------------------------------------------------
// Page layout

enum class Model { Grey, InvertedGrey, Palette, Rgb, Cmyk };

struct Layout {
    uint32_t width = 0, height = 0;
    int bps = 1, spp = 1, format = SAMPLEFORMAT_UINT;
    uint16_t photometric = PHOTOMETRIC_MINISBLACK, compression = COMPRESSION_NONE;
    bool tiled = false;
    bool separate = false;      // one plane per sample
    uint32_t chunkW = 0, chunkH = 0;  // tile size, or width x rows per strip
    uint64_t rowBits = 0;       // of one chunk row of one plane
    uint64_t rowBytes = 0;
    uint64_t chunkBytes = 0;
    uint32_t chunksAcross = 1, chunksDown = 1;

    Model model = Model::Grey;
    int colours = 1;            // colour samples used, from sample 0
    int alpha = -1;             // sample index of the alpha channel
    bool associated = false;

    int PlaneSamples() const { return separate ? 1 : spp; }
};

QString LayoutError(const Layout& l) {
    return QStringLiteral("DecodePage: cannot decode %1 x %2, %3 x %4-bit samples (format %5)")
        .arg(l.width).arg(l.height).arg(l.spp).arg(l.bps).arg(l.format);
}

bool ReadLayout(TIFF* tif, Layout* l, const Note& note) {
    uint16_t bps = 1, spp = 1, format = SAMPLEFORMAT_UINT, planar = PLANARCONFIG_CONTIG;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &l->width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &l->height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &l->compression);
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &l->photometric))  // as libtiff's RGBA interface guesses
        l->photometric = spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISWHITE;
    l->bps = bps;
    l->spp = spp;
    l->format = (format == SAMPLEFORMAT_INT || format == SAMPLEFORMAT_IEEEFP) ? format : SAMPLEFORMAT_UINT;
    l->tiled = TIFFIsTiled(tif);
    l->separate = planar == PLANARCONFIG_SEPARATE && spp > 1;

    const bool depthOk = l->format == SAMPLEFORMAT_IEEEFP ? (bps == 16 || bps == 24 || bps == 32 || bps == 64)
                                                          : ((bps >= 1 && bps <= 32) || bps == 64);
    if (!depthOk || spp < 1 || l->width == 0 || l->height == 0 ||
        (format != SAMPLEFORMAT_UINT && format != SAMPLEFORMAT_INT && format != SAMPLEFORMAT_IEEEFP &&
         format != SAMPLEFORMAT_VOID)) {
        note(LayoutError(*l));
        return false;
    }

    // Colour model.
    uint16_t extraCount = 0;
    uint16_t* extraTypes = nullptr;
    TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes);
    if (!extraTypes) extraCount = 0;
    extraCount = std::min<uint16_t>(extraCount, spp);
    switch (l->photometric) {
    case PHOTOMETRIC_MINISWHITE: l->model = Model::InvertedGrey; break;
    case PHOTOMETRIC_PALETTE: {
        uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
        const bool map = bps <= 16 && l->format != SAMPLEFORMAT_IEEEFP &&
                         TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b) && r && g && b;
        l->model = map ? Model::Palette : Model::Grey;
        break;
    }
    case PHOTOMETRIC_RGB: l->model = spp >= 3 ? Model::Rgb : Model::Grey; break;
    case PHOTOMETRIC_SEPARATED: l->model = spp >= 4 ? Model::Cmyk : Model::InvertedGrey; break;
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_YCBCR:       // only reaches here when libtiff's RGBA interface refused it:
    case PHOTOMETRIC_CIELAB:      // show the first channel (luma / lightness) as grey
    case PHOTOMETRIC_ICCLAB:
    case PHOTOMETRIC_ITULAB:
    case PHOTOMETRIC_LOGL:
    case PHOTOMETRIC_LOGLUV: l->model = Model::Grey; break;
    default: l->model = spp - extraCount >= 3 ? Model::Rgb : Model::Grey; break;
    }
    l->colours = l->model == Model::Rgb ? 3 : l->model == Model::Cmyk ? 4 : 1;
    for (int i = 0; i < extraCount; ++i) {
        const int index = spp - extraCount + i;
        if ((extraTypes[i] == EXTRASAMPLE_ASSOCALPHA || extraTypes[i] == EXTRASAMPLE_UNASSALPHA) &&
            index >= l->colours) {
            l->alpha = index;
            l->associated = extraTypes[i] == EXTRASAMPLE_ASSOCALPHA;
            break;
        }
    }

    // Chunks.
    if (l->tiled) {
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &l->chunkW);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &l->chunkH);
    } else {
        uint32_t rows = 0;
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows);
        l->chunkW = l->width;
        l->chunkH = rows == 0 ? l->height : std::min(rows, l->height);
    }
    if (l->chunkW == 0 || l->chunkH == 0 ||
        !Mul(uint64_t(l->chunkW) * l->PlaneSamples(), uint64_t(bps), &l->rowBits)) {
        note(LayoutError(*l));
        return false;
    }
    l->rowBytes = (l->rowBits + 7) / 8;
    if (!Mul(l->rowBytes, l->chunkH, &l->chunkBytes) || l->chunkBytes > uint64_t(kMaxAlloc)) {
        note(QStringLiteral("DecodePage: a strip or tile of %1 x %2 is too large").arg(l->chunkW).arg(l->chunkH));
        return false;
    }
    l->chunksAcross = uint32_t((uint64_t(l->width) + l->chunkW - 1) / l->chunkW);
    l->chunksDown = uint32_t((uint64_t(l->height) + l->chunkH - 1) / l->chunkH);
    return true;
}

// ---------------------------------------------------------------------------------------
// Reading strips and tiles

class ChunkReader {
public:
    ChunkReader(TIFF* tif, const Layout& l, const Note& note) : m_tif(tif), m_l(l), m_note(note) {}

    // Decodes the chunk at (across, down) of `plane` into `buf` (chunkBytes + 8 bytes) and
    // returns how many of its `rows` rows are good.
    uint32_t Read(uint32_t across, uint32_t down, int plane, uint32_t rows, uint8_t* buf) {
        const uint64_t bytes = m_l.rowBytes * rows;
        uint32_t index;
        if (m_l.tiled) {
            index = TIFFComputeTile(m_tif, across * m_l.chunkW, down * m_l.chunkH, 0, uint16_t(plane));
            if (index >= TIFFNumberOfTiles(m_tif)) return Missing(index);
        } else {
            const uint64_t strip = uint64_t(plane) * m_l.chunksDown + down;
            if (strip >= TIFFNumberOfStrips(m_tif)) return Missing(uint32_t(std::min<uint64_t>(strip, UINT32_MAX)));
            index = uint32_t(strip);
        }
        // A chunk without data is white; libtiff would read an uncompressed one from the
        // file's first bytes.
        int failed = 0;
        const uint64_t stored = TIFFGetStrileByteCountWithErr(m_tif, index, &failed);
        if (failed || stored == 0 || TIFFGetStrileOffsetWithErr(m_tif, index, &failed) == 0 || failed)
            return Missing(index);
        const tmsize_t got = Decode(index, buf, bytes);
        if (got >= 0) return uint32_t(std::min<uint64_t>(rows, uint64_t(got) / m_l.rowBytes));
        if (m_l.compression == COMPRESSION_NONE)
            return uint32_t(std::min<uint64_t>(rows, ReadRaw(index, buf, bytes) / m_l.rowBytes));
        return Salvage(index, buf, rows);
    }

private:
    tmsize_t Decode(uint32_t index, uint8_t* buf, uint64_t bytes) {
        return m_l.tiled ? TIFFReadEncodedTile(m_tif, index, buf, tmsize_t(bytes))
                         : TIFFReadEncodedStrip(m_tif, index, buf, tmsize_t(bytes));
    }

    uint32_t Missing(uint32_t index) {
        m_note(QStringLiteral("DecodePage: %1 %2 is missing").arg(m_l.tiled ? "tile" : "strip").arg(index));
        return 0;
    }

    // The chunk failed to decode part way: count the rows decoded before the failure.
    // libtiff gives up on a chunk whose data the file cuts short, so decode the bytes the
    // file has ourselves. Decoders leave the rest of the output untouched: decode twice over
    // two different fillings; the decoded rows are those where both agree (padding bits
    // aside). Then decode just those rows again so that the predictor and byte swapping,
    // which libtiff skips after a failure, are applied.
    uint32_t Salvage(uint32_t index, uint8_t* buf, uint32_t rows) {
        std::vector<uint8_t> raw(FileBytes(index, kMaxAlloc, nullptr));
        if (raw.empty() || FileBytes(index, raw.size(), raw.data()) != raw.size()) return 0;
        const auto decode = [&](uint8_t* out, uint64_t size) {
            return TIFFReadFromUserBuffer(m_tif, index, raw.data(), tmsize_t(raw.size()), out, tmsize_t(size)) != 0;
        };
        const uint64_t bytes = m_l.rowBytes * rows;
        if (m_scratch.size() < bytes) m_scratch.resize(bytes);
        std::memset(buf, 0x00, bytes);
        std::memset(m_scratch.data(), 0xFF, bytes);
        if (decode(buf, bytes)) return rows;
        decode(m_scratch.data(), bytes);
        const uint64_t full = m_l.rowBits / 8;
        const uint8_t mask = uint8_t(0xFF00 >> (m_l.rowBits % 8));
        uint32_t good = 0;
        for (; good < rows; ++good) {
            const uint8_t* a = buf + good * m_l.rowBytes;
            const uint8_t* b = m_scratch.data() + good * m_l.rowBytes;
            if (std::memcmp(a, b, full) != 0 || (mask && ((a[full] ^ b[full]) & mask))) break;
        }
        if (good == rows) --good;  // the failure was in the last row
        while (good > 0 && !decode(buf, good * m_l.rowBytes)) --good;
        return good;
    }

    // Reads up to `max` bytes of the chunk's stored data into `out` (only counts them when
    // `out` is null); fewer when the file ends early.
    uint64_t FileBytes(uint32_t index, uint64_t max, uint8_t* out) {
        const thandle_t handle = TIFFClientdata(m_tif);
        const uint64_t offset = TIFFGetStrileOffset(m_tif, index);
        const uint64_t size = TIFFGetSizeProc(m_tif)(handle);
        if (offset == 0 || offset >= size) return 0;
        const uint64_t count = std::min({max, TIFFGetStrileByteCount(m_tif, index), size - offset});
        if (!out || count == 0) return count;
        if (TIFFGetSeekProc(m_tif)(handle, offset, SEEK_SET) != offset) return 0;
        const tmsize_t got = TIFFGetReadProc(m_tif)(handle, out, tmsize_t(count));
        return got > 0 ? uint64_t(got) : 0;
    }

    // An uncompressed chunk cut short: take the bytes the file has.
    uint64_t ReadRaw(uint32_t index, uint8_t* buf, uint64_t bytes) {
        const uint64_t got = FileBytes(index, bytes, buf);
        if (got == 0) return 0;
        uint16_t fillOrder = FILLORDER_MSB2LSB;
        TIFFGetFieldDefaulted(m_tif, TIFFTAG_FILLORDER, &fillOrder);
        if (fillOrder == FILLORDER_LSB2MSB) TIFFReverseBits(buf, tmsize_t(got));
        if (TIFFIsByteSwapped(m_tif)) {
            switch (m_l.bps) {
            case 16: TIFFSwabArrayOfShort(reinterpret_cast<uint16_t*>(buf), tmsize_t(got / 2)); break;
            case 24: TIFFSwabArrayOfTriples(buf, tmsize_t(got / 3)); break;
            case 32: TIFFSwabArrayOfLong(reinterpret_cast<uint32_t*>(buf), tmsize_t(got / 4)); break;
            case 64: TIFFSwabArrayOfLong8(reinterpret_cast<uint64_t*>(buf), tmsize_t(got / 8)); break;
            default: break;
            }
        }
        return got;
    }

    TIFF* m_tif;
    const Layout& m_l;
    const Note& m_note;
    std::vector<uint8_t> m_scratch;
};

// ---------------------------------------------------------------------------------------
// Colour

// Building an lcms2 transform for 8-bit CMYK takes ~0.2 s, and the pages of a document
// usually share one profile: the last few transforms are kept, keyed by profile. They are
// built without lcms2's pixel cache so that threads can share them.
class CmykTransforms {
public:
    using Transform = std::shared_ptr<void>;

    static Transform Get(const QByteArray& profile) {
        static CmykTransforms cache;
        std::lock_guard lock(cache.m_mutex);
        for (auto it = cache.m_entries.begin(); it != cache.m_entries.end(); ++it) {
            if (it->first == profile) {
                std::rotate(cache.m_entries.begin(), it, it + 1);
                return cache.m_entries.front().second;
            }
        }
        Transform made = cache.Make(profile);
        cache.m_entries.insert(cache.m_entries.begin(), {profile, made});
        if (cache.m_entries.size() > 4) cache.m_entries.pop_back();
        return made;
    }

private:
    CmykTransforms() : m_context(cmsCreateContext(nullptr, nullptr)) {
        if (m_context) cmsSetLogErrorHandlerTHR(m_context, nullptr);
    }
    // The context lives as long as the process: transforms handed out may outlive the cache.

    Transform Make(const QByteArray& profile) const {
        if (!m_context) return {};
        cmsHPROFILE in = cmsOpenProfileFromMemTHR(m_context, profile.constData(), cmsUInt32Number(profile.size()));
        cmsHPROFILE out = cmsCreate_sRGBProfileTHR(m_context);
        cmsHTRANSFORM transform = nullptr;
        if (in && out && cmsGetColorSpace(in) == cmsSigCmykData)
            transform = cmsCreateTransformTHR(m_context, in, TYPE_CMYK_8, out, TYPE_RGB_8, INTENT_PERCEPTUAL,
                                              cmsFLAGS_NOCACHE);
        if (in) cmsCloseProfile(in);
        if (out) cmsCloseProfile(out);
        return transform ? Transform(transform, cmsDeleteTransform) : Transform();
    }

    std::mutex m_mutex;
    cmsContext m_context;
    std::vector<std::pair<QByteArray, Transform>> m_entries;  // most recent first
};

struct Colour {
    Scale colour;               // colour samples to 8 bits
    Scale alpha;                // alpha sample to 8 bits
    std::vector<QRgb> palette;
    CmykTransforms::Transform cmyk;  // ICC conversion to sRGB, or naive when null
};

// Integers up to 16 bits use their full nominal range; floats and wider integers need the
// page's SMinSampleValue/SMaxSampleValue or, without them, its actual range.
bool NominalScale(const Layout& l, Scale* scale) {
    if (l.format == SAMPLEFORMAT_IEEEFP || l.bps > 16) return false;
    const double levels = std::ldexp(1.0, l.bps) - 1;
    const double lo = l.format == SAMPLEFORMAT_INT ? -std::ldexp(1.0, l.bps - 1) : 0.0;
    *scale = Scale::Range(lo, lo + levels);
    return true;
}

bool TaggedScale(TIFF* tif, Scale* scale) {
    double lo = 0, hi = 0;
    if (!TIFFGetField(tif, TIFFTAG_SMINSAMPLEVALUE, &lo) || !TIFFGetField(tif, TIFFTAG_SMAXSAMPLEVALUE, &hi) ||
        !std::isfinite(lo) || !std::isfinite(hi) || !(hi > lo))
        return false;
    *scale = Scale::Range(lo, hi);
    return true;
}

void SetUpPalette(TIFF* tif, const Layout& l, Colour* c) {
    uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
    TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b);
    const size_t n = size_t(1) << l.bps;
    // Like libtiff: a colormap whose entries all fit in 8 bits was written as 8-bit.
    bool eightBit = true;
    for (size_t i = 0; i < n && eightBit; ++i) eightBit = r[i] < 256 && g[i] < 256 && b[i] < 256;
    const int shift = eightBit ? 0 : 8;
    c->palette.resize(n);
    for (size_t i = 0; i < n; ++i) c->palette[i] = qRgb(r[i] >> shift, g[i] >> shift, b[i] >> shift);
}

void SetUpIcc(TIFF* tif, Colour* c, const Note& note) {
    uint32_t size = 0;
    void* data = nullptr;
    if (!TIFFGetField(tif, TIFFTAG_ICCPROFILE, &size, &data) || !data || size == 0) return;
    c->cmyk = CmykTransforms::Get(QByteArray(static_cast<const char*>(data), qsizetype(size)));
    if (!c->cmyk) note(QStringLiteral("DecodePage: the CMYK page's ICC profile is unusable; converting naively"));
}

// One row of decoded samples: per plane, the values of the row's pixels.
struct RowValues {
    const Layout& l;
    std::vector<std::vector<double>> planes;
    double At(int sample, size_t x) const {
        return l.separate ? planes[sample][x] : planes[0][x * l.spp + sample];
    }
};

void ComposeRow(const Layout& l, const Colour& c, const RowValues& v, size_t count, QRgb* out,
                std::vector<uint8_t>& work) {
    work.resize(count * 4);
    uint8_t* rgb = work.data();
    for (size_t x = 0; x < count; ++x) {
        uint8_t* p = rgb + x * 4;
        switch (l.model) {
        case Model::Grey: p[0] = p[1] = p[2] = c.colour(v.At(0, x)); break;
        case Model::InvertedGrey: p[0] = p[1] = p[2] = 255 - c.colour(v.At(0, x)); break;
        case Model::Palette: {
            const double index = v.At(0, x);
            const QRgb q = c.palette[index > 0 ? std::min<size_t>(size_t(index), c.palette.size() - 1) : 0];
            p[0] = qRed(q), p[1] = qGreen(q), p[2] = qBlue(q);
            break;
        }
        case Model::Rgb:
            for (int s = 0; s < 3; ++s) p[s] = c.colour(v.At(s, x));
            break;
        case Model::Cmyk:
            for (int s = 0; s < 4; ++s) p[s] = c.colour(v.At(s, x));
            if (!c.cmyk) {
                const int k = 255 - p[3];
                for (int s = 0; s < 3; ++s) p[s] = uint8_t((255 - p[s]) * k / 255);
            }
            break;
        }
    }
    if (l.model == Model::Cmyk && c.cmyk) {
        // lcms2 converts in place when input and output strides match: pack RGB to 3 bytes.
        std::vector<uint8_t> converted(count * 3);
        cmsDoTransform(c.cmyk.get(), rgb, converted.data(), cmsUInt32Number(count));
        for (size_t x = 0; x < count; ++x) std::memcpy(rgb + x * 4, converted.data() + x * 3, 3);
    }
    for (size_t x = 0; x < count; ++x) {
        const uint8_t* p = rgb + x * 4;
        if (l.alpha < 0) {
            out[x] = qRgb(p[0], p[1], p[2]);
            continue;
        }
        const int a = c.alpha(v.At(l.alpha, x));
        int r = p[0], g = p[1], b = p[2];
        if (l.associated) {
            r = std::min(r, a), g = std::min(g, a), b = std::min(b, a);
        } else {
            r = (r * a + 127) / 255, g = (g * a + 127) / 255, b = (b * a + 127) / 255;
        }
        out[x] = qRgba(r, g, b, a);
    }
}

// Bilevel pages (faxes, scans) of one sample, composed straight from the bits.
bool ComposeRow1(const Layout& l, const uint8_t* row, size_t count, QRgb* out) {
    if (l.bps != 1 || l.spp != 1 || l.format != SAMPLEFORMAT_UINT || l.alpha >= 0) return false;
    if (l.model != Model::Grey && l.model != Model::InvertedGrey) return false;
    const QRgb one = l.model == Model::Grey ? qRgb(255, 255, 255) : qRgb(0, 0, 0);
    const QRgb zero = l.model == Model::Grey ? qRgb(0, 0, 0) : qRgb(255, 255, 255);
    for (size_t x = 0; x < count; ++x) out[x] = (row[x >> 3] & (0x80 >> (x & 7))) ? one : zero;
    return true;
}

// The common cases, bilevel and 8-bit opaque grey or RGB samples in one plane, composed
// straight from the bytes; false when the page is not of that kind.
bool ComposeRowDirect(const Layout& l, const uint8_t* row, size_t count, QRgb* out) {
    if (l.bps == 1) return ComposeRow1(l, row, count, out);
    if (l.bps != 8 || l.format != SAMPLEFORMAT_UINT || l.separate || l.alpha >= 0) return false;
    const size_t stride = size_t(l.spp);
    switch (l.model) {
    case Model::Grey:
        for (size_t x = 0; x < count; ++x) out[x] = qRgb(row[x * stride], row[x * stride], row[x * stride]);
        return true;
    case Model::InvertedGrey:
        for (size_t x = 0; x < count; ++x) {
            const int v = 255 - row[x * stride];
            out[x] = qRgb(v, v, v);
        }
        return true;
    case Model::Rgb:
        for (size_t x = 0; x < count; ++x) {
            const uint8_t* p = row + x * stride;
            out[x] = qRgb(p[0], p[1], p[2]);
        }
        return true;
    default: return false;
    }
}

}  // namespace

QImage DecodeSamples(TIFF* tif, std::stop_token stop, const Note& note) {
    Layout l;
    if (!ReadLayout(tif, &l, note)) return {};

    Colour colour;
    bool needRange = false;
    if (l.model == Model::Palette) SetUpPalette(tif, l, &colour);
    else if (!NominalScale(l, &colour.colour) && !TaggedScale(tif, &colour.colour)) needRange = true;
    if (l.model == Model::Cmyk) SetUpIcc(tif, &colour, note);
    if (l.alpha >= 0) {
        if (l.format == SAMPLEFORMAT_IEEEFP) colour.alpha = Scale::Range(0.0, 1.0);
        else if (!NominalScale(l, &colour.alpha)) colour.alpha = Scale::Range(0.0, std::ldexp(1.0, l.bps) - 1);
    }

    // The samples to read: the colour channels and alpha. With separate planes, only their planes.
    std::vector<int> planes;
    if (l.separate) {
        for (int s = 0; s < std::min(l.colours, l.spp); ++s) planes.push_back(s);
        if (l.alpha >= 0) planes.push_back(l.alpha);
    } else {
        planes.push_back(0);
    }
    if (l.colours > l.spp) {  // malformed: not enough samples for the model
        note(LayoutError(l));
        return {};
    }
    uint64_t total = 0;
    if (!Mul(l.chunkBytes + 8, planes.size(), &total) || total > 2 * uint64_t(kMaxAlloc)) {
        note(QStringLiteral("DecodePage: the strips or tiles of this page are too large"));
        return {};
    }
    std::vector<std::vector<uint8_t>> buffers(planes.size(), std::vector<uint8_t>(l.chunkBytes + 8));

    QImage image(int(l.width), int(l.height), l.alpha >= 0 ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    if (image.isNull()) {
        note(QStringLiteral("DecodePage: not enough memory for %1 x %2 pixels").arg(l.width).arg(l.height));
        return {};
    }
    image.fill(Qt::white);

    ChunkReader reader(tif, l, note);
    RowValues values{l, std::vector<std::vector<double>>(l.separate ? l.spp : 1)};
    std::vector<uint8_t> work;
    double lo = HUGE_VAL, hi = -HUGE_VAL;
    uint64_t goodRows = 0;

    // Pass 0 finds the range of the colour samples when the page needs it, pass 1 draws.
    for (int pass = needRange ? 0 : 1; pass < 2; ++pass) {
        if (pass == 1 && needRange) {
            if (!(lo <= hi)) lo = 0, hi = 1;
            if (lo == hi) lo = std::min(lo, 0.0), hi = std::max(hi, lo + 1.0);
            colour.colour = Scale::Range(lo, hi);
        }
        for (uint32_t down = 0; down < l.chunksDown; ++down) {
            for (uint32_t across = 0; across < l.chunksAcross; ++across) {
                if (stop.stop_requested()) return {};
                const uint32_t y0 = down * l.chunkH, x0 = across * l.chunkW;
                const uint32_t rows = std::min(l.chunkH, l.height - y0);
                const uint32_t cols = std::min(l.chunkW, l.width - x0);
                uint32_t valid = rows;
                for (size_t i = 0; i < planes.size(); ++i)
                    valid = std::min(valid, reader.Read(across, down, planes[i], rows, buffers[i].data()));
                if (pass == 1) goodRows += valid;
                for (uint32_t r = 0; r < valid; ++r) {
                    if ((r & 63) == 63 && stop.stop_requested()) return {};
                    if (pass == 1 && ComposeRowDirect(l, buffers[0].data() + r * l.rowBytes, cols,
                                                 reinterpret_cast<QRgb*>(image.scanLine(int(y0 + r))) + x0))
                        continue;
                    for (size_t i = 0; i < planes.size(); ++i) {
                        std::vector<double>& row = values.planes[l.separate ? planes[i] : 0];
                        row.resize(size_t(cols) * l.PlaneSamples());
                        Unpack(buffers[i].data() + r * l.rowBytes, row.size(), l.bps, l.format, row.data());
                    }
                    if (pass == 0) {
                        for (int s = 0; s < l.colours; ++s)
                            for (size_t x = 0; x < cols; ++x) {
                                const double v = values.At(s, x);
                                if (std::isfinite(v)) lo = std::min(lo, v), hi = std::max(hi, v);
                            }
                    } else {
                        QRgb* out = reinterpret_cast<QRgb*>(image.scanLine(int(y0 + r))) + x0;
                        ComposeRow(l, colour, values, cols, out, work);
                    }
                }
            }
        }
    }
    if (goodRows == 0) {
        note(QStringLiteral("DecodePage: no row of the page could be decoded"));
        return {};
    }
    return image;
}

}  // namespace nv::tiffdetail
