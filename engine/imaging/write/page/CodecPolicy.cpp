#include "CodecPolicy.h"

#include "CheckedMath.h"

#include <algorithm>

namespace nv::writer {

bool DependsOnByteOrder(const TiffFacts& page) {
    if (page.bitsPerSample <= 8) return false;
    switch (page.compression) {
    case COMPRESSION_JPEG:
    case COMPRESSION_OJPEG:
    case COMPRESSION_SGILOG:
    case COMPRESSION_SGILOG24:
    case COMPRESSION_WEBP: return false;
    default: return true;
    }
}

bool WritesBackExactly(const TiffFacts& page) {
    switch (page.compression) {
    case COMPRESSION_NONE:
    case COMPRESSION_LZW:
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
    case COMPRESSION_PACKBITS:
    case COMPRESSION_ZSTD:
    case COMPRESSION_LZMA: return TIFFIsCODECConfigured(page.compression);
    // Bilevel codecs code a row as one bit a pixel, whatever the page says a pixel holds.
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4:
    case COMPRESSION_JBIG: return page.PixelBits() == 1 && TIFFIsCODECConfigured(page.compression);
    // Lossless WebP keeps every colour, but not those under transparent pixels.
    case COMPRESSION_WEBP: return page.samplesPerPixel == 3 && TIFFIsCODECConfigured(page.compression);
    // As 16-bit integers, 32-bit LogLuv and LogL values go through the codec unchanged;
    // the 24-bit form and floating point ones are rounded.
    case COMPRESSION_SGILOG: return page.bitsPerSample == 16 && page.sampleFormat != SAMPLEFORMAT_IEEEFP;
    default: return false;
    }
}

bool NeedsItsCodec(const TiffFacts& page) {
    return page.photometric == PHOTOMETRIC_LOGLUV || page.photometric == PHOTOMETRIC_LOGL;
}

bool NeedsRgbConversion(const TiffFacts& page) {
    return page.compression == COMPRESSION_OJPEG ||
           (page.photometric == PHOTOMETRIC_YCBCR && page.compression != COMPRESSION_JPEG &&
            (page.subsampling[0] != 1 || page.subsampling[1] != 1));
}

bool TurnsInDctDomain(const TiffFacts& page) {
    if (page.compression != COMPRESSION_JPEG || page.bitsPerSample != 8) return false;
    const uint32_t perChunk = page.planar == PLANARCONFIG_SEPARATE ? 1 : page.samplesPerPixel;
    return perChunk >= 1 && perChunk <= 4 && page.samplesPerPixel <= 4;
}

namespace {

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

uint16_t Orientation(const TiffFacts& page, bool bake) {
    if (!page.hasOrientation) return 0;
    return bake ? ORIENTATION_TOPLEFT : page.orientation;
}

}  // namespace

Output PlanCopy(const TiffFacts& page, bool bake) {
    Output o;
    o.path = Output::Path::Raw;
    o.width = page.width;
    o.height = page.height;
    o.bps = page.bitsPerSample;
    o.spp = page.samplesPerPixel;
    o.photometric = page.photometric;
    o.planar = page.planar;
    o.compression = page.compression;
    o.predictor = page.predictor;
    o.orientation = Orientation(page, bake);
    o.subsampling[0] = page.subsampling[0];
    o.subsampling[1] = page.subsampling[1];
    o.tiled = page.tiled;
    o.tileWidth = page.tileWidth;
    o.tileLength = page.tileLength;
    o.rowsPerStrip = page.rowsPerStrip;
    return o;
}

std::optional<Output> PlanTurn(const TiffFacts& page, const Turn& turn, bool bake, Output::Path path, bool alpha,
                               uint64_t maxChunkBytes, QString* why) {
    Output o;
    o.path = path;
    o.turn = turn;
    o.orientation = Orientation(page, bake);
    const Extent size = Turned({page.width, page.height}, turn);
    o.width = uint32_t(size.width);
    o.height = uint32_t(size.height);
    const bool swap = turn.Swaps();
    uint32_t mcuRows = 1;  // strips of JPEG hold whole rows of MCUs

    if (path == Output::Path::Coefficients) {
        o.bps = 8;
        o.spp = page.samplesPerPixel;
        o.photometric = page.photometric;
        o.planar = page.planar;
        o.compression = COMPRESSION_JPEG;
        if (page.photometric == PHOTOMETRIC_YCBCR && page.planar == PLANARCONFIG_CONTIG) {
            // The luma block grid turns with the page, and with it the chroma's subsampling.
            o.subsampling[0] = swap ? page.subsampling[1] : page.subsampling[0];
            o.subsampling[1] = swap ? page.subsampling[0] : page.subsampling[1];
        }
        mcuRows = 8 * o.subsampling[1];
    } else if (NeedsRgbConversion(page)) {
        o.converted = true;
        o.alpha = alpha;
        o.bps = 8;
        o.spp = alpha ? 4 : 3;
        o.photometric = PHOTOMETRIC_RGB;
        o.planar = PLANARCONFIG_CONTIG;
        o.compression = page.compression != COMPRESSION_OJPEG && WritesBackExactly(page) ? page.compression
                                                                                         : COMPRESSION_ADOBE_DEFLATE;
    } else {
        o.bps = page.bitsPerSample;
        o.spp = page.samplesPerPixel;
        o.photometric = page.photometric;
        o.planar = page.planar;
        if (page.compression == COMPRESSION_JPEG) {
            // JPEG that libjpeg cannot turn block by block is encoded again by libtiff.
            o.compression = COMPRESSION_JPEG;
            if (page.planar == PLANARCONFIG_CONTIG && page.samplesPerPixel == 3 &&
                (page.photometric == PHOTOMETRIC_YCBCR || page.photometric == PHOTOMETRIC_RGB)) {
                o.jpegRgb = page.photometric == PHOTOMETRIC_YCBCR;
                o.photometric = PHOTOMETRIC_YCBCR;
                // Colour at full resolution stays at it: halving it would smear coloured
                // edges, stamps and marks.
                const bool full =
                    page.photometric == PHOTOMETRIC_RGB || (page.subsampling[0] == 1 && page.subsampling[1] == 1);
                o.subsampling[0] = o.subsampling[1] = full ? 1 : 2;
                o.jpegRgb = true;
            }
            mcuRows = 8 * o.subsampling[1];
        } else {
            o.compression = WritesBackExactly(page) ? page.compression : COMPRESSION_ADOBE_DEFLATE;
        }
    }
    if (o.compression == page.compression) {
        if (TakesPredictor(o.compression)) o.predictor = page.predictor;
    } else if (o.compression == COMPRESSION_ADOBE_DEFLATE && (o.bps == 8 || o.bps == 16) &&
               (o.converted || page.sampleFormat != SAMPLEFORMAT_IEEEFP) && o.photometric != PHOTOMETRIC_PALETTE) {
        o.predictor = PREDICTOR_HORIZONTAL;  // Deflate in place of the page's own codec
    }

    const uint64_t pixelBits = o.PixelBits();
    const auto outStride = PackedBytes(o.width, pixelBits);
    if (!outStride || *outStride == 0) {
        *why = QStringLiteral("the page's rows are too long");
        return std::nullopt;
    }
    // Tiles stay tiles, their sides turned with the page, so that each tile of the turned
    // page is a tile of the page moved (their sides are multiples of 16: whole bytes).
    if (page.tiled) {
        o.tiled = true;
        o.tileWidth = swap ? page.tileLength : page.tileWidth;
        o.tileLength = swap ? page.tileWidth : page.tileLength;
        const auto tileBytes = CheckedProduct({*PackedBytes(o.tileWidth, pixelBits), o.tileLength});
        if (!tileBytes || *tileBytes > maxChunkBytes) {
            *why = QStringLiteral("the page's %1 x %2 tiles are too large to turn")
                       .arg(page.tileWidth)
                       .arg(page.tileLength);
            return std::nullopt;
        }
        return o;
    }
    // Strips keep about the bytes they had, and a page in one strip stays in one strip, as
    // fax software often expects, unless that strip would pass the budget.
    const uint64_t rows = std::clamp<uint64_t>(page.rowsPerStrip, 1, page.height);
    const auto inStride = PackedBytes(page.width, page.PixelBits()).value_or(*outStride);
    uint64_t outRows = rows >= page.height ? o.height : std::max<uint64_t>(1, rows * inStride / *outStride);
    outRows = std::min<uint64_t>(outRows, std::max<uint64_t>(1, maxChunkBytes / *outStride));
    outRows = std::min(*RoundUp(outRows, mcuRows), *RoundUp(o.height, mcuRows));
    if (outRows * *outStride > maxChunkBytes && outRows > mcuRows) outRows -= mcuRows;
    if (outRows * *outStride > maxChunkBytes) {
        *why = QStringLiteral("the page's rows of %1 bytes are too long to turn").arg(*outStride);
        return std::nullopt;
    }
    o.rowsPerStrip = uint32_t(std::min<uint64_t>(outRows, o.height));
    return o;
}

Rect Output::Chunk(uint32_t index) const {
    const uint64_t perPlane = ChunksPerPlane();
    if (perPlane == 0) return {};
    const uint64_t i = index % perPlane;
    Rect r;
    if (tiled) {
        const uint64_t across = CeilDiv(width, tileWidth);
        r = {int64_t(i % across) * tileWidth, int64_t(i / across) * tileLength, tileWidth, tileLength};
    } else {
        r = {0, int64_t(i) * rowsPerStrip, width, rowsPerStrip};
    }
    r.width = std::min<int64_t>(r.width, int64_t(width) - r.x);
    r.height = std::min<int64_t>(r.height, int64_t(height) - r.y);
    return r;
}

uint64_t Output::ChunksPerPlane() const {
    if (tiled) return tileWidth && tileLength ? CeilDiv(width, tileWidth) * CeilDiv(height, tileLength) : 0;
    return rowsPerStrip ? CeilDiv(height, rowsPerStrip) : 0;
}

SampleLayout LayoutFor(const TiffFacts& page, const Output& o) {
    SampleLayout layout;
    layout.extent = {page.width, page.height};
    layout.planes = o.converted ? 1 : page.Planes();
    layout.pixelBits = o.converted ? uint64_t(o.spp) * 8 : page.PixelBits();
    return layout;
}

}  // namespace nv::writer
