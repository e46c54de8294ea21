#pragma once

// Internal to the TIFF reader: how a directory's samples are laid out and how one stored
// row of them becomes colours. Not part of the engine's API.

#include <QImage>
#include <QString>

#include <tiffio.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace nv::tiffdetail {

// Receives the decoder's own messages (libtiff's arrive through the handle's handlers).
using Note = std::function<void(const QString&)>;

// Largest single buffer libtiff allocates for one handle, in bytes: tag arrays, strip
// buffers of its colour interface.
inline constexpr qint64 kMaxAlloc = qint64(64) << 20;
// Largest strip or tile decoded in one piece; longer strips are read row by row.
inline constexpr qint64 kMaxChunkBytes = qint64(16) << 20;
// Largest tile decoded at all (a tile cannot be read row by row).
inline constexpr qint64 kMaxTileBytes = qint64(64) << 20;

enum class Model { Grey, InvertedGrey, Palette, Rgb, Cmyk };

struct Layout {
    uint32_t width = 0, height = 0;
    int bps = 1, spp = 1, format = SAMPLEFORMAT_UINT;
    // Each sample a pair (real, imaginary) of `format` numbers of bps / 2 bits, shown by its
    // magnitude (radar data).
    bool complex = false;
    uint16_t photometric = PHOTOMETRIC_MINISBLACK, compression = COMPRESSION_NONE;
    bool tiled = false;
    bool separate = false;            // one plane per sample
    uint32_t chunkW = 0, chunkH = 0;  // tile size, or width x rows per strip
    uint64_t rowBits = 0;             // of one chunk row of one plane
    uint64_t rowBytes = 0;
    uint64_t chunkBytes = 0;
    uint32_t chunksAcross = 1, chunksDown = 1;

    Model model = Model::Grey;
    int colours = 1;  // colour samples used, from sample 0
    int alpha = -1;   // sample index of the alpha channel
    bool associated = false;

    int PlaneSamples() const { return separate ? 1 : spp; }
    // The planes to read: the colour channels and alpha; with one plane, plane 0.
    std::vector<int> Planes() const;
};

// Reads the current directory's layout; false with a message when it cannot be decoded.
bool ReadLayout(TIFF* tif, Layout* l, const Note& note);

// Maps a value linearly from [lo, hi] to 0..255; NaN gives 0. A range wider than the largest
// double (values of both signs near its limits) is mapped at half scale, where it fits.
struct Scale {
    double lo = 0;
    double hi = 255;
    double m = 1;     // 1, or 0.5 for a range wider than the largest double
    double base = 0;  // lo * m
    double k = 1;     // 255 / ((hi - lo) * m)
    uint8_t operator()(double v) const {
        const double r = (v * m - base) * k + 0.5;
        if (!(r > 0)) return 0;
        return r >= 255 ? 255 : uint8_t(r);
    }
    static Scale Range(double lo, double hi) {
        const double m = std::isfinite(hi - lo) ? 1.0 : 0.5;
        return {lo, hi, m, lo * m, hi > lo ? 255.0 / (hi * m - lo * m) : 255.0};
    }
};

struct Colour {
    Scale colour;  // colour samples to 8 bits
    Scale alpha;   // alpha sample to 8 bits
    std::vector<QRgb> palette;
    std::shared_ptr<void> cmyk;  // ICC conversion to sRGB, or naive when null
    bool needsRange = false;     // the colour scale comes from the page's actual values
};

// Sets up the colour conversion of the current directory.
Colour ReadColour(TIFF* tif, const Layout& l, const Note& note);

// Turns stored rows into colours. Each row is given as one pointer per plane read
// (Layout::Planes), each to the bytes of one chunk row; the buffers must have 8 readable
// bytes past their end.
class RowComposer {
public:
    RowComposer(const Layout& l, const Colour& c);

    // Pixels [first, first + count) of the chunk row into out.
    void Compose(const uint8_t* const* planes, size_t first, size_t count, QRgb* out);
    // Whether every pixel of [first, first + count) has the same samples.
    bool Uniform(const uint8_t* const* planes, size_t first, size_t count) const;
    // Widens [lo, hi] by the finite colour values of the pixels.
    void Range(const uint8_t* const* planes, size_t first, size_t count, double& lo, double& hi);

    QImage::Format Format() const;

private:
    // Every plane read of [first, first + count) into m_values, as numbers.
    void UnpackPlanes(const uint8_t* const* planes, size_t first, size_t count);
    const Layout& m_l;
    const Colour& m_c;
    // Samples beyond those shown past which a pixel's samples are read one by one.
    static constexpr size_t kSparseSamples = 4;
    std::vector<std::vector<double>> m_values;  // per plane read
    size_t m_stride = 1;                        // values per pixel in an interleaved plane's row
    std::vector<uint8_t> m_work;
};

}  // namespace nv::tiffdetail
