/*
 * Checks that scroll bar requests move the picture by the right amount, at every quarter turn and
 * in both view modes. Requests go to the engine through ScrollVert and ScrollHorz; the results are
 * read back from the fake window (thumb positions, recorded calls, paints) and from the engine's
 * snapshot. The rule behind most checks is that a thumb at position p puts the picture's edge at
 * -p on the screen. Further tests cover codes that move nothing, a drag along both axes, and
 * positions and extents far beyond 16 bits.
 */
#include "FakeWindow.h"

#include <gtest/gtest.h>

#include <climits>
#include <tuple>

using nvtest::FakeWindow;
using nvtest::LoadedEngine;
using nvtest::ScreenRect;

namespace {

enum class Mode { ActualSize, ZoomFromFit, ZoomFromActualSize };

// Also becomes part of the test names, as in zoomFromFit90, so it must hold only letters, digits
// or underscores.
std::string Name(Mode mode) {
    return mode == Mode::ActualSize ? "actualSize" : mode == Mode::ZoomFromFit ? "zoomFromFit" : "zoomFromActualSize";
}
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Mode.
void PrintTo(Mode mode, std::ostream* os) { *os << Name(mode); }

// Lays a 1600 x 1400 page out in the mode at the angle, at 150 percent when zoomed, with
// both bars shown in a 400 x 300 window.
void LayOut(FakeWindow& window, mvImage& engine, Mode mode, int rotation) {
    window.width = 800;  // the page fits at 50 percent
    window.height = 700;
    engine.FitToWindow();
    nvtest::TurnTo(engine, rotation);
    // Skipped for ZoomFromFit, whose zoom must start from the fitted layout: the two placements
    // stop at different far ends at 90 degrees.
    if (mode != Mode::ZoomFromFit) engine.ActualSize();
    if (mode != Mode::ActualSize) {
        // A failure here leaves only this helper, not the calling test, which therefore checks the
        // layout again itself.
        ASSERT_TRUE(nvtest::ZoomTo(engine, 150.0));
    }
    window.width = 400;
    window.height = 300;
    // Changing the fake's size does not lay the picture out again; this does. At least 1400 pixels
    // each way against 400 x 300 brings up both bars.
    engine.Relayout();
}

class ScrollRequests : public ::testing::TestWithParam<std::tuple<int, Mode>> {};

TEST_P(ScrollRequests, MoveThePictureTheSameWayOnScreenAtEveryAngle) {
    const auto [rotation, mode] = GetParam();
    FakeWindow window(400, 300);
    auto engine = LoadedEngine(window, {{1600, 1400}});
    LayOut(window, *engine, mode, rotation);
    ASSERT_EQ(engine->Rotation(), rotation);
    const mvImage::State laidOut = engine->Snapshot();
    ASSERT_TRUE(laidOut.hScrollShown && laidOut.vScrollShown);

    for (const mvScrollBar bar : {SB_VERT, SB_HORZ}) {
        const bool vertical = bar == SB_VERT;
        SCOPED_TRACE(vertical ? "vertical bar" : "horizontal bar");
        const auto request = [&](unsigned code, int position) {
            vertical ? engine->ScrollVert(code, position, true) : engine->ScrollHorz(code, position);
        };
        // The picture's screen edge along the bar, and the one across it.
        const auto along = [&] { return vertical ? ScreenRect(*engine).top() : ScreenRect(*engine).left(); };
        const auto across = [&] { return vertical ? ScreenRect(*engine).left() : ScreenRect(*engine).top(); };
        // What the other bar leaves of the window: 300 - 17 = 283 down, 400 - 17 = 383 across. It
        // is also the page step.
        const int C = vertical ? 283 : 383;
        const int E = vertical ? ScreenRect(*engine).height() : ScreenRect(*engine).width();
        // On a forward axis the thumb reaches the end of the bar and the picture goes a
        // pixel further; a reversed axis, and the vertical bar at 90 degrees in the
        // actual-size based placement, stop two positions short.
        const bool forward = vertical ? rotation == 0 || rotation == 90 : rotation == 0 || rotation == 270;
        const bool nearRow = vertical && rotation == 90 && engine->ViewMode() == 0;
        // At actual size and 0 degrees the vertical end is 1400 - 283 + 1 = 1118; at 180 it is
        // 1400 - 283 - 1 = 1116. At 90 the height is 1600 and nearRow makes it 1600 - 283 - 1 =
        // 1316.
        const int farEnd = forward && !nearRow ? E - C + 1 : E - C - 1;

        struct Step {
            unsigned code;
            int position;
            // Thumb position afterwards. A line is 30 pixels, so 400 becomes 370 or 430; tracked
            // positions outside the range are clamped to its ends.
            int expected;
        } const steps[] = {
            // Up and left always move the picture down or right on the screen.
            {mvImage::SB_LINEUP, 0, 370},       {mvImage::SB_LINEDOWN, 0, 430},
            {mvImage::SB_PAGEUP, 0, 400 - C},   {mvImage::SB_PAGEDOWN, 0, 400 + C},
            {mvImage::SB_THUMBTRACK, 123, 123}, {mvImage::SB_THUMBTRACK, 1 << 20, farEnd},
            {mvImage::SB_THUMBTRACK, -50, 0},
        };
        for (const Step& s : steps) {
            SCOPED_TRACE(testing::Message() << "code " << s.code << " position " << s.position);
            // Each step starts from 400, independent of the one before. A page either way still
            // fits: across, 400 - 383 = 17 and 400 + 383 = 783, short of the nearest end at 1016.
            request(mvImage::SB_THUMBTRACK, 400);
            ASSERT_EQ(window.pos[bar], 400);
            ASSERT_EQ(-along(), 400);
            const int acrossBefore = across();
            const int draws = window.draws;
            window.calls.clear();

            request(s.code, s.position);

            EXPECT_EQ(window.pos[bar], s.expected);
            EXPECT_EQ(-along(), s.expected);
            EXPECT_EQ(across(), acrossBefore);
            // The thumb is set once and nothing else is called: no new range, no bar shown or
            // hidden.
            EXPECT_EQ(window.calls, std::vector<std::string>{"pos " + std::string(vertical ? "V " : "H ") +
                                                             std::to_string(s.expected)});
            EXPECT_EQ(window.draws, draws + 1);
        }

        // Nothing moves the picture past either end.
        for (const unsigned code : {mvImage::SB_LINEUP, mvImage::SB_PAGEUP}) {
            request(mvImage::SB_THUMBTRACK, 0);
            request(code, 0);
            EXPECT_EQ(window.pos[bar], 0);
        }
        for (const unsigned code : {mvImage::SB_LINEDOWN, mvImage::SB_PAGEDOWN}) {
            request(mvImage::SB_THUMBTRACK, farEnd);
            // Step codes ignore the position, so the 0 here does not send the thumb back to the
            // start.
            request(code, 0);
            EXPECT_EQ(window.pos[bar], farEnd);
        }
    }
    // Scrolling moves the picture only: rectangle and bars stay as the layout left them.
    const mvImage::State s = engine->Snapshot();
    EXPECT_TRUE(s.hScrollShown && s.vScrollShown);
    // Given in the unturned page's frame, so it is the same at every angle: 1600, or 1600 x 1.5 =
    // 2400.
    EXPECT_EQ(s.drawWidth, mode == Mode::ActualSize ? 1600 : 2400);
}

INSTANTIATE_TEST_SUITE_P(
    AnglesAndModes, ScrollRequests,
    ::testing::Combine(::testing::Values(0, 90, 180, 270),
                       ::testing::Values(Mode::ActualSize, Mode::ZoomFromFit, Mode::ZoomFromActualSize)),
    [](const auto& param) { return Name(std::get<1>(param.param)) + std::to_string(std::get<0>(param.param)); });

TEST(Scroll, CodesWithoutAStepOrTrackRepaintAtMostAndMoveNothing) {
    struct Case {
        unsigned code;
        bool vertical;
        // Reaches ScrollVert only; ScrollHorz takes no such flag.
        bool redraw;
        int draws;
    } const cases[] = {
        {mvImage::SB_TOP, true, true, 0},
        {mvImage::SB_BOTTOM, true, true, 0},
        {mvImage::SB_ENDSCROLL, true, true, 0},
        {mvImage::SB_LEFT, false, true, 0},
        {mvImage::SB_RIGHT, false, true, 0},
        {mvImage::SB_ENDSCROLL, false, true, 0},
        // The thumb stays where the last track put it.
        {mvImage::SB_THUMBPOSITION, true, true, 1},
        {mvImage::SB_THUMBPOSITION, true, false, 0},
        {mvImage::SB_THUMBPOSITION, false, true, 1},
        {9, true, true, 1},
        {9, false, true, 1},
        {UINT_MAX, true, true, 1},
        {UINT_MAX, false, true, 1},
    };
    FakeWindow window(400, 300);
    auto engine = LoadedEngine(window, {{1000, 800}});
    engine->ActualSize();
    engine->ScrollVert(mvImage::SB_THUMBTRACK, 100, true);
    engine->ScrollHorz(mvImage::SB_THUMBTRACK, 200);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.vertical ? "vertical " : "horizontal ") << c.code);
        window.calls.clear();
        const int draws = window.draws;
        // 500 differs from both tracked positions, so a code that wrongly used it would show in
        // the offset.
        c.vertical ? engine->ScrollVert(c.code, 500, c.redraw) : engine->ScrollHorz(c.code, 500);
        EXPECT_TRUE(window.calls.empty());
        EXPECT_EQ(window.draws, draws + c.draws);
        EXPECT_EQ(engine->Snapshot().Offset(), QPoint(-200, -100));
    }
}

TEST(Scroll, DiagonalDragStepPaintsOnce) {
    FakeWindow window(400, 300);
    auto engine = LoadedEngine(window, {{1000, 800}});
    engine->ActualSize();
    const int draws = window.draws;

    // As the view's drag does it with both bars shown.
    engine->ScrollVert(mvImage::SB_THUMBTRACK, 100, false);
    EXPECT_EQ(window.draws, draws);
    engine->ScrollHorz(mvImage::SB_THUMBTRACK, 120);

    EXPECT_EQ(window.draws, draws + 1);
    EXPECT_EQ(engine->Snapshot().Offset(), QPoint(-120, -100));
    EXPECT_EQ(window.pos[SB_VERT], 100);
    EXPECT_EQ(window.pos[SB_HORZ], 120);
    // The paint shows the moved picture: the fake's page is red all over, the surround white.
    EXPECT_EQ(window.surface.pixelColor(0, 0), QColor(Qt::red));
}

TEST(Scroll, ThumbTrackedBeyond32767OnATallPictureStaysThere) {
    FakeWindow window(400, 300);
    // At actual size the end lies at 100000 - 283 + 1 = 99718, so even 99000 is reached without
    // clamping.
    auto engine = nvtest::SizeOnlyEngine(window, {1000, 100000});
    engine->ActualSize();
    for (const int position : {40000, 65535, 99000}) {
        engine->ScrollVert(mvImage::SB_THUMBTRACK, position, true);
        EXPECT_EQ(window.pos[SB_VERT], position);
        EXPECT_EQ(engine->Snapshot().offsetY, -position);
    }
}

TEST(Scroll, LargestPictureReachesBothEndsAtEveryAngle) {
    // 300 million pixels wide at 410 percent is more than 2^30: the extent stops there.
    constexpr int kLargest = 1 << 30;
    for (const int viewMode : {0, 1}) {
        FakeWindow window(400, 300);
        auto engine = nvtest::SizeOnlyEngine(window, {300'000'000, 1000});
        viewMode == 0 ? engine->ActualSize() : engine->FitToWindow();
        ASSERT_TRUE(nvtest::ZoomTo(*engine, 410.0));
        for (const int rotation : {0, 90, 180, 270}) {
            SCOPED_TRACE(testing::Message() << "mode " << viewMode << " rotation " << rotation);
            ASSERT_EQ(engine->Rotation(), rotation);
            const mvImage::State s = engine->Snapshot();
            // 300,000,000 x 4.1 is 1,230,000,000, cut to 1,073,741,824. The height is not cut in
            // proportion: 1000 x 4.1 stays 4100.
            EXPECT_EQ(s.drawWidth, kLargest);
            EXPECT_EQ(s.drawHeight, 4100);
            // The frame x axis lies along the screen's width at 0 and 180 degrees.
            const bool vertical = rotation == 90 || rotation == 270;
            const mvScrollBar bar = vertical ? SB_VERT : SB_HORZ;
            EXPECT_EQ((vertical ? s.vert : s.horz).nMax, kLargest);
            const auto track = [&](int position) {
                vertical ? engine->ScrollVert(mvImage::SB_THUMBTRACK, position, true)
                         : engine->ScrollHorz(mvImage::SB_THUMBTRACK, position);
                return window.pos[bar];
            };
            const int C = vertical ? 283 : 383;
            // The same rule as in ScrollRequests, for the long axis only: at 90 degrees it runs
            // forward just in the fitted mode.
            const bool forward = rotation == 0 || (rotation == 90 && viewMode == 1);
            const int farEnd = forward ? kLargest - C + 1 : kLargest - C - 1;
            // The extreme int values must land on the two ends rather than wrap round.
            EXPECT_EQ(track(INT_MAX), farEnd);
            EXPECT_EQ(-(vertical ? ScreenRect(*engine).top() : ScreenRect(*engine).left()), farEnd);
            EXPECT_EQ(track(INT_MIN), 0);
            EXPECT_EQ(track(kLargest / 2), kLargest / 2);
            // Keeps the engine in step with the list of angles, which must therefore rise by 90;
            // the zoom carries over from turn to turn.
            engine->RotateRight();
        }
    }
}

}  // namespace
