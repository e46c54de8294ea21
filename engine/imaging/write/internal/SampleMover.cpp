#include "SampleMover.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace nv {
namespace {

// Reads n (1..32) bits at bit offset `bit`, most significant first as TIFF packs samples.
uint32_t GetBits(const uint8_t* p, uint64_t bit, unsigned n) {
    p += bit >> 3;
    const unsigned shift = unsigned(bit & 7);
    const unsigned bytes = (shift + n + 7) / 8;
    uint64_t v = 0;
    for (unsigned i = 0; i < bytes; ++i) v = v << 8 | p[i];
    return uint32_t((v >> (bytes * 8 - shift - n)) & ((uint64_t(1) << n) - 1));
}

// Ors n (1..32) bits into zeroed bits at bit offset `bit`.
void OrBits(uint8_t* p, uint64_t bit, unsigned n, uint32_t value) {
    p += bit >> 3;
    const unsigned shift = unsigned(bit & 7);
    const unsigned bytes = (shift + n + 7) / 8;
    const uint64_t v = uint64_t(value) << (bytes * 8 - shift - n);
    for (unsigned i = 0; i < bytes; ++i) p[i] |= uint8_t(v >> ((bytes - 1 - i) * 8));
}

constexpr int64_t kBlock = 64;

template <typename Pixel>
void ForEachBlockedRow(int64_t width, int64_t height, Pixel&& pixel) {
    for (int64_t by = 0; by < height; by += kBlock) {
        const int64_t yEnd = std::min(height, by + kBlock);
        for (int64_t bx = 0; bx < width; bx += kBlock) {
            const int64_t xEnd = std::min(width, bx + kBlock);
            for (int64_t y = by; y < yEnd; ++y) pixel(bx, xEnd, y);
        }
    }
}

// The walk in the source buffer's own coordinates, from the target's first pixel.
struct LocalWalk {
    int64_t x0, y0, xByX, xByY, yByX, yByY;
};

LocalWalk Localise(const Walk& w, const Rect& source, const Rect& target) {
    return {w.x0 + target.x * w.xByX + target.y * w.xByY - source.x,
            w.y0 + target.x * w.yByX + target.y * w.yByY - source.y,
            w.xByX,
            w.xByY,
            w.yByX,
            w.yByY};
}

template <size_t N>
void MoveBytes(const ConstPlaneView& src, const PlaneView& dst, const LocalWalk& w, size_t n = N) {
    const int64_t stride = int64_t(src.stride), size = int64_t(n);
    const int64_t origin = w.y0 * stride + w.x0 * size;
    const int64_t stepX = w.yByX * stride + w.xByX * size;
    const int64_t stepY = w.yByY * stride + w.xByY * size;
    ForEachBlockedRow(dst.area.width, dst.area.height, [&](int64_t x, int64_t xEnd, int64_t y) {
        int64_t s = origin + y * stepY + x * stepX;
        uint8_t* out = dst.data + uint64_t(y) * dst.stride + uint64_t(x) * n;
        for (; x < xEnd; ++x, s += stepX, out += n) std::memcpy(out, src.data + s, N ? N : n);
    });
}

// The byte every byte of the source rows in use has, when they all have the same one and
// the pixels are then all alike: a blank stretch is filled instead of walked pixel by pixel.
// Reading the rows in order costs little next to a walk across them.
std::optional<uint8_t> UniformByte(const ConstPlaneView& src, const Rect& used, uint64_t pixelBits) {
    const uint64_t first = uint64_t(used.x - src.area.x) * pixelBits / 8;
    const uint64_t last = (uint64_t(used.Right() - src.area.x) * pixelBits + 7) / 8;
    const uint8_t value = src.data[uint64_t(used.y - src.area.y) * src.stride + first];
    // Below a byte only all zeros or all ones make every pixel the same.
    if (pixelBits % 8 != 0 && value != 0 && value != 0xFF) return std::nullopt;
    for (int64_t y = used.y; y < used.Bottom(); ++y) {
        const uint8_t* row = src.data + uint64_t(y - src.area.y) * src.stride;
        for (uint64_t i = first; i < last; ++i)
            if (row[i] != value) return std::nullopt;
    }
    return value;
}

// Transposes an 8 x 8 matrix of bits, one row a byte (Hacker's Delight, 7-3).
uint64_t TransposeBits(uint64_t x) {
    uint64_t t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAULL;
    x ^= t ^ (t << 7);
    t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCULL;
    x ^= t ^ (t << 14);
    t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ULL;
    x ^= t ^ (t << 28);
    return x;
}

// A quarter turn (or a transposition) of 1-bit pixels, eight by eight: each target byte of a
// block is a column of eight source bits, and the eight bits of a source row a block needs
// lie side by side. Bit by bit, a fax page takes longer to turn than to code. Leaves the
// target's last partial byte of each row and its last rows of a partial block of eight to
// the caller; returns the columns and rows it did.
Extent MoveBitBlocks(const ConstPlaneView& src, const PlaneView& dst, int64_t origin, int64_t stepX, int64_t stepY) {
    const int64_t width = dst.area.width / 8 * 8, height = dst.area.height / 8 * 8;
    for (int64_t y = 0; y < height; y += 8) {
        // The source bits of target row y, and of row y + 7: the block's bits of a source
        // row start at the lesser of the two.
        const int64_t firstRow = origin + y * stepY;
        const int64_t lead = stepY < 0 ? 7 * stepY : 0;
        uint8_t* out = dst.data + uint64_t(y) * dst.stride;
        for (int64_t x = 0; x < width; x += 8) {
            uint64_t matrix = 0;
            for (int64_t i = 0; i < 8; ++i) {
                const int64_t bit = firstRow + (x + i) * stepX + lead;
                const uint8_t* p = src.data + (bit >> 3);
                const int shift = int(bit & 7);
                // The eight bits lie inside the source row: a second byte exists when needed.
                const uint8_t byte = shift ? uint8_t((p[0] << shift) | (p[1] >> (8 - shift))) : p[0];
                matrix |= uint64_t(byte) << (8 * (7 - i));
            }
            matrix = TransposeBits(matrix);
            // Byte 7 - j (from the top) holds source column j of the block, target pixel x + i
            // in its bit 7 - i: target row y + k is column k, or 7 - k where the turn runs
            // backwards along source rows.
            for (int64_t k = 0; k < 8; ++k) {
                const int64_t j = stepY < 0 ? 7 - k : k;
                out[uint64_t(k) * dst.stride + uint64_t(x / 8)] = uint8_t(matrix >> (8 * (7 - j)));
            }
        }
    }
    return {width, height};
}

}  // namespace

std::optional<uint8_t> MoveSamples(const ConstPlaneView& src, const PlaneView& dst, const Turn& turn,
                                   const Extent& stored, uint64_t pixelBits) {
    if (dst.area.width <= 0 || dst.area.height <= 0) return std::nullopt;
    const LocalWalk w = Localise(MakeWalk(turn, stored), src.area, dst.area);
    const auto value = src.uniform ? src.uniform : UniformByte(src, SourceRect(turn, stored, dst.area), pixelBits);
    if (value) {
        // Whole bytes of the target hold only these pixels, except at a row's end.
        const uint64_t rowBits = uint64_t(dst.area.width) * pixelBits;
        for (int64_t y = 0; y < dst.area.height; ++y) {
            uint8_t* row = dst.data + uint64_t(y) * dst.stride;
            std::memset(row, *value, rowBits / 8);
            if (rowBits % 8) row[rowBits / 8] |= uint8_t(*value & (0xFF00 >> (rowBits % 8)));
        }
        return value;
    }
    if (pixelBits % 8 == 0) {
        switch (pixelBits / 8) {
        case 1: MoveBytes<1>(src, dst, w); break;
        case 2: MoveBytes<2>(src, dst, w); break;
        case 3: MoveBytes<3>(src, dst, w); break;
        case 4: MoveBytes<4>(src, dst, w); break;
        case 6: MoveBytes<6>(src, dst, w); break;
        case 8: MoveBytes<8>(src, dst, w); break;
        default: MoveBytes<0>(src, dst, w, size_t(pixelBits / 8)); break;
        }
        return std::nullopt;
    }
    const int64_t bits = int64_t(pixelBits);
    const int64_t stride = int64_t(src.stride) * 8;
    const int64_t origin = w.y0 * stride + w.x0 * bits;
    const int64_t stepX = w.yByX * stride + w.xByX * bits;
    const int64_t stepY = w.yByY * stride + w.xByY * bits;
    if (bits == 1) {  // faxes and scans: the same walk, a bit at a time without the general packing
        Extent done;
        if (std::abs(stepY) == 1 && std::abs(stepX) == stride) done = MoveBitBlocks(src, dst, origin, stepX, stepY);
        ForEachBlockedRow(dst.area.width, dst.area.height, [&](int64_t x, int64_t xEnd, int64_t y) {
            if (y < done.height) x = std::max(x, done.width);
            int64_t s = origin + y * stepY + x * stepX;
            uint8_t* row = dst.data + uint64_t(y) * dst.stride;
            for (; x < xEnd; ++x, s += stepX) {
                if ((src.data[s >> 3] >> (7 - (s & 7))) & 1) row[x >> 3] |= uint8_t(0x80 >> (x & 7));
            }
        });
        return std::nullopt;
    }
    ForEachBlockedRow(dst.area.width, dst.area.height, [&](int64_t x, int64_t xEnd, int64_t y) {
        int64_t s = origin + y * stepY + x * stepX;
        uint64_t out = uint64_t(y) * dst.stride * 8 + uint64_t(x) * uint64_t(bits);
        for (; x < xEnd; ++x, s += stepX, out += uint64_t(bits)) {
            for (int64_t done = 0; done < bits;) {
                const unsigned n = unsigned(std::min<int64_t>(32, bits - done));
                OrBits(dst.data, out + uint64_t(done), n, GetBits(src.data, uint64_t(s + done), n));
                done += n;
            }
        }
    });
    return std::nullopt;
}

}  // namespace nv
