#pragma once

// The geometry of turning a page: which of the eight symmetries of a rectangle a page
// undergoes, where each stored pixel lands, which stored pixels an output chunk comes
// from, and how a JPEG coefficient block changes under the same symmetry. Pure functions.

#include <array>
#include <cstdint>

namespace nv {

// A symmetry as the matrix that takes centred stored coordinates (x to the right, y down)
// to centred output coordinates: x' = a x + b y, y' = c x + d y. The Orientation tag and the
// user's quarter turns combine into one of these, so a page is moved once however it got
// there.
struct Turn {
    int a = 1, b = 0, c = 0, d = 1;
    bool Swaps() const { return a == 0; }  // stored rows become output columns
    bool IsIdentity() const { return a == 1 && d == 1; }
    bool operator==(const Turn&) const = default;
};

Turn operator*(const Turn& l, const Turn& r);  // r first, then l
Turn Clockwise(int quarters);                  // as shown on screen; any integer
Turn FromOrientation(int orientation);         // how the stored raster is shown, 1..8

struct Extent {
    int64_t width = 0, height = 0;
    bool operator==(const Extent&) const = default;
};
struct Point {
    int64_t x = 0, y = 0;
    bool operator==(const Point&) const = default;
};
// Half-open: x in [x, x + width).
struct Rect {
    int64_t x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Rect&) const = default;
    int64_t Right() const { return x + width; }
    int64_t Bottom() const { return y + height; }
};

Extent Turned(const Extent& stored, const Turn& turn);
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
