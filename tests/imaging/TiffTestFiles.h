#pragma once

// Writes small TIFF files for the TiffReader tests: with libtiff from a table of page
// parameters, or by hand (one uncompressed or pre-compressed strip after the IFD) for
// files libtiff would not write, such as truncated ones.

#include <QByteArray>
#include <QString>

#include <tiffio.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

namespace nvtest {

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
bool WriteTiff(const QString& path, const std::vector<TiffPageSpec>& pages, bool big = false, QString* error = nullptr);

// A little-endian classic TIFF written by hand: header, one IFD at offset 8, then the single
// strip `data`. StripByteCounts says `declaredBytes` (data.size() when negative). Extra
// SHORT tags can be added as (tag, value) pairs.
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

}  // namespace nvtest
