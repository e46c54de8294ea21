#pragma once

// A source page's decoded samples, in stored order, made available to the sample turn within
// the budget: all in memory when they fit, read straight from the page's own tiles when it
// has them, or else decoded once into a spill file of tiles in the work folder.

#include "SampleMover.h"
#include "WriterParts.h"

#include <memory>
#include <optional>

namespace nv::writer {

class StoredSamples {
public:
    virtual ~StoredSamples() = default;
    // A view of plane covering rect (stored coordinates, inside the page, rect.x a multiple
    // of 8); valid until the next call. Null and work.problem when it cannot be read.
    virtual std::optional<ConstPlaneView> View(uint32_t plane, const Rect& rect) = 0;
};

// Sets the source handle up to decode the page as o needs; again after the page was reloaded.
bool ConfigureDecoding(PageWork& work, const Output& o);

// libtiff's RGBA interface, set up once on a page whose samples must be converted (some
// decoders, old-style JPEG's among them, do not take being set up twice).
class RgbaRows;
struct RgbaDeleter {
    void operator()(RgbaRows* rows) const;
};
using RgbaPtr = std::unique_ptr<RgbaRows, RgbaDeleter>;
// Null and work.problem when the interface cannot decode the page.
RgbaPtr BeginRgba(PageWork& work);
bool HasAlpha(const RgbaRows& rows);

// Everything that can be checked or decoded before the output is touched is done here:
// pages in memory or spilled are decoded in full, and a damaged one is refused. Pages read
// straight from their tiles are decoded as the turn goes. Converted pages (o.converted)
// are read through rgba.
std::unique_ptr<StoredSamples> PrepareSamples(PageWork& work, const Output& o, RgbaPtr rgba);

}  // namespace nv::writer
