#pragma once

// What the page writer's tests share beside the fixtures: samples unpacked one integer per
// sample, a plain reference rotation, and readers of what a written file holds.

#include "Fixtures.h"
#include "TiffWriter.h"

#include <QString>

#include <tiffio.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace nvtest {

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
