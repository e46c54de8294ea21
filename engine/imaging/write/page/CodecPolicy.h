#pragma once

// What each kind of page is written back as: copied, turned in its own encoding, turned in
// the DCT domain, or decoded to RGB and written with Deflate; and how its turned samples are
// cut into strips or tiles.

#include "WriterParts.h"

#include <optional>

namespace nv::writer {

// Whether the bytes of the page's compressed data depend on the file's byte order, so that
// copying them into a file of the other order would change the samples.
bool DependsOnByteOrder(const TiffFacts& page);

// Whether libtiff writes the page's compression back from the samples it decoded so that
// they decode again to the same samples.
bool WritesBackExactly(const TiffFacts& page);

// LogLuv samples mean nothing without their codec.
bool NeedsItsCodec(const TiffFacts& page);

// Samples that cannot be turned as they are stored (old-style JPEG, subsampled YCbCr):
// libtiff decodes them to 8-bit RGB.
bool NeedsRgbConversion(const TiffFacts& page);

// JPEG that libjpeg's coefficient interface reads: 8-bit, one to four components.
bool TurnsInDctDomain(const TiffFacts& page);

// An unturned page copied as it is; its Orientation tag becomes 1 when `bake`.
Output PlanCopy(const TiffFacts& page, bool bake);

// A page written through `path` (Samples or Coefficients) turned by `turn`, the Orientation
// baked into the pixels when `bake`. Strips are cut so that one holds at most maxChunkBytes
// of samples; nullopt and *why when not even a row or a tile fits.
std::optional<Output> PlanTurn(const TiffFacts& page, const Turn& turn, bool bake, Output::Path path, bool alpha,
                               uint64_t maxChunkBytes, QString* why);

}  // namespace nv::writer
