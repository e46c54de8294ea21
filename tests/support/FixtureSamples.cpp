/*
 * Turns page descriptions into TIFF directories. For each page WritePages sets the tags first,
 * then sends the samples one of two ways: WriteRows passes packed rows on as the page's function
 * makes them, while MakeSamples builds the whole page unpacked and WriteSamples packs it into
 * strips or tiles. The tags must come first because libtiff derives row, strip and tile sizes from
 * them. Samples travel as integer codes throughout, floats as their bit patterns, so that what is
 * read back can be compared exactly.
 */
#include "Fixtures.h"

#include <algorithm>
#include <cstring>

namespace nvtest {
namespace {

// The code TIFF stores for a sample value: the bits of a float, the two's complement of a
// signed integer, the integer itself otherwise; only the sample's own bits.
uint64_t Code(double v, int bps, int format) {
    if (format == SAMPLEFORMAT_IEEEFP && bps == 32) {
        const float f = float(v);
        uint32_t bits = 0;
        std::memcpy(&bits, &f, 4);
        return bits;
    }
    if (format == SAMPLEFORMAT_IEEEFP && bps == 64) {
        uint64_t bits = 0;
        std::memcpy(&bits, &v, 8);
        return bits;
    }
    // Converting a negative double straight to an unsigned type is undefined, so signed values go
    // through int64_t: -1 at 8 bits becomes 0xFF after the mask. Unsigned whole-byte samples skip
    // that step, which keeps 64-bit values above the int64_t range.
    const uint64_t code = format == SAMPLEFORMAT_INT || bps % 8 != 0 ? uint64_t(int64_t(v)) : uint64_t(v);
    // A shift by 64 is undefined, so 64-bit codes go round the mask.
    return bps >= 64 ? code : code & ((uint64_t(1) << bps) - 1);
}

// Mixes position, sample and seed into 64 bits without any state, so a sample's noise does not
// depend on the order in which samples are made.
uint64_t Hash(uint64_t x, uint64_t y, uint64_t s, uint64_t seed) {
    uint64_t h = x * 0x9E3779B97F4A7C15ull ^ (y + 0x632BE59BD9B4E019ull) * 0xC2B2AE3D27D4EB4Full ^
                 s * 0x165667B19E3779F9ull ^ seed;
    h ^= h >> 31;
    h *= 0xBF58476D1CE4E5B9ull;
    return h ^ (h >> 29);
}

// The sample a seed gives: noise of the page's kind, or gradients.
uint64_t Seeded(const PageParams& p, uint32_t x, uint32_t y, uint32_t c) {
    const uint64_t h = Hash(x, y, c, p.seed);
    // With three samples the largest value is 119 + 59 + 60 = 238, which fits 8 bits.
    if (p.smooth) return x * 120 / p.width + y * 60 / p.height + c * 30;
    if (p.format == SAMPLEFORMAT_IEEEFP && p.bps == 32) {
        // The float is computed from a bounded integer, about -270 to 270 here, because raw hash
        // bits could form a NaN or an infinity.
        const float f = float(int64_t(h % 20001) - 10000) / 37.0f;
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        return bits;
    }
    if (p.format == SAMPLEFORMAT_IEEEFP && p.bps == 64) {
        const double f = double(int64_t(h % 2000001) - 1000000) / 7.0;
        uint64_t bits;
        std::memcpy(&bits, &f, 8);
        return bits;
    }
    if (p.bps == 1) return (x / 4 + y / 3 + (h & 1)) & 1;  // runs, so that fax codes stay short
    return p.bps == 64 ? h : h & ((uint64_t(1) << p.bps) - 1);
}

// Sets the tags in an order libtiff depends on: the sample count before ExtraSamples, the bit
// depth before the colour map, and Compression before the codec's own tags, which libtiff knows
// only once the codec is chosen. Strip and tile sizes are left to WriteRows and WriteSamples.
void SetTags(TIFF* t, const PageParams& p) {
    if (p.before) p.before(t);
    if (p.pageType || p.pages > 0) TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, p.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, p.height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, p.bps);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, p.spp);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, p.planar);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, p.photometric);
    if (p.format) TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, p.format);
    // TIFF's default subsampling is 2 x 2, which would make libtiff expect chroma-reduced data. A
    // YCbCr page without JPEG carries full samples, so it must say 1 x 1.
    if (p.subsampling[0]) TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, p.subsampling[0], p.subsampling[1]);
    else if (p.photometric == PHOTOMETRIC_YCBCR && p.compression != COMPRESSION_JPEG)
        TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, 1, 1);
    if (!p.extra.empty()) TIFFSetField(t, TIFFTAG_EXTRASAMPLES, uint16_t(p.extra.size()), p.extra.data());
    TIFFSetField(t, TIFFTAG_COMPRESSION, p.compression);
    if (p.predictor > PREDICTOR_NONE) TIFFSetField(t, TIFFTAG_PREDICTOR, p.predictor);
    if (p.faxOptions && p.compression == COMPRESSION_CCITTFAX3) TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, *p.faxOptions);
    if (p.faxOptions && p.compression == COMPRESSION_CCITTFAX4) TIFFSetField(t, TIFFTAG_GROUP4OPTIONS, *p.faxOptions);
    // Lossless, so that the samples read back equal those written.
    if (p.compression == COMPRESSION_WEBP) TIFFSetField(t, TIFFTAG_WEBP_LOSSLESS, 1);
    if (p.compression == COMPRESSION_JPEG) {
        TIFFSetField(t, TIFFTAG_JPEGQUALITY, p.jpegQuality);
        // Makes libtiff take RGB rows and do the conversion to YCbCr itself.
        if (p.photometric == PHOTOMETRIC_YCBCR) TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    }
    if (p.fillOrder) TIFFSetField(t, TIFFTAG_FILLORDER, p.fillOrder);
    if (p.orientation) TIFFSetField(t, TIFFTAG_ORIENTATION, p.orientation);
    if (p.xres > 0) TIFFSetField(t, TIFFTAG_XRESOLUTION, double(p.xres));
    if (p.yres > 0) TIFFSetField(t, TIFFTAG_YRESOLUTION, double(p.yres));
    if (p.resolutionUnit && (p.xres > 0 || p.yres > 0)) TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, p.resolutionUnit);
    if (p.pages > 0) TIFFSetField(t, TIFFTAG_PAGENUMBER, uint16_t(p.page), uint16_t(p.pages));
    std::vector<uint16_t> map = p.colormap;
    if (map.empty() && p.photometric == PHOTOMETRIC_PALETTE) {
        // At 8 bits this is 3 * 256 = 768 entries: red at 0 to 255, green at 256 to 511, blue at
        // 512 to 767. The tables are split by the same thirds below.
        map.resize(3 * (size_t(1) << p.bps));
        for (size_t i = 0; i < map.size(); ++i) map[i] = uint16_t(Hash(i, 7, 7, p.seed));
    }
    if (!map.empty()) {
        const size_t n = map.size() / 3;
        TIFFSetField(t, TIFFTAG_COLORMAP, map.data(), map.data() + n, map.data() + 2 * n);
    }
    if (!p.iccProfile.isEmpty())
        TIFFSetField(t, TIFFTAG_ICCPROFILE, uint32_t(p.iccProfile.size()), p.iccProfile.constData());
    // NaN marks an unset limit because 0 is a value a page may want to write.
    if (!std::isnan(p.sMin)) TIFFSetField(t, TIFFTAG_SMINSAMPLEVALUE, p.sMin);
    if (!std::isnan(p.sMax)) TIFFSetField(t, TIFFTAG_SMAXSAMPLEVALUE, p.sMax);
    // Runs last, so it can replace any tag set above, but a strip or tile size set here is
    // overwritten afterwards.
    if (p.moreTags) p.moreTags(t);
}

// A page given row by row: strips only, the rows as they come.
bool WriteRows(TIFF* t, const PageParams& p, Samples* samples) {
    // The row function gives interleaved samples for full-width rows, which fits neither tiles nor
    // separate planes.
    if (p.tile || p.planar == PLANARCONFIG_SEPARATE) return false;
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, p.rowsPerStrip ? p.rowsPerStrip : TIFFDefaultStripSize(t, 0));
    // Allocated only on request, since each sample takes 8 bytes here: a 12000 x 9000 RGB page
    // would need about 2.6 GB.
    if (samples)
        *samples = Samples{p.width, p.height, p.spp, std::vector<uint64_t>(size_t(p.width) * p.height * p.spp)};
    std::vector<uint8_t> row((uint64_t(p.width) * p.spp * p.bps + 7) / 8);
    for (uint32_t y = 0; y < p.height; ++y) {
        std::fill(row.begin(), row.end(), uint8_t(0));
        p.rows(y, row.data());
        // Unpacked before the write, because libtiff may swap bytes or apply the predictor inside
        // the buffer it is given.
        if (samples)
            for (uint64_t i = 0; i < uint64_t(p.width) * p.spp; ++i)
                samples->v[size_t(y) * p.width * p.spp + i] = UnpackSample(row.data(), i, p.bps);
        if (TIFFWriteScanline(t, row.data(), y, 0) < 0) return false;
    }
    return true;
}

// Packs unpacked samples into strips or tiles. With separate planes, each plane is written whole
// before the next, one sample per pixel; otherwise there is a single pass with all the samples of
// a pixel together.
bool WriteSamples(TIFF* t, const PageParams& p, const Samples& s) {
    const bool separate = p.planar == PLANARCONFIG_SEPARATE;
    const uint32_t planes = separate ? p.spp : 1, perPixel = separate ? 1 : p.spp;
    std::vector<uint8_t> packed;
    // The samples of `cols` pixels of one plane from (x0, y), packed; past the page zeros or,
    // with edgePadding, its last column and row.
    const auto pack = [&](uint32_t x0, uint32_t y, uint32_t cols, uint32_t plane) {
        packed.assign((uint64_t(cols) * perPixel * p.bps + 7) / 8, 0);
        for (uint32_t i = 0; i < cols; ++i) {
            uint32_t x = x0 + i, row = y;
            if (x >= p.width || row >= p.height) {
                // The row is already zeroed, so skipping leaves zeros. With padding, a 37-pixel
                // page in 16-pixel tiles repeats column 36 in columns 37 to 47 of its third tile.
                if (!p.edgePadding) continue;
                x = std::min(x, p.width - 1), row = std::min(row, p.height - 1);
            }
            for (uint32_t c = 0; c < perPixel; ++c)
                PackSample(packed.data(), uint64_t(i) * perPixel + c, s.at(x, row, separate ? plane : c), p.bps);
        }
    };
    if (!p.tile) {
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, p.rowsPerStrip ? p.rowsPerStrip : TIFFDefaultStripSize(t, 0));
        for (uint32_t plane = 0; plane < planes; ++plane)
            for (uint32_t y = 0; y < p.height; ++y) {
                pack(0, y, p.width, plane);
                if (TIFFWriteScanline(t, packed.data(), y, uint16_t(plane)) < 0) return false;
            }
        return true;
    }
    const uint32_t tw = p.tile, tl = p.tileLength ? p.tileLength : p.tile;
    TIFFSetField(t, TIFFTAG_TILEWIDTH, tw);
    TIFFSetField(t, TIFFTAG_TILELENGTH, tl);
    std::vector<uint8_t> tile;
    for (uint32_t plane = 0; plane < planes; ++plane)
        for (uint32_t ty = 0; ty < p.height; ty += tl)
            for (uint32_t tx = 0; tx < p.width; tx += tw) {
                // A tile is always handed over at full size, even at the right and bottom edges,
                // where `pack` fills in what lies past the page.
                tile.clear();
                for (uint32_t r = 0; r < tl; ++r) {
                    pack(tx, ty + r, tw, plane);
                    tile.insert(tile.end(), packed.begin(), packed.end());
                }
                if (TIFFWriteTile(t, tile.data(), tx, ty, 0, uint16_t(plane)) < 0) return false;
            }
    return true;
}

}  // namespace

PageParams BarePage() {
    PageParams p;
    p.xres = p.yres = 0;
    p.resolutionUnit = 0;
    // An optional holding 0 still writes the tag with the value 0; only an empty one leaves it
    // out.
    p.faxOptions.reset();
    p.rowsPerStrip = 0;
    p.format = SAMPLEFORMAT_UINT;
    return p;
}

Samples MakeSamples(const PageParams& p) {
    Samples s{p.width, p.height, p.spp, std::vector<uint64_t>(size_t(p.width) * p.height * p.spp)};
    for (uint32_t y = 0; y < p.height; ++y)
        for (uint32_t x = 0; x < p.width; ++x)
            for (uint32_t c = 0; c < p.spp; ++c)
                s.at(x, y, c) = p.sample ? Code(p.sample(x, y, int(c)), p.bps, p.format) : Seeded(p, x, y, c);
    return s;
}

bool WritePages(const QString& path, const std::vector<PageParams>& pages, std::vector<Samples>* samples,
                const char* mode, QString* error) {
    QString messages;
    bool ok = false;
    {
        // The handle lives in this inner scope so that it closes before `messages` is copied out:
        // closing may still write and report, and the handler keeps a pointer to the string.
        const TiffPtr tif = Open(path, mode, &messages);
        ok = tif != nullptr;
        for (size_t i = 0; ok && i < pages.size(); ++i) {
            const PageParams& p = pages[i];
            SetTags(tif.get(), p);
            Samples s;
            if (p.rows) {
                ok = WriteRows(tif.get(), p, samples ? &s : nullptr);
            } else {
                s = MakeSamples(p);
                ok = WriteSamples(tif.get(), p, s);
            }
            // The first failure stops the loop, and no directory is written for that page.
            ok = ok && TIFFWriteDirectory(tif.get());
            // Appends to the caller's vector without clearing it, one entry for each page tried, a
            // failed one included.
            if (samples) samples->push_back(std::move(s));
        }
    }
    if (error) *error = messages;
    return ok;
}

}  // namespace nvtest
