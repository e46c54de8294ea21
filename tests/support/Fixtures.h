#pragma once

// TIFF files for the tests and the benches, made with libtiff from a table of pages (or by
// hand, for files libtiff would not write): plain coloured pages, pages whose samples come
// from a function or from a seed, and the large pages the benches measure on.

#include <QByteArray>
#include <QColor>
#include <QString>

#include <tiffio.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace nvtest {

using TiffPtr = std::unique_ptr<TIFF, void (*)(TIFF*)>;

// A libtiff handle whose messages go to *messages, one a line (which must outlive the
// handle), or nowhere when it is null.
TiffPtr Open(const QString& path, const char* mode = "r", QString* messages = nullptr);

// A sample as TIFF stores it, at `index` samples into a zeroed row: whole bytes in host
// order (libtiff swaps them), other depths as a most-significant-bit-first bit stream.
void PackSample(uint8_t* row, uint64_t index, uint64_t code, int bps);

// ---- Plain pages ----------------------------------------------------------------------

// One page: a plain colour with a contrasting square in its top-left quarter, so that
// position and orientation can be told apart.
struct FixturePage {
    int width = 64;
    int height = 48;
    QColor color = Qt::red;
    float xDpi = 96.0f;
    float yDpi = 96.0f;
};

// Writes an 8-bit RGB, LZW-compressed TIFF with one directory per page; false on failure.
bool WriteTiff(const QString& path, const std::vector<FixturePage>& pages);

// ---- Pages written row by row ---------------------------------------------------------

// The tags of a page whose rows come from a function; zero (and one sample per pixel) leaves a
// tag out.
struct RowPage {
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t bps = 8;
    uint16_t spp = 3;
    uint16_t photometric = PHOTOMETRIC_RGB;
    uint16_t compression = COMPRESSION_NONE;
    uint16_t predictor = 0;
    int jpegQuality = 0;  // with JPEG; a YCbCr page is given RGB rows
    uint32_t rowsPerStrip = 16;
    float xDpi = 0;  // with yDpi, in dots per inch
    float yDpi = 0;
    bool pageType = false;                // SubfileType: a page of a document
    int page = 0, pages = 0;              // PageNumber when pages > 0
    std::function<void(TIFF*)> moreTags;  // called before the rows are written
};
// Fills row y of a page, packed as stored and zeroed beforehand.
using FillRow = std::function<void(int page, uint32_t y, uint8_t* row)>;
bool WriteRows(const QString& path, const std::vector<RowPage>& pages, const FillRow& fill);

// ---- Pages whose samples come from a function -----------------------------------------

struct TiffPageSpec {
    uint32_t width = 8;
    uint32_t height = 8;
    uint16_t bitsPerSample = 8;
    uint16_t samplesPerPixel = 1;
    uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    uint16_t compression = COMPRESSION_NONE;
    uint16_t sampleFormat = SAMPLEFORMAT_UINT;
    uint16_t planar = PLANARCONFIG_CONTIG;
    uint16_t predictor = 0;    // 0: no tag
    uint16_t orientation = 0;  // 0: no tag
    float xResolution = 0;     // 0: no tag
    float yResolution = 0;
    uint16_t resolutionUnit = 0;  // 0: no tag
    uint32_t tileWidth = 0;       // 0: strips
    uint32_t tileHeight = 0;
    uint32_t rowsPerStrip = 0;  // 0: libtiff's default
    std::vector<uint16_t> extraSamples;
    std::vector<uint16_t> colormap;  // red, green and blue tables, 3 << bitsPerSample entries
    QByteArray iccProfile;           // empty: no tag
    double sMin = NAN;               // SMinSampleValue / SMaxSampleValue when not NaN
    double sMax = NAN;
    // The value of sample `s` at stored pixel (x, y): an integer code, or a float value.
    std::function<double(uint32_t x, uint32_t y, int s)> sample;
};

// Writes the pages as one file (BigTIFF when `big`); false with *error on failure.
bool WriteSampleTiff(const QString& path, const std::vector<TiffPageSpec>& pages, bool big = false,
                     QString* error = nullptr);

// ---- Pages of seeded samples ----------------------------------------------------------

struct Samples {
    uint32_t width = 0, height = 0, spp = 0;
    std::vector<uint64_t> v;  // row by row, pixel by pixel, sample by sample

    uint64_t& at(uint32_t x, uint32_t y, uint32_t s) { return v[(size_t(y) * width + x) * spp + s]; }
    uint64_t at(uint32_t x, uint32_t y, uint32_t s) const { return v[(size_t(y) * width + x) * spp + s]; }
    bool operator==(const Samples&) const = default;
};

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

// ---- Files written by hand ------------------------------------------------------------

// A little-endian classic TIFF: header, one IFD at offset 8, then the single strip `data`.
// StripByteCounts says `declaredBytes` (data.size() when negative). Extra SHORT tags can be
// added as (tag, value) pairs.
struct RawTiff {
    uint32_t width = 8;
    uint32_t height = 8;
    uint16_t bitsPerSample = 8;
    uint16_t samplesPerPixel = 1;
    uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    uint16_t compression = COMPRESSION_NONE;
    QByteArray data;
    qint64 declaredBytes = -1;
    std::vector<std::pair<uint16_t, uint16_t>> extraShortTags;
};
bool WriteRawTiff(const QString& path, const RawTiff& tiff);

// The raw (still compressed) bytes of strip 0 of page 0.
QByteArray ReadRawStrip(const QString& path);

// ---- The benches' pages ---------------------------------------------------------------

// A 12000 x 9000 LZW RGB page with gradients, a chequer and noise, so that the compression
// has work to do; written once into the temporary folder and reused. Empty on failure.
QString LargeTiff();
// `pages` pages of a 1728 x 2200 G4 fax of "text" at 204 x 196 dpi.
bool WriteFax(const QString& path, int pages);
// `pages` pages of 100 x 80 RGB, as a colour scan of typed sheets.
bool WriteTypedSheets(const QString& path, int pages, bool lzw);
// `pages` photo-like 4000 x 3000 YCbCr JPEG pages: soft colour fields with a little grain.
bool WritePhotos(const QString& path, int pages);

}  // namespace nvtest
