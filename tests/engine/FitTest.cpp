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
    QPoint inside, outside;  // screen points on the picture (none when it is too thin) and on the surround
};

void PrintTo(const FitCase& c, std::ostream* os) { *os << c.name; }

class FitToWindowTest : public ::testing::TestWithParam<FitCase> {};

TEST_P(FitToWindowTest, PlacesPictureCentredAndPaintsSurroundWhite) {
    const FitCase& c = GetParam();
    FakeWindow window(c.clientWidth, c.clientHeight);
    auto engine = LoadedEngine(window, {c.page});
    // Panned at actual size, then turned: the fit starts afresh from any of that.
    engine->ActualSize();
    nvtest::TrackTo(*engine, 7, 7);
    nvtest::TurnTo(*engine, c.rotation);
    ASSERT_EQ(engine->Rotation(), c.rotation);
    window.calls.clear();
    const int draws = window.draws;

    engine->FitToWindow();

    const mvImage::State s = engine->Snapshot();
    EXPECT_EQ(s.drawX, c.x);
    EXPECT_EQ(s.drawY, c.y);
    EXPECT_EQ(s.drawWidth, c.width);
    EXPECT_EQ(s.drawHeight, c.height);
    EXPECT_DOUBLE_EQ(s.zoom, c.zoom);
    EXPECT_EQ(s.offsetX, 0);
    EXPECT_FALSE(s.hScrollShown);
    EXPECT_FALSE(s.busy);
    EXPECT_EQ(s.viewMode, 1);
    EXPECT_EQ(window.calls, (std::vector<std::string>{"hide V", "hide H"}));
    EXPECT_EQ(window.draws, draws + 1);
    if (!c.inside.isNull()) {
        EXPECT_EQ(window.surface.pixelColor(c.inside), QColor(Qt::red)) << c.name;
    }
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
        FitCase{"tall", {500, 1000, 96, 96}, 800, 600, 0, 250, 0, 300, 600, 60.0, {400, 300}, {100, 300}},
        // A page a million pixels long in a client area 2160 high: filling the height would
        // be 2.16e9 pixels wide, beyond 32 bits; it fills the width, too thin to show a row.
        FitCase{"millionWide", {1000000, 1, 96, 96}, 3840, 2160, 0, 0, 1080, 3840, 0, 0.0, {}, {100, 100}},
        FitCase{
            "millionTallTurned", {1, 1000000, 96, 96}, 3840, 2160, 90, 1080, -3840, 0, 3840, 0.384, {}, {100, 100}}),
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

    engine->Relayout();

    const mvImage::State s = engine->Snapshot();
    EXPECT_EQ(s.Picture(), QRect(12, 0, 375, 300));
    EXPECT_DOUBLE_EQ(s.zoom, 75.0);  // still the last fit's percentage
    EXPECT_TRUE(window.calls.empty());
    EXPECT_EQ(window.draws, 2);
}

TEST(Relayout, FitBranchLeavesTheBarFlagsAsALoadLeftThem) {
    FakeWindow window(400, 300);
    auto engine = LoadedEngine(window, {{1000, 800}});
    engine->ActualSize();
    const mvImage::State actual = engine->Snapshot();
    ASSERT_TRUE(actual.hScrollShown && actual.vScrollShown);
    // A load keeps the bars; the fit that the view runs after it hides them.
    ASSERT_TRUE(engine->Load(
        nv::Image::FromSource(std::make_shared<nvtest::MemorySource>(std::vector<nv::PageInfo>{{500, 500}})),
        QStringLiteral("other")));
    window.calls.clear();

    engine->Relayout();

    const mvImage::State s = engine->Snapshot();
    EXPECT_TRUE(s.hScrollShown && s.vScrollShown);
    EXPECT_TRUE(window.calls.empty());
    EXPECT_EQ(s.drawWidth, 283);
    EXPECT_DOUBLE_EQ(s.zoom, 100.0);
}

TEST(Relayout, DoesNothingWhileACommandLaysOutOrNoImageIsReady) {
    FakeWindow window(400, 300);
    auto engine = LoadedEngine(window, {{1000, 800}});
    // Every bar shown or hidden resizes the window, and the view relays out and repaints
    // at once: inside a command both must wait for the command's own draw.
    int resizes = 0;
    window.onResize = [&] {
        ++resizes;
        const size_t calls = window.calls.size();
        const int draws = window.draws;
        EXPECT_TRUE(engine->Snapshot().busy);
        engine->Relayout();
        EXPECT_FALSE(engine->Paint());
        EXPECT_EQ(window.calls.size(), calls);
        EXPECT_EQ(window.draws, draws);
    };
    engine->ActualSize();
    engine->RotateRight();
    engine->FitToWindow();
    EXPECT_EQ(resizes, 4);
    EXPECT_EQ(window.draws, 3);
    window.onResize = nullptr;
    EXPECT_FALSE(engine->Snapshot().busy);
    EXPECT_TRUE(engine->Paint());
    EXPECT_EQ(window.draws, 4);

    engine->ReleaseImage();
    engine->Relayout();
    EXPECT_EQ(window.draws, 4);
    EXPECT_FALSE(engine->IsReady());

    EXPECT_FALSE(engine->Load(QStringLiteral("/nonexistent/missing.tif")));
    EXPECT_TRUE(!engine->Snapshot().loaded && engine->GdiImage() != nullptr);
    engine->Relayout();
    EXPECT_EQ(window.draws, 4);
}

}  // namespace
