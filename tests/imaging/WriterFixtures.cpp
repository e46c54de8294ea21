#include "WriterFixtures.h"

#include <QFile>

#include <algorithm>
#include <cstring>

namespace nvtest {

namespace {
int Quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }
}  // namespace

TiffPtr Open(const QString& path, const char* mode) {
    const std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> options(TIFFOpenOptionsAlloc(),
                                                                               TIFFOpenOptionsFree);
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), Quiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), Quiet, nullptr);
    return TiffPtr(TIFFOpenExt(QFile::encodeName(path).constData(), mode, options.get()), TIFFClose);
}

// ---- Samples, unpacked one integer per sample ----------------------------------------------

// The page as displayed for each Orientation value, from its stored samples.
Samples Orient(const Samples& in, int orientation) {
    const bool swap = orientation >= 5;
    Samples out{swap ? in.height : in.width, swap ? in.width : in.height, in.spp, {}};
    out.v.resize(in.v.size());
    const uint32_t w = in.width, h = in.height;
    for (uint32_t y = 0; y < out.height; ++y) {
        for (uint32_t x = 0; x < out.width; ++x) {
            uint32_t sx = x, sy = y;
            switch (orientation) {
            case 2: sx = w - 1 - x; break;
            case 3: sx = w - 1 - x, sy = h - 1 - y; break;
            case 4: sy = h - 1 - y; break;
            case 5: sx = y, sy = x; break;
            case 6: sx = y, sy = h - 1 - x; break;
            case 7: sx = w - 1 - y, sy = h - 1 - x; break;
            case 8: sx = w - 1 - y, sy = x; break;
            default: break;
            }
            for (uint32_t s = 0; s < in.spp; ++s) out.at(x, y, s) = in.at(sx, sy, s);
        }
    }
    return out;
}

// Turned clockwise: a quarter turn shows the stored page as Orientation 6 does.
Samples Rotate(const Samples& in, int angle) {
    switch (angle) {
    case 90: return Orient(in, 6);
    case 180: return Orient(in, 3);
    case 270: return Orient(in, 8);
    default: return in;
    }
}

// Decodes a page's samples with libtiff (YCbCr JPEG as RGB); nullopt when libtiff cannot.
bool SelectDirectory(TIFF* tif, int page, int sub) {
    if (!TIFFSetDirectory(tif, tdir_t(page))) return false;
    if (sub < 0) return true;
    const std::vector<uint64_t> places = ReducedImages(tif);
    return size_t(sub) < places.size() && TIFFSetSubDirectory(tif, places[size_t(sub)]);
}

std::vector<uint64_t> ReducedImages(TIFF* tif) {
    uint16_t count = 0;
    uint64_t* places = nullptr;
    if (!TIFFGetField(tif, TIFFTAG_SUBIFD, &count, &places) || !places) return {};
    return std::vector<uint64_t>(places, places + count);
}

int ReducedImageCount(const QString& path, int page) {
    const TiffPtr tif = Open(path);
    if (!tif || !TIFFSetDirectory(tif.get(), tdir_t(page))) return -1;
    return int(ReducedImages(tif.get()).size());
}

std::optional<Samples> ReadSamples(const QString& path, int page, int sub) {
    const TiffPtr tif = Open(path);
    if (!tif || !SelectDirectory(tif.get(), page, sub)) return std::nullopt;
    TIFF* t = tif.get();
    uint32_t w = 0, h = 0;
    uint16_t bps = 1, spp = 1, planar = 1, compression = 1, photometric = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
    TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
    if (compression == COMPRESSION_JPEG && photometric == PHOTOMETRIC_YCBCR)
        TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    // zlib decodes Deflate strips that libtiff's libdeflate path leaves part unwritten.
    if (compression == COMPRESSION_ADOBE_DEFLATE || compression == COMPRESSION_DEFLATE)
        TIFFSetField(t, TIFFTAG_DEFLATE_SUBCODEC, DEFLATE_SUBCODEC_ZLIB);
    if (w == 0 || h == 0 || bps == 0 || bps > 64 || uint64_t(w) * h * spp > (uint64_t(1) << 26)) return std::nullopt;
    const bool separate = planar == PLANARCONFIG_SEPARATE && spp > 1;
    const uint32_t planes = separate ? spp : 1, perPixel = separate ? 1 : spp;
    const uint64_t rowBytes = (uint64_t(w) * perPixel * bps + 7) / 8;
    std::vector<std::vector<uint8_t>> data(planes, std::vector<uint8_t>(rowBytes * h));
    if (TIFFIsTiled(t)) {
        uint32_t tw = 0, th = 0;
        TIFFGetField(t, TIFFTAG_TILEWIDTH, &tw);
        TIFFGetField(t, TIFFTAG_TILELENGTH, &th);
        const uint64_t tileRow = (uint64_t(tw) * perPixel * bps + 7) / 8;
        if (uint64_t(TIFFTileSize64(t)) != tileRow * th) return std::nullopt;
        std::vector<uint8_t> tile(tileRow * th);
        for (uint32_t p = 0; p < planes; ++p)
            for (uint32_t y = 0; y < h; y += th)
                for (uint32_t x = 0; x < w; x += tw) {
                    if (TIFFReadTile(t, tile.data(), x, y, 0, uint16_t(p)) < 0) return std::nullopt;
                    const uint64_t offset = uint64_t(x) * perPixel * bps / 8;
                    for (uint32_t r = 0; r < th && y + r < h; ++r)
                        std::memcpy(&data[p][(y + r) * rowBytes + offset], &tile[r * tileRow],
                                    std::min(tileRow, rowBytes - offset));
                }
    } else {
        if (uint64_t(TIFFScanlineSize64(t)) != rowBytes) return std::nullopt;
        for (uint32_t p = 0; p < planes; ++p)
            for (uint32_t y = 0; y < h; ++y)
                if (TIFFReadScanline(t, &data[p][y * rowBytes], y, uint16_t(p)) < 0) return std::nullopt;
    }
    Samples out{w, h, spp, std::vector<uint64_t>(size_t(w) * h * spp)};
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            for (uint32_t s = 0; s < spp; ++s) {
                const uint8_t* row = &data[separate ? s : 0][y * rowBytes];
                const uint64_t index = uint64_t(x) * perPixel + (separate ? 0 : s);
                uint64_t value = 0;
                switch (bps) {
                case 8: value = row[index]; break;
                case 16: {
                    uint16_t v;
                    std::memcpy(&v, row + index * 2, 2);
                    value = v;
                    break;
                }
                case 32: {
                    uint32_t v;
                    std::memcpy(&v, row + index * 4, 4);
                    value = v;
                    break;
                }
                case 64: std::memcpy(&value, row + index * 8, 8); break;
                default:
                    for (uint64_t bit = index * bps; bit < (index + 1) * bps; ++bit)
                        value = value << 1 | ((row[bit / 8] >> (7 - bit % 8)) & 1);
                }
                out.at(x, y, s) = value;
            }
    return out;
}

// The compressed bytes of every strip or tile of a page.
std::vector<std::vector<uint8_t>> RawData(const QString& path, int page, int sub) {
    std::vector<std::vector<uint8_t>> all;
    const TiffPtr tif = Open(path);
    if (!tif || !SelectDirectory(tif.get(), page, sub)) return all;
    TIFF* t = tif.get();
    const bool tiled = TIFFIsTiled(t);
    const uint32_t count = tiled ? TIFFNumberOfTiles(t) : TIFFNumberOfStrips(t);
    for (uint32_t i = 0; i < count; ++i) {
        std::vector<uint8_t> bytes(TIFFGetStrileByteCount(t, i));
        const tmsize_t n = tiled ? TIFFReadRawTile(t, i, bytes.data(), tmsize_t(bytes.size()))
                                 : TIFFReadRawStrip(t, i, bytes.data(), tmsize_t(bytes.size()));
        if (n != tmsize_t(bytes.size())) bytes.assign(1, 0xEE);
        all.push_back(std::move(bytes));
    }
    return all;
}

int PageCount(const QString& path) {
    const TiffPtr tif = Open(path);
    return tif ? int(TIFFNumberOfDirectories(tif.get())) : -1;
}

// ---- Fixtures -----------------------------------------------------------------------------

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
                    const uint64_t v = s.at(x, y, c);
                    switch (p.bps) {
                    case 8: row[index] = uint8_t(v); break;
                    case 16: {
                        const uint16_t w = uint16_t(v);
                        std::memcpy(row + index * 2, &w, 2);
                        break;
                    }
                    case 32: {
                        const uint32_t w = uint32_t(v);
                        std::memcpy(row + index * 4, &w, 4);
                        break;
                    }
                    case 64: std::memcpy(row + index * 8, &v, 8); break;
                    default:
                        for (uint32_t b = 0; b < p.bps; ++b) {
                            const uint64_t bit = index * p.bps + b;
                            if ((v >> (p.bps - 1 - b)) & 1) row[bit / 8] |= uint8_t(0x80 >> (bit % 8));
                        }
                    }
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

Tags ReadTags(const QString& path, int page, int sub) {
    Tags g;
    const TiffPtr tif = Open(path);
    if (!tif || !SelectDirectory(tif.get(), page, sub)) return g;
    TIFF* t = tif.get();
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &g.width);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &g.height);
    TIFFGetField(t, TIFFTAG_BITSPERSAMPLE, &g.bps);
    TIFFGetField(t, TIFFTAG_SAMPLESPERPIXEL, &g.spp);
    TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &g.photometric);
    TIFFGetField(t, TIFFTAG_PLANARCONFIG, &g.planar);
    TIFFGetField(t, TIFFTAG_COMPRESSION, &g.compression);
    TIFFGetField(t, TIFFTAG_SAMPLEFORMAT, &g.format);
    if (TIFFFindField(t, TIFFTAG_PREDICTOR, TIFF_ANY)) TIFFGetField(t, TIFFTAG_PREDICTOR, &g.predictor);
    TIFFGetField(t, TIFFTAG_ORIENTATION, &g.orientation);
    TIFFGetField(t, TIFFTAG_FILLORDER, &g.fillOrder);
    TIFFGetField(t, TIFFTAG_YCBCRSUBSAMPLING, &g.subsampling[0], &g.subsampling[1]);
    TIFFGetField(t, TIFFTAG_TILEWIDTH, &g.tileWidth);
    TIFFGetField(t, TIFFTAG_TILELENGTH, &g.tileLength);
    TIFFGetField(t, TIFFTAG_SUBFILETYPE, &g.subfile);
    if (TIFFFindField(t, TIFFTAG_GROUP3OPTIONS, TIFF_ANY)) TIFFGetField(t, TIFFTAG_GROUP3OPTIONS, &g.faxOptions);
    if (TIFFFindField(t, TIFFTAG_GROUP4OPTIONS, TIFF_ANY)) TIFFGetField(t, TIFFTAG_GROUP4OPTIONS, &g.faxOptions);
    TIFFGetField(t, TIFFTAG_XRESOLUTION, &g.xres);
    TIFFGetField(t, TIFFTAG_YRESOLUTION, &g.yres);
    TIFFGetField(t, TIFFTAG_PAGENUMBER, &g.pageNumber[0], &g.pageNumber[1]);
    uint16_t count = 0;
    uint16_t* extra = nullptr;
    if (TIFFGetField(t, TIFFTAG_EXTRASAMPLES, &count, &extra)) g.extra.assign(extra, extra + count);
    uint16_t *r = nullptr, *gr = nullptr, *b = nullptr;
    if (TIFFGetField(t, TIFFTAG_COLORMAP, &r, &gr, &b)) {
        const size_t n = size_t(1) << g.bps;
        g.colormap.assign(r, r + n);
        g.colormap.insert(g.colormap.end(), gr, gr + n);
        g.colormap.insert(g.colormap.end(), b, b + n);
    }
    return g;
}

QString Text(TIFF* t, uint32_t tag) {
    const char* text = nullptr;
    return TIFFGetField(t, tag, &text) && text ? QString::fromUtf8(text) : QString();
}

}  // namespace nvtest
