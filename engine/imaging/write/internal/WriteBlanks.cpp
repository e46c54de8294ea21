/*
 * Works out how many rows of a strip or tile have data behind them and makes the bytes that stand
 * in for the rest. ShownRows takes the plane list that ShownPlanes returns and counts the rows to
 * keep; WhitePattern builds a short run of white pixels for one plane, which FillRows repeats over
 * the missing rows. UniformPattern then tells a caller whether one byte describes that run, so
 * that blank stretches can be passed on without being built. WhitePattern reads work.shownRange,
 * so that range has to be set before a pattern is asked for; without it the nominal range of the
 * sample format is used.
 */
#include "WriteBlanks.h"

#include "ChunkData.h"
#include "ReadSamples.h"

#include <QFloat16>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <numeric>

namespace nv::writer {

namespace {

// The bits of a sample of bps bits in `format` that hold v, or the nearest value they can.
uint64_t SampleBits(double v, uint32_t bps, uint16_t format) {
    // A shift by 64 is undefined, so 64-bit samples get their mask directly.
    const uint64_t max = bps >= 64 ? ~uint64_t(0) : (uint64_t(1) << bps) - 1;
    if (format == SAMPLEFORMAT_IEEEFP) {
        if (bps == 64) return std::bit_cast<uint64_t>(v);
        if (bps == 32) return std::bit_cast<uint32_t>(float(v));
        if (bps == 16) return std::bit_cast<uint16_t>(qfloat16(float(v)));
        return 0;
    }
    // Negative values are kept in two's complement cut to bps bits: -3 in 8 bits becomes 0xFD.
    if (format == SAMPLEFORMAT_INT) {
        const double top = std::ldexp(1.0, int(bps) - 1);
        // Written as a negated comparison so that NaN lands here too. For 8 bits the least value
        // is 127 + 1 = 0x80.
        if (!(v > -top)) return (max >> 1) + 1;  // the least value
        if (v >= top) return max >> 1;
        return uint64_t(std::llround(v)) & max;
    }
    // NaN fails the comparison as well and gives 0, as negative values do.
    if (!(v > 0)) return 0;
    if (v >= std::ldexp(1.0, int(bps))) return max;
    return uint64_t(std::round(v));
}

}  // namespace

std::vector<uint32_t> ShownPlanes(TIFF* tif, const TiffFacts& page) {
    // Interleaved samples, or a page the viewer cannot lay out: each chunk stands for itself.
    tiffdetail::Layout layout;
    // The empty lambda drops the layout reader's messages: a page it cannot lay out is no error
    // here, it only loses the link between planes.
    if (page.planar != PLANARCONFIG_SEPARATE || !tiffdetail::ReadLayout(tif, &layout, [](const QString&) {})) return {};
    const std::vector<int> read = layout.Planes();
    return {read.begin(), read.end()};
}

// Chunks are numbered plane after plane, so with 10 chunks per plane, position 3 of plane 2 is
// chunk 23. The plane's own chunk goes in first, which counts it even when the viewer does not
// read that plane; a plane that is shown is listed twice.
uint64_t ShownRows(TIFF* tif, const std::vector<uint32_t>& shown, uint64_t perPlane, uint32_t plane, uint64_t position,
                   uint64_t rowBytes, uint64_t rows) {
    std::vector<uint32_t> chunks;
    chunks.reserve(shown.size() + 1);
    chunks.push_back(uint32_t(plane * perPlane + position));
    for (const uint32_t p : shown) chunks.push_back(uint32_t(p * perPlane + position));
    return PositionRows(tif, chunks, rowBytes, rows);
}

// Stops at the first chunk with fewer shown rows than it should have. A row size that cannot be
// computed gives false.
bool AnyWhiteRows(TIFF* tif, const TiffFacts& page) {
    const auto rowBytes = page.ChunkRowBytes();
    if (!rowBytes) return false;
    const std::vector<uint32_t> shown = ShownPlanes(tif, page);
    const uint64_t across = page.ChunksAcross(), perPlane = across * page.ChunksDown();
    for (uint32_t plane = 0; plane < page.Planes(); ++plane) {
        for (uint64_t position = 0; position < perPlane; ++position) {
            // The division comes first: it yields the row of chunks, which then gives the first
            // pixel row.
            const uint64_t y = position / across * page.ChunkHeight();
            // A last strip counts just the rows left on the page: 100 rows in strips of 30 leave
            // 10 for the fourth. Tiles are stored at full length, padding included.
            const uint64_t rows =
                page.tiled ? page.tileLength : std::min<uint64_t>(page.ChunkHeight(), page.height - y);
            if (ShownRows(tif, shown, perPlane, plane, position, *rowBytes, rows) < rows) return true;
        }
    }
    return false;
}

std::optional<uint64_t> PaletteWhite(TIFF* tif, const TiffFacts& page) {
    const uint32_t bps = page.bitsPerSample;
    uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
    // Without a usable colormap the index itself is the grey level, so the highest index is white.
    // The cap at 63 keeps the shift defined for wide samples.
    if (bps > 16 || page.sampleFormat == SAMPLEFORMAT_IEEEFP || !TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b) ||
        !r || !g || !b)
        return (uint64_t(1) << std::min<uint32_t>(bps, 63)) - 1;
    const size_t n = size_t(1) << bps;
    bool eightBit = true;
    for (size_t i = 0; i < n && eightBit; ++i) eightBit = r[i] < 256 && g[i] < 256 && b[i] < 256;
    // 16-bit entries are compared by their high byte, so 0xFF12 counts as 255 just as 0xFFFF does.
    // The first index that matches wins.
    const int shift = eightBit ? 0 : 8;
    for (size_t i = 0; i < n; ++i)
        if (r[i] >> shift == 255 && g[i] >> shift == 255 && b[i] >> shift == 255) return i;
    return std::nullopt;
}

std::vector<uint8_t> WhitePattern(const PageWork& work, const Output& o, uint32_t plane) {
    TIFF* tif = work.in;
    const TiffFacts& page = work.facts;
    const uint64_t pixelBits = LayoutFor(page, o).pixelBits;
    // The fewest pixels that end on a byte boundary: 8 pixels of 1 bit in one byte, 2 pixels of 12
    // bits in three bytes, 1 pixel of 24 bits in three bytes.
    const uint64_t pixels = 8 / std::gcd<uint64_t>(pixelBits, 8);
    std::vector<uint8_t> pattern(size_t(pixels * pixelBits / 8), 0);
    // Converted pages hold 8-bit RGB, with or without alpha, where all bits set is opaque white.
    if (o.converted) {
        std::fill(pattern.begin(), pattern.end(), uint8_t(0xFF));
        return pattern;
    }
    uint16_t extraCount = 0;
    const uint16_t* extra = nullptr;
    TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
    // Extra samples come last in a pixel, so indexes from colours on are extra. The test keeps the
    // unsigned subtraction from wrapping when the tag claims more extras than there are samples.
    const uint32_t colours = page.samplesPerPixel > extraCount ? page.samplesPerPixel - extraCount : 0;
    const uint32_t bps = page.bitsPerSample;
    const uint16_t format = page.sampleFormat;
    const uint64_t max = bps >= 64 ? ~uint64_t(0) : (uint64_t(1) << bps) - 1;
    // Without a known range, the nominal one: what integers of up to 16 bits are shown over.
    const double top = format == SAMPLEFORMAT_INT ? double(max >> 1) : double(max);
    // The nominal range is -128 to 127 for signed 8-bit samples, 0 to 255 for unsigned ones and 0
    // to 1 for floating point.
    const std::pair<double, double> range = work.shownRange.value_or(
        std::pair{format == SAMPLEFORMAT_INT ? -top - 1 : 0.0, format == SAMPLEFORMAT_IEEEFP ? 1.0 : top});
    const double lo = range.first, hi = range.second;
    const auto value = [&](uint32_t sample) -> uint64_t {
        if (sample >= colours) return SampleBits(format == SAMPLEFORMAT_IEEEFP ? 1.0 : top, bps, format);  // opaque
        switch (page.photometric) {
        case PHOTOMETRIC_MINISWHITE:
        // Here the low end is white: no darkness, or no ink.
        case PHOTOMETRIC_SEPARATED: return SampleBits(lo, bps, format);
        // The 0 is a stopgap for a palette without white; PrepareSamples turns away such pages
        // when they have rows to fill.
        case PHOTOMETRIC_PALETTE: return PaletteWhite(tif, page).value_or(0);
        // Full luma with both chroma samples at their midpoint: 255, 128, 128 for 8 bits.
        case PHOTOMETRIC_YCBCR: return sample == 0 ? max : uint64_t(1) << (bps - 1);
        default: return SampleBits(hi, bps, format);
        }
    };
    // In separate planes a pixel of the pattern is one sample, and the plane number takes the
    // place of the sample index.
    const bool separate = page.planar == PLANARCONFIG_SEPARATE;
    const uint32_t perPixel = separate ? 1 : page.samplesPerPixel;
    uint64_t bit = 0;
    for (uint64_t p = 0; p < pixels; ++p) {
        for (uint32_t s = 0; s < perPixel; ++s) {
            const uint64_t v = value(separate ? plane : s);
            // Bits go in from the highest down, with no gap between samples: index 5 of a 4-bit
            // palette is 0101, so two pixels give the byte 0x55.
            for (uint32_t b = 0; b < bps; ++b, ++bit)
                if ((v >> (bps - 1 - b)) & 1) pattern[size_t(bit / 8)] |= uint8_t(0x80 >> (bit % 8));
        }
    }
    // Samples of more than a byte are held in the host's order, as libtiff decodes them.
    if (std::endian::native == std::endian::little && bps > 8 && bps % 8 == 0)
        for (size_t at = 0; at + bps / 8 <= pattern.size(); at += bps / 8)
            std::reverse(pattern.begin() + ptrdiff_t(at), pattern.begin() + ptrdiff_t(at + bps / 8));
    return pattern;
}

// The pattern must not be empty, since its size is a divisor below. Zero rows are allowed, and
// callers rely on it when nothing is missing.
void FillRows(uint8_t* dst, uint64_t stride, uint64_t rows, const std::vector<uint8_t>& pattern) {
    if (rows == 0 || stride == 0) return;
    if (pattern.size() == 1) {
        std::memset(dst, pattern[0], size_t(stride * rows));
        return;
    }
    // The first row from the pattern, doubling what is done; then the other rows from it.
    const uint64_t first = std::min<uint64_t>(stride, pattern.size());
    std::memcpy(dst, pattern.data(), size_t(first));
    for (uint64_t done = first; done < stride;) {
        // Copies whole patterns until the row's end so that pixels stay in phase: a 3-byte pattern
        // in a 10-byte row grows from 3 to 6 bytes, then takes the last 4. The source ends at or
        // before done, so the two ranges never overlap.
        const uint64_t n = std::min(done / pattern.size() * pattern.size(), stride - done);
        std::memcpy(dst + done, dst, size_t(n));
        done += n;
    }
    for (uint64_t r = 1; r < rows; ++r) std::memcpy(dst + r * stride, dst, size_t(stride));
}

std::optional<uint8_t> UniformPattern(const std::vector<uint8_t>& pattern, uint64_t pixelBits) {
    if (pattern.empty() || std::any_of(pattern.begin(), pattern.end(), [&](uint8_t b) { return b != pattern[0]; }))
        return std::nullopt;
    // Equal bytes do not mean equal pixels below a byte: 0xAA is 1-bit pixels that alternate. Of
    // the byte values, 0 and 0xFF hold at any depth.
    if (pixelBits % 8 != 0 && pattern[0] != 0 && pattern[0] != 0xFF) return std::nullopt;
    return pattern[0];
}

}  // namespace nv::writer
