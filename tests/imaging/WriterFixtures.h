#pragma once

// What the page writer's tests share: pages written with libtiff from a table of
// parameters, their samples unpacked one integer per sample, a plain reference rotation,
// and readers of what a written file holds.

#include "TiffWriter.h"

#include <QString>

#include <tiffio.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace nvtest {

using TiffPtr = std::unique_ptr<TIFF, void (*)(TIFF*)>;

// A libtiff handle whose messages are dropped.
TiffPtr Open(const QString& path, const char* mode = "r");

struct Samples {
    uint32_t width = 0, height = 0, spp = 0;
    std::vector<uint64_t> v;  // row by row, pixel by pixel, sample by sample

    uint64_t& at(uint32_t x, uint32_t y, uint32_t s) { return v[(size_t(y) * width + x) * spp + s]; }
    uint64_t at(uint32_t x, uint32_t y, uint32_t s) const { return v[(size_t(y) * width + x) * spp + s]; }
    bool operator==(const Samples&) const = default;
};

// The page as displayed for each Orientation value, from its stored samples.
Samples Orient(const Samples& in, int orientation);
// Turned clockwise by a multiple of 90 degrees.
Samples Rotate(const Samples& in, int angle);
// Loads page (0-based, main chain) into tif, or its reduced image (SubIFD) sub when sub >= 0.
bool SelectDirectory(TIFF* tif, int page, int sub = -1);
// The places of the loaded directory's reduced images, and how many page has.
std::vector<uint64_t> ReducedImages(TIFF* tif);
int ReducedImageCount(const QString& path, int page);
// Decodes a page's samples (or its reduced image sub's) with libtiff (YCbCr JPEG as RGB,
// Deflate with zlib); nullopt when libtiff cannot.
std::optional<Samples> ReadSamples(const QString& path, int page, int sub = -1);
// The compressed bytes of every strip or tile of a page, or of its reduced image sub.
std::vector<std::vector<uint8_t>> RawData(const QString& path, int page, int sub = -1);
int PageCount(const QString& path);

struct PageParams {
    uint32_t width = 37, height = 23;  // odd sizes catch off-by-one turns
    uint16_t bps = 8, spp = 1;
    uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    uint16_t planar = PLANARCONFIG_CONTIG;
    uint16_t compression = COMPRESSION_NONE;
    uint16_t format = SAMPLEFORMAT_UINT;
    uint16_t predictor = PREDICTOR_NONE;
    uint32_t tile = 0;  // tile side; 0 writes strips
    uint32_t rowsPerStrip = 8;
    uint16_t orientation = 0;      // 0: no tag
    float xres = 300, yres = 150;  // unequal, so that a swap shows
    std::vector<uint16_t> extra;
    uint32_t faxOptions = 0;
    uint16_t fillOrder = 0;  // 0: no tag
    bool smooth = false;     // gradients (for JPEG) rather than noise
    bool colormap = false;
    int page = -1, pages = 0;  // PageNumber and SubfileType page when pages > 0
    uint64_t seed = 1;
    std::function<void(TIFF*)> before;    // called before the page's first tag
    std::function<void(TIFF*)> moreTags;  // called before the samples are written
};

// The samples WritePages writes for a page.
Samples MakeSamples(const PageParams& params);

// Writes the pages with libtiff; each page's samples are returned in *samples.
bool WritePages(const QString& path, const std::vector<PageParams>& pages, std::vector<Samples>* samples = nullptr,
                const char* mode = "w");

struct Tags {
    uint32_t width = 0, height = 0;
    uint16_t bps = 0, spp = 0, photometric = 0, planar = 0, compression = 0, format = 0, predictor = 0;
    uint16_t orientation = 0, fillOrder = 0, subsampling[2] = {0, 0};
    uint32_t tileWidth = 0, tileLength = 0, subfile = 0, faxOptions = 0;
    float xres = 0, yres = 0;
    uint16_t pageNumber[2] = {0, 0};
    std::vector<uint16_t> extra, colormap;
};

Tags ReadTags(const QString& path, int page, int sub = -1);
QString Text(TIFF* t, uint32_t tag);

struct Writer {
    QString error;  // before writer, which Create fills it while it is made
    std::unique_ptr<nv::TiffPageWriter> writer;

    explicit Writer(const QString& path, bool big = false) : writer(nv::TiffPageWriter::Create(path, big, &error)) {}
    bool Append(const QString& source, int page, int angle) { return writer->AppendPage(source, page, angle, &error); }
    bool Close() { return writer->Close(&error); }
};

}  // namespace nvtest
