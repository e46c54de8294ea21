#pragma once

// Room imaging/write/page/: what the parts of the page writer share about the page being
// written, and the budget, spill file and ordered workers that bound the work on it.

#include "SampleBudget.h"
#include "TiffFacts.h"
#include "TurnMath.h"

#include <QString>

#include <optional>
#include <utility>

#include <tiffio.h>

namespace nv::writer {

// How a page is written.
struct Output {
    enum class Path {
        Raw,           // tags and compressed strips or tiles as they are
        Samples,       // decoded, turned at the sample level, encoded again
        Coefficients,  // JPEG turned block by block in the DCT domain
    };
    Path path = Path::Raw;
    bool converted = false;  // samples decoded to 8-bit RGB(A) by libtiff's RGBA interface
    bool alpha = false;      // converted samples carry associated alpha
    bool jpegRgb = false;    // YCbCr JPEG decoded to RGB by libtiff and encoded again
    Turn turn;
    uint32_t width = 0, height = 0;
    uint16_t bps = 1, spp = 1, photometric = 0, planar = PLANARCONFIG_CONTIG, compression = COMPRESSION_NONE;
    uint16_t predictor = PREDICTOR_NONE;
    uint16_t orientation = 0;          // 0: no tag
    uint16_t subsampling[2] = {1, 1};  // of YCbCr JPEG
    bool tiled = false;
    uint32_t tileWidth = 0, tileLength = 0, rowsPerStrip = 0;

    uint32_t Planes() const { return planar == PLANARCONFIG_SEPARATE ? spp : 1; }
    uint64_t PixelBits() const { return uint64_t(planar == PLANARCONFIG_SEPARATE ? 1 : spp) * bps; }
    Rect Chunk(uint32_t index) const;  // of one plane, output coordinates, clipped to the page
    uint64_t ChunksPerPlane() const;
};

// What the decoded samples look like: planes of rows of pixels of pixelBits bits.
struct SampleLayout {
    Extent extent;
    uint32_t planes = 1;
    uint64_t pixelBits = 0;
    uint64_t Stride() const { return (uint64_t(extent.width) * pixelBits + 7) / 8; }
};

// The sample layout of the page decoded for output o.
SampleLayout LayoutFor(const TiffFacts& page, const Output& o);

// The page being written, and what went wrong with it.
struct PageWork {
    PageWork(TIFF* source, TIFF* target, const QString& targetPath, const TiffFacts& page, SampleBudget& samples,
             const QString& folder)
        : in(source), out(target), outPath(targetPath), facts(page), budget(samples), workFolder(folder) {}
    TIFF* in;
    TIFF* out;
    const QString& outPath;  // of out, where what was written can be read again
    const TiffFacts& facts;
    SampleBudget& budget;
    const QString& workFolder;  // where a page too large for the budget is spilled
    QString problem;
    bool spoiled = false;  // something of the page reached the output
    // The values the viewer shows the page's colour samples over, black to white (lo, hi), when
    // known: rows without data are written as the value that shows white.
    std::optional<std::pair<double, double>> shownRange;

    // Nothing of the page was written: the output is as it was.
    bool Refuse(const QString& why) {
        problem = why;
        return false;
    }
    // The output holds part of the page and cannot be trusted.
    bool Break(const QString& why) {
        problem = why;
        spoiled = true;
        return false;
    }
};

}  // namespace nv::writer
