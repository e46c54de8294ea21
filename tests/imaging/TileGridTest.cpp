// The pyramid and tile arithmetic: level sizes, the level a scale asks for, tiles at the
// page's edges, how the Orientation tag places stored pixels, and how decode jobs cut an
// axis along the file's strips and tiles.

#include "TileGrid.h"

#include <gtest/gtest.h>

using namespace nv;

namespace nv {
void PrintTo(const Span& s, std::ostream* os) { *os << "[" << s.begin << ", " << s.end << ")"; }
}  // namespace nv

namespace {

TEST(TileGrid, LevelsHalveRoundingUpDownToOneTile) {
    struct Case {
        int extent, level, expected;
    } cases[] = {
        {1000, 0, 1000}, {1000, 1, 500}, {1001, 1, 501},     {1001, 3, 126},
        {1, 5, 1},       {0, 0, 1},      {1 << 30, 22, 256}, {(1 << 30) - 1, 30, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(LevelExtent(c.extent, c.level), c.expected) << c.extent << " at " << c.level;

    struct Count {
        int width, height, levels;
    } counts[] = {
        {256, 256, 1}, {257, 1, 2}, {30000, 30000, 8}, {1000000, 1, 13}, {1, 1 << 30, 23}, {12000, 9000, 7},
    };
    for (const Count& c : counts) EXPECT_EQ(LevelCount(c.width, c.height), c.levels) << c.width << " x " << c.height;
}

TEST(TileGrid, LevelForScaleIsTheCoarsestStillFineEnough) {
    struct Case {
        double scale;
        int levels, expected;
    } cases[] = {
        {5.0, 8, 0},   {1.0, 8, 0}, {0.99, 8, 0}, {0.5, 8, 1},  {0.26, 8, 1}, {0.25, 8, 2}, {0.2, 8, 2},
        {0.125, 8, 3}, {0.1, 8, 3}, {1e-9, 8, 7}, {0.01, 3, 2}, {0.0, 8, 0},  {-1.0, 8, 0}, {0.0333, 8, 4},
    };
    for (const Case& c : cases) EXPECT_EQ(LevelForScale(c.scale, c.levels), c.expected) << c.scale;
}

TEST(TileGrid, TilesAtTheEdgesOfOddSizes) {
    struct Case {
        int width, height, level, tx, ty;
        QRect expected;
    } cases[] = {
        {1000, 700, 0, 0, 0, {0, 0, 256, 256}},
        {1000, 700, 0, 3, 2, {768, 512, 232, 188}},  // the corner tile
        {1000, 700, 0, 4, 0, {}},                    // past the edge
        {1000, 700, 1, 1, 1, {256, 256, 244, 94}},   // level 1 is 500 x 350
        {1000, 700, 2, 0, 0, {0, 0, 250, 175}},
        {1000001, 3, 12, 0, 0, {0, 0, 245, 1}},
        {1000, 700, 0, -1, 0, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TileRect(c.width, c.height, c.level, c.tx, c.ty), c.expected)
            << c.width << " x " << c.height << " level " << c.level << " tile " << c.tx << "," << c.ty;

    // A level pixel stands for 2^level stored pixels, the last ones cut at the page's edge.
    EXPECT_EQ(LevelToStored({256, 256, 244, 94}, 1, 1000, 700), QRect(512, 512, 488, 188));
    EXPECT_EQ(LevelToStored({0, 0, 126, 1}, 3, 1001, 5), QRect(0, 0, 1001, 5));
}

TEST(TileGrid, TilesCoveringAVisibleArea) {
    // Fractional edges reach into the next tile; what lies off the page does not count.
    EXPECT_EQ(TilesCovering({0, 0, 256, 256}, 1000, 700, 0), QRect(0, 0, 1, 1));
    EXPECT_EQ(TilesCovering({255.5, 0, 1, 10}, 1000, 700, 0), QRect(0, 0, 2, 1));
    EXPECT_EQ(TilesCovering({-500, -500, 2000, 2000}, 1000, 700, 0), QRect(0, 0, 4, 3));
    EXPECT_EQ(TilesCovering({600, 0, 10, 10}, 1000, 700, 1), QRect(1, 0, 1, 1));
    EXPECT_TRUE(TilesCovering({1000, 0, 50, 50}, 1000, 700, 0).isEmpty());
    EXPECT_TRUE(TilesCovering({-60, -60, 50, 50}, 1000, 700, 0).isEmpty());
}

TEST(TileGrid, OrientationPlacesTheStoredCornersWhereTheTagSays) {
    // A stored page of 30 x 20; where its first stored pixel (top-left) and its last stored
    // pixel of the first row end up on the displayed page, by pixel centres.
    struct Case {
        int orientation;
        QPointF first, endOfRow;
    } cases[] = {
        {1, {0.5, 0.5}, {29.5, 0.5}},   {2, {29.5, 0.5}, {0.5, 0.5}}, {3, {29.5, 19.5}, {0.5, 19.5}},
        {4, {0.5, 19.5}, {29.5, 19.5}}, {5, {0.5, 0.5}, {0.5, 29.5}}, {6, {19.5, 0.5}, {19.5, 29.5}},
        {7, {19.5, 29.5}, {19.5, 0.5}}, {8, {0.5, 29.5}, {0.5, 0.5}},
    };
    for (const Case& c : cases) {
        const QTransform t = StoredToDisplayed(c.orientation, 30, 20);
        EXPECT_EQ(t.map(QPointF(0.5, 0.5)), c.first) << "orientation " << c.orientation;
        EXPECT_EQ(t.map(QPointF(29.5, 0.5)), c.endOfRow) << "orientation " << c.orientation;
        const QSize shown = c.orientation >= 5 ? QSize(20, 30) : QSize(30, 20);
        EXPECT_EQ(t.mapRect(QRectF(0, 0, 30, 20)), QRectF(QPointF(0, 0), shown)) << "orientation " << c.orientation;
    }
    // Into a target rectangle: the displayed page is scaled to it.
    EXPECT_EQ(StoredToTarget({30, 20}, 6, {100, 50, 40, 90}).mapRect(QRectF(0, 0, 30, 20)), QRectF(100, 50, 40, 90));
}

TEST(TileGrid, JobSpansFollowTheFilesChunks) {
    struct Case {
        const char* name;
        qint64 at, tile, chunk, extent;
        int most;
        Span expected;
    } cases[] = {
        {"strips inside one tile row", 300, 256, 16, 1000, 8, {256, 512}},
        {"a strip across tile rows", 300, 256, 384, 2000, 8, {0, 768}},
        {"tiles four times the tile", 1500, 256, 1024, 4096, 4, {1024, 2048}},
        {"stopped after most tiles", 10, 256, 4096, 8192, 2, {0, 512}},
        {"the next one after a stop", 600, 256, 4096, 8192, 2, {512, 1024}},
        {"one strip is one job", 900, 256, 1000, 1000, 8, {0, 1000}},
        {"no chunk across: most tiles", 5000, 256, 0, 20000, 4, {4096, 5120}},
        {"unlimited: to the strip's end", 70000, 256, 100000, 100000, 0, {0, 100000}},
        {"coarse level over small strips", 5000, 2048, 128, 9000, 8, {4096, 6144}},
        {"past the end is the last", 99999, 256, 16, 1000, 8, {768, 1000}},
    };
    for (const Case& c : cases) EXPECT_EQ(JobSpan(c.at, c.tile, c.chunk, c.extent, c.most), c.expected) << c.name;

    // Every pixel of an axis falls in exactly one span, whatever the chunks.
    for (const qint64 chunk : {0, 7, 100, 255, 256, 300, 5000}) {
        qint64 at = 0;
        while (at < 20000) {
            const Span s = JobSpan(at, 256, chunk, 20000, 3);
            ASSERT_EQ(s.begin, at) << "chunk " << chunk;
            ASSERT_GT(s.end, s.begin) << "chunk " << chunk;
            ASSERT_EQ(s.begin % 256, 0);
            for (qint64 inside : {s.begin, (s.begin + s.end) / 2, s.end - 1})
                ASSERT_EQ(JobSpan(inside, 256, chunk, 20000, 3), s);
            at = s.end;
        }
    }
}

}  // namespace
