/*
 * Checks which zoom level and which tiles are chosen for a page before it is shown. Each table row
 * describes a page, its turn, the window and the view mode; the loop copies the row into a
 * PagePreparation, calls PrepareTiles and compares the level and the tile list. No window, file or
 * decoder takes part, so a row can be worked out by hand.
 */
#include "PagePreparation.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Tiles are 256 pixels square; a page of 1024 x 1024 has levels of 1024, 512 and 256.
TEST(PagePreparation, DecodesAheadAtTheLevelAndTilesThePageWillBeShownWith) {
    struct Case {
        const char* name;
        // Size before the turn. Tiles are counted in this frame too: turned by 90, the 2048 x 512
        // page still expects columns 3 and 4 of its 8.
        QSize stored;
        int width, height;
        float xDpi, yDpi;
        int angle, clientWidth, clientHeight;
        bool fit, customZoom;
        // Counts when customZoom is set, even with fit on: 1024 at 25 percent is 256, level 2,
        // where fitting to 512 would give level 1.
        double zoomPercent;
        // Caps the list: level 0 of a 1024 page has 16 tiles, and a cap of 1 leaves {1, 1}, which
        // touches the centre.
        int64_t mostTiles;
        int level;
        std::vector<QPoint> tiles;
    } const cases[] = {
        {"fittedAtHalf",
         {1024, 1024},
         1024,
         1024,
         72,
         72,
         0,
         512,
         512,
         true,
         false,
         100,
         64,
         1,
         {{0, 0}, {1, 0}, {0, 1}, {1, 1}}},
        {"actualSizeMiddleFirst", {1024, 1024}, 1024, 1024, 72, 72, 0, 512, 512, false, false, 100, 1, 0, {{1, 1}}},
        {"customZoomInEitherMode", {1024, 1024}, 1024, 1024, 72, 72, 0, 512, 512, true, true, 25, 64, 2, {{0, 0}}},
        {"wideUnturned", {2048, 512}, 2048, 512, 72, 72, 0, 512, 2048, true, false, 100, 64, 2, {{0, 0}, {1, 0}}},
        {"wideTurnedFillsTallWindow",
         {2048, 512},
         2048,
         512,
         72,
         72,
         90,
         512,
         2048,
         true,
         false,
         100,
         2,
         0,
         {{3, 0}, {4, 0}}},
        // Pixels twice as fine across show half as wide: the page fills the window at 1:1.
        {"nonSquarePixels", {1024, 1024}, 1024, 1024, 200, 100, 0, 512, 1024, true, false, 100, 1, 0, {{1, 1}}},
        {"squarePixelsForComparison", {1024, 1024}, 1024, 1024, 72, 72, 0, 512, 1024, true, false, 100, 1, 1, {{0, 0}}},
        {"noClientArea", {1024, 1024}, 1024, 1024, 72, 72, 0, 0, 512, true, false, 100, 64, 0, {}},
        {"emptyPage", {0, 0}, 0, 0, 72, 72, 0, 512, 512, true, false, 100, 64, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        nv::PagePreparation page;
        page.stored = c.stored;
        page.width = c.width;
        page.height = c.height;
        page.xDpi = c.xDpi;
        page.yDpi = c.yDpi;
        page.angle = c.angle;
        page.clientWidth = c.clientWidth;
        page.clientHeight = c.clientHeight;
        page.fit = c.fit;
        page.customZoom = c.customZoom;
        page.zoomPercent = c.zoomPercent;
        page.mostTiles = c.mostTiles;
        const nv::PreparedTiles prepared = nv::PrepareTiles(page);
        EXPECT_EQ(prepared.level, c.level);
        EXPECT_EQ(prepared.tiles, c.tiles);
    }
}

}  // namespace
