/*
 * Drives an engine with one loaded page against a fake window and checks what zooming, rotating
 * and relayout leave behind. Each test picks actual size (view mode 0) or fit (view mode 1), may
 * pan through the scroll bars, gives its commands, and then compares the engine's snapshot with
 * the draws, bar calls and bar positions the window recorded. A zoom step sets the custom zoom
 * flag but keeps the view mode, which goes on deciding where the picture is placed. The expected
 * numbers count on a shown bar taking 17 pixels from the client area, so 400 x 300 becomes 383 x
 * 283 with both.
 */
#include "FakeWindow.h"

#include <gtest/gtest.h>

using nvtest::BarHidden;
using nvtest::BarSetUp;
using nvtest::Calls;
using nvtest::FakeWindow;
using nvtest::LoadedEngine;
using nvtest::operator+;

namespace {

// ---- Zoom steps and their limits -------------------------------------------------------

struct StepCase {
    // Also becomes part of the test's name, so it has to be unique within the table and use only
    // characters that GoogleTest accepts there.
    const char* name;
    double start;
    int direction;  // +1 zoom in, -1 zoom out
    // A step in is taken while the result stays below 500, a step out while it stays above 10.
    // From 100 that allows 39 steps in, to 490, as the next would reach 500 exactly, and 8 steps
    // out, to 20.
    int steps;      // steps taken before the limit
    double last;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// StepCase. Without it a failure would print the parameter as raw bytes.
void PrintTo(const StepCase& c, std::ostream* os) { *os << c.name; }

class ZoomSteps : public ::testing::TestWithParam<StepCase> {};

TEST_P(ZoomSteps, StepByTenUntilTheLimitThenStayButStillRedraw) {
    const StepCase& c = GetParam();
    FakeWindow window(400, 300);
    // 1000 x 800 fits at 37.5 percent.
    auto engine = LoadedEngine(window, {{1000, 800}});
    // The starting percentage also selects the command: exactly 100 means actual size, anything
    // else the fit. The assertion below catches a table row whose start is not what the fit gives.
    c.start == 100.0 ? engine->ActualSize() : engine->FitToWindow();
    ASSERT_DOUBLE_EQ(engine->ZoomPercent(), c.start);
    const int draws = window.draws;
    const auto step = [&] { c.direction > 0 ? engine->ZoomIn() : engine->ZoomOut(); };

    for (int i = 1; i <= c.steps; ++i) {
        step();
        // Counted from the start rather than from the previous value, so an error in any step
        // shows at that step. From the fit, 37.5 goes to 47.5 and 57.5 without being rounded to a
        // multiple of ten.
        ASSERT_DOUBLE_EQ(engine->ZoomPercent(), c.start + 10.0 * c.direction * i) << "step " << i;
    }
    EXPECT_DOUBLE_EQ(engine->ZoomPercent(), c.last);

    // At the limit the command keeps the percentage yet lays out and draws as usual.
    step();
    const mvImage::State s = engine->Snapshot();
    EXPECT_DOUBLE_EQ(s.zoom, c.last);
    EXPECT_TRUE(s.customZoom);
    EXPECT_EQ(s.drawWidth, int(1000 * c.last / 100.0));
    // The extra one is the step refused at the limit.
    EXPECT_EQ(window.draws, draws + c.steps + 1);
    EXPECT_FALSE(s.busy);
}

TEST(Zoom, AtALimitStraightFromAFitSwitchesToZoomWithTheSamePercentage) {
    struct Case {
        int windowWidth, windowHeight;
        bool in;
        double zoom;
    } const cases[] = {
        {500, 396, true, 495.0},  // 495 + 10 is not below 500
        {150, 100, false, 12.5},  // 12.5 - 10 is not above 10
    };
    for (const Case& c : cases) {
        FakeWindow window(c.windowWidth, c.windowHeight);
        // The page is chosen so that the fit itself lands next to a limit: 100 x 80 in 500 x 396
        // is bound by the height, 396 / 80 = 495 percent, and 1000 x 800 in 150 x 100 likewise,
        // 100 / 800 = 12.5 percent.
        auto engine = LoadedEngine(window, {{c.in ? 100 : 1000, c.in ? 80 : 800}});
        engine->FitToWindow();
        ASSERT_DOUBLE_EQ(engine->ZoomPercent(), c.zoom);
        c.in ? engine->ZoomIn() : engine->ZoomOut();
        EXPECT_DOUBLE_EQ(engine->ZoomPercent(), c.zoom);
        EXPECT_TRUE(engine->CustomZoom());
        EXPECT_EQ(engine->ViewMode(), 1);
        // One draw for the fit and one for the zoom command that could not change the percentage.
        EXPECT_EQ(window.draws, 2);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ZoomSteps,
                         ::testing::Values(StepCase{"inFrom100", 100.0, +1, 39, 490.0},
                                           StepCase{"outFrom100", 100.0, -1, 8, 20.0},
                                           StepCase{"outFromFit", 37.5, -1, 2, 17.5},
                                           StepCase{"inFromFit", 37.5, +1, 46, 497.5}),
                         [](const auto& param) { return std::string(param.param.name); });

// ---- What a zoom command lays out ---------------------------------------------------------

struct ZoomCase {
    const char* name;
    nv::PageInfo page;
    int windowWidth, windowHeight;
    bool fitFirst;  // otherwise Actual size first
    // Given as offsets, which are zero or negative here; scroll bar positions are their negatives,
    // hence the minus signs in the call to TrackTo.
    QPoint pan;
    int direction, times;
    double zoom;
    int viewMode;
    // Where the layout puts the picture before panning. In fit mode the centring goes in here, so
    // the offsets stay at 0 even when the bars stand at 46 and 48.
    QRect rect;
    QPoint offsets;
    Calls calls;  // of the last command
};

void PrintTo(const ZoomCase& c, std::ostream* os) { *os << c.name; }

class ZoomLayout : public ::testing::TestWithParam<ZoomCase> {};

TEST_P(ZoomLayout, KeepsThePlacementOfTheModeInForce) {
    const ZoomCase& c = GetParam();
    FakeWindow window(c.windowWidth, c.windowHeight);
    auto engine = LoadedEngine(window, {c.page});
    c.fitFirst ? engine->FitToWindow() : engine->ActualSize();
    nvtest::TrackTo(*engine, -c.pan.x(), -c.pan.y());

    for (int i = 0; i < c.times; ++i) {
        // Cleared before each command, so that only the bar calls of the last one are left to
        // compare.
        window.calls.clear();
        c.direction > 0 ? engine->ZoomIn() : engine->ZoomOut();
    }

    const mvImage::State s = engine->Snapshot();
    EXPECT_DOUBLE_EQ(s.zoom, c.zoom);
    EXPECT_TRUE(s.customZoom);
    EXPECT_EQ(s.viewMode, c.viewMode);
    EXPECT_EQ(s.Picture(), c.rect);
    EXPECT_EQ(s.Offset(), c.offsets);
    EXPECT_EQ(window.calls, c.calls);
}

// Without bars, outFromFit centres 275 x 220 in 400 x 300: (400 - 275) / 2 = 62.5 is cut to 62,
// and (300 - 220) / 2 = 40. In outFromActualClampsPan the lowest offset is the client size less
// the drawn size less one, 383 - 900 - 1 = -518 across and 283 - 720 - 1 = -438 down, so the pan
// of -600, -500 is pulled back to that. In inFromActualKeepsPan -500, -400 is still within the
// limits and is not scaled with the zoom.
INSTANTIATE_TEST_SUITE_P(
    Table, ZoomLayout,
    ::testing::Values(
        // 333 x 110 / 100 = 366.3 truncates to 366.
        ZoomCase{"333at110",
                 {333, 333},
                 800,
                 600,
                 false,
                 {0, 0},
                 +1,
                 1,
                 110.0,
                 0,
                 {0, 0, 366, 366},
                 {0, 0},
                 BarHidden('H') + BarHidden('V')},
        // Fitted at 37.5: 475 x 380, first centred at -37 in 400 x 300, at last -46 and -48
        // (-48.5 truncated) in 383 x 283.
        ZoomCase{"inFromFit",
                 {1000, 800},
                 400,
                 300,
                 true,
                 {0, 0},
                 +1,
                 1,
                 47.5,
                 1,
                 {-46, -48, 475, 380},
                 {0, 0},
                 BarSetUp('H', 475, 400, 37) + BarSetUp('H', 475, 400, 37) + BarSetUp('V', 380, 283, 48) +
                     BarSetUp('H', 475, 383, 46) + BarSetUp('V', 380, 283, 48)},
        ZoomCase{"outFromFit",
                 {1000, 800},
                 400,
                 300,
                 true,
                 {0, 0},
                 -1,
                 1,
                 27.5,
                 1,
                 {62, 40, 275, 220},
                 {0, 0},
                 BarHidden('H') + BarHidden('V')},
        // From actual size the picture grows from the left and top edges and keeps its pan.
        ZoomCase{"inFromActualKeepsPan",
                 {1000, 800},
                 400,
                 300,
                 false,
                 {-500, -400},
                 +1,
                 1,
                 110.0,
                 0,
                 {0, 0, 1100, 880},
                 {-500, -400},
                 BarSetUp('H', 1100, 383, 500) + BarSetUp('V', 880, 283, 400)},
        ZoomCase{"outFromActualClampsPan",
                 {1000, 800},
                 400,
                 300,
                 false,
                 {-600, -500},
                 -1,
                 1,
                 90.0,
                 0,
                 {0, 0, 900, 720},
                 {-518, -438},
                 BarSetUp('H', 900, 383, 518) + BarSetUp('V', 720, 283, 438)},
        // Down to 300 x 240: both bars go, one pass for each, and so does the pan.
        ZoomCase{"outFromActualLosesBars",
                 {1000, 800},
                 400,
                 300,
                 false,
                 {-600, -500},
                 -1,
                 7,
                 30.0,
                 0,
                 {0, 0, 300, 240},
                 {0, 0},
                 BarHidden('H') + BarHidden('H') + BarHidden('V') + BarHidden('H') + BarHidden('V')}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(ActualSize, AfterZoomGoesBackToNaturalSizeAndStaysThereOnResize) {
    FakeWindow window(400, 300);
    auto engine = LoadedEngine(window, {{1000, 800}});
    engine->ActualSize();
    engine->ZoomIn();
    engine->ZoomIn();
    engine->ZoomIn();  // 130: 1300 x 1040
    // Within reach at 130 percent, where the offset may go down to 383 - 1300 - 1 = -918, but
    // beyond what actual size allows. The return to 100 percent therefore has to clamp it.
    nvtest::TrackTo(*engine, 900, 700);
    engine->Relayout();
    const mvImage::State zoomed = engine->Snapshot();
    ASSERT_EQ(zoomed.drawWidth, 1300);
    ASSERT_EQ(zoomed.offsetX, -900);

    engine->ActualSize();
    const mvImage::State actual = engine->Snapshot();
    EXPECT_DOUBLE_EQ(actual.zoom, 100.0);
    EXPECT_FALSE(actual.customZoom);
    // The old pan of -900, -700 is clamped for 1000 x 800 in 383 x 283: 383 - 1000 - 1 = -618 and
    // 283 - 800 - 1 = -518.
    EXPECT_EQ(actual.Offset(), QPoint(-618, -518));

    window.width = 500;
    engine->Relayout();
    const mvImage::State resized = engine->Snapshot();
    EXPECT_EQ(resized.drawWidth, 1000);
    // The wider window leaves 500 - 17 = 483 columns, so the limit moves to 483 - 1000 - 1 = -518
    // and takes the offset along, while the picture keeps its natural width.
    EXPECT_EQ(resized.offsetX, -518);
}

// ---- Rotation ------------------------------------------------------------------------------

struct RotateCase {
    const char* name;
    nv::PageInfo page;
    int windowWidth, windowHeight;
    QPoint pan;
    bool right;
    int rotation;
    // Measured along the page's own axes, which turn with it, so a pan that stays put on the
    // screen still changes here.
    QPoint offsets;
    bool horizontal, vertical;
    // Compared only where the matching flag says that the bar is shown; otherwise the value is
    // just a filler.
    int horizontalPos, verticalPos;  // of the bars shown
};

void PrintTo(const RotateCase& c, std::ostream* os) { *os << c.name; }

class RotateAtActualSize : public ::testing::TestWithParam<RotateCase> {};

TEST_P(RotateAtActualSize, TurnsTheOffsetsThenClampsThem) {
    const RotateCase& c = GetParam();
    FakeWindow window(c.windowWidth, c.windowHeight);
    auto engine = LoadedEngine(window, {c.page});
    engine->ActualSize();
    nvtest::TrackTo(*engine, -c.pan.x(), -c.pan.y());
    engine->Relayout();
    // Taken after the relayout, so that the rotation alone accounts for the one further draw.
    const int draws = window.draws;

    c.right ? engine->RotateRight() : engine->RotateLeft();

    const mvImage::State s = engine->Snapshot();
    EXPECT_EQ(s.rotation, c.rotation);
    EXPECT_EQ(s.Offset(), c.offsets);
    EXPECT_EQ(s.hScrollShown, c.horizontal);
    EXPECT_EQ(s.vScrollShown, c.vertical);
    const QRect screen = nvtest::ScreenRect(*engine);
    if (c.horizontal) {
        EXPECT_EQ(window.pos[SB_HORZ], c.horizontalPos);
        // A shown bar's position has to be the distance by which the turned picture sticks out
        // past the left or top edge, whatever the signs of the stored offsets.
        EXPECT_EQ(-screen.left(), c.horizontalPos);
    }
    if (c.vertical) {
        EXPECT_EQ(window.pos[SB_VERT], c.verticalPos);
        EXPECT_EQ(-screen.top(), c.verticalPos);
    }
    EXPECT_EQ(window.draws, draws + 1);
    EXPECT_FALSE(s.busy);
    EXPECT_EQ(s.viewMode, 0);
    EXPECT_FALSE(s.customZoom);
}

// A right turn takes offsets (x, y) to (y, -x), a left turn to (-y, x): -40, -25 becomes -25, 40
// or 25, -40. Clamping comes afterwards and against the turned size. In "clamped", -600, -500
// first becomes -500, 600, and the 600, which now runs across the screen, is cut to 800 - 383 - 1
// = 416. In "barGone" the turned picture is 300 wide and fits into 640, so the 200 that would run
// across drops to 0.
INSTANTIATE_TEST_SUITE_P(
    Table, RotateAtActualSize,
    ::testing::Values(
        // Moved 40 left and 25 up on the screen, and still so after the turn.
        RotateCase{"right", {1000, 800}, 400, 300, {-40, -25}, true, 90, {-25, 40}, true, true, 40, 25},
        RotateCase{"left", {1000, 800}, 400, 300, {-40, -25}, false, 270, {25, -40}, true, true, 40, 25},
        // 600 to the left is more than the turned picture's 800 columns allow in 383.
        RotateCase{"clamped", {1000, 800}, 400, 300, {-600, -500}, true, 90, {-500, 416}, true, true, 416, 500},
        // The pan across goes with the horizontal bar.
        RotateCase{"barGone", {1000, 300}, 640, 480, {-200, 0}, true, 90, {0, 0}, false, true, 0, 0}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(Rotate, WidePageSwapsItsBarWithOnePassPerBarShownOrHidden) {
    FakeWindow window(640, 480);
    auto engine = LoadedEngine(window, {{1000, 300}});

    engine->ActualSize();
    // The horizontal bar leaves 480 - 17 = 463 rows, still enough for 300, so the second pass
    // shows no vertical bar.
    EXPECT_EQ(window.calls, BarSetUp('H', 1000, 640, 0) + BarSetUp('H', 1000, 640, 0) + BarHidden('V'));
    const mvImage::State actual = engine->Snapshot();
    EXPECT_TRUE(actual.hScrollShown);
    EXPECT_FALSE(actual.vScrollShown);

    window.calls.clear();
    engine->RotateRight();
    // The old horizontal bar is still there at first, so the vertical one is set up for 463 rows.
    // Once the horizontal bar is hidden, a last pass gives it all 480.
    EXPECT_EQ(window.calls, BarSetUp('V', 1000, 463, 0) + BarSetUp('V', 1000, 463, 0) + BarHidden('H') +
                                BarSetUp('V', 1000, 480, 0) + BarHidden('H'));
    const mvImage::State turned = engine->Snapshot();
    EXPECT_FALSE(turned.hScrollShown);
    EXPECT_TRUE(turned.vScrollShown);
    // The rectangle is in page axes, before the turn. A right turn takes (x, y) to (-y, x), so y
    // from -300 to 0 becomes columns 0 to 300 on the screen.
    EXPECT_EQ(turned.Picture(), QRect(0, -300, 1000, 300));
}

struct CycleCase {
    const char* name;
    bool customZoom;
    int viewMode;
};

void PrintTo(const CycleCase& c, std::ostream* os) { *os << c.name; }

class RotateCycle : public ::testing::TestWithParam<CycleCase> {};

TEST_P(RotateCycle, FourTurnsComeBackAndTheScreenPanStays) {
    const CycleCase& c = GetParam();
    // Square, so that the centred placement is the same whichever way it is turned.
    FakeWindow window(400, 300);
    auto engine = LoadedEngine(window, {{1000, 1000}});
    // The square fits at 30 percent, from which zooming reaches 110.
    c.viewMode == 0 ? engine->ActualSize() : engine->FitToWindow();
    if (c.customZoom) {
        ASSERT_TRUE(nvtest::ZoomTo(*engine, 110.0));
    }
    // 40 pixels left and 25 up of where the layout put it.
    nvtest::TrackTo(*engine, window.pos[SB_HORZ] + 40, window.pos[SB_VERT] + 25);
    // The pan counts from the centred place, not from the window's edge. At 110 percent from the
    // fit, the bars already stand at 358 and 408 before it, yet the offset is just -40, -25.
    ASSERT_EQ(engine->Snapshot().Offset(), QPoint(-40, -25));
    engine->Relayout();
    const int horizontalPos = window.pos[SB_HORZ];
    const int verticalPos = window.pos[SB_VERT];
    const QRect screen = nvtest::ScreenRect(*engine);

    for (const bool right : {true, false}) {
        for (int turn = 1; turn <= 4; ++turn) {
            SCOPED_TRACE(testing::Message() << (right ? "right " : "left ") << turn);
            const int draws = window.draws;
            right ? engine->RotateRight() : engine->RotateLeft();
            // The left turns start from 0 again because four right turns have come full circle.
            // They give 270, 180, 90 and 0.
            EXPECT_EQ(engine->Rotation(), right ? turn * 90 % 360 : (360 - turn * 90) % 360);
            EXPECT_EQ(window.pos[SB_HORZ], horizontalPos);
            EXPECT_EQ(window.pos[SB_VERT], verticalPos);
            EXPECT_EQ(nvtest::ScreenRect(*engine), screen);
            EXPECT_EQ(window.draws, draws + 1);
        }
        // Four turns must restore the offsets exactly; a rounding or clamping loss in any single
        // turn would remain visible here.
        EXPECT_EQ(engine->Snapshot().Offset(), QPoint(-40, -25));
    }
    engine->RotateRight();
    engine->RotateLeft();
    const mvImage::State s = engine->Snapshot();
    EXPECT_EQ(s.Offset(), QPoint(-40, -25));
    EXPECT_EQ(s.viewMode, c.viewMode);
    EXPECT_EQ(s.customZoom, c.customZoom);
    EXPECT_DOUBLE_EQ(s.zoom, c.customZoom ? 110.0 : 100.0);
}

INSTANTIATE_TEST_SUITE_P(Modes, RotateCycle,
                         ::testing::Values(CycleCase{"actualSize", false, 0}, CycleCase{"zoomFromFit", true, 1},
                                           CycleCase{"zoomFromActualSize", true, 0}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(Rotate, InFitModeRefitsForTheNewAngleAndKeepsTheLastFitsZoom) {
    FakeWindow window(800, 600);
    auto engine = LoadedEngine(window, {{1000, 500}});
    engine->FitToWindow();
    // The width decides: 800 / 1000 is 80 percent, while the height would allow 120.
    ASSERT_DOUBLE_EQ(engine->ZoomPercent(), 80.0);
    window.calls.clear();

    engine->RotateRight();

    const mvImage::State s = engine->Snapshot();
    EXPECT_EQ(s.rotation, 90);
    // Turned, the page fits at 60 percent as 300 x 600 on the screen, centred at column (800 -
    // 300) / 2 = 250. In page axes those columns 250 to 550 are y from -550 to -250.
    EXPECT_EQ(s.Picture(), QRect(0, -550, 600, 300));
    EXPECT_EQ(s.Offset(), QPoint(0, 0));
    EXPECT_DOUBLE_EQ(s.zoom, 80.0);
    // Refitting for the new angle touches no scroll bar.
    EXPECT_TRUE(window.calls.empty());
    EXPECT_EQ(engine->ViewMode(), 1);
    EXPECT_FALSE(engine->CustomZoom());

    // The next zoom steps from the last fit's percentage, not from the new fit's 60.
    engine->ZoomIn();
    EXPECT_DOUBLE_EQ(engine->ZoomPercent(), 90.0);
    EXPECT_EQ(engine->Snapshot().drawWidth, 900);
}

}  // namespace
