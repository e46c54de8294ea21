/*
 * Reads pages back through libtiff alone and turns them by a plain pixel loop, so that tests have
 * a reference to hold written files against. The readers open the file by path for themselves and
 * first load the wanted directory, a page or one of its reduced images, through SelectDirectory.
 * ReadSamples then unpacks strips or tiles into one integer per sample, the form that Orient and
 * Rotate work on, while RawData and ReadTags report the stored bytes and tags undecoded. A file or
 * directory that cannot be loaded shows in the return value: nullopt, -1, an empty list or zeroed
 * tags.
 */
#include "WriterFixtures.h"

#include <QFile>

#include <algorithm>
#include <cstring>

namespace nvtest {

// ---- Samples, unpacked one integer per sample ----------------------------------------------

// The page as displayed for each Orientation value, from its stored samples.
Samples Orient(const Samples& in, int orientation) {
    // Orientations 5 to 8 exchange rows and columns, so a 5 x 3 page is shown as 3 x 5.
    const bool swap = orientation >= 5;
    Samples out{swap ? in.height : in.width, swap ? in.width : in.height, in.spp, {}};
    out.v.resize(in.v.size());
    const uint32_t w = in.width, h = in.height;
    for (uint32_t y = 0; y < out.height; ++y) {
        for (uint32_t x = 0; x < out.width; ++x) {
            uint32_t sx = x, sy = y;
            // Runs backwards, from the shown pixel to the stored one, so w and h are the stored
            // sizes. For a 5 x 3 page and orientation 6, shown (2, 0) reads stored (0, 3 - 1 - 2)
            // = (0, 0): the stored top left corner appears at the top right.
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
    // The places have to be read while the page itself is loaded, since loading a reduced image
    // replaces the directory that lists them.
    const std::vector<uint64_t> places = ReducedImages(tif);
    return size_t(sub) < places.size() && TIFFSetSubDirectory(tif, places[size_t(sub)]);
}

std::vector<uint64_t> ReducedImages(TIFF* tif) {
    uint16_t count = 0;
    uint64_t* places = nullptr;
    if (!TIFFGetField(tif, TIFFTAG_SUBIFD, &count, &places) || !places) return {};
    // Copied because the array belongs to libtiff and lasts only as long as the loaded directory.
    return std::vector<uint64_t>(places, places + count);
}

int ReducedImageCount(const QString& path, int page) {
    const TiffPtr tif = Open(path);
    // -1 keeps a page that cannot be loaded apart from one without reduced images, which gives 0.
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
    // Set before any size is asked for: it makes libtiff deliver full RGB pixels in place of
    // subsampled YCbCr, and its scanline and tile sizes change with it.
    if (compression == COMPRESSION_JPEG && photometric == PHOTOMETRIC_YCBCR)
        TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    // zlib decodes Deflate strips that libtiff's libdeflate path leaves part unwritten.
    if (compression == COMPRESSION_ADOBE_DEFLATE || compression == COMPRESSION_DEFLATE)
        TIFFSetField(t, TIFFTAG_DEFLATE_SUBCODEC, DEFLATE_SUBCODEC_ZLIB);
    // The limit counts samples, not bytes: 8192 x 8192 with one sample per pixel is exactly 2^26
    // and still passes, with three it does not.
    if (w == 0 || h == 0 || bps == 0 || bps > 64 || uint64_t(w) * h * spp > (uint64_t(1) << 26)) return std::nullopt;
    const bool separate = planar == PLANARCONFIG_SEPARATE && spp > 1;
    // Separate planes get a buffer apiece with one sample per pixel; otherwise a single buffer
    // holds the samples interleaved.
    const uint32_t planes = separate ? spp : 1, perPixel = separate ? 1 : spp;
    const uint64_t rowBytes = (uint64_t(w) * perPixel * bps + 7) / 8;
    std::vector<std::vector<uint8_t>> data(planes, std::vector<uint8_t>(rowBytes * h));
    if (TIFFIsTiled(t)) {
        uint32_t tw = 0, th = 0;
        TIFFGetField(t, TIFFTAG_TILEWIDTH, &tw);
        TIFFGetField(t, TIFFTAG_TILELENGTH, &th);
        const uint64_t tileRow = (uint64_t(tw) * perPixel * bps + 7) / 8;
        // libtiff fills a whole tile by its own reckoning, so a different size would overrun the
        // buffer or be unpacked wrongly.
        if (uint64_t(TIFFTileSize64(t)) != tileRow * th) return std::nullopt;
        std::vector<uint8_t> tile(tileRow * th);
        for (uint32_t p = 0; p < planes; ++p)
            for (uint32_t y = 0; y < h; y += th)
                for (uint32_t x = 0; x < w; x += tw) {
                    if (TIFFReadTile(t, tile.data(), x, y, 0, uint16_t(p)) < 0) return std::nullopt;
                    // TIFF tile widths are multiples of 16, so a tile starts on a whole byte at
                    // any bit depth.
                    const uint64_t offset = uint64_t(x) * perPixel * bps / 8;
                    // Tiles at the right and bottom edges reach past the page and are clipped.
                    // With 37 one-bit pixels in 16-wide tiles a row has 5 bytes, and the third
                    // tile, at offset 4, gives only 1 of its 2.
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
                // With three interleaved samples, sample 1 of pixel 2 has index 7; in a separate
                // plane it is simply index 2.
                const uint64_t index = uint64_t(x) * perPixel + (separate ? 0 : s);
                const uint64_t value = UnpackSample(row, index, bps);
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
        // A failed or short read leaves one marker byte, so later entries keep their strip or tile
        // number.
        if (n != tmsize_t(bytes.size())) bytes.assign(1, 0xEE);
        all.push_back(std::move(bytes));
    }
    return all;
}

int PageCount(const QString& path) {
    const TiffPtr tif = Open(path);
    return tif ? int(TIFFNumberOfDirectories(tif.get())) : -1;
}

Tags ReadTags(const QString& path, int page, int sub) {
    Tags g;
    const TiffPtr tif = Open(path);
    if (!tif || !SelectDirectory(tif.get(), page, sub)) return g;
    TIFF* t = tif.get();
    // A tag that libtiff reports as unset leaves its field at 0, as no defaults are asked for
    // here.
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &g.width);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &g.height);
    TIFFGetField(t, TIFFTAG_BITSPERSAMPLE, &g.bps);
    TIFFGetField(t, TIFFTAG_SAMPLESPERPIXEL, &g.spp);
    TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &g.photometric);
    TIFFGetField(t, TIFFTAG_PLANARCONFIG, &g.planar);
    TIFFGetField(t, TIFFTAG_COMPRESSION, &g.compression);
    TIFFGetField(t, TIFFTAG_SAMPLEFORMAT, &g.format);
    // Codecs register this tag and the fax options below, so libtiff is first asked whether it
    // knows them for this page.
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
        // Each channel has one entry per possible sample value, so bps must have been read by now.
        // At 4 bits that is 16 entries, and colormap holds 48: reds, then greens, then blues.
        const size_t n = size_t(1) << g.bps;
        g.colormap.assign(r, r + n);
        g.colormap.insert(g.colormap.end(), gr, gr + n);
        g.colormap.insert(g.colormap.end(), b, b + n);
    }
    return g;
}

QString Text(TIFF* t, uint32_t tag) {
    // Only for tags whose value is a single string. An unset tag gives a null QString.
    const char* text = nullptr;
    return TIFFGetField(t, tag, &text) && text ? QString::fromUtf8(text) : QString();
}

}  // namespace nvtest
