#pragma once

// The 8 x 8 DCT in single precision, for JPEG blocks that must move by less than a block:
// their samples are worked out from the coefficients, moved, and transformed back, with no
// rounding or clipping in between, so that the only loss is quantizing again (the floats'
// own error is some ten-thousandths of a sample level).

#include <array>
#include <cstdint>

namespace nv::writer {

using Samples8x8 = std::array<float, 64>;  // row by row, level-shifted (around 0)

// Dequantizes and inverts a block: coefficients times their quantization steps (both in
// natural order).
Samples8x8 InverseDct(const int16_t* coefficients, const uint16_t* quant);

// Transforms samples and quantizes the coefficients with quant, rounding to nearest.
void ForwardDct(const Samples8x8& samples, const uint16_t* quant, int16_t* coefficients);

}  // namespace nv::writer
