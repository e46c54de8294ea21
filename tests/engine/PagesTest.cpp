#include "FakeWindow.h"
#include "Fixtures.h"

#include <QFile>
#include <QTemporaryDir>

#include <tiffio.h>

#include <gtest/gtest.h>

using nvtest::FakeWindow;
using nvtest::LoadedEngine;

namespace {

TEST(Pages, EachPageKeepsItsOwnRotation) {
    FakeWindow window(800, 600);
    auto engine = LoadedEngine(window, {{100, 50, 96, 96}, {60, 80, 96, 96}, {30, 30, 96, 96}});
    engine->FitToWindow();

    engine->RotateRight();  // page 1 at 90
    engine->SelectPage(1);
    EXPECT_EQ(engine->Rotation(), 0);
    engine->RotateLeft();
    engine->RotateLeft();  // page 2 at 180
    engine->SelectPage(0);

    EXPECT_EQ(engine->Rotation(), 90);
    EXPECT_EQ(engine->PageRotations(), (std::vector<int>{90, 180, 0}));
    EXPECT_FALSE(engine->IsUnrotated());
    EXPECT_EQ(engine->GdiImage()->GetActiveFrame(), 0u);
    // The new page is laid out in the mode in force: still fitted, at the new page's size.
    EXPECT_EQ(engine->Snapshot().drawWidth, 600);
}

TEST(Pages, ActivePageAngleCountsBeforeItIsStored) {
    FakeWindow window(200, 200);
    auto engine = LoadedEngine(window, {{10, 10, 96, 96}, {10, 10, 96, 96}});
    engine->SelectPage(1);
    engine->RotateRight();
    EXPECT_FALSE(engine->IsUnrotated());
    for (int i = 0; i < 3; ++i) engine->RotateRight();
    EXPECT_TRUE(engine->IsUnrotated());
}

TEST(Pages, SelectOutsideTheFileOrOnASinglePageDoesNothing) {
    FakeWindow window(200, 200);
    auto engine = LoadedEngine(window, {{10, 10, 96, 96}, {20, 20, 96, 96}});
    for (int page : {-1, 2, 1000}) {
        engine->SelectPage(page);
        EXPECT_EQ(engine->CurrentPage(), 0);
    }
    EXPECT_EQ(window.draws, 0);
    auto single = LoadedEngine(window, {{10, 10, 96, 96}});
    single->SelectPage(0);
    EXPECT_EQ(window.draws, 0);
}

// Pages decode in the background while the user pages, reloads and closes. Run under
// ThreadSanitizer this shows that no decoded image is used by two threads unsafely and
// nothing is freed while a background thread still uses it.
TEST(Pages, BackgroundPreparationSurvivesRapidPagingLoadsAndReleases) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("pages.tif"));
    std::vector<nvtest::FixturePage> pages;
    for (int i = 0; i < 6; ++i) pages.push_back({400 + 50 * i, 300, QColor::fromHsv(i * 60, 255, 255)});
    ASSERT_TRUE(nvtest::WriteTiff(path, pages));

    FakeWindow window(320, 240);
    for (int round = 0; round < 20; ++round) {
        auto engine = std::make_unique<mvImage>(&window);
        ASSERT_TRUE(engine->Load(path));
        engine->FitToWindow();
        for (int step = 0; step < 12; ++step) {
            engine->SelectPage((step * 5 + round) % 6);
            if (step % 4 == 3) engine->RotateRight();
        }
        if (round % 3 == 0) engine->ReleaseImage();
        if (round % 3 == 1) {
            ASSERT_TRUE(engine->Load(path));
        }
        // The engine goes while its threads may still be decoding.
    }
    EXPECT_TRUE(window.messages.empty());
}

// A file cut short after it was loaded: a page whose directory is gone is not shown as a
// 1 x 1 page with the last picture squeezed into it. The file is read again; while it
// stays damaged, the viewer says so and keeps the page it shows.
TEST(Pages, APageOfAFileCutShortUnderTheViewerIsReadAgainOrReportedDamaged) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("three.tif"));
    ASSERT_TRUE(nvtest::WriteTiff(path, {{64, 48}, {32, 32}, {16, 8}}));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray whole = file.readAll();
    file.close();
    uint64_t lastDirectory = 0;
    {
        TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "r");
        ASSERT_TRUE(tif);
        ASSERT_TRUE(TIFFSetDirectory(tif, 2));
        lastDirectory = TIFFCurrentDirOffset(tif);
        TIFFClose(tif);
    }
    FakeWindow window(200, 200);
    mvImage engine(&window);
    ASSERT_TRUE(engine.Load(path));
    engine.FitToWindow();
    engine.RotateRight();

    ASSERT_TRUE(file.resize(qint64(lastDirectory)));
    engine.SelectPage(2);
    EXPECT_EQ(engine.CurrentPage(), 0);
    int width = 0, height = 0;
    engine.GetNaturalSize(width, height);
    EXPECT_EQ(QSize(width, height), QSize(64, 48));
    EXPECT_EQ(engine.Rotation(), 90);
    ASSERT_EQ(window.messages.size(), 1u);
    EXPECT_TRUE(window.messages[0].contains(QStringLiteral("damaged"))) << window.messages[0].toStdString();

    ASSERT_TRUE(file.open(QIODevice::WriteOnly));  // whole again
    file.write(whole);
    file.close();
    engine.SelectPage(2);
    EXPECT_EQ(engine.CurrentPage(), 2);
    engine.GetNaturalSize(width, height);
    EXPECT_EQ(QSize(width, height), QSize(16, 8));
    EXPECT_EQ(engine.PageRotations()[0], 90);
    EXPECT_EQ(window.messages.size(), 1u);
}

TEST(Load, ResetsGeometryAndCountsPages) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("three.tif"));
    ASSERT_TRUE(nvtest::WriteTiff(path, {{64, 48}, {32, 32}, {16, 8}}));
    FakeWindow window(200, 200);
    mvImage engine(&window);
    ASSERT_TRUE(engine.Load(path));
    EXPECT_EQ(engine.PageCount(), 3u);
    EXPECT_EQ(engine.PageRotations(), (std::vector<int>{0, 0, 0}));
    engine.ZoomIn();
    engine.SelectPage(2);
    engine.RotateRight();
    ASSERT_TRUE(engine.Load(path));
    EXPECT_EQ(engine.CurrentPage(), 0);
    EXPECT_EQ(engine.Rotation(), 0);
    EXPECT_EQ(engine.ViewMode(), 1);
    EXPECT_FALSE(engine.CustomZoom());
    EXPECT_DOUBLE_EQ(engine.ZoomPercent(), 100.0);

    EXPECT_FALSE(engine.Load(dir.filePath(QStringLiteral("missing.tif"))));
    EXPECT_FALSE(engine.IsReady());
    EXPECT_EQ(engine.PageCount(), 0u);
}

// The caller lays a new file out in the mode it chooses; a draw on the way, in the previous
// file's zoom, would only delay the picture.
TEST(Load, AFileOfManyPagesLoadedOverAShownOneIsDrawnOnlyOnceLaidOut) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("three.tif"));
    ASSERT_TRUE(nvtest::WriteTiff(path, {{64, 48}, {32, 32}, {16, 8}}));
    FakeWindow window(200, 200);
    mvImage engine(&window);
    ASSERT_TRUE(engine.Load(path));
    engine.FitToWindow();
    engine.ZoomIn();
    const int draws = window.draws;
    ASSERT_TRUE(engine.Load(path));
    EXPECT_EQ(window.draws, draws);
    EXPECT_EQ(engine.GdiImage()->GetActiveFrame(), 0u);
    engine.FitToWindow();
    EXPECT_EQ(window.draws, draws + 1);
    EXPECT_EQ(engine.Snapshot().drawWidth, 200);
}

}  // namespace
