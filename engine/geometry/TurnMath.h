#pragma once

// The geometry of turning a page's samples under one of the symmetries of Turn.h: where each
// stored pixel lands, which stored pixels an output chunk comes from, and how a JPEG
// coefficient block changes under the same symmetry. Pure functions.

#include "Turn.h"

#include <array>
#include <cstdint>

namespace nv {

// Where stored pixel p of a page of the stored extent lands.
Point Apply(const Turn& turn, const Extent& stored, const Point& p);
// The stored pixels an output rectangle is made of.
Rect SourceRect(const Turn& turn, const Extent& stored, const Rect& output);

// The stored pixel of output pixel (x, y) is (x0 + x*xByX + y*xByY, y0 + x*yByX + y*yByY).
struct Walk {
    int64_t x0, y0, xByX, xByY, yByX, yByY;
    bool operator==(const Walk&) const = default;
};
Walk MakeWalk(const Turn& turn, const Extent& stored);

// How an 8 x 8 block of DCT coefficients (natural order, row by row: index v*8 + u for
// horizontal frequency u and vertical frequency v) changes when the block's pixels undergo
// the turn: out[k] = sign[k] * in[from[k]]. Mirroring an axis negates its odd frequencies;
// a transposition transposes the block, and with it the quantization table.
struct CoefficientMove {
    std::array<uint8_t, 64> from;
    std::array<int8_t, 64> sign;
};
CoefficientMove MakeCoefficientMove(const Turn& turn);
// out = the block `in` moved as `move` says (in and out do not overlap). Values wrap as
// 16-bit integers do: -32768 negated stays -32768.
void MoveCoefficients(const CoefficientMove& move, const int16_t* in, int16_t* out);

// Whether every output block of 8 x 8 samples of a plane of the stored extent is exactly
// one stored block moved: true unless an axis the turn reverses is not a whole number of
// blocks long (its partial block would land at the start).
bool BlocksAlign(const Turn& turn, const Extent& stored, int64_t block = 8);

}  // namespace nv
