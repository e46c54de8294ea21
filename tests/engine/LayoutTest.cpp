#include "FakeWindow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <vector>

using nvtest::BarHidden;
using nvtest::BarSetUp;
using nvtest::Calls;
using nvtest::FakeWindow;
using nvtest::LoadedEngine;
using nvtest::operator+;

namespace {

// ---- Actual size: the passes and every scroll-bar call they make ----------------------

struct PassCase {
    const char* name;
    nv::PageInfo page;
    int rotation;
    Calls calls;
    QRect rect;
    bool horizontal, vertical;
};

void PrintTo(const PassCase& c, std::ostream* os) { *os << c.name; }

class ActualSizePasses : public ::testing::TestWithParam<PassCase> {};

TEST_P(ActualSizePasses, SetsBarsUpPassByPassUntilTheFlagsSettle) {
    const PassCase& c = GetParam();
    FakeWindow window(400, 300);
    auto engine = LoadedEngine(window, {c.page});
    nvtest::TurnTo(*engine, c.rotation);
    window.calls.clear();
    const int draws = window.draws;

    engine->ActualSize();

    EXPECT_EQ(window.calls, c.calls);
    const mvImage::State s = engine->Snapshot();
    EXPECT_EQ(s.Picture(), c.rect);
    EXPECT_EQ(s.Offset(), QPoint(0, 0));
    EXPECT_EQ(s.hScrollShown, c.horizontal);
    EXPECT_EQ(s.vScrollShown, c.vertical);
    EXPECT_EQ(window.shown[SB_HORZ], c.horizontal);
    EXPECT_EQ(window.shown[SB_VERT], c.vertical);
    EXPECT_EQ(s.viewMode, 0);
    EXPECT_FALSE(s.customZoom);
    EXPECT_DOUBLE_EQ(s.zoom, 100.0);
    EXPECT_FALSE(s.busy);
    EXPECT_EQ(window.draws, draws + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ActualSizePasses,
    ::testing::Values(
        // Pass 1 in 400 x 300, pass 2 in 400 x 283 once the horizontal bar is up, pass 3 in
        // 383 x 283 once the vertical one is.
        PassCase{"rot0",
                 {1000, 800},
                 0,
                 BarSetUp('H', 1000, 400, 0) + BarSetUp('H', 1000, 400, 0) + BarSetUp('V', 800, 283, 0) +
                     BarSetUp('H', 1000, 383, 0) + BarSetUp('V', 800, 283, 0),
                 {0, 0, 1000, 800},
                 true,
                 true},
        // The frame's x axis runs down the screen: the vertical bar comes first.
        PassCase{"rot90",
                 {1000, 800},
                 90,
                 BarSetUp('V', 1000, 300, 0) + BarSetUp('V', 1000, 300, 0) + BarSetUp('H', 800, 383, 0) +
                     BarSetUp('V', 1000, 283, 0) + BarSetUp('H', 800, 383, 0),
                 {0, -800, 1000, 800},
                 true,
                 true},
        // Ten pixels too wide: the horizontal bar leaves 283 rows for 295, so both bars come.
        PassCase{"410x295",
                 {410, 295},
                 0,
                 BarSetUp('H', 410, 400, 0) + BarSetUp('H', 410, 400, 0) + BarSetUp('V', 295, 283, 0) +
                     BarSetUp('H', 410, 383, 0) + BarSetUp('V', 295, 283, 0),
                 {0, 0, 410, 295},
                 true,
                 true},
        // Exactly as large as the client area: no bar.
        PassCase{"exactFit", {400, 300}, 0, BarHidden('H') + BarHidden('V'), {0, 0, 400, 300}, false, false},
        PassCase{"exactFit90", {300, 400}, 90, BarHidden('V') + BarHidden('H'), {0, -400, 300, 400}, false, false}),
    [](const auto& param) { return std::string(param.param.name); });

// ---- Clamps of a resize (near limit at 90 degrees), of Actual size and zoom (regular) ---

enum class Command { Relayout, ActualSize, ZoomIn };

struct ClampCase {
    const char* name;
    int rotation;
    Command command;
    QPoint trackIn;  // bar positions in a small window: INT_MAX goes to the far end
    QPoint offsetOut;
    int horizontalPos, verticalPos;
};

void PrintTo(const ClampCase& c, std::ostream* os) { *os << c.name; }

class OffsetClamps : public ::testing::TestWithParam<ClampCase> {};

TEST_P(OffsetClamps, KeepOffsetsWithinTheScrollRange) {
    const ClampCase& c = GetParam();
    // Panned to the ends in a small window, which then grows to 400 x 300 (383 x 283 with
    // both bars): the offsets lie beyond the new range when the command runs.
    FakeWindow window(100, 100);
    auto engine = LoadedEngine(window, {{1000, 800}});
    nvtest::TurnTo(*engine, c.rotation);
    engine->ActualSize();
    nvtest::TrackTo(*engine, c.trackIn.x(), c.trackIn.y());
    window.width = 400;
    window.height = 300;

    switch (c.command) {
    case Command::Relayout: engine->Relayout(); break;
    case Command::ActualSize: engine->ActualSize(); break;
    case Command::ZoomIn: engine->ZoomIn(); break;
    }

    const mvImage::State s = engine->Snapshot();
    EXPECT_EQ(s.Offset(), c.offsetOut);
    EXPECT_EQ(s.horz.nPos, c.horizontalPos);
    EXPECT_EQ(s.vert.nPos, c.verticalPos);
    EXPECT_EQ(window.pos[SB_HORZ], c.horizontalPos);
    EXPECT_EQ(window.pos[SB_VERT], c.verticalPos);
    // The position counts the picture's pixels beyond the client area's left and top edges.
    const QRect screen = nvtest::ScreenRect(*engine);
    EXPECT_EQ(-screen.left(), c.horizontalPos);
    EXPECT_EQ(-screen.top(), c.verticalPos);
}

INSTANTIATE_TEST_SUITE_P(
    Table, OffsetClamps,
    ::testing::Values(ClampCase{"resize0", 0, Command::Relayout, {INT_MAX, 0}, {-618, 0}, 618, 0},
                      // Reversed axes stop one pixel beyond the far edge: E - C - 1.
                      ClampCase{"resize180", 180, Command::Relayout, {INT_MAX, 0}, {616, 0}, 616, 0},
                      // The near limit C - E + 1 holds the vertical bar two short of its last thumb
                      // position (718).
                      ClampCase{"resize90", 90, Command::Relayout, {INT_MAX, INT_MAX}, {-716, 416}, 416, 716},
                      ClampCase{"resize270", 270, Command::Relayout, {INT_MAX, INT_MAX}, {716, -418}, 418, 716},
                      ClampCase{"actualSize90", 90, Command::ActualSize, {INT_MAX, INT_MAX}, {-718, 416}, 416, 718},
                      ClampCase{"actualSize180", 180, Command::ActualSize, {INT_MAX, 0}, {616, 0}, 616, 0},
                      // 110 percent: 1100 x 880.
                      ClampCase{"zoomIn90", 90, Command::ZoomIn, {INT_MAX, INT_MAX}, {-818, 496}, 496, 818}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(Relayout, NearLimitStopsTwoShortOfTheLastThumbPosition) {
    FakeWindow window(100, 100);
    auto engine = LoadedEngine(window, {{1000, 800}});
    nvtest::TurnTo(*engine, 90);
    engine->ActualSize();
    nvtest::TrackTo(*engine, 0, INT_MAX);
    window.width = 400;
    window.height = 300;
    engine->Relayout();
    const mvScrollInfo vertical = engine->Snapshot().vert;
    const int lastThumb = vertical.nMax - int(vertical.nPage) + 1;
    EXPECT_EQ(lastThumb, 718);
    EXPECT_EQ(vertical.nPos, lastThumb - 2);
}

TEST(Relayout, WiderWindowDropsTheBarAndItsPanButKeepsTheOther) {
    FakeWindow window(400, 300);
    auto engine = LoadedEngine(window, {{1000, 800}});
    engine->ActualSize();
    nvtest::TrackTo(*engine, 300, 200);
    window.calls.clear();
    const int draws = window.draws;
    window.width = 1100;
    window.height = 500;

    engine->Relayout();

    // Pass 1 still sees 1083 x 483 with both bars; pass 2 has the full height back.
    EXPECT_EQ(window.calls, BarHidden('H') + BarHidden('H') + BarSetUp('V', 800, 500, 200));
    const mvImage::State s = engine->Snapshot();
    EXPECT_EQ(s.offsetX, 0);
    EXPECT_EQ(s.offsetY, -200);
    EXPECT_FALSE(s.hScrollShown);
    EXPECT_TRUE(s.vScrollShown);
    EXPECT_EQ(s.viewMode, 0);
    EXPECT_EQ(window.draws, draws + 1);
}

// ---- Custom zoom in the fit-based placement: centred, offsets either side of 0 ---------

struct CentredCase {
    int rotation;
    QRect rect;
    int horizontalPos, verticalPos;  // with both offsets 0
    int xLow, xHigh, yLow, yHigh;    // the offsets' range
};

TEST(Relayout, CustomZoomFromFitCentresAndBoundsOffsetsBothWays) {
    const CentredCase cases[] = {
        // (383 - 1500) / 2 = -558.5 truncates to -558.
        {0, {-558, -458, 1500, 1200}, 558, 458, -560, 558, -460, 458},
        {90, {-608, -792, 1500, 1200}, 408, 608, -610, 608, -408, 408},
        {180, {-942, -742, 1500, 1200}, 558, 458, -558, 558, -458, 458},
    };
    for (const CentredCase& c : cases) {
        SCOPED_TRACE(c.rotation);
        // Fitted at 50 percent in 500 x 400, turned, zoomed from there to 150, and the
        // window made 400 x 300.
        FakeWindow window(500, 400);
        auto engine = LoadedEngine(window, {{1000, 800}});
        engine->FitToWindow();
        nvtest::TurnTo(*engine, c.rotation);
        ASSERT_TRUE(nvtest::ZoomTo(*engine, 150.0));
        window.width = 400;
        window.height = 300;

        engine->Relayout();
        const mvImage::State s = engine->Snapshot();
        EXPECT_EQ(s.Picture(), c.rect);
        EXPECT_EQ(s.horz.nPos, c.horizontalPos);
        EXPECT_EQ(s.vert.nPos, c.verticalPos);
        EXPECT_EQ(s.Offset(), QPoint(0, 0));

        // The offsets at either end of both bars, which a resize keeps.
        std::vector<QPoint> ends;
        for (const int position : {INT_MAX, INT_MIN}) {
            nvtest::TrackTo(*engine, position, position);
            engine->Relayout();
            ends.push_back(engine->Snapshot().Offset());
        }
        EXPECT_EQ(std::min(ends[0].x(), ends[1].x()), c.xLow);
        EXPECT_EQ(std::max(ends[0].x(), ends[1].x()), c.xHigh);
        EXPECT_EQ(std::min(ends[0].y(), ends[1].y()), c.yLow);
        EXPECT_EQ(std::max(ends[0].y(), ends[1].y()), c.yHigh);

        // Mode, zoom and flag are the resize's to read, not to change.
        EXPECT_EQ(engine->ViewMode(), 1);
        EXPECT_TRUE(engine->CustomZoom());
        EXPECT_DOUBLE_EQ(engine->ZoomPercent(), 150.0);
    }
}

// ---- A window whose client area does not follow the bars -------------------------------

TEST(LayoutWithScrollBars, GivesUpAfterEightPassesWhenTheBarsNeverSettle) {
    // The horizontal bar takes its thickness, the vertical one adds to the width: the
    // horizontal bar is needed only while the vertical one is hidden, and the vertical one
    // only while the horizontal one is shown, so the flags flip for ever.
    FakeWindow window(990, 810);
    window.thickness[SB_VERT] = -FakeWindow::kBar;
    auto engine = LoadedEngine(window, {{1000, 800}});

    engine->ActualSize();

    // Every pass starts with the frame x axis, which ends in one call showing or hiding
    // the horizontal bar.
    const auto passes = std::count_if(window.calls.begin(), window.calls.end(),
                                      [](const std::string& call) { return call == "show H" || call == "hide H"; });
    EXPECT_EQ(passes, 8);
    EXPECT_FALSE(engine->Snapshot().busy);
    EXPECT_EQ(window.draws, 1);
}

}  // namespace
