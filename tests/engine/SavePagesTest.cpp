// Writing turned pages from the engine, for files that are TIFFs in name only: a PNG or
// JPEG saved as .tif opens through Qt's decoders, and its turns are written as a TIFF that
// keeps every sample the viewer showed.

#include "FakeWindow.h"
#include "PageWriteBack.h"
#include "TiffFixture.h"
#include "TiffReader.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTransform>

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(SavePages, PicturesSavedAsTifAreWrittenAsTiffsOfTheirShownPixels) {
    const struct {
        const char* format;
        QImage::Format pixels;
    } cases[] = {{"PNG", QImage::Format_ARGB32}, {"JPEG", QImage::Format_RGB32}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("scan.tif")), work = dir.filePath(QStringLiteral("work"));
        QImage picture(40, 24, c.pixels);
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x) picture.setPixel(x, y, qRgb(x * 6, y * 10, 90));
        ASSERT_TRUE(picture.save(file, c.format));
        const QImage shown = QImage(file).convertToFormat(QImage::Format_ARGB32);
        ASSERT_TRUE(QDir().mkdir(work));

        nvtest::FakeWindow window(200, 200);
        mvImage engine(&window);
        ASSERT_TRUE(engine.Load(file));
        engine.RotateRight();
        const QString turned = dir.filePath(QStringLiteral("scan.tif.tmp"));
        QFile out(turned);
        ASSERT_TRUE(out.open(QIODevice::ReadWrite));
        ASSERT_TRUE(engine.SavePages(work, out.handle()));
        out.close();

        const auto reader = nv::TiffReader::Open(turned);
        ASSERT_TRUE(reader) << "the new file is a TIFF";
        ASSERT_EQ(reader->PageCount(), 1);
        EXPECT_EQ(reader->DecodePage(0).convertToFormat(QImage::Format_ARGB32),
                  shown.transformed(QTransform().rotate(90)));
    }
}

// The write-back runs off the window's thread: what it needs is taken as values, and the
// image goes on being paged, turned and drawn while the pages are written.
TEST(SavePages, AreWrittenOnAnotherThreadWhileTheImageIsShown) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("pages.tif")), work = dir.filePath(QStringLiteral("work"));
    std::vector<nvtest::FixturePage> pages(12);
    for (size_t i = 0; i < pages.size(); ++i) pages[i] = {320, 200, QColor::fromHsv(int(i) * 30, 200, 220)};
    ASSERT_TRUE(nvtest::WriteTiff(file, pages));
    ASSERT_TRUE(QDir().mkdir(work));

    nvtest::FakeWindow window(200, 200);
    mvImage engine(&window);
    ASSERT_TRUE(engine.Load(file));
    engine.SelectPage(3);
    engine.RotateRight();
    std::optional<nv::WriteBackJob> job = engine.WriteBackSnapshot(work);
    ASSERT_TRUE(job);
    int told = 0;
    job->progress = [&told](int done, int total) {
        EXPECT_EQ(done, told + 1);
        EXPECT_EQ(total, 12);
        told = done;
    };
    const QString turned = dir.filePath(QStringLiteral("turned.tif"));
    QFile out(turned);
    ASSERT_TRUE(out.open(QIODevice::ReadWrite));
    bool written = false;
    QString why;
    std::thread writer([&] { written = nv::SavePages(*job, out.handle(), file, &why); });
    // Turns made after the snapshot belong to the next write-back, not this one.
    for (int round = 0; round < 3; ++round) {
        for (int page = 0; page < 12; ++page) {
            engine.SelectPage(page);
            engine.RotateLeft();
            engine.Draw(true);
        }
    }
    writer.join();
    out.close();
    ASSERT_TRUE(written) << why.toStdString();
    EXPECT_EQ(told, 12);

    const auto reader = nv::TiffReader::Open(turned);
    ASSERT_TRUE(reader);
    ASSERT_EQ(reader->PageCount(), 12);
    for (int page = 0; page < 12; ++page) {
        const auto info = reader->Info(page);
        EXPECT_EQ(QSize(info.width, info.height), page == 3 ? QSize(200, 320) : QSize(320, 200)) << page;
    }
}

}  // namespace
