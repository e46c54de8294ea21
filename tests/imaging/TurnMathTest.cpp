// The geometry of a turn, by tables: where pixels land for every orientation and quarter
// turn, which stored pixels an output chunk needs, and how a DCT block changes, checked
// against the transform itself.

#include "Dct.h"
#include "SampleMover.h"
#include "TurnMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace {

using nv::Extent;
using nv::Point;
using nv::Rect;
using nv::Turn;

// Where a pixel of a w x h stored raster is shown for each Orientation value, written out
// as the TIFF specification words it (row 0 at the top, left, bottom, right...).
Point Shown(int orientation, Point p, int64_t w, int64_t h) {
    switch (orientation) {
    case 2: return {w - 1 - p.x, p.y};
    case 3: return {w - 1 - p.x, h - 1 - p.y};
    case 4: return {p.x, h - 1 - p.y};
    case 5: return {p.y, p.x};
    case 6: return {h - 1 - p.y, p.x};
    case 7: return {h - 1 - p.y, w - 1 - p.x};
    case 8: return {p.y, w - 1 - p.x};
    default: return p;
    }
}

// A quarter turn clockwise of a picture w wide.
Point Quarter(Point p, int64_t h) { return {h - 1 - p.y, p.x}; }

TEST(TurnMath, OrientationThenQuartersLandEveryPixelOnce) {
    const Extent stored{5, 3};
    for (int orientation = 1; orientation <= 8; ++orientation) {
        for (int quarters = 0; quarters < 4; ++quarters) {
            SCOPED_TRACE(testing::Message() << "orientation " << orientation << ", quarters " << quarters);
            const Turn turn = nv::Clockwise(quarters) * nv::FromOrientation(orientation);
            const Extent out = nv::Turned(stored, turn);
            EXPECT_EQ(out.width * out.height, stored.width * stored.height);
            for (int64_t y = 0; y < stored.height; ++y)
                for (int64_t x = 0; x < stored.width; ++x) {
                    Point expected = Shown(orientation, {x, y}, stored.width, stored.height);
                    int64_t w = orientation >= 5 ? stored.height : stored.width;
                    int64_t h = orientation >= 5 ? stored.width : stored.height;
                    for (int q = 0; q < quarters; ++q) {
                        expected = Quarter(expected, h);
                        std::swap(w, h);
                    }
                    EXPECT_EQ(nv::Apply(turn, stored, {x, y}), expected) << x << "," << y;
                    // The walk finds the stored pixel back from where it landed.
                    const nv::Walk walk = nv::MakeWalk(turn, stored);
                    const Point p = nv::Apply(turn, stored, {x, y});
                    EXPECT_EQ(walk.x0 + p.x * walk.xByX + p.y * walk.xByY, x);
                    EXPECT_EQ(walk.y0 + p.x * walk.yByX + p.y * walk.yByY, y);
                }
        }
    }
    EXPECT_EQ(nv::Clockwise(4), Turn{});
    EXPECT_EQ(nv::Clockwise(-1), nv::Clockwise(3));
    EXPECT_EQ(nv::Clockwise(1) * nv::FromOrientation(8), Turn{}) << "a tag and a turn that cancel out";
}

TEST(TurnMath, SourceRectsAndBlockAlignment) {
    const Extent stored{100, 60};
    const struct {
        int quarters;
        Rect output, source;
    } rects[] = {
        {0, {10, 20, 5, 6}, {10, 20, 5, 6}},
        {1, {0, 0, 60, 16}, {0, 0, 16, 60}},  // the first strip of a quarter turn: the left columns
        {1, {0, 16, 8, 8}, {16, 52, 8, 8}},
        {2, {0, 0, 100, 10}, {0, 50, 100, 10}},  // a half turn reads the bottom rows
        {3, {0, 0, 60, 16}, {84, 0, 16, 60}},    // a quarter to the left: the right columns
    };
    for (const auto& r : rects) {
        SCOPED_TRACE(r.quarters);
        EXPECT_EQ(nv::SourceRect(nv::Clockwise(r.quarters), stored, r.output), r.source);
    }
    // Only an axis that runs backwards must be whole blocks long.
    const struct {
        Extent extent;
        int quarters;
        bool aligned;
    } blocks[] = {
        {{4000, 3000}, 1, true}, {{4000, 3004}, 1, false}, {{4004, 3000}, 1, true}, {{4004, 3000}, 3, false},
        {{4000, 3004}, 3, true}, {{4000, 3004}, 2, false}, {{1500, 2000}, 0, true}, {{1501, 2001}, 0, true},
    };
    for (const auto& b : blocks) {
        SCOPED_TRACE(testing::Message() << b.extent.width << " x " << b.extent.height << ", " << b.quarters);
        EXPECT_EQ(nv::BlocksAlign(nv::Clockwise(b.quarters), b.extent), b.aligned);
    }
}

// The coefficients of an 8 x 8 block, orthonormal DCT-II, natural order.
std::array<double, 64> Dct(const std::array<double, 64>& samples) {
    std::array<double, 64> out{};
    for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) {
            double sum = 0;
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x)
                    sum += samples[size_t(y * 8 + x)] * std::cos((2 * x + 1) * u * std::numbers::pi / 16) *
                           std::cos((2 * y + 1) * v * std::numbers::pi / 16);
            out[size_t(v * 8 + u)] = sum * (u ? 1 : std::sqrt(0.5)) * (v ? 1 : std::sqrt(0.5)) / 4;
        }
    return out;
}

TEST(TurnMath, CoefficientMoveIsTheTurnOfTheBlock) {
    std::mt19937 random(7);
    std::array<double, 64> block{};
    for (double& s : block) s = double(random() % 256) - 128;
    const std::array<double, 64> before = Dct(block);
    for (int orientation = 1; orientation <= 8; ++orientation) {
        SCOPED_TRACE(orientation);
        const Turn turn = nv::FromOrientation(orientation);
        std::array<double, 64> turned{};
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                const Point p = nv::Apply(turn, {8, 8}, {x, y});
                turned[size_t(p.y * 8 + p.x)] = block[size_t(y * 8 + x)];
            }
        const std::array<double, 64> after = Dct(turned);
        const nv::CoefficientMove move = nv::MakeCoefficientMove(turn);
        for (int k = 0; k < 64; ++k)
            EXPECT_NEAR(after[size_t(k)], move.sign[size_t(k)] * before[move.from[size_t(k)]], 1e-9) << k;
    }
}

TEST(TurnMath, MovedCoefficientsFollowTheMove) {
    std::mt19937 random(11);
    std::array<int16_t, 64> block{};
    for (int16_t& v : block) v = int16_t(random());
    block[9] = -32768;  // stays itself when negated, as a 16-bit integer does
    for (int orientation = 1; orientation <= 8; ++orientation) {
        SCOPED_TRACE(orientation);
        const nv::CoefficientMove move = nv::MakeCoefficientMove(nv::FromOrientation(orientation));
        std::array<int16_t, 64> moved{};
        nv::MoveCoefficients(move, block.data(), moved.data());
        for (size_t k = 0; k < 64; ++k) EXPECT_EQ(moved[k], int16_t(move.sign[k] * block[move.from[k]])) << k;
    }
}

TEST(TurnMath, FrequenciesQuantizedToTheNearestStep) {
    struct Case {
        float value;
        uint16_t step;
        int16_t expected;
    };
    // Halves go to the even step, as lrint rounds; a step of 0 is 1; beyond a coefficient's
    // range the value is clamped.
    const Case cases[] = {{0.0F, 16, 0},    {7.9F, 16, 0},      {8.0F, 16, 0},       {24.0F, 16, 2},
                          {-8.0F, 16, 0},   {-24.0F, 16, -2},   {-8.1F, 16, -1},     {100.0F, 1, 100},
                          {2.5F, 0, 2},     {-3.5F, 0, -4},     {5e6F, 1, 32767},    {-5e6F, 1, -32767},
                          {3e9F, 1, 32767}, {-3e9F, 2, -32767}, {1000.0F, 65535, 0}, {-70000.0F, 65535, -1}};
    nv::writer::Frequencies8x8 f{};
    std::array<uint16_t, 64> steps{};
    steps.fill(1);
    for (size_t i = 0; i < std::size(cases); ++i) {
        // Each case at a place of its own, so that every lane of the vector code is tried.
        const size_t k = (i * 5) % 64;
        f[k] = cases[i].value;
        steps[k] = cases[i].step;
    }
    std::array<int16_t, 64> out{};
    nv::writer::Quantize(f, steps.data(), out.data());
    for (size_t i = 0; i < std::size(cases); ++i) {
        const size_t k = (i * 5) % 64;
        EXPECT_EQ(out[k], cases[i].expected) << cases[i].value << " / " << cases[i].step;
    }
}

TEST(TurnMath, BilevelPixelsLandWhereTheTurnSays) {
    // Sizes of whole bytes and blocks of eight, and of neither; the whole output, and a part
    // of it that starts and ends inside bytes.
    struct Case {
        Extent stored;
        bool part;
    };
    const Case cases[] = {{{64, 16}, false}, {{37, 29}, false}, {{37, 29}, true}, {{130, 75}, true}};
    std::mt19937 random(3);
    for (const Case& c : cases) {
        const uint64_t stride = uint64_t(c.stored.width + 7) / 8 + 1;
        std::vector<uint8_t> source(stride * uint64_t(c.stored.height));
        for (uint8_t& b : source) b = uint8_t(random());
        const auto bit = [](const uint8_t* data, uint64_t rowBytes, int64_t x, int64_t y) {
            return (data[uint64_t(y) * rowBytes + uint64_t(x) / 8] >> (7 - x % 8)) & 1;
        };
        for (int orientation = 1; orientation <= 8; ++orientation) {
            SCOPED_TRACE(testing::Message() << c.stored.width << " x " << c.stored.height << " part " << c.part
                                            << " orientation " << orientation);
            const Turn turn = nv::FromOrientation(orientation);
            const Extent shown = nv::Turned(c.stored, turn);
            const Rect area =
                c.part ? Rect{5, 3, shown.width - 9, shown.height - 6} : Rect{0, 0, shown.width, shown.height};
            const uint64_t rowBytes = uint64_t(area.width + 7) / 8;
            std::vector<uint8_t> target(rowBytes * uint64_t(area.height), 0);
            nv::MoveSamples({source.data(), stride, {0, 0, c.stored.width, c.stored.height}, std::nullopt},
                            {target.data(), rowBytes, area}, turn, c.stored, 1);
            int wrong = 0;
            for (int64_t y = 0; y < c.stored.height; ++y)
                for (int64_t x = 0; x < c.stored.width; ++x) {
                    const Point p = nv::Apply(turn, c.stored, {x, y});
                    if (p.x < area.x || p.y < area.y || p.x >= area.Right() || p.y >= area.Bottom()) continue;
                    wrong +=
                        bit(target.data(), rowBytes, p.x - area.x, p.y - area.y) != bit(source.data(), stride, x, y);
                }
            EXPECT_EQ(wrong, 0);
        }
    }
}

}  // namespace
