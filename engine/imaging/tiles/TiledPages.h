#pragma once

#include "DecodePool.h"
#include "TileCache.h"

#include <QRect>
#include <QSize>

#include <functional>
#include <vector>

namespace nv {

// Pages served as tiles of a level pyramid (see TileGrid.h), decoded in the background
// on demand and held in the shared TileCache. Thread-safe.
class TiledPages {
public:
    virtual ~TiledPages() = default;

    // The opened file, as the cache knows it.
    virtual uint64_t Id() const = 0;
    // The page's stored size (before its orientation is applied) and orientation (1..8).
    virtual QSize StoredSize(int page) const = 0;
    virtual int Orientation(int page) const = 0;

    // The tile if it is decoded, marked as used; null otherwise. Never decodes.
    virtual TilePtr Tile(int page, int level, int tx, int ty) const = 0;

    // Told, from the decoding thread, which tiles of a level (a rectangle of tile indices)
    // have become ready.
    using Ready = std::function<void(int page, int level, const QRect& tiles)>;
    // The jobs that decode tile (tx, ty) of a level, with the neighbours that come with it
    // from the same strips or file tiles: one, or several that share the work and together
    // make the tiles; none outside the page.
    virtual std::vector<DecodeJob> Jobs(int page, int level, int tx, int ty, Ready ready) = 0;

    // Whether the page is small enough to decode on the spot rather than in the background.
    virtual bool Small(int page) const = 0;
};

}  // namespace nv
