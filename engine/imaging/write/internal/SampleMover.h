#pragma once

// Moving a plane's samples under a turn, for samples of any bit depth packed as TIFF packs
// them: one routine for every depth, pixels of whole bytes moved as bytes, 1-bit pixels of a
// quarter turn eight by eight and others bit by bit, walked in square blocks so that a
// quarter turn reads its source a few cache lines at a time.

#include "TurnMath.h"

#include <cstdint>
#include <optional>

namespace nv {

// Samples of one plane in memory: rows of `stride` bytes holding the pixels of `area`, the
// first pixel of each row starting a byte (area.x a multiple of 8 does that at any depth).
struct ConstPlaneView {
    const uint8_t* data = nullptr;
    uint64_t stride = 0;
    Rect area;
    // Every pixel of the area is this byte repeated (data may then be null): a blank stretch.
    std::optional<uint8_t> uniform;
};
struct PlaneView {
    uint8_t* data = nullptr;
    uint64_t stride = 0;
    Rect area;
};

// Fills output pixels `target.area` (output coordinates) with the stored pixels they show
// when a page of `stored` extent is turned; `source.area` (stored coordinates) must cover
// them. Pixels below a byte are or-ed in: their bytes in target must be zero. Returns the
// byte every byte of the target's rows was set to, when the pixels were all alike.
std::optional<uint8_t> MoveSamples(const ConstPlaneView& source, const PlaneView& target, const Turn& turn,
                                   const Extent& stored, uint64_t pixelBits);

}  // namespace nv
