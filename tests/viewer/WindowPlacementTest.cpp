/*
 * Tests the two steps that bring a window back to where it was: decoding the stored record into a
 * rectangle, and fitting that rectangle to the screens there are now. Both work on plain values,
 * so no window is opened and the screens are just rectangles. The stored numbers may be anything,
 * so many of the cases sit at the limits of 32-bit integers.
 */
#include "WindowPlacement.h"

#include <QtEndian>

#include <gtest/gtest.h>

#include <array>
#include <ostream>

// GoogleTest finds this through the namespace of QRect, the global one. Inside the unnamed
// namespace below it would not be found, and failures would print less readably.
void PrintTo(const QRect& rect, std::ostream* out) {
    *out << '(' << rect.x() << ", " << rect.y() << ' ' << rect.width() << " x " << rect.height() << ')';
}

namespace {

// A stored record with the normal rectangle given by its four stored corners.
QVariant Record(qint32 left, qint32 top, qint32 right, qint32 bottom) {
    // Eleven fields of 4 bytes fill the 44 bytes. The corners are the last four, at bytes 28 to
    // 43.
    const std::array<qint32, 11> fields = {44, 0, 1, -1, -1, -1, -1, left, top, right, bottom};
    QByteArray bytes(44, '\0');
    for (size_t i = 0; i < fields.size(); ++i) qToLittleEndian<qint32>(fields[i], bytes.data() + 4 * i);
    return bytes;
}

TEST(WindowPlacement, StoredCornersThatMakeNoRectangleGiveNone) {
    // The stored right and bottom lie just past the rectangle: 120 to 760 is 640 wide. From kMin
    // to kMax the width would be 4294967295, too large for an int, so the result is empty.
    const qint32 kMin = std::numeric_limits<qint32>::min(), kMax = std::numeric_limits<qint32>::max();
    const struct {
        const char* record;
        QVariant value;
        QRect normal;
    } cases[] = {
        {"ordinary", Record(120, 90, 760, 570), QRect(120, 90, 640, 480)},
        {"32767 x 32767", Record(0, 0, 32767, 32767), QRect(0, 0, 32767, 32767)},
        {"right of left", Record(500, 90, 100, 570), QRect()},
        {"zero height", Record(0, 90, 640, 90), QRect()},
        {"wider than any integer", Record(kMin, 0, kMax, 100), QRect()},
        {"ends past the coordinates", Record(kMax - 10, 0, kMax, 100), QRect(kMax - 10, 0, 10, 100)},
        {"lowest corners", Record(kMin, kMin, kMin, kMin), QRect()},
    };
    for (const auto& c : cases) {
        const auto placement = WindowPlacement::decode(c.value);
        // Corners that make no rectangle do not spoil the record: decoding still succeeds, with an
        // empty normal rectangle.
        ASSERT_TRUE(placement) << c.record;
        EXPECT_EQ(placement->normal, c.normal) << c.record;
        // An empty rectangle no longer holds the corners it came from, so only the others can be
        // encoded back to the same bytes.
        if (!c.normal.isEmpty()) {
            EXPECT_EQ(placement->encode(), c.value.toByteArray()) << c.record;
        }
    }
}

TEST(FitToScreens, KeepsWhatShowsAndFitsTheRestToTheScreens) {
    // Available areas: a 1920 x 1040 screen and, right of it, a 1280 x 1024 one a little lower.
    const QRect left(0, 0, 1920, 1040), right(1920, 16, 1280, 1024);
    const QList<QRect> two = {left, right};
    // A rectangle is moved no further than needed and shrunk only when larger than the screen.
    // From (30000, 30000), 800 x 600 goes to the right screen's far corner: x = 1920 + 1280 - 800
    // = 2400, y = 16 + 1024 - 600 = 440.
    const struct {
        const char* placement;
        QRect normal;
        QList<QRect> screens;
        // Without a value only for an empty rectangle; with no screens the rectangle comes back
        // unchanged.
        std::optional<QRect> fitted;
    } cases[] = {
        {"inside a screen", QRect(100, 100, 800, 600), two, QRect(100, 100, 800, 600)},
        {"across both screens", QRect(1500, 100, 800, 600), two, QRect(1500, 100, 800, 600)},
        {"32767 x 32767 at the origin", QRect(0, 0, 32767, 32767), two, left},
        {"partly off the top", QRect(100, -50, 800, 600), two, QRect(100, 0, 800, 600)},
        {"mostly on the right screen, into the gap above it", QRect(2000, 0, 800, 600), two, QRect(2000, 16, 800, 600)},
        {"far off every screen, right and below", QRect(30000, 30000, 800, 600), two, QRect(2400, 440, 800, 600)},
        {"far off every screen, left", QRect(-30000, 200, 800, 600), two, QRect(0, 200, 800, 600)},
        {"larger than the screen it is moved to", QRect(5000, 100, 1600, 1200), two, QRect(1920, 16, 1280, 1024)},
        {"no screen to fit to", QRect(30000, 30000, 800, 600), {}, QRect(30000, 30000, 800, 600)},
        {"empty", QRect(), two, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.placement);
        const auto fitted = FitToScreens(c.normal, c.screens);
        EXPECT_EQ(fitted, c.fitted);
    }
}

}  // namespace
