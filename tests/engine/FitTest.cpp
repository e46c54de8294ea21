#include "FakeWindow.h"

#include <gtest/gtest.h>

using nvtest::FakeWindow;
using nvtest::LoadedEngine;

namespace {

struct FitCase {
    const char* name;
    nv::PageInfo page;
    int clientWidth, clientHeight, rotation;
    int x, y, width, height;
    double zoom;
    QPoint inside, outside;  // screen points on the picture and on the white surround
};

void PrintTo(const FitCase& c, std::ostream* os) { *os << c.name; }

class FitToWindowTest : public ::testing::TestWithParam<FitCase> {};

TEST_P(FitToWindowTest, PlacesPictureCentredAndPaintsSurroundWhite) {
    const FitCase& c = GetParam();
    FakeWindow window(c.clientWidth, c.clientHeight);
    auto engine = LoadedEngine(window, {c.page});
    engine->m_nRotation = c.rotation;
    engine->m_nOffsetX = 7;
    engine->m_bHScrollShown = true;

    engine->FitToWindow();

    EXPECT_EQ(engine->m_nDrawX, c.x);
    EXPECT_EQ(engine->m_nDrawY, c.y);
    EXPECT_EQ(engine->m_nDrawWidth, c.width);
    EXPECT_EQ(engine->m_nDrawHeight, c.height);
    EXPECT_DOUBLE_EQ(engine->m_dZoom, c.zoom);
    EXPECT_EQ(engine->m_nOffsetX, 0);
    EXPECT_FALSE(engine->m_bHScrollShown);
    EXPECT_FALSE(engine->m_bBusy);
    EXPECT_EQ(engine->m_nViewMode, 1);
    EXPECT_EQ(window.calls, (std::vector<std::string>{"hide V", "hide H"}));
    EXPECT_EQ(window.draws, 1);
    EXPECT_EQ(window.surface.pixelColor(c.inside), QColor(Qt::red)) << c.name;
    EXPECT_EQ(window.surface.pixelColor(c.outside), QColor(Qt::white)) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Table, FitToWindowTest,
    ::testing::Values(
        FitCase{"wide0", {1000, 500, 96, 96}, 800, 600, 0, 0, 100, 800, 400, 80.0, {400, 300}, {400, 50}},
        FitCase{"wide90", {1000, 500, 96, 96}, 800, 600, 90, 0, -550, 600, 300, 60.0, {400, 300}, {100, 300}},
        FitCase{"wide180", {1000, 500, 96, 96}, 800, 600, 180, -800, -500, 800, 400, 80.0, {400, 300}, {400, 50}},
        FitCase{"wide270", {1000, 500, 96, 96}, 800, 600, 270, -600, 250, 600, 300, 60.0, {400, 300}, {700, 300}},
        // A fax page: 204 x 98 dpi makes the 1728 pixels 830 wide.
        FitCase{"fax", {1728, 1100, 204, 98}, 1000, 1100, 0, 85, 0, 830, 1100, 100.0, {500, 550}, {40, 550}},
        // A page reported as 0 x 0 counts as 1 x 1.
        FitCase{"empty", {0, 0, 96, 96}, 800, 600, 0, 100, 0, 600, 600, 60000.0, {400, 300}, {50, 300}},
        // Resolutions that truncate to the same whole number are equal.
        FitCase{"nearlyEqual", {1000, 500, 200.9f, 200.1f}, 800, 600, 0, 0, 100, 800, 400, 80.0, {400, 300}, {400, 50}},
        // A resolution below one dot per inch counts as equal to the other.
        FitCase{"tinyDpi", {1000, 500, 0.5f, 96}, 800, 600, 0, 0, 100, 800, 400, 80.0, {400, 300}, {400, 50}},
        // A tall page fills the height.
        FitCase{"tall", {500, 1000, 96, 96}, 800, 600, 0, 250, 0, 300, 600, 60.0, {400, 300}, {100, 300}}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(NaturalSize, ShrinksTheFinerAxis) {
    FakeWindow window(100, 100);
    struct Case {
        nv::PageInfo page;
        int width, height;
    } cases[] = {
        {{1728, 1100, 204, 98}, 830, 1100},  // fax: the width shrinks
        {{1728, 2200, 204, 196}, 1660, 2200},
        {{1000, 1000, 100, 300}, 1000, 333},  // finer vertically: the height shrinks
        {{1, 1, 96, 200}, 1, 1},              // never shrinks to nothing
        {{0, 5, 96, 96}, 1, 1},
        {{40000, 30000, 2400, 600}, 10000, 30000},  // no 32-bit overflow on the way
    };
    for (const Case& c : cases) {
        auto engine = LoadedEngine(window, {c.page});
        int width = -1, height = -1;
        ASSERT_TRUE(engine->GetNaturalSize(width, height));
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
    }
    mvImage empty(&window);
    int width = -1, height = -1;
    EXPECT_FALSE(empty.GetNaturalSize(width, height));
    EXPECT_EQ(width, -1);
}

TEST(Relayout, FitBranchRefitsWithoutTouchingBarsOrZoom) {
    FakeWindow window(800, 600);
    auto engine = LoadedEngine(window, {{1000, 800, 96, 96}});
    engine->FitToWindow();
    window.calls.clear();
    window.width = 400;
    window.height = 300;
    engine->m_bHScrollShown = true;  // fit leaves the flags alone on a resize

    engine->Relayout();

    EXPECT_EQ(engine->m_nDrawX, 12);
    EXPECT_EQ(engine->m_nDrawY, 0);
    EXPECT_EQ(engine->m_nDrawWidth, 375);
    EXPECT_EQ(engine->m_nDrawHeight, 300);
    EXPECT_DOUBLE_EQ(engine->m_dZoom, 75.0);  // still the last fit's percentage
    EXPECT_TRUE(engine->m_bHScrollShown);
    EXPECT_TRUE(window.calls.empty());
    EXPECT_EQ(window.draws, 2);
}

TEST(Relayout, DoesNothingWhileBusyOrNotReady) {
    FakeWindow window(800, 600);
    auto engine = LoadedEngine(window, {{1000, 800, 96, 96}});
    engine->m_bBusy = true;
    engine->Relayout();
    EXPECT_EQ(window.draws, 0);
    engine->m_bBusy = false;
    engine->m_bLoaded = false;
    engine->Relayout();
    EXPECT_EQ(window.draws, 0);
    engine->m_bLoaded = true;
    engine->ReleaseImage();
    engine->Relayout();
    EXPECT_EQ(window.draws, 0);
    EXPECT_FALSE(engine->IsReady());
}

}  // namespace
