#include "mvGeometry.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>

using namespace mvGeometry;

namespace {

TEST(Geometry, AxisTableFollowsTheTurnedFrame) {
    // A frame point (x, y) lands at (x, y), (-y, x), (-x, -y), (y, -x): the x axis runs
    // right, down, left, up; the y axis down, left, up, right.
    struct Case {
        int rotation;
        Axis x, y;
    } const cases[] = {
        {0, {SB_HORZ, false}, {SB_VERT, false}},  {90, {SB_VERT, false}, {SB_HORZ, true}},
        {180, {SB_HORZ, true}, {SB_VERT, true}},  {270, {SB_VERT, true}, {SB_HORZ, false}},
        {45, {SB_HORZ, false}, {SB_VERT, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rotation);
        EXPECT_EQ(AxesAt(c.rotation).x, c.x);
        EXPECT_EQ(AxesAt(c.rotation).y, c.y);
    }
}

TEST(Geometry, OriginsOfBothPlacements) {
    struct Case {
        Placement placement;
        bool reversed;
        int C, E, D;
    } const cases[] = {
        {Placement::ActualSize, false, 383, 1000, 0}, {Placement::ActualSize, true, 383, 1000, -1000},
        {Placement::Fit, false, 383, 1500, -558},  // -558.5 truncated toward zero
        {Placement::Fit, true, 383, 1500, -942},      {Placement::Fit, false, 400, 275, 62},
        {Placement::Fit, true, 400, 275, -337},
    };
    for (const Case& c : cases) EXPECT_EQ(Origin(c.placement, c.reversed, c.C, c.E), c.D);
    EXPECT_TRUE(HasNearLimit(Placement::ActualSize, 90, true));
    EXPECT_FALSE(HasNearLimit(Placement::ActualSize, 90, false));
    EXPECT_FALSE(HasNearLimit(Placement::ActualSize, 270, true));
    EXPECT_FALSE(HasNearLimit(Placement::Fit, 90, true));
}

TEST(Geometry, ClampKeepsTheOffsetInRangeAndGivesThePosition) {
    struct Case {
        const char* name;
        Span span;
        int offset;
        Clamped out;
    } const cases[] = {
        // Forward, actual size: the picture's last pixel may reach C - 2 (P = E - C + 1).
        {"forwardFar", {383, 1000, 0, false, false}, -5000, {-618, 618}},
        {"forwardNear", {383, 1000, 0, false, false}, 5000, {0, 0}},
        {"forwardInside", {383, 1000, 0, false, false}, -300, {-300, 300}},
        // Reversed: it stops one pixel beyond the far edge (P = E - C - 1).
        {"reversedFar", {383, 1000, -1000, true, false}, 5000, {616, 616}},
        {"reversedNear", {383, 1000, -1000, true, false}, -7, {0, 0}},
        // The near limit C - E + 1.
        {"nearLimitFar", {283, 1000, 0, false, true}, -5000, {-716, 716}},
        {"nearLimitNear", {283, 1000, 0, false, true}, 10, {0, 0}},
        // Centred: the offset takes either sign.
        {"fitForwardLow", {383, 1500, -558, false, false}, -5000, {-560, 1118}},
        {"fitForwardHigh", {383, 1500, -558, false, false}, 5000, {558, 0}},
        {"fitReversedLow", {383, 1500, -942, true, false}, -5000, {-558, 0}},
        {"fitReversedHigh", {383, 1500, -942, true, false}, 5000, {558, 1116}},
        // Where the limits cross (no bar needed) the near edge has the last word.
        {"crossedForward", {500, 400, 0, false, false}, -10, {0, 0}},
        {"crossedReversed", {500, 400, -400, true, false}, 10, {0, 0}},
        // The largest picture: limits near the 32-bit edge.
        {"largest", {283, 1 << 30, 0, false, false}, INT_MIN, {283 - (1 << 30) - 1, (1 << 30) - 282}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Clamped out = Clamp(c.span, c.offset);
        EXPECT_EQ(out.offset, c.out.offset);
        EXPECT_EQ(out.position, c.out.position);
    }
}

TEST(Geometry, TrackingInsideTheRangeComesBackAsThePosition) {
    const Span spans[] = {
        {383, 1000, 0, false, false},    {383, 1000, -1000, true, false}, {283, 1000, 0, false, true},
        {383, 1500, -558, false, false}, {383, 1500, -942, true, false},
    };
    for (const Span& span : spans) {
        const int last = span.E - span.C - 1;  // reachable on every kind of axis
        for (const int position : {0, 1, 123, last}) {
            SCOPED_TRACE(testing::Message() << "D " << span.D << " position " << position);
            EXPECT_EQ(Clamp(span, TrackedOffset(span, position)).position, position);
        }
        // Positions far outside land at the ends.
        EXPECT_EQ(Clamp(span, TrackedOffset(span, INT_MIN)).position, 0);
        EXPECT_GE(Clamp(span, TrackedOffset(span, INT_MAX)).position, last);
    }
}

TEST(Geometry, StepsMoveThePictureTowardsItsStartOnScreen) {
    const Span forward{283, 1000, 0, false, false};
    const Span reversed{283, 1000, -1000, true, false};
    EXPECT_EQ(StepOffset(forward, false, true), 30);
    EXPECT_EQ(StepOffset(forward, false, false), -30);
    EXPECT_EQ(StepOffset(forward, true, true), 283);
    EXPECT_EQ(StepOffset(forward, true, false), -283);
    EXPECT_EQ(StepOffset(reversed, false, true), -30);
    EXPECT_EQ(StepOffset(reversed, true, false), 283);
}

TEST(Geometry, FitRectangle) {
    struct Case {
        const char* name;
        int rotation, CW, CH, W, H;
        Rect rect;
    } const cases[] = {
        {"wide0", 0, 800, 600, 1000, 500, {0, 100, 800, 400}},
        {"wide90", 90, 800, 600, 1000, 500, {0, -550, 600, 300}},
        {"wide180", 180, 800, 600, 1000, 500, {-800, -500, 800, 400}},
        {"wide270", 270, 800, 600, 1000, 500, {-600, 250, 600, 300}},
        {"resized", 0, 400, 300, 1000, 800, {12, 0, 375, 300}},
        // Filling the height would give a width beyond 32 bits: the width is filled instead.
        {"millionWide", 0, 3840, 2160, 1000000, 1, {0, 1080, 3840, 0}},
        {"millionWideSmallScreen", 0, 1920, 1080, 1000000, 1, {0, 540, 1920, 0}},
        {"millionTallTurned", 90, 3840, 2160, 1, 1000000, {1080, -3840, 0, 3840}},
        {"millionTallTurned270", 270, 1920, 2160, 1, 1000000, {-1080, 0, 0, 1920}},
        // The shortest sequence the fuzzer found: 140186 x 2 in a window 33 x 60159.
        {"fuzzed", 0, 33, 60159, 140186, 2, {0, 30079, 33, 0}},
        {"emptyClient", 0, 0, 0, 1000, 800, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Rect r = FitRectangle(c.rotation, c.CW, c.CH, c.W, c.H);
        EXPECT_EQ(r.x, c.rect.x);
        EXPECT_EQ(r.y, c.rect.y);
        EXPECT_EQ(r.width, c.rect.width);
        EXPECT_EQ(r.height, c.rect.height);
    }
}

TEST(Geometry, ZoomedExtentsTruncateAndStopBelow2To30) {
    EXPECT_EQ(ZoomedExtent(333, 110.0), 366);
    EXPECT_EQ(ZoomedExtent(1000, 47.5), 475);
    EXPECT_EQ(ZoomedExtent(300'000'000, 410.0), 1 << 30);
}

TEST(Geometry, NaturalSizeMakesPixelsSquare) {
    struct Case {
        const char* name;
        int64_t width, height;
        float xDpi, yDpi;
        nv::Extent natural;
    } const cases[] = {
        {"square", 100, 50, 72, 72, {100, 50}},
        {"finerAcross", 100, 50, 300, 150, {50, 50}},
        {"finerDown", 100, 50, 150, 300, {100, 25}},
        {"wholeDotsOnly", 100, 50, 96.9f, 72.2f, {75, 50}},
        {"neverNothing", 3, 1000, 1000, 1, {1, 1000}},
        {"belowOneDot", 100, 50, 0.5f, 300, {100, 50}},
        {"notANumber", 100, 50, NAN, 300, {100, 50}},
        {"empty", 0, 50, 72, 72, {1, 1}},
        {"beyond32Bits", 5000000000, 10, 72, 72, {INT32_MAX, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(NaturalSize(c.width, c.height, c.xDpi, c.yDpi), c.natural);
    }
}

}  // namespace
