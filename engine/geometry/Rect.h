#pragma once

#include <cstdint>

namespace nv {

// Sizes, points and rectangles of pixels, on 64-bit integers so that any page a file may
// declare fits; the display geometry keeps its own numbers within 32 bits.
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

}  // namespace nv
