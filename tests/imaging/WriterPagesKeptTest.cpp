// What a write-back keeps besides the pages the viewer shows: every page libtiff reads, and
// each page's reduced-resolution images (SubIFDs), turned with their page or copied as they are.

#include "PageWriteBack.h"
#include "TiffWriter.h"
#include "WriterFixtures.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <tiffio.h>

#include <utility>
#include <vector>

namespace {

using namespace nvtest;

// A page followed by its reduced images: libtiff links the directories written after one
// that lists SubIFDs into that list.
std::vector<PageParams> WithReduced(PageParams page, std::vector<PageParams> reduced) {
    const uint16_t count = uint16_t(reduced.size());
    page.moreTags = [count](TIFF* t) {
        const std::vector<uint64_t> places(count, 0);
        TIFFSetField(t, TIFFTAG_SUBIFD, count, places.data());
    };
    std::vector<PageParams> all{page};
    for (PageParams& r : reduced) {
        r.before = [](TIFF* t) { TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_REDUCEDIMAGE); };
        all.push_back(r);
    }
    return all;
}

PageParams Page(uint32_t width, uint32_t height, uint16_t compression, uint16_t spp = 1) {
    PageParams p;
    p.width = width, p.height = height, p.compression = compression, p.spp = spp;
    p.photometric = spp == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    p.smooth = compression == COMPRESSION_JPEG;
    return p;
}

// Two pages: the first with an LZW and a JPEG reduced image (JPEG turns block by block), the
// second, RGB, with one uncompressed.
bool WritePyramids(const QString& path) {
    std::vector<PageParams> pages =
        WithReduced(Page(48, 32, COMPRESSION_LZW), {Page(24, 16, COMPRESSION_LZW), Page(16, 8, COMPRESSION_JPEG)});
    for (PageParams& p : WithReduced(Page(30, 20, COMPRESSION_NONE, 3), {Page(15, 10, COMPRESSION_NONE, 3)}))
        pages.push_back(std::move(p));
    return WritePages(path, pages);
}

class WriterPagesKept : public ::testing::Test {
protected:
    QString Path(const char* name) const { return m_dir.filePath(QLatin1String(name)); }
    QTemporaryDir m_dir;
};

TEST_F(WriterPagesKept, ReducedImagesAreTurnedWithTheirPageOrCopiedAsTheyAre) {
    const QString source = Path("pyramid.tif");
    ASSERT_TRUE(WritePyramids(source));
    ASSERT_EQ(PageCount(source), 2);
    ASSERT_EQ(ReducedImageCount(source, 0), 2);
    for (const int angle : {90, 180, 270}) {
        SCOPED_TRACE(angle);
        const QString out = Path("out.tif");
        Writer w(out);
        ASSERT_TRUE(w.Append(source, 0, angle)) << qPrintable(w.error);
        ASSERT_TRUE(w.Append(source, 1, 0)) << qPrintable(w.error);
        ASSERT_TRUE(w.Close()) << qPrintable(w.error);

        ASSERT_EQ(PageCount(out), 2);
        ASSERT_EQ(ReducedImageCount(out, 0), 2);
        ASSERT_EQ(ReducedImageCount(out, 1), 1);
        for (int sub = 0; sub < 2; ++sub) {
            SCOPED_TRACE(sub);
            const auto before = ReadSamples(source, 0, sub), after = ReadSamples(out, 0, sub);
            ASSERT_TRUE(before && after);
            EXPECT_TRUE(*after == Rotate(*before, angle));
            EXPECT_EQ(ReadTags(out, 0, sub).subfile, uint32_t(FILETYPE_REDUCEDIMAGE));
        }
        EXPECT_EQ(RawData(out, 1), RawData(source, 1));
        EXPECT_EQ(RawData(out, 1, 0), RawData(source, 1, 0));
        EXPECT_EQ(ReadTags(out, 1, 0).width, 15u);
    }
}

// Points the first page's only SubIFD past the end of the file.
bool BreakReducedImage(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite)) return false;
    const QByteArray bytes = file.readAll();
    const auto u32 = [&](qint64 at) {
        uint32_t v = 0;
        for (int i = 3; i >= 0; --i) v = v << 8 | uint8_t(bytes[at + i]);
        return v;
    };
    const uint32_t ifd = u32(4);
    const uint16_t entries = uint16_t(uint8_t(bytes[ifd]) | uint8_t(bytes[ifd + 1]) << 8);
    for (uint16_t e = 0; e < entries; ++e) {
        const qint64 entry = qint64(ifd) + 2 + 12 * e;
        if ((uint8_t(bytes[entry]) | uint8_t(bytes[entry + 1]) << 8) != TIFFTAG_SUBIFD) continue;
        return file.seek(entry + 8) && file.write(QByteArray("\x00\xff\xff\x7f", 4)) == 4;
    }
    return false;
}

TEST_F(WriterPagesKept, AReducedImageThatCannotBeWrittenFailsTheWriteBack) {
    const QString source = Path("broken-pyramid.tif");
    ASSERT_TRUE(WritePages(source, WithReduced(Page(32, 32, COMPRESSION_LZW), {Page(16, 16, COMPRESSION_LZW)})));
    ASSERT_TRUE(BreakReducedImage(source));
    for (const int angle : {0, 90}) {
        SCOPED_TRACE(angle);
        nv::WriteBackJob job;
        job.source = source;
        job.shownPages = 1;
        job.angles = {angle};
        QString why;
        EXPECT_FALSE(nv::WritePagesBack(job, Path("out.tif"), &why));
        EXPECT_TRUE(why.contains(QStringLiteral("reduced-resolution image 1"))) << qPrintable(why);
    }
}

// A copy cut two bytes short at its very end: libtiff reads the last directory all the same,
// with no link to a next one.
TEST_F(WriterPagesKept, EveryPageLibtiffReadsIsWrittenThoughTheViewerShowsFewer) {
    const QString source = Path("cut.tif");
    PageParams small = Page(8, 1, COMPRESSION_NONE);
    small.rowsPerStrip = 1;
    PageParams second = small;
    second.seed = 2;
    ASSERT_TRUE(WritePages(source, {small, second}));
    ASSERT_TRUE(QFile::resize(source, QFile(source).size() - 2));
    ASSERT_EQ(nv::LibtiffPageCount(source), 2);

    nv::WriteBackJob job;
    job.source = source;
    job.shownPages = 1;  // as a reader that stops at the broken link would show it
    job.angles = {90};
    std::vector<std::pair<int, int>> told;
    job.progress = [&told](int done, int total) { told.emplace_back(done, total); };
    const QString out = Path("out.tif");
    QString why;
    ASSERT_TRUE(nv::WritePagesBack(job, out, &why)) << qPrintable(why);
    ASSERT_EQ(nv::LibtiffPageCount(out), 2);
    EXPECT_EQ(ReadTags(out, 0).width, 1u);
    EXPECT_EQ(RawData(out, 1), RawData(source, 1));
    EXPECT_EQ(told, (std::vector<std::pair<int, int>>{{1, 2}, {2, 2}}));
}

}  // namespace
