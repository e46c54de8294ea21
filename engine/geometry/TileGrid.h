#pragma once

// The level pyramid of a page and the tiles its levels are cut into: pure functions of
// sizes. Level 0 is the page's stored pixels; each next level halves both sides, rounding
// up, so that level pixel (x, y) of level L stands for the stored pixels
// [x * 2^L, (x + 1) * 2^L) x [y * 2^L, (y + 1) * 2^L) that exist.

#include <QRect>
#include <QSize>
#include <QTransform>

#include <cstdint>

namespace nv {

inline constexpr int kTileSize = 256;

// One side of a level: ceil(extent / 2^level), at least 1.
int LevelExtent(int extent, int level);

// Number of levels of a page of width x height: down to the first whose both sides fit
// one tile.
int LevelCount(int width, int height);

// The level to draw a page from when one stored pixel covers `scale` screen pixels along
// its finer axis: the smallest level still at least as fine as the screen, between 0 and
// levels - 1.
int LevelForScale(double scale, int levels);

// Tile (tx, ty) of a level of a page of width x height stored pixels, in that level's
// pixels, cut at the level's edge; empty when outside.
QRect TileRect(int width, int height, int level, int tx, int ty);

// The stored pixels a rectangle of level pixels stands for, cut at the page's edge.
QRect LevelToStored(const QRect& levelRect, int level, int width, int height);

// The tiles (as a rectangle of tile indices) of a level that cover the part of `stored`
// (in stored pixels) that lies on the page; empty when nothing does.
QRect TilesCovering(const QRectF& stored, int width, int height, int level);

// How the Orientation tag (1..8) shows the stored pixels: maps the stored page
// (0..width x 0..height, continuous coordinates) onto the displayed page.
QTransform StoredToDisplayed(int orientation, int width, int height);

// Where the stored pixels of a page (stored size, Orientation tag) land when the page, as
// displayed, is drawn scaled into the rectangle r.
QTransform StoredToTarget(const QSize& stored, int orientation, const QRect& r);

// One stretch [begin, end) of an axis, in stored pixels.
struct Span {
    qint64 begin = 0;
    qint64 end = 0;
    bool operator==(const Span&) const = default;
};

// The stretch of one axis that one decode job covers around stored pixel `at`: whole
// tiles of the level (`tileStep` stored pixels each), grown until its end also falls on
// a boundary of the file's strips or tiles (`chunkStep`) or on the page's end, so that
// no strip or file tile is decoded by two jobs. A stretch stops growing after
// `maxTiles` tiles (0: never) and the pattern restarts at least every 4096 tiles, so a
// chunk may then be shared. Jobs partition the axis from 0 the same way for every `at`.
Span JobSpan(qint64 at, qint64 tileStep, qint64 chunkStep, qint64 extent, int maxTiles);

}  // namespace nv
