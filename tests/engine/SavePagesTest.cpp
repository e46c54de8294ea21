// Writing turned pages from the engine, for files that are TIFFs in name only: a PNG or
// JPEG saved as .tif opens through Qt's decoders, and its turns are written as a TIFF that
// keeps every sample the viewer showed.

#include "FakeWindow.h"
#include "TiffReader.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTransform>

#include <gtest/gtest.h>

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

}  // namespace
