#include "Fixtures.h"

#include <algorithm>
#include <cstring>

namespace nvtest {
namespace {

// The code TIFF stores for a sample value: the bits of a float, the two's complement of a
// signed integer, the integer itself otherwise.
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
    if (format == SAMPLEFORMAT_INT || bps % 8 != 0) return uint64_t(int64_t(v));
    return uint64_t(v);
}

bool WritePage(TIFF* tif, const TiffPageSpec& p) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, p.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, p.height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, p.bitsPerSample);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, p.samplesPerPixel);
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, p.sampleFormat);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, p.planar);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, p.compression);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, p.photometric);
    if (p.compression == COMPRESSION_JPEG) {
        TIFFSetField(tif, TIFFTAG_JPEGQUALITY, 95);
        if (p.photometric == PHOTOMETRIC_YCBCR) TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    }
    if (p.predictor) TIFFSetField(tif, TIFFTAG_PREDICTOR, p.predictor);
    if (p.orientation) TIFFSetField(tif, TIFFTAG_ORIENTATION, p.orientation);
    if (p.xResolution > 0) TIFFSetField(tif, TIFFTAG_XRESOLUTION, p.xResolution);
    if (p.yResolution > 0) TIFFSetField(tif, TIFFTAG_YRESOLUTION, p.yResolution);
    if (p.resolutionUnit) TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, p.resolutionUnit);
    if (!p.extraSamples.empty())
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, uint16_t(p.extraSamples.size()), p.extraSamples.data());
    if (!p.colormap.empty()) {
        const size_t n = size_t(1) << p.bitsPerSample;
        TIFFSetField(tif, TIFFTAG_COLORMAP, p.colormap.data(), p.colormap.data() + n, p.colormap.data() + 2 * n);
    }
    if (!p.iccProfile.isEmpty())
        TIFFSetField(tif, TIFFTAG_ICCPROFILE, uint32_t(p.iccProfile.size()), p.iccProfile.constData());
    if (!std::isnan(p.sMin)) TIFFSetField(tif, TIFFTAG_SMINSAMPLEVALUE, p.sMin);
    if (!std::isnan(p.sMax)) TIFFSetField(tif, TIFFTAG_SMAXSAMPLEVALUE, p.sMax);
    const bool tiled = p.tileWidth > 0;
    if (tiled) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, p.tileWidth);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, p.tileHeight);
    } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, p.rowsPerStrip ? p.rowsPerStrip : TIFFDefaultStripSize(tif, 0));
    }

    const bool separate = p.planar == PLANARCONFIG_SEPARATE;
    const int planes = separate ? p.samplesPerPixel : 1;
    const int perPlane = separate ? 1 : p.samplesPerPixel;
    std::vector<double> values;
    std::vector<uint8_t> packed;
    // The samples of `cols` pixels from (x0, y) of one plane; zeros outside the image.
    const auto pack = [&](uint32_t x0, uint32_t y, uint32_t cols, int plane) {
        values.clear();
        for (uint32_t x = x0; x < x0 + cols; ++x)
            for (int s = 0; s < perPlane; ++s)
                values.push_back(x < p.width && y < p.height ? p.sample(x, y, separate ? plane : s) : 0.0);
        packed.assign((values.size() * p.bitsPerSample + 7) / 8, 0);
        for (size_t i = 0; i < values.size(); ++i)
            PackSample(packed.data(), i, Code(values[i], p.bitsPerSample, p.sampleFormat), p.bitsPerSample);
    };
    for (int plane = 0; plane < planes; ++plane) {
        if (!tiled) {
            for (uint32_t y = 0; y < p.height; ++y) {
                pack(0, y, p.width, plane);
                if (TIFFWriteScanline(tif, packed.data(), y, uint16_t(plane)) < 0) return false;
            }
            continue;
        }
        std::vector<uint8_t> tile;
        for (uint32_t ty = 0; ty < p.height; ty += p.tileHeight)
            for (uint32_t tx = 0; tx < p.width; tx += p.tileWidth) {
                tile.clear();
                for (uint32_t r = 0; r < p.tileHeight; ++r) {
                    pack(tx, ty + r, p.tileWidth, plane);
                    tile.insert(tile.end(), packed.begin(), packed.end());
                }
                if (TIFFWriteTile(tif, tile.data(), tx, ty, 0, uint16_t(plane)) < 0) return false;
            }
    }
    return TIFFWriteDirectory(tif) != 0;
}

}  // namespace

bool WriteSampleTiff(const QString& path, const std::vector<TiffPageSpec>& pages, bool big, QString* error) {
    QString messages;
    bool ok = false;
    {
        const TiffPtr tif = Open(path, big ? "w8" : "w", &messages);
        ok = tif != nullptr;
        for (size_t i = 0; ok && i < pages.size(); ++i) ok = WritePage(tif.get(), pages[i]);
    }
    if (error) *error = messages;
    return ok;
}

namespace {

uint64_t Hash(uint64_t x, uint64_t y, uint64_t s, uint64_t seed) {
    uint64_t h = x * 0x9E3779B97F4A7C15ull ^ (y + 0x632BE59BD9B4E019ull) * 0xC2B2AE3D27D4EB4Full ^
                 s * 0x165667B19E3779F9ull ^ seed;
    h ^= h >> 31;
    h *= 0xBF58476D1CE4E5B9ull;
    return h ^ (h >> 29);
}

}  // namespace

Samples MakeSamples(const PageParams& params) {
    Samples s{params.width, params.height, params.spp,
              std::vector<uint64_t>(size_t(params.width) * params.height * params.spp)};
    for (uint32_t y = 0; y < params.height; ++y)
        for (uint32_t x = 0; x < params.width; ++x)
            for (uint32_t c = 0; c < params.spp; ++c) {
                const uint64_t h = Hash(x, y, c, params.seed);
                uint64_t v = 0;
                if (params.smooth) {
                    v = x * 120 / params.width + y * 60 / params.height + c * 30;
                } else if (params.format == SAMPLEFORMAT_IEEEFP && params.bps == 32) {
                    const float f = float(int64_t(h % 20001) - 10000) / 37.0f;
                    uint32_t bits;
                    std::memcpy(&bits, &f, 4);
                    v = bits;
                } else if (params.format == SAMPLEFORMAT_IEEEFP && params.bps == 64) {
                    const double f = double(int64_t(h % 2000001) - 1000000) / 7.0;
                    std::memcpy(&v, &f, 8);
                } else if (params.bps == 1) {
                    v = (x / 4 + y / 3 + (h & 1)) & 1;  // runs, so that fax codes stay short
                } else {
                    v = params.bps == 64 ? h : h & ((uint64_t(1) << params.bps) - 1);
                }
                s.at(x, y, c) = v;
            }
    return s;
}

// Writes the pages with libtiff; each page's samples are returned in *samples.
bool WritePages(const QString& path, const std::vector<PageParams>& pages, std::vector<Samples>* samples,
                const char* mode) {
    const TiffPtr tif = Open(path, mode);
    if (!tif) return false;
    TIFF* t = tif.get();
    for (const PageParams& p : pages) {
        const Samples s = MakeSamples(p);
        if (samples) samples->push_back(s);
        if (p.before) p.before(t);
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, p.width);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, p.height);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, p.bps);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, p.spp);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, p.planar);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, p.photometric);
        if (p.format != SAMPLEFORMAT_UINT) TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, p.format);
        if (p.photometric == PHOTOMETRIC_YCBCR && p.compression != COMPRESSION_JPEG)
            TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, 1, 1);
        if (!p.extra.empty()) TIFFSetField(t, TIFFTAG_EXTRASAMPLES, uint16_t(p.extra.size()), p.extra.data());
        TIFFSetField(t, TIFFTAG_COMPRESSION, p.compression);
        if (p.predictor != PREDICTOR_NONE) TIFFSetField(t, TIFFTAG_PREDICTOR, p.predictor);
        if (p.compression == COMPRESSION_CCITTFAX3) TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, p.faxOptions);
        if (p.compression == COMPRESSION_CCITTFAX4) TIFFSetField(t, TIFFTAG_GROUP4OPTIONS, p.faxOptions);
        if (p.compression == COMPRESSION_WEBP) TIFFSetField(t, TIFFTAG_WEBP_LOSSLESS, 1);
        if (p.compression == COMPRESSION_JPEG) {
            TIFFSetField(t, TIFFTAG_JPEGQUALITY, 90);
            if (p.photometric == PHOTOMETRIC_YCBCR) TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        }
        if (p.fillOrder) TIFFSetField(t, TIFFTAG_FILLORDER, p.fillOrder);
        if (p.orientation) TIFFSetField(t, TIFFTAG_ORIENTATION, p.orientation);
        if (p.xres > 0) {
            TIFFSetField(t, TIFFTAG_XRESOLUTION, double(p.xres));
            TIFFSetField(t, TIFFTAG_YRESOLUTION, double(p.yres));
            TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        }
        if (p.pages > 0) {
            TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
            TIFFSetField(t, TIFFTAG_PAGENUMBER, uint16_t(p.page), uint16_t(p.pages));
        }
        std::vector<uint16_t> map;
        if (p.colormap) {
            const size_t n = size_t(1) << p.bps;
            map.resize(3 * n);
            for (size_t i = 0; i < map.size(); ++i) map[i] = uint16_t(Hash(i, 7, 7, p.seed));
            TIFFSetField(t, TIFFTAG_COLORMAP, map.data(), map.data() + n, map.data() + 2 * n);
        }
        if (p.moreTags) p.moreTags(t);
        // Pack the samples as TIFF stores them.
        const bool separate = p.planar == PLANARCONFIG_SEPARATE;
        const uint32_t planes = separate ? p.spp : 1, perPixel = separate ? 1 : p.spp;
        const uint64_t rowBytes = (uint64_t(p.width) * perPixel * p.bps + 7) / 8;
        std::vector<std::vector<uint8_t>> data(planes, std::vector<uint8_t>(rowBytes * p.height));
        for (uint32_t y = 0; y < p.height; ++y)
            for (uint32_t x = 0; x < p.width; ++x)
                for (uint32_t c = 0; c < p.spp; ++c) {
                    uint8_t* row = &data[separate ? c : 0][y * rowBytes];
                    const uint64_t index = uint64_t(x) * perPixel + (separate ? 0 : c);
                    PackSample(row, index, s.at(x, y, c), p.bps);
                }
        if (p.tile) {
            TIFFSetField(t, TIFFTAG_TILEWIDTH, p.tile);
            TIFFSetField(t, TIFFTAG_TILELENGTH, p.tile);
            const uint64_t tileRow = uint64_t(p.tile) * perPixel * p.bps / 8;
            for (uint32_t c = 0; c < planes; ++c)
                for (uint32_t y = 0; y < p.height; y += p.tile)
                    for (uint32_t x = 0; x < p.width; x += p.tile) {
                        std::vector<uint8_t> tile(tileRow * p.tile);
                        const uint64_t offset = uint64_t(x) * perPixel * p.bps / 8;
                        for (uint32_t r = 0; r < p.tile && y + r < p.height; ++r)
                            std::memcpy(&tile[r * tileRow], &data[c][(y + r) * rowBytes + offset],
                                        std::min(tileRow, rowBytes - offset));
                        if (TIFFWriteTile(t, tile.data(), x, y, 0, uint16_t(c)) < 0) return false;
                    }
        } else {
            TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, p.rowsPerStrip);
            for (uint32_t c = 0; c < planes; ++c)
                for (uint32_t y = 0; y < p.height; ++y)
                    if (TIFFWriteScanline(t, &data[c][y * rowBytes], y, uint16_t(c)) < 0) return false;
        }
        if (!TIFFWriteDirectory(t)) return false;
    }
    return true;
}

}  // namespace nvtest
