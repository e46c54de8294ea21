#pragma once

// TIFF files for the tests and the benches, made with libtiff from a table of pages (or by
// hand, for files libtiff would not write): one page description, whose samples come from a
// function, from a seed or row by row, and makers built on it: plain coloured pages and the
// large pages the benches measure on.

#include <QByteArray>
#include <QColor>
#include <QString>

#include <tiffio.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace nvtest {

using TiffPtr = std::unique_ptr<TIFF, void (*)(TIFF*)>;

// A libtiff handle whose messages go to *messages, one a line (which must outlive the
// handle), or nowhere when it is null.
TiffPtr Open(const QString& path, const char* mode = "r", QString* messages = nullptr);

// A sample as TIFF stores it, at `index` samples into a zeroed row: whole bytes in host
// order (libtiff swaps them), other depths as a most-significant-bit-first bit stream.
void PackSample(uint8_t* row, uint64_t index, uint64_t code, int bps);
// The sample PackSample put there.
uint64_t UnpackSample(const uint8_t* row, uint64_t index, int bps);

// ---- A page to write ------------------------------------------------------------------

// Samples unpacked one integer per sample, as TIFF codes them.
struct Samples {
    uint32_t width = 0, height = 0, spp = 0;
    std::vector<uint64_t> v;  // row by row, pixel by pixel, sample by sample

    uint64_t& at(uint32_t x, uint32_t y, uint32_t s) { return v[(size_t(y) * width + x) * spp + s]; }
    uint64_t at(uint32_t x, uint32_t y, uint32_t s) const { return v[(size_t(y) * width + x) * spp + s]; }
    bool operator==(const Samples&) const = default;
};

// One page of a file: its tags, where a zero (or empty, or NaN) leaves out a tag a page can
// do without, and its samples. These come from `rows` when it is set, else from `sample`,
// else from `seed`: noise, or gradients when `smooth` (for JPEG).
struct PageParams {
    uint32_t width = 37, height = 23;  // odd sizes catch off-by-one turns
    uint16_t bps = 8, spp = 1;
    uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    uint16_t planar = PLANARCONFIG_CONTIG;
    uint16_t compression = COMPRESSION_NONE;
    uint16_t format = 0;               // SampleFormat; without it, unsigned integers
    uint16_t predictor = 0;            // none: no tag either
    int jpegQuality = 90;              // a YCbCr page is given RGB samples
    uint16_t subsampling[2] = {0, 0};  // YCbCrSubSampling; without it (1, 1) unless the page is JPEG
    uint32_t tile = 0;                 // tile width; 0 writes strips
    uint32_t tileLength = 0;           // when the tiles are not square
    bool edgePadding = false;          // tiles past the page repeat its last column and row, not zeros
    uint32_t rowsPerStrip = 8;         // 0: libtiff's default
    uint16_t orientation = 0;
    float xres = 300, yres = 150;            // unequal, so that a swap shows
    uint16_t resolutionUnit = RESUNIT_INCH;  // written with a resolution
    std::vector<uint16_t> extra;             // ExtraSamples
    std::optional<uint32_t> faxOptions = 0;  // Group3Options or Group4Options, with those codecs
    uint16_t fillOrder = 0;
    std::vector<uint16_t> colormap;  // red, green and blue tables of 1 << bps; a palette page gets seeded ones
    QByteArray iccProfile;
    double sMin = NAN, sMax = NAN;  // SMinSampleValue, SMaxSampleValue
    bool pageType = false;          // SubfileType: a page of a document, as every numbered page is
    int page = -1, pages = 0;       // PageNumber when pages > 0
    uint64_t seed = 1;
    bool smooth = false;
    // The value of sample s at stored pixel (x, y): an integer code, or a float value.
    std::function<double(uint32_t x, uint32_t y, int s)> sample;
    // Row y of a page in strips with its samples interleaved, packed as stored into a zeroed
    // row: for pages too large to hold unpacked.
    std::function<void(uint32_t y, uint8_t* row)> rows;
    std::function<void(TIFF*)> before;    // called before the page's first tag
    std::function<void(TIFF*)> moreTags;  // called before the samples are written
};

// A page with libtiff's choices where PageParams has its own: no resolution or unit, no fax
// options, libtiff's strip size, and SampleFormat written.
PageParams BarePage();

// The samples WritePages writes for a page that has no `rows`.
Samples MakeSamples(const PageParams& params);

// Writes the pages with libtiff, in mode ("w", "w8" for BigTIFF, "wb" or "wl" for a byte
// order); each page's samples go to *samples. False on failure, with libtiff's messages in
// *error.
bool WritePages(const QString& path, const std::vector<PageParams>& pages, std::vector<Samples>* samples = nullptr,
                const char* mode = "w", QString* error = nullptr);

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
