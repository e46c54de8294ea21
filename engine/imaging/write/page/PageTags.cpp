/*
 * Fills the directory of an output TIFF page from its source page and the plan in Output, so that
 * copied tags stay true of the pixels as written. For a page with EXIF or GPS data,
 * WriteMetadataDirectories comes first: it writes those directories into the output and leaves
 * their offsets in m_metadata, emptying the output's current directory as it goes. WriteTags then
 * sets layout, codec and descriptive tags and points the page at those offsets. Once the
 * directories are in the file, PointersAsLong patches the pointers' type on disk, but only if
 * WriteTags set m_pointed and the file is not BigTIFF.
 */
#include "PageTags.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>

namespace nv::writer {
namespace {

// The C type in which libtiff hands a value over. TIFFGetField and TIFFSetField take variable
// arguments, so the compiler checks nothing: a wrong type here would make libtiff write past a
// variable or read a wrong argument.
enum class TagType { Ascii, Short, ShortPair, Long, FloatArray, Double, Bytes };
// When a tag of the table goes along. WriteTags keeps every row on a raw copy, so the last two
// values only make a difference on other paths.
enum class Keep {
    Always,       // also on a turned page
    SameSamples,  // unless the samples were converted (old-style JPEG, subsampled YCbCr)
    Unturned,     // only on a page copied as it is: it describes the stored rows
};

// One row of kTags. A tag listed there is also skipped by the custom copy of a raw page, through
// InTable, so it is not copied twice.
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
    TIFFTAG_SUBFILETYPE,       TIFFTAG_IMAGEWIDTH,       TIFFTAG_IMAGELENGTH,      TIFFTAG_BITSPERSAMPLE,
    TIFFTAG_COMPRESSION,       TIFFTAG_PHOTOMETRIC,      TIFFTAG_FILLORDER,        TIFFTAG_STRIPOFFSETS,
    TIFFTAG_ORIENTATION,       TIFFTAG_SAMPLESPERPIXEL,  TIFFTAG_ROWSPERSTRIP,     TIFFTAG_STRIPBYTECOUNTS,
    TIFFTAG_XRESOLUTION,       TIFFTAG_YRESOLUTION,      TIFFTAG_PLANARCONFIG,     TIFFTAG_XPOSITION,
    TIFFTAG_YPOSITION,         TIFFTAG_GROUP3OPTIONS,    TIFFTAG_GROUP4OPTIONS,    TIFFTAG_TRANSFERFUNCTION,
    TIFFTAG_PREDICTOR,         TIFFTAG_COLORMAP,         TIFFTAG_TILEWIDTH,        TIFFTAG_TILELENGTH,
    TIFFTAG_TILEOFFSETS,       TIFFTAG_TILEBYTECOUNTS,   TIFFTAG_INKNAMES,         TIFFTAG_NUMBEROFINKS,
    TIFFTAG_EXTRASAMPLES,      TIFFTAG_SAMPLEFORMAT,     TIFFTAG_JPEGTABLES,       TIFFTAG_LERC_PARAMETERS,
    TIFFTAG_YCBCRCOEFFICIENTS, TIFFTAG_YCBCRSUBSAMPLING, TIFFTAG_YCBCRPOSITIONING, TIFFTAG_REFERENCEBLACKWHITE,
    TIFFTAG_IMAGEDEPTH,        TIFFTAG_TILEDEPTH,
};

// Tags that point elsewhere in the source file or at its other directories: copied, they
// would point at nothing, or at the wrong bytes.
constexpr uint32_t kPointerTags[] = {
    TIFFTAG_SUBIFD,
    TIFFTAG_EXIFIFD,
    TIFFTAG_GPSIFD,
    TIFFTAG_INTEROPERABILITYIFD,
    TIFFTAG_FREEOFFSETS,
    TIFFTAG_FREEBYTECOUNTS,
    TIFFTAG_JPEGPROC,
    TIFFTAG_JPEGIFOFFSET,
    TIFFTAG_JPEGIFBYTECOUNT,
    TIFFTAG_JPEGRESTARTINTERVAL,
    TIFFTAG_JPEGLOSSLESSPREDICTORS,
    TIFFTAG_JPEGPOINTTRANSFORM,
    TIFFTAG_JPEGQTABLES,
    TIFFTAG_JPEGDCTABLES,
    TIFFTAG_JPEGACTABLES,
    TIFFTAG_DNGPRIVATEDATA,
};

// The array's length is deduced, so a tag added to a list is searched without further change.
template <size_t N>
bool Contains(const uint32_t (&list)[N], uint32_t tag) {
    return std::find(std::begin(list), std::end(list), tag) != std::end(list);
}

bool InTable(uint32_t tag) {
    return std::any_of(std::begin(kTags), std::end(kTags), [tag](const TagCopy& t) { return t.tag == tag; });
}

// Both handles must know the tag: codec tags exist only while that codec is set.
bool Known(TIFF* in, TIFF* out, uint32_t tag) {
    // TIFF_ANY accepts whatever data type the field is registered with.
    return TIFFFindField(in, tag, TIFF_ANY) && TIFFFindField(out, tag, TIFF_ANY);
}

// Copies one table tag if the source has it. Results of TIFFSetField are ignored: a descriptive
// tag that cannot be set is dropped and the page is still written.
void CopyTag(TIFF* in, TIFF* out, const TagCopy& t) {
    if (!Known(in, out, t.tag)) return;
    switch (t.type) {
    case TagType::Ascii: {
        // The pointer belongs to the source handle; libtiff copies the string when it is set, so
        // nothing is freed here.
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
        // No count is passed: libtiff knows the length of these arrays from the tag's definition.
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
        // These tags pass a 32-bit count before the data, and an empty value is not written.
        uint32_t count = 0;
        const void* data = nullptr;
        if (TIFFGetField(in, t.tag, &count, &data) && data && count) TIFFSetField(out, t.tag, count, data);
        break;
    }
    }
}

// Copies a tag libtiff holds as a custom value, by what libtiff says of its field.
void CopyCustomTag(TIFF* in, TIFF* out, uint32_t tag, const TIFFField* field) {
    // The field's definition decides which variable arguments libtiff expects, so the branches
    // below go from counted values to strings, fixed arrays and single values. A field that fits
    // none of them is left out.
    const TIFFDataType type = TIFFFieldDataType(field);
    if (TIFFFieldPassCount(field)) {
        const void* data = nullptr;
        // libtiff stores the count through a pointer, so the variable must have exactly the width
        // the field uses, two or four bytes.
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
    // A fixed number of values: the getter gives an array and neither call takes a count.
    if (TIFFFieldReadCount(field) > 1) {
        const void* data = nullptr;
        if (TIFFGetField(in, tag, &data) && data) TIFFSetField(out, tag, data);
        return;
    }
    // Variable lengths are negative counts in libtiff; without a count being passed there is no
    // telling how long such a value is.
    if (TIFFFieldReadCount(field) != 1) return;
    // Rationals are stored as two integers, but libtiff hands them over as floating point, so they
    // belong with the reals.
    const bool real = type == TIFF_FLOAT || type == TIFF_DOUBLE || type == TIFF_RATIONAL || type == TIFF_SRATIONAL;
    // The size is that of the variable the getter fills, not of the value in the file: a rational
    // handed over in 4 bytes is read into a float, and one in 8 bytes into a double.
    switch (TIFFFieldSetGetSize(field)) {
    case 1: {
        uint8_t v = 0;
        // Arguments narrower than int are promoted in a variable argument list; the casts here and
        // below spell that out, as double does for float.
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

}  // namespace

// Expects `in` to stand on the source page and `t` to have an empty directory. Failures in layout,
// codec settings, colour map or metadata pointers return false with *why set; most descriptive
// tags are simply dropped when they cannot be set.
bool PageTags::WriteTags(TIFF* in, TIFF* t, const TiffFacts& info, const Output& o, QString* why) {
    const auto Break = [why](const QString& reason) {
        *why = reason;
        return false;
    };
    const bool raw = o.path == Output::Path::Raw;
    const bool sameSamples = !o.converted;
    // From here on the output's directory is being filled: a failure spoils it.
    bool ok = TIFFSetField(t, TIFFTAG_IMAGEWIDTH, o.width) && TIFFSetField(t, TIFFTAG_IMAGELENGTH, o.height) &&
              TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, o.bps) && TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, o.spp) &&
              TIFFSetField(t, TIFFTAG_PLANARCONFIG, o.planar);
    // A page without the tag keeps going without it: libtiff's guess is no part of the file.
    if (ok && (info.hasPhotometric || o.converted || o.jpegRgb))
        ok = TIFFSetField(t, TIFFTAG_PHOTOMETRIC, o.photometric);
    // TIFFGetField answers only for tags the page has, so a missing SampleFormat or ExtraSamples
    // stays missing. Converted samples no longer match the source's tags, and their one extra
    // channel is declared as premultiplied alpha.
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
    // Set before the codec's tags below: choosing the compression is what makes libtiff register
    // the predictor, JPEG and WebP tags on this handle, and setting them earlier would fail as
    // unknown.
    if (ok) ok = TIFFSetField(t, TIFFTAG_COMPRESSION, o.compression);
    if (!ok) return Break(QStringLiteral("the page's layout cannot be set"));

    // The codec's own tags.
    if (o.predictor != PREDICTOR_NONE && !TIFFSetField(t, TIFFTAG_PREDICTOR, o.predictor))
        return Break(QStringLiteral("the predictor cannot be set"));
    if (raw) {
        // What the codec needs to decode the copied strips: JPEG's tables, LERC's version and
        // second-stage compression.
        for (const uint32_t tag : {uint32_t(TIFFTAG_JPEGTABLES), uint32_t(TIFFTAG_LERC_PARAMETERS)}) {
            // Both tags use a 32-bit count. Known is asked first because each exists only under
            // its own codec, so for other compressions the loop does nothing.
            uint32_t count = 0;
            const void* data = nullptr;
            if (Known(in, t, tag) && TIFFGetField(in, tag, &count, &data) && data && count &&
                !TIFFSetField(t, tag, count, data))
                return Break(QStringLiteral("the codec's tables cannot be set"));
        }
    } else if (o.compression == COMPRESSION_JPEG && o.path == Output::Path::Samples) {
        // With jpegRgb the samples are handed over as RGB and libtiff converts them to the YCbCr
        // that is stored, so the subsampling comes from the plan and not from the source.
        if (o.jpegRgb && !TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, o.subsampling[0], o.subsampling[1]))
            return Break(QStringLiteral("the YCbCr subsampling cannot be set"));
        // Stated because libtiff would otherwise encode at its default quality of 75. The
        // coefficient path never gets here, as it does not encode from samples.
        if (!TIFFSetField(t, TIFFTAG_JPEGQUALITY, 95) ||
            (o.jpegRgb && !TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB)))
            return Break(QStringLiteral("the JPEG settings cannot be set"));
    } else if (o.compression == COMPRESSION_WEBP) {
        // Whatever the page had, turning it loses nothing more.
        if (!TIFFSetField(t, TIFFTAG_WEBP_LOSSLESS, 1)) return Break(QStringLiteral("WebP cannot be set lossless"));
    }
    // The options describe one fax coding, so they carry over only when the page keeps its
    // compression.
    if (o.compression == info.compression &&
        (o.compression == COMPRESSION_CCITTFAX3 || o.compression == COMPRESSION_CCITTFAX4)) {
        const uint32_t tag = o.compression == COMPRESSION_CCITTFAX3 ? TIFFTAG_GROUP3OPTIONS : TIFFTAG_GROUP4OPTIONS;
        // Copied strips need the options exactly as they were, while newly coded ones must not
        // claim uncompressed runs. Group 3 options 3 (two-dimensional coding and uncompressed
        // mode) stay 3 on a raw copy and become 1 on a turned page.
        uint32_t options = 0;
        if (TIFFGetField(in, tag, &options)) {
            // libtiff encodes neither uncompressed runs nor their mode bit.
            if (!raw)
                options &=
                    ~uint32_t(o.compression == COMPRESSION_CCITTFAX3 ? GROUP3OPT_UNCOMPRESSED : GROUP4OPT_UNCOMPRESSED);
            if (!TIFFSetField(t, tag, options)) return Break(QStringLiteral("the fax options cannot be set"));
        }
    }

    // Raw strips are only readable with the bit order they were stored in, so failing to set it
    // fails the page.
    uint16_t fillOrder = 0;
    if (TIFFGetField(in, TIFFTAG_FILLORDER, &fillOrder) && !TIFFSetField(t, TIFFTAG_FILLORDER, fillOrder))
        return Break(QStringLiteral("the fill order cannot be set"));
    ok = o.tiled ? TIFFSetField(t, TIFFTAG_TILEWIDTH, o.tileWidth) && TIFFSetField(t, TIFFTAG_TILELENGTH, o.tileLength)
                 : TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, o.rowsPerStrip);
    // An orientation of 0 in the plan means the tag is not written at all.
    if (ok && o.orientation) ok = TIFFSetField(t, TIFFTAG_ORIENTATION, o.orientation);
    if (!ok) return Break(QStringLiteral("the page's strips or tiles cannot be set"));

    // Resolution and position are along the stored rows and columns: a turn that makes rows
    // of columns swaps them. Without the size of the page the image sits on, swapping is
    // also the best that can be done for the position.
    const bool swap = o.turn.Swaps();
    // Each value is written under the other axis's tag when rows and columns trade places: 300
    // across and 600 down become 600 across and 300 down. A page with only one of a pair has that
    // one moved to the other axis.
    float v = 0;
    for (const auto& [tag, other] :
         {std::pair{TIFFTAG_XRESOLUTION, TIFFTAG_YRESOLUTION}, std::pair{TIFFTAG_YRESOLUTION, TIFFTAG_XRESOLUTION},
          std::pair{TIFFTAG_XPOSITION, TIFFTAG_YPOSITION}, std::pair{TIFFTAG_YPOSITION, TIFFTAG_XPOSITION}}) {
        if (TIFFGetField(in, tag, &v)) TIFFSetField(t, swap ? other : tag, double(v));
    }

    // Colour map and transfer function are taken by libtiff as arrays whose length and number
    // follow from the bits and samples per pixel, so this has to come after the layout is set.
    if (sameSamples) {
        const uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
        if (TIFFGetField(in, TIFFTAG_COLORMAP, &red, &green, &blue) && red && green && blue &&
            !TIFFSetField(t, TIFFTAG_COLORMAP, red, green, blue))
            return Break(QStringLiteral("the colour map cannot be set"));
        // A page with a single curve fills only f0. The first curve then stands in for the others,
        // so no null pointer is handed on.
        const uint16_t *f0 = nullptr, *f1 = nullptr, *f2 = nullptr;
        if (TIFFGetField(in, TIFFTAG_TRANSFERFUNCTION, &f0, &f1, &f2) && f0)
            TIFFSetField(t, TIFFTAG_TRANSFERFUNCTION, f0, f1 ? f1 : f0, f2 ? f2 : f0);
        uint16_t inks = 0;
        const char* names = nullptr;
        if (TIFFGetField(in, TIFFTAG_NUMBEROFINKS, &inks) && TIFFGetField(in, TIFFTAG_INKNAMES, &names) && names) {
            // libtiff checked on reading that the names hold this many strings.
            size_t length = 0;
            // The names lie one after another, each ended by a zero byte that counts: "Cyan" and
            // "Magenta" give 5 + 8 = 13. The count is passed as 16 bits, so a longer list is left
            // out and not cut short.
            for (uint16_t i = 0; i < inks; ++i) length += std::strlen(names + length) + 1;
            if (length <= 0xFFFF) TIFFSetField(t, TIFFTAG_INKNAMES, uint16_t(length), names);
        }
    }
    if (o.photometric == PHOTOMETRIC_YCBCR && !o.jpegRgb) {
        // Stored YCbCr samples, copied or turned one by one (turned ones are never subsampled),
        // or JPEG turned block by block, whose subsampling turns with the page.
        uint16_t h = 0, w = 0, positioning = 0;
        float* coefficients = nullptr;
        float* reference = nullptr;
        // h and w only show whether the source stated the tag; what is written is the plan's
        // subsampling. A page without the tag that still has 2 by 2 gets none, while 1 by 2 after
        // a turn must be written, since readers would assume 2 by 2.
        if (o.path == Output::Path::Coefficients) {
            // Left out where the page left it out and it is still the default.
            const bool stated = TIFFGetField(in, TIFFTAG_YCBCRSUBSAMPLING, &h, &w);
            if ((stated || o.subsampling[0] != 2 || o.subsampling[1] != 2) &&
                !TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, o.subsampling[0], o.subsampling[1]))
                return Break(QStringLiteral("the YCbCr subsampling cannot be set"));
        } else if (TIFFGetField(in, TIFFTAG_YCBCRSUBSAMPLING, &h, &w)) {
            TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, h, w);
        }
        if (TIFFGetField(in, TIFFTAG_YCBCRPOSITIONING, &positioning))
            TIFFSetField(t, TIFFTAG_YCBCRPOSITIONING, positioning);
        if (TIFFGetField(in, TIFFTAG_YCBCRCOEFFICIENTS, &coefficients) && coefficients)
            TIFFSetField(t, TIFFTAG_YCBCRCOEFFICIENTS, coefficients);
        if (TIFFGetField(in, TIFFTAG_REFERENCEBLACKWHITE, &reference) && reference)
            TIFFSetField(t, TIFFTAG_REFERENCEBLACKWHITE, reference);
    } else if (raw || (sameSamples && o.photometric != PHOTOMETRIC_YCBCR)) {
        float* reference = nullptr;
        if (TIFFGetField(in, TIFFTAG_REFERENCEBLACKWHITE, &reference) && reference)
            TIFFSetField(t, TIFFTAG_REFERENCEBLACKWHITE, reference);
    }

    for (const TagCopy& tag : kTags) {
        // A turned page with its samples unchanged keeps SMinSampleValue but loses the Photoshop
        // block; a converted one loses both; a raw copy keeps both.
        const bool keep = tag.keep == Keep::Always || (tag.keep == Keep::SameSamples && sameSamples) || raw;
        if (keep) CopyTag(in, t, tag);
    }
    // Private tags only on a page copied as it is: many describe the stored raster (map
    // coordinates, for one) and would be wrong on a turned page.
    if (raw) {
        // Table tags are already copied, layout tags come from the plan, and pointer tags hold
        // offsets into the source file. The EXIF and GPS pointers are set afresh below.
        CopyCustomTags(in, t, [](uint32_t tag) {
            return InTable(tag) || Contains(kLayoutTags, tag) || Contains(kPointerTags, tag);
        });
    }
    // The offsets are places in the output file, recorded by WriteMetadataDirectories for this
    // page.
    for (const auto& [tag, offset] : m_metadata) {
        if (!TIFFSetField(t, tag, offset)) return Break(QStringLiteral("the page cannot point at its metadata"));
        m_pointed = true;
    }
    return true;
}

// Changes the type of the EXIF and GPS pointers from IFD to LONG in a classic TIFF. Both types are
// 4 bytes wide, so the offset stays as it is and two bytes are overwritten per entry. It goes
// through the file descriptor and not through libtiff, so the directories must already be written
// and the file open for reading as well as writing.
bool PageTags::PointersAsLong(TIFF* t, QString* why) const {
    if (!m_pointed || m_bigTiff) return true;
    const int fd = TIFFFileno(t);
    const bool swapped = TIFFIsByteSwapped(t);
    // Swapping is its own inverse, so these serve both for values read from the file and for those
    // about to be written.
    const auto u16 = [&](uint16_t v) { return swapped ? uint16_t(v << 8 | v >> 8) : v; };
    const auto u32 = [&](uint32_t v) { return swapped ? __builtin_bswap32(v) : v; };
    // A short read counts as a failure, so a truncated directory is never parsed.
    const auto read = [&](uint64_t at, void* into, size_t n) { return ::pread(fd, into, n, off_t(at)) == ssize_t(n); };
    const auto fail = [why] {
        *why = QStringLiteral("the written file cannot be read back");
        return false;
    };
    // A classic TIFF header holds the offset of the first directory at byte 4. `next` stays in the
    // file's byte order until the loop condition converts it.
    uint32_t next = 0;
    if (!read(4, &next, 4)) return fail();
    // The pages' own chain, at most as many directories as the file could hold: never a loop.
    const auto size = uint64_t(::lseek(fd, 0, SEEK_END));
    // The smallest directory takes 2 + 12 + 4 = 18 bytes (count, one entry, next offset), so a
    // file of 1800 bytes allows at most 100 rounds even if the chain runs in a circle.
    for (uint64_t seen = 0; (next = u32(next)) != 0 && seen * 18 < size; ++seen) {
        const uint64_t directory = next;
        uint16_t count = 0;
        if (!read(directory, &count, 2)) return fail();
        // Each entry is 12 bytes, beginning with a 2-byte tag and a 2-byte type. The count is
        // widened before multiplying, and the next directory's offset follows the last entry.
        std::vector<uint8_t> entries(size_t(u16(count)) * 12);
        if (!read(directory + 2, entries.data(), entries.size()) || !read(directory + 2 + entries.size(), &next, 4))
            return fail();
        for (size_t at = 0; at < entries.size(); at += 12) {
            uint16_t tag = 0, type = 0;
            std::memcpy(&tag, &entries[at], 2);
            std::memcpy(&type, &entries[at + 2], 2);
            // Entries that are already LONG are passed over, so running this again changes
            // nothing.
            if ((u16(tag) != TIFFTAG_EXIFIFD && u16(tag) != TIFFTAG_GPSIFD) || u16(type) != TIFF_IFD) continue;
            const uint16_t asLong = u16(TIFF_LONG);
            // Skips the directory's count, the entries before this one and its tag: for a
            // directory at 1000 and its second entry, 1000 + 2 + 12 + 2 = 1016.
            if (::pwrite(fd, &asLong, 2, off_t(directory + 2 + at + 2)) != 2) {
                *why = QStringLiteral("the file cannot be written");
                return false;
            }
        }
    }
    return true;
}

// Copies the custom tags of the directory `in` currently stands on, apart from those `skip` names.
// Serves raw pages as well as EXIF and GPS directories; a tag that cannot be carried over is
// dropped without an error.
void PageTags::CopyCustomTags(TIFF* in, TIFF* t, const std::function<bool(uint32_t)>& skip) {
    for (int i = 0, n = TIFFGetTagListCount(in); i < n; ++i) {
        const uint32_t tag = TIFFGetTagListEntry(in, i);
        if (skip(tag)) continue;
        const TIFFField* field = TIFFFindField(in, tag, TIFF_ANY);
        if (!field) continue;
        const TIFFDataType type = TIFFFieldDataType(field);
        // An IFD value is an offset into the source file and would point at unrelated bytes in the
        // output; this also catches pointer tags that kPointerTags does not list.
        if (type == TIFF_IFD || type == TIFF_IFD8) continue;
        // Classic TIFF has no 8-byte integer types.
        if (!m_bigTiff && (type == TIFF_LONG8 || type == TIFF_SLONG8)) continue;
        if (!TIFFFindField(t, tag, TIFF_ANY)) {
            // Only fields libtiff made up itself for tags it did not know are registered on the
            // output. A field with a proper definition that the output lacks is left out.
            if (!TIFFFieldIsAnonymous(field)) continue;
            // libtiff keeps the pointer to the name and not a copy, so the string must stay at the
            // same address for as long as the output handle uses the field.
            m_fieldNames.push_back(TIFFFieldName(field) ? TIFFFieldName(field) : "Tag" + std::to_string(tag));
            // Registered as variable in length with a 32-bit count passed along, which suits a tag
            // of which only the type is known.
            const TIFFFieldInfo registered{
                tag, TIFF_VARIABLE2, TIFF_VARIABLE2, type, FIELD_CUSTOM, 1, 1, m_fieldNames.back().data()};
            if (TIFFMergeFieldInfo(t, &registered, 1) != 0) continue;
        }
        // Looked up again, as the field may have been registered just above. CopyCustomTag passes
        // one set of variables to both handles, so count width and value size have to agree.
        const TIFFField* target = TIFFFindField(t, tag, TIFF_ANY);
        // Copied only when both handles take the value the same way.
        if (!target || TIFFFieldPassCount(target) != TIFFFieldPassCount(field) ||
            TIFFFieldSetGetCountSize(target) != TIFFFieldSetGetCountSize(field) ||
            TIFFFieldSetGetSize(target) != TIFFFieldSetGetSize(field))
            continue;
        CopyCustomTag(in, t, tag, field);
    }
}

// Call before WriteTags for the same page: creating a directory on `t` discards what was set on
// it. Reading the metadata moves `in` off the page, and `reselect` has to bring it back.
bool PageTags::WriteMetadataDirectories(TIFF* in, TIFF* t, const Turn& turn, const std::function<bool()>& reselect,
                                        QString* why) {
    const auto Break = [why](const QString& reason) {
        *why = reason;
        return false;
    };
    // The two functions report success in opposite ways: read returns non-zero, create returns 0.
    struct Kind {
        uint32_t tag;
        int (*read)(TIFF*, toff_t);
        int (*create)(TIFF*);
    };
    static const Kind kKinds[] = {{TIFFTAG_EXIFIFD, TIFFReadEXIFDirectory, TIFFCreateEXIFDirectory},
                                  {TIFFTAG_GPSIFD, TIFFReadGPSDirectory, TIFFCreateGPSDirectory}};
    // All offsets are fetched first, because reading the EXIF directory replaces the page's own
    // and the GPS pointer could no longer be asked for.
    std::vector<std::pair<const Kind*, uint64_t>> found;
    for (const Kind& kind : kKinds) {
        uint64_t offset = 0;
        if (TIFFGetField(in, kind.tag, &offset) && offset) found.push_back({&kind, offset});
    }
    // Cleared for each page, so that one without metadata does not point at the directories of the
    // page before it. In that case `in` has not moved and needs no reselecting.
    m_metadata.clear();
    if (found.empty()) return true;
    for (const auto& [kind, offset] : found) {
        if (!kind->read(in, offset)) continue;  // a broken one is left out, as a reader would
        if (kind->create(t) != 0) return Break(QStringLiteral("a metadata directory cannot be made"));
        // Pixel counts follow the turn; the rest describes the picture, not its rows.
        const bool swap = kind->tag == TIFFTAG_EXIFIFD && turn.Swaps();
        // On a swap the two pixel counts are held back here and written crosswise below.
        CopyCustomTags(in, t, [swap](uint32_t tag) {
            return Contains(kPointerTags, tag) ||
                   (swap && (tag == EXIFTAG_PIXELXDIMENSION || tag == EXIFTAG_PIXELYDIMENSION));
        });
        // A 4000 by 3000 picture becomes 3000 by 4000. If the source has only one of the two
        // counts, neither is written.
        uint32_t x = 0, y = 0;
        if (swap && TIFFGetField(in, EXIFTAG_PIXELXDIMENSION, &x) && TIFFGetField(in, EXIFTAG_PIXELYDIMENSION, &y))
            TIFFSetField(t, EXIFTAG_PIXELXDIMENSION, y), TIFFSetField(t, EXIFTAG_PIXELYDIMENSION, x);
        uint64_t written = 0;
        // libtiff cannot write an empty directory; nothing of it was worth keeping anyway.
        const bool empty = TIFFGetTagListCount(t) == 0;
        // Writes the directory into the file at once and gives its offset, which the page's
        // pointer tag needs later.
        if (!empty && !TIFFWriteCustomDirectory(t, &written))
            return Break(QStringLiteral("a metadata directory cannot be written"));
        // Back to an empty directory for the page itself.
        TIFFFreeDirectory(t);
        // Also brings back the ordinary page fields in place of the EXIF or GPS ones.
        TIFFCreateDirectory(t);
        if (!empty) m_metadata.push_back({kind->tag, written});
    }
    // `in` still stands on the last metadata directory read; without this, WriteTags would take
    // the page's tags from there.
    if (!reselect()) return Break(QStringLiteral("the page cannot be read again after its metadata"));
    return true;
}

}  // namespace nv::writer
