// The pieces the reader and the writer share: checked sizes, the facts of a directory,
// and the message log with its logging categories.

#include "CheckedMath.h"
#include "MessageLog.h"
#include "TiffFacts.h"
#include "TiffHandle.h"

#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <tiffio.h>

#include <vector>

namespace {

// Overflow is where a page's declared size would wrap into a small buffer.
static_assert(nv::CheckedProduct({70000, 70000, 3}) == uint64_t(14700000000));
static_assert(!nv::CheckedProduct({uint64_t(1) << 32, uint64_t(1) << 32}));
static_assert(nv::CheckedProduct({uint64_t(1) << 32, 0, uint64_t(1) << 40}) == uint64_t(0));
static_assert(!nv::CheckedSum(~uint64_t(0), 1));
static_assert(nv::CeilDiv(3000, 16) == 188 && nv::CeilDiv(3008, 16) == 188 && nv::CeilDiv(0, 7) == 0);
static_assert(nv::RoundUp(3000, 16) == uint64_t(3008) && !nv::RoundUp(~uint64_t(0), 16));
static_assert(nv::PackedBytes(37, 1) == uint64_t(5) && nv::PackedBytes(3, 12) == uint64_t(5));
static_assert(!nv::PackedBytes(~uint64_t(0), 2));

struct FactsCase {
    const char* name;
    uint32_t width, height, tile, rowsPerStrip;
    uint16_t bps, spp, planar;
    uint32_t chunkHeight;
    uint64_t rowBytes, expectedChunks;
};

// Strips clamp to the page, tiles pad it; separate planes multiply the chunks.
const FactsCase kFacts[] = {
    {"StripsLongerThanThePage", 37, 23, 0, 100, 1, 1, PLANARCONFIG_CONTIG, 23, 5, 1},
    {"StripsOfEightRows", 37, 23, 0, 8, 8, 3, PLANARCONFIG_CONTIG, 8, 111, 3},
    {"SeparatePlanes", 37, 23, 0, 8, 16, 3, PLANARCONFIG_SEPARATE, 8, 74, 9},
    {"TilesPadThePage", 45, 40, 16, 0, 4, 1, PLANARCONFIG_CONTIG, 16, 8, 9},
};

TEST(TiffFacts, ChunkGeometryFollowsTheDirectory) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("facts.tif"));
    {
        nv::MessageLog log(lcImaging());
        const nv::TiffPtr tif = nv::OpenTiff(path, "w", &log, 0);
        ASSERT_TRUE(tif);
        TIFF* t = tif.get();
        for (const FactsCase& c : kFacts) {
            TIFFSetField(t, TIFFTAG_IMAGEWIDTH, c.width);
            TIFFSetField(t, TIFFTAG_IMAGELENGTH, c.height);
            TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, c.bps);
            TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, c.spp);
            TIFFSetField(t, TIFFTAG_PLANARCONFIG, c.planar);
            TIFFSetField(t, TIFFTAG_PHOTOMETRIC, c.spp == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
            TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_LEFTBOT);
            TIFFSetField(t, TIFFTAG_XRESOLUTION, 300.0);
            if (c.tile) {
                TIFFSetField(t, TIFFTAG_TILEWIDTH, c.tile);
                TIFFSetField(t, TIFFTAG_TILELENGTH, c.tile);
            } else {
                TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, c.rowsPerStrip);
            }
            const tmsize_t size = c.tile ? TIFFTileSize(t) : TIFFStripSize(t);
            std::vector<uint8_t> zeros(size_t(size), 0);
            const uint32_t chunks = c.tile ? TIFFNumberOfTiles(t) : TIFFNumberOfStrips(t);
            for (uint32_t i = 0; i < chunks; ++i)
                ASSERT_EQ(c.tile ? TIFFWriteEncodedTile(t, i, zeros.data(), size)
                                 : TIFFWriteEncodedStrip(t, i, zeros.data(), size),
                          size);
            ASSERT_TRUE(TIFFWriteDirectory(t));
        }
    }
    nv::MessageLog log(lcImaging());
    const nv::TiffPtr tif = nv::OpenTiff(path, "r", &log, 0);
    ASSERT_TRUE(tif);
    for (const FactsCase& c : kFacts) {
        SCOPED_TRACE(c.name);
        const nv::TiffFacts f = nv::ReadTiffFacts(tif.get());
        EXPECT_EQ(f.width, c.width);
        EXPECT_EQ(f.ChunkHeight(), c.chunkHeight);
        EXPECT_EQ(f.ChunkRowBytes(), c.rowBytes);
        EXPECT_EQ(f.ExpectedChunks(), c.expectedChunks);
        EXPECT_EQ(uint64_t(f.chunks), c.expectedChunks) << "libtiff counts as we do";
        EXPECT_EQ(f.orientation, ORIENTATION_LEFTBOT);
        EXPECT_TRUE(f.Transposed());
        EXPECT_EQ(f.xResolution, 300.0f);
        EXPECT_EQ(f.yResolution, 0.0f) << "absent";
        TIFFReadDirectory(tif.get());
    }
}

// Lines logged under our categories while the test runs.
QStringList g_logged;
void Capture(QtMsgType, const QMessageLogContext& context, const QString& text) {
    g_logged.append(QString::fromUtf8(context.category) + QStringLiteral(" | ") + text);
}

TEST(MessageLog, KeepsEachLineOnceAndLogsOnlyWhenTurnedOn) {
    const QtMessageHandler previous = qInstallMessageHandler(Capture);
    g_logged.clear();
    nv::MessageLog log(lcWriteBack(), QStringLiteral("a.tif"), 3);
    QLoggingCategory::setFilterRules(QString());
    log.Add(QStringLiteral("silent"));
    EXPECT_TRUE(g_logged.isEmpty()) << "silent by default";

    QLoggingCategory::setFilterRules(QStringLiteral("norvale.*.debug=true"));
    QTemporaryDir dir;
    QFile text(dir.filePath(QStringLiteral("text.tif")));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("plain text, no TIFF");
    text.close();
    EXPECT_FALSE(nv::OpenTiff(text.fileName(), "r", &log, 0)) << "libtiff's complaint goes to the log";
    log.Add(QStringLiteral("second"));
    log.Add(QStringLiteral("second"));
    log.Add(QStringLiteral("third"));
    log.Add(QStringLiteral("fourth"));
    QLoggingCategory::setFilterRules(QString());
    qInstallMessageHandler(previous);

    const QStringList kept = log.Take();
    ASSERT_EQ(kept.size(), 4);
    EXPECT_EQ(kept[0], QStringLiteral("silent"));
    EXPECT_FALSE(kept[1].isEmpty());
    EXPECT_EQ(kept[2], QStringLiteral("second"));
    EXPECT_EQ(kept[3], QStringLiteral("(2 more messages)"));
    EXPECT_TRUE(log.Take().isEmpty()) << "taken";
    ASSERT_EQ(g_logged.size(), 5) << g_logged.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(g_logged[0], QStringLiteral("norvale.writeback | a.tif: ") + kept[1]);
    EXPECT_EQ(g_logged[4], QStringLiteral("norvale.writeback | a.tif: fourth")) << "every occurrence is logged";
}

}  // namespace
