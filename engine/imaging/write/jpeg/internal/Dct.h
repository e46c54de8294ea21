#pragma once

// JPEG blocks that must move by less than a block, worked out in the DCT domain: an 8 x 8
// span of samples that straddles stored blocks is, along each axis, a fixed linear mix of
// the blocks' frequencies. No samples are made, rounded or clipped in between, so that the
// only loss is quantizing again.

#include <array>
#include <cstdint>

namespace nv::writer {

using Frequencies8x8 = std::array<float, 64>;  // dequantized, natural order: [v * 8 + u]

// Where the 8 samples of a span along one axis come from: sample i is sample index[i] of
// the first (block[i] == 0) or the second (1) of two neighbouring stored blocks. A span that
// runs past the plane's edge repeats the edge's sample.
struct Span {
    std::array<uint8_t, 8> block{}, index{};
    bool IsWholeBlock() const;  // exactly the first block
    uint32_t Key() const;       // the same for equal spans
};

// The span's frequencies from the blocks' along that axis: t[k][v][w] weighs frequency w of
// block k into frequency v of the span; tt is its transpose, tt[k][w][v].
struct SpanTransform {
    float t[2][8][8];
    float tt[2][8][8];
};
SpanTransform MakeSpanTransform(const Span& span);

// The frequencies of an 8 x 8 span from those of the stored blocks it covers:
// blocks[i][j] is the block in row i of the vertical span and column j of the horizontal one
// (null where the span takes nothing of it). A null transform is an axis that lies on a
// whole block: then only row (or column) 0 is used.
// out[k] = f[k] / steps[k] (a step of 0 taken as 1) rounded half to even, clamped to
// [-32767, 32767].
void Quantize(const Frequencies8x8& f, const uint16_t* steps, int16_t* out);

Frequencies8x8 ShiftedBlock(const Frequencies8x8* const blocks[2][2], const SpanTransform* vertical,
                            const SpanTransform* horizontal);

}  // namespace nv::writer
