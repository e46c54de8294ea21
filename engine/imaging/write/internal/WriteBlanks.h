#pragma once

// What a strip or tile without data (a sparse file's, or one never written) turns into: white,
// as the viewer shows it, without asking its codec; and blank stretches known by their byte.

#include "WriterParts.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace nv::writer {

// The planes the viewer reads of a page in separate planes, its colour and alpha planes, whose
// strips or tiles at one position show together; none for interleaved samples.
std::vector<uint32_t> ShownPlanes(TIFF* tif, const TiffFacts& page);
// How many of the first `rows` rows of plane's strip or tile at `position` (its index within
// a plane of perPlane) come from the page's data as the viewer shows it: a row some plane
// shown lacks is white in every plane.
uint64_t ShownRows(TIFF* tif, const std::vector<uint32_t>& shown, uint64_t perPlane, uint32_t plane, uint64_t position,
                   uint64_t rowBytes, uint64_t rows);
// Whether some rows of the page are white for want of data: strips or tiles without any, or
// uncompressed ones cut short.
bool AnyWhiteRows(TIFF* tif, const TiffFacts& page);

// The index a palette page shows white with, as the viewer reads its colormap (as 8-bit when
// every entry fits 8 bits; as grey when there is none); nothing when no entry is white.
std::optional<uint64_t> PaletteWhite(TIFF* tif, const TiffFacts& page);

// The bytes of a whole number of white pixels of a plane, to be repeated along a row.
std::vector<uint8_t> WhitePattern(const PageWork& work, const Output& o, uint32_t plane);

// Rows of stride bytes, each the pattern repeated.
void FillRows(uint8_t* dst, uint64_t stride, uint64_t rows, const std::vector<uint8_t>& pattern);

// The one byte of a pattern that makes every pixel alike, if it has one.
std::optional<uint8_t> UniformPattern(const std::vector<uint8_t>& pattern, uint64_t pixelBits);

}  // namespace nv::writer
