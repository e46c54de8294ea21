/*
 * Works out, before a page is shown, which tiles its first view will want. The page's natural size
 * and the window give a zoom, TileGrid turns that into a pyramid level, and the level's whole grid
 * is listed, sorted from the centre and cut to the limit.
 */
#include "PagePreparation.h"

#include "TileGrid.h"
#include "mvGeometry.h"

#include <QPointF>

#include <algorithm>

namespace nv {

PreparedTiles PrepareTiles(const PagePreparation& page) {
    if (page.clientWidth <= 0 || page.clientHeight <= 0) return {};
    if (page.stored.isEmpty() || page.width <= 0 || page.height <= 0) return {};
    // Its natural size, as the layout will find it once shown, and as it lies on the screen.
    const Extent natural = mvGeometry::NaturalSize(page.width, page.height, page.xDpi, page.yDpi);
    const Extent shown = Turned(natural, mvGeometry::TurnAt(page.angle));
    double zoom = page.zoomPercent / 100.0;
    if (!page.customZoom)
        zoom = page.fit ? std::min(double(page.clientWidth) / double(shown.width),
                                   double(page.clientHeight) / double(shown.height))
                        : 1.0;
    // The larger ratio belongs to the axis whose pixels are spread widest, so the level chosen is
    // fine enough for both.
    const double scale = zoom * std::max(double(natural.width) / page.width, double(natural.height) / page.height);
    PreparedTiles prepared;
    const QSize stored = page.stored;
    prepared.level = LevelForScale(scale, LevelCount(stored.width(), stored.height()));
    const int across = (LevelExtent(stored.width(), prepared.level) + kTileSize - 1) / kTileSize;
    const int down = (LevelExtent(stored.height(), prepared.level) + kTileSize - 1) / kTileSize;
    std::vector<QPoint>& tiles = prepared.tiles;
    for (int y = 0; y < down; ++y)
        for (int x = 0; x < across; ++x) tiles.push_back({x, y});
    // Four columns put the middle at 1.5, so columns 1 and 2 tie; the stable sort keeps ties in
    // row order.
    const QPointF middle((across - 1) / 2.0, (down - 1) / 2.0);
    std::stable_sort(tiles.begin(), tiles.end(), [&](QPoint a, QPoint b) {
        const QPointF da = QPointF(a) - middle, db = QPointF(b) - middle;
        return da.x() * da.x() + da.y() * da.y() < db.x() * db.x() + db.y() * db.y();
    });
    // Cutting after the sort drops the outermost tiles; a limit of zero or less still keeps one.
    if (int64_t(tiles.size()) > page.mostTiles) tiles.resize(size_t(std::max<int64_t>(page.mostTiles, 1)));
    return prepared;
}

}  // namespace nv
