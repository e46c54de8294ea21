// Files the fuzz targets found, kept in fuzz/inputs/tiff: pages with data missing, cut short or
// ended early, where the viewer's picture and the page writer's output once disagreed.

#include "TiffReader.h"
#include "TiffWriter.h"

#include <QImage>
#include <QTemporaryDir>
#include <QTransform>

#include <gtest/gtest.h>

namespace {

QString Input(const char* name) { return QStringLiteral(NORVALE_FUZZ_INPUTS "/%1").arg(QLatin1String(name)); }

// The page as the viewer shows it; white all over when it holds no data at all.
QImage Shown(const QString& path) {
    const auto reader = nv::TiffReader::Open(path);
    if (!reader) return {};
    QImage image = reader->DecodePage(0);
    if (image.isNull()) {
        image = QImage(reader->Info(0).width, reader->Info(0).height, QImage::Format_RGB32);
        image.fill(Qt::white);
    }
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// Each page, copied or turned, shows as the source shows it turned: white where the source
// has no data, in every plane, on the page's own scale; never the bytes a decoder left alone.
TEST(WriterFindings, WrittenPagesShowAsTheSourceShowsThemTurned) {
    const struct {
        const char* name;
        bool copies;  // false: its strip runs past the end of the file, and a copy is refused
    } files[] = {
        {"planar-green-strip-cut-short.tif", true},                     // one plane's strip cut short
        {"planar-lzw-blue-tile-past-the-file.tif", true},               // one plane's tile outside the file
        {"bilevel-strip-at-offset-zero.tif", true},                     // no data, not the file's header
        {"g4-tiles-data-ending-early.tif", true},                       // fax data ending at an end-of-block code
        {"float64-strip-past-the-file.tif", true},                      // scaled by its values
        {"float64-values-spanning-every-double.tif", true},             // wider than the largest double
        {"int32-strip-offsets-count-short.tif", true},                  // scaled by its values
        {"uint64-min-is-white-strips-without-data.tif", true},          // white: the range's bottom
        {"bilevel-tile-list-shorter-than-the-page.tif", true},          // 12 tiles listed of 6,156
        {"signed-bilevel-min-is-white-strip-without-data.tif", false},  // white: the least value
    };
    QTemporaryDir dir;
    const QString output = dir.filePath(QStringLiteral("out.tif"));
    for (const auto& file : files) {
        const QImage source = Shown(Input(file.name));
        ASSERT_FALSE(source.isNull()) << file.name;
        for (const int angle : {0, 90, 180, 270}) {
            SCOPED_TRACE(testing::Message() << file.name << " at " << angle);
            QString error;
            const auto writer = nv::TiffPageWriter::Create(output, false, &error);
            ASSERT_TRUE(writer);
            if (angle == 0 && !file.copies) {
                EXPECT_FALSE(writer->AppendPage(Input(file.name), 0, angle, &error));
                EXPECT_TRUE(error.contains(QStringLiteral("past the end of the file"))) << error.toStdString();
                continue;
            }
            ASSERT_TRUE(writer->AppendPage(Input(file.name), 0, angle, &error) && writer->Close(&error))
                << error.toStdString();
            EXPECT_TRUE(Shown(output) == source.transformed(QTransform().rotate(angle)));
        }
    }
}

// 12 tile places listed for a page of 6,156 tiles. libtiff reads such a list whole with the
// rest empty, but place by place (as the viewer and the writer read) not at all: the page was
// shown white, and a copy written for a turn of another page lost its 12 tiles.
TEST(WriterFindings, TilesOfAListShorterThanThePageAreShownAndKept) {
    const QImage source = Shown(Input("bilevel-tile-list-shorter-than-the-page.tif"));
    ASSERT_FALSE(source.isNull());
    QImage white(37, 16, source.format());
    white.fill(Qt::white);
    EXPECT_NE(source.copy(0, 0, 37, 16), white);   // the first row of tiles, all listed
    EXPECT_EQ(source.copy(0, 64, 37, 16), white);  // a row past the list
}

// A palette page without a white entry, whose uncompressed strip is cut short two rows before
// its end: the viewer shows those rows white, which the palette cannot write; the turn was
// written with index 0 there. It is refused, as for strips without any data.
TEST(WriterFindings, PaletteWithoutWhiteCannotKeepRowsShownWhite) {
    QTemporaryDir dir;
    QString error;
    const auto writer = nv::TiffPageWriter::Create(dir.filePath(QStringLiteral("out.tif")), false, &error);
    ASSERT_TRUE(writer);
    EXPECT_FALSE(writer->AppendPage(Input("palette-without-white-strip-cut-short.tif"), 0, 90, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("palette has no white"))) << error.toStdString();
}

// 214 bytes declaring 16,580,616 x 12 pixels: decoding the page whole is refused, with a
// message, rather than costing a gigabyte of memory.
TEST(WriterFindings, HugePageDeclaredByFewBytesIsNotDecodedWhole) {
    const auto reader = nv::TiffReader::Open(Input("deflate-199m-pixel-page-refused-whole.tif"));
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->Info(0).width, 16580616);
    EXPECT_TRUE(reader->DecodePage(0).isNull());
    EXPECT_TRUE(reader->Messages().contains(QStringLiteral("decoded in one piece")))
        << reader->Messages().toStdString();
}

// 19.7 KB whose one strip place stands for 13.4 million strips of a 20 x 1,342,177,280 page:
// copied or turned, it would have made a file of over 100 MB, most of it padding; it is refused.
TEST(WriterFindings, StripListLongerThanTheFileCanHoldIsRefused) {
    QTemporaryDir dir;
    for (const int angle : {0, 90}) {
        QString error;
        const auto writer = nv::TiffPageWriter::Create(dir.filePath(QStringLiteral("out.tif")), false, &error);
        ASSERT_TRUE(writer);
        EXPECT_FALSE(writer->AppendPage(Input("int32-13-million-strips-declared-in-20-kb.tif"), 0, angle, &error));
        EXPECT_TRUE(error.contains(QStringLiteral("more than its file"))) << error.toStdString();
    }
}

}  // namespace
