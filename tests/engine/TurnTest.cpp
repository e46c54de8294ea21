/*
 * Checks that an orientation tag combined with quarter turns gives the picture spelled out in a
 * table of digits. For each pair, one combined turn goes through the size calculation, the turned
 * QImage, the QTransform and the point mapping, which must agree on where each pixel lands. The
 * turn is then rebuilt from its mirror and quarters, and from an angle in degrees. As the picture
 * is not square and no two pixels are equal, a wrong symmetry shows up.
 */
#include "Turn.h"
#include "TurnMath.h"
#include "mvGeometry.h"

#include <QImage>
#include <QRectF>
#include <QStringList>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// A stored picture of 3 x 2 pixels numbered 1 to 6 row by row, and how it is shown under
// each Orientation tag followed by 0 to 3 quarter turns clockwise, rows parted by '/'.
constexpr int kWidth = 3, kHeight = 2;
// Tag 6, for example, shows 123/456 as 41/52/63: the left column, read upwards, becomes the top
// row. Each later entry of a case is the one before it turned once more clockwise.
struct Case {
    int orientation;
    const char* shown[4];  // by quarter turns
} const kCases[] = {
    {1, {"123/456", "41/52/63", "654/321", "36/25/14"}}, {2, {"321/654", "63/52/41", "456/123", "14/25/36"}},
    {3, {"654/321", "36/25/14", "123/456", "41/52/63"}}, {4, {"456/123", "14/25/36", "321/654", "63/52/41"}},
    {5, {"14/25/36", "321/654", "63/52/41", "456/123"}}, {6, {"41/52/63", "654/321", "36/25/14", "123/456"}},
    {7, {"63/52/41", "456/123", "14/25/36", "321/654"}}, {8, {"36/25/14", "123/456", "41/52/63", "654/321"}},
};

QImage Numbered() {
    QImage image(kWidth, kHeight, QImage::Format_Grayscale8);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) image.scanLine(y)[x] = uchar('1' + y * kWidth + x);
    return image;
}

// The width is passed because a QImage scan line has no terminating zero and is padded to four
// bytes, here 3 pixels and 1 spare.
QString Arrangement(const QImage& image) {
    QStringList rows;
    for (int y = 0; y < image.height(); ++y)
        rows << QString::fromLatin1(reinterpret_cast<const char*>(image.constScanLine(y)), image.width());
    return rows.join(u'/');
}

TEST(Turn, EveryOrientationWithEveryQuarterTurnShowsThePageAlike) {
    const nv::Extent stored{kWidth, kHeight};
    for (const Case& c : kCases) {
        for (int quarters = 0; quarters < 4; ++quarters) {
            SCOPED_TRACE(testing::Message() << "orientation " << c.orientation << ", quarters " << quarters);
            const QStringList rows = QString::fromLatin1(c.shown[quarters]).split(u'/');
            // The right-hand factor acts first. For tag 2 and one quarter, 321/654 is turned into
            // 63/52/41; the opposite order would give 14/25/36.
            const nv::Turn turn = nv::Clockwise(quarters) * nv::FromOrientation(c.orientation);

            const nv::Extent shown = nv::Turned(stored, turn);
            EXPECT_EQ(shown, (nv::Extent{rows[0].size(), rows.size()}));
            EXPECT_EQ(Arrangement(nv::Turned(Numbered(), turn)), QString::fromLatin1(c.shown[quarters]));

            const QTransform transform = nv::ToTransform(turn, kWidth, kHeight);
            EXPECT_EQ(transform.mapRect(QRectF(0, 0, kWidth, kHeight)),
                      QRectF(0, 0, double(shown.width), double(shown.height)));
            for (int y = 0; y < kHeight; ++y)
                for (int x = 0; x < kWidth; ++x) {
                    const QChar label = QChar(u'1' + y * kWidth + x);
                    // Centres keep clear of pixel borders. After one quarter (0.5, 0.5) lands on
                    // (1.5, 0.5), so column 1, row 0, while the corner (0, 0) would land on x = 2,
                    // outside the picture.
                    const QPointF centre = transform.map(QPointF(x + 0.5, y + 0.5));
                    const int column = int(std::floor(centre.x())), row = int(std::floor(centre.y()));
                    // Guards the indexing of rows below, and ends the whole test on failure.
                    ASSERT_TRUE(row >= 0 && row < rows.size() && column >= 0 && column < rows[row].size());
                    EXPECT_EQ(rows[row][column], label) << "pixel " << x << "," << y << " through Qt";
                    const nv::Point p = nv::Apply(turn, stored, {x, y});
                    EXPECT_EQ(p, (nv::Point{column, row})) << "pixel " << x << "," << y << " by the sample walk";
                }

            // A mirror left to right, if any, then whole quarter turns make the same symmetry.
            const nv::Turn mirror = turn.Mirrors() ? nv::FromOrientation(2) : nv::Turn{};
            // Tag 5 unturned, 14/25/36, is the mirrored 321/654 followed by three quarters.
            EXPECT_EQ(nv::Clockwise(turn.Quarters()) * mirror, turn);
            EXPECT_EQ(turn.Mirrors(),
                      c.orientation == 2 || c.orientation == 4 || c.orientation == 5 || c.orientation == 7);
            EXPECT_EQ(mvGeometry::TurnAt(quarters * 90) * nv::FromOrientation(c.orientation), turn);
        }
    }
    // Tags out of range show the page as stored, angles other than quarter turns as at 0.
    EXPECT_EQ(nv::FromOrientation(0), nv::Turn{});
    EXPECT_EQ(nv::FromOrientation(9), nv::Turn{});
    EXPECT_EQ(mvGeometry::TurnAt(45), nv::Turn{});
    // 450 is not reduced by a full turn to 90.
    EXPECT_EQ(mvGeometry::TurnAt(450), nv::Turn{});
}

}  // namespace
