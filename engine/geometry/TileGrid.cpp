/*
 * Arithmetic that links a page's stored pixels, the levels of its pyramid and the tiles of each
 * level. LevelForScale, bounded by LevelCount, picks a level, TilesCovering finds its tiles, and
 * TileRect and LevelToStored lead from a tile back to stored pixels. JobSpan groups tiles into
 * decode jobs, and the transforms place stored pixels on the screen. Nothing here keeps state.
 */
#include "TileGrid.h"

#include "Turn.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace nv {

int LevelExtent(int extent, int level) {
    if (extent <= 0) return 1;
    const qint64 step = qint64(1) << std::clamp(level, 0, 40);
    // Adding step - 1 rounds up: 1100 pixels at level 3 give (1100 + 7) / 8 = 138.
    return int(std::max<qint64>(1, (qint64(extent) + step - 1) / step));
}

int LevelCount(int width, int height) {
    int level = 0;
    while (level < 40 && (LevelExtent(width, level) > kTileSize || LevelExtent(height, level) > kTileSize)) ++level;
    // The count is one more than the last level's index: 4000 x 3000 first fits a tile at level 4,
    // as 250 x 188, which makes 5 levels.
    return level + 1;
}

int LevelForScale(double scale, int levels) {
    // Written as a negation so that NaN also falls back to the finest level.
    if (!(scale > 0) || !std::isfinite(scale)) return 0;
    int level = 0;
    // Level L + 1 shows 2^-(L + 1) of a stored pixel per level pixel; it is fine enough
    // while that is still at least the scale.
    while (level + 1 < levels && std::ldexp(scale, level + 1) <= 1.0) ++level;
    // A scale of 0.3 gives level 1, since 0.6 is within 1.0 but 1.2 is not.
    return level;
}

QRect TileRect(int width, int height, int level, int tx, int ty) {
    const int w = LevelExtent(width, level);
    const int h = LevelExtent(height, level);
    const qint64 x = qint64(tx) * kTileSize;
    const qint64 y = qint64(ty) * kTileSize;
    if (tx < 0 || ty < 0 || x >= w || y >= h) return {};
    return QRect(int(x), int(y), int(std::min<qint64>(kTileSize, w - x)), int(std::min<qint64>(kTileSize, h - y)));
}

QRect LevelToStored(const QRect& levelRect, int level, int width, int height) {
    if (levelRect.isEmpty()) return {};
    const qint64 x0 = std::min<qint64>(qint64(levelRect.x()) << level, width);
    const qint64 y0 = std::min<qint64>(qint64(levelRect.y()) << level, height);
    // The last level pixel may stand for fewer stored pixels: at width 5, level 1, pixel 2 spans
    // [4, 6) and is cut to [4, 5).
    const qint64 x1 = std::min<qint64>((qint64(levelRect.x()) + levelRect.width()) << level, width);
    const qint64 y1 = std::min<qint64>((qint64(levelRect.y()) + levelRect.height()) << level, height);
    return QRect(int(x0), int(y0), int(x1 - x0), int(y1 - y0));
}

QRect TilesCovering(const QRectF& stored, int width, int height, int level) {
    const double x0 = std::max(0.0, stored.left());
    const double y0 = std::max(0.0, stored.top());
    const double x1 = std::min(double(width), stored.right());
    const double y1 = std::min(double(height), stored.bottom());
    if (!(x1 > x0) || !(y1 > y0)) return {};
    const double step = std::ldexp(double(kTileSize), level);
    const int tx0 = int(std::floor(x0 / step));
    const int ty0 = int(std::floor(y0 / step));
    const int tx1 = int(std::ceil(x1 / step));
    const int ty1 = int(std::ceil(y1 / step));
    // QRect takes its second corner as inclusive, hence the - 1: stored x from 300 to 600 at level
    // 0 gives tiles 1 to 2.
    return QRect(QPoint(tx0, ty0), QPoint(tx1 - 1, ty1 - 1));
}

QTransform StoredToDisplayed(int orientation, int width, int height) {
    return ToTransform(FromOrientation(orientation), width, height);
}

QTransform StoredToTarget(const QSize& stored, int orientation, const QRect& r) {
    const Turn turn = FromOrientation(orientation);
    const Extent shown = Turned(Extent{stored.width(), stored.height()}, turn);
    if (shown.width <= 0 || shown.height <= 0) return QTransform();
    // Qt applies the left factor first, so the page is oriented before it is scaled and moved into
    // r.
    return ToTransform(turn, stored.width(), stored.height()) *
           QTransform(r.width() / double(shown.width), 0, 0, r.height() / double(shown.height), r.x(), r.y());
}

Span JobSpan(qint64 at, qint64 tileStep, qint64 chunkStep, qint64 extent, int maxTiles) {
    if (tileStep <= 0 || extent <= 0) return {};
    at = std::clamp<qint64>(at, 0, extent - 1);
    constexpr qint64 kMaxPeriodTiles = 4096;
    qint64 periodTiles = kMaxPeriodTiles;
    if (chunkStep > 0) {
        // Tile and chunk boundaries meet again after this many tiles: steps of 256 and 384 have
        // gcd 128, so every 3 tiles, or 768 pixels.
        const qint64 chunksPerLcm = chunkStep / std::gcd(tileStep, chunkStep);
        periodTiles = std::min(periodTiles, chunksPerLcm);
    }
    const qint64 period = tileStep * periodTiles;
    const qint64 base = at / period * period;
    const qint64 limit = std::min(extent, base + period);
    // Walking from the period's start, not from `at`, gives every pixel of a stretch the same
    // answer.
    qint64 begin = base;
    while (begin < limit) {
        qint64 end = begin + tileStep;
        int tiles = 1;
        while (end < limit && (chunkStep <= 0 || end % chunkStep != 0) && (maxTiles <= 0 || tiles < maxTiles)) {
            end += tileStep;
            ++tiles;
        }
        end = std::min(end, extent);
        if (at < end) return {begin, end};
        begin = end;
    }
    return {begin, std::min(begin + tileStep, extent)};
}

}  // namespace nv
