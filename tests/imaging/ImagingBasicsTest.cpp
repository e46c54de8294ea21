// The pieces the reader and the writer share: checked sizes, the facts of a directory,
// and the message log with its logging categories.

#include "BufferedTiff.h"
#include "CheckedMath.h"
#include "MessageLog.h"
#include "OrderedWork.h"
#include "TiffFacts.h"
#include "TiffHandle.h"

#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <tiffio.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <random>
#include <stdexcept>
#include <vector>

namespace {

// Overflow is where a page's declared size would wrap into a small buffer.
static_assert(nv::CheckedProduct({70000, 70000, 3}) == uint64_t(14700000000));
// 2^32 times 2^32 is 2^64, one more than a uint64_t holds, so the product must come back empty and
// not as 0.
static_assert(!nv::CheckedProduct({uint64_t(1) << 32, uint64_t(1) << 32}));
// The outer factors alone would make 2^72, yet the zero between them makes the result a real 0 and
// not an overflow.
static_assert(nv::CheckedProduct({uint64_t(1) << 32, 0, uint64_t(1) << 40}) == uint64_t(0));
static_assert(!nv::CheckedSum(~uint64_t(0), 1));
// 3000 / 16 is 187.5 and rounds up to 188, while 3008 is 188 * 16 and must not be pushed on to
// 189.
static_assert(nv::CeilDiv(3000, 16) == 188 && nv::CeilDiv(3008, 16) == 188 && nv::CeilDiv(0, 7) == 0);
// The next multiple of 16 above the largest uint64_t would be 2^64, so there is no value to
// return.
static_assert(nv::RoundUp(3000, 16) == uint64_t(3008) && !nv::RoundUp(~uint64_t(0), 16));
// 37 samples of 1 bit need 5 bytes with 3 bits spare, and 3 samples of 12 bits are 36 bits, which
// also fill 5 bytes.
static_assert(nv::PackedBytes(37, 1) == uint64_t(5) && nv::PackedBytes(3, 12) == uint64_t(5));
static_assert(!nv::PackedBytes(~uint64_t(0), 2));

// One page to write and the geometry expected when it is read back. A tile of 0 selects strips,
// and only then does rowsPerStrip count; otherwise tile is both the width and the length.
struct FactsCase {
    const char* name;
    uint32_t width, height, tile, rowsPerStrip;
    uint16_t bps, spp, planar;
    uint32_t chunkHeight;
    // rowBytes covers one row of one chunk: 37 pixels of three 8-bit samples make 111, one 16-bit
    // plane of them 74, and a 16-pixel tile row at 4 bits 8. For the chunks, 23 rows in strips of
    // 8 make 3, or 9 over three planes, and 45 x 40 in tiles of 16 makes 3 x 3.
    uint64_t rowBytes, expectedChunks;
};

// Strips clamp to the page, tiles pad it; separate planes multiply the chunks.
const FactsCase kFacts[] = {
    {"StripsLongerThanThePage", 37, 23, 0, 100, 1, 1, PLANARCONFIG_CONTIG, 23, 5, 1},
    {"StripsOfEightRows", 37, 23, 0, 8, 8, 3, PLANARCONFIG_CONTIG, 8, 111, 3},
    {"SeparatePlanes", 37, 23, 0, 8, 16, 3, PLANARCONFIG_SEPARATE, 8, 74, 9},
    {"TilesPadThePage", 45, 40, 16, 0, 4, 1, PLANARCONFIG_CONTIG, 16, 8, 9},
};

// Writes one directory per case into a single file, then walks the directories in the same order
// and compares the facts read from each with the table.
TEST(TiffFacts, ChunkGeometryFollowsTheDirectory) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("facts.tif"));
    {
        // Declared before the handle that is opened with its address, so it is destroyed after it.
        // The enclosing block ends the writing handle before the file is opened again for reading.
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
            // Only the horizontal resolution is set, so that the reading half can check what a
            // missing tag yields.
            TIFFSetField(t, TIFFTAG_XRESOLUTION, 300.0);
            if (c.tile) {
                TIFFSetField(t, TIFFTAG_TILEWIDTH, c.tile);
                TIFFSetField(t, TIFFTAG_TILELENGTH, c.tile);
            } else {
                TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, c.rowsPerStrip);
            }
            // libtiff works the size out from the tags, so they must all be set by now. The last
            // strip of 23 rows in strips of 8 holds just 7 rows but is still handed over at the
            // full size.
            const tmsize_t size = c.tile ? TIFFTileSize(t) : TIFFStripSize(t);
            std::vector<uint8_t> zeros(size_t(size), 0);
            const uint32_t chunks = c.tile ? TIFFNumberOfTiles(t) : TIFFNumberOfStrips(t);
            for (uint32_t i = 0; i < chunks; ++i)
                ASSERT_EQ(c.tile ? TIFFWriteEncodedTile(t, i, zeros.data(), size)
                                 : TIFFWriteEncodedStrip(t, i, zeros.data(), size),
                          size);
            // Ends this page and starts the next with default fields, which is why each pass sets
            // its tags afresh.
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
        // ExpectedChunks comes from the geometry and chunks is the count held for the directory;
        // the two must agree for a well-formed page.
        EXPECT_EQ(uint64_t(f.chunks), c.expectedChunks) << "libtiff counts as we do";
        EXPECT_EQ(f.orientation, ORIENTATION_LEFTBOT);
        EXPECT_TRUE(f.Transposed());
        EXPECT_EQ(f.xResolution, 300.0f);
        EXPECT_EQ(f.yResolution, 0.0f) << "absent";
        // Steps to the page of the next case. After the last case there is none left, and the
        // result is ignored because the loop ends there too.
        TIFFReadDirectory(tif.get());
    }
}

// Lines logged under our categories while the test runs.
QStringList g_logged;
// Qt takes a plain function pointer here, so the lines go to a list at namespace scope. The
// category is put in front so that the test can check it along with the text.
void Capture(QtMsgType, const QMessageLogContext& context, const QString& text) {
    g_logged.append(QString::fromUtf8(context.category) + QStringLiteral(" | ") + text);
}

TEST(MessageLog, KeepsEachLineOnceAndLogsOnlyWhenTurnedOn) {
    const QtMessageHandler previous = qInstallMessageHandler(Capture);
    g_logged.clear();
    // With room for 3 lines, the log keeps "silent", libtiff's complaint and "second"; "third" and
    // "fourth" are only counted, which gives "(2 more messages)".
    nv::MessageLog log(lcWriteBack(), QStringLiteral("a.tif"), 3);
    QLoggingCategory::setFilterRules(QString());
    // Added while the category is off: the line must still be kept for Take, though nothing
    // reaches the handler.
    log.Add(QStringLiteral("silent"));
    EXPECT_TRUE(g_logged.isEmpty()) << "silent by default";

    QLoggingCategory::setFilterRules(QStringLiteral("norvale.*.debug=true"));
    QTemporaryDir dir;
    QFile text(dir.filePath(QStringLiteral("text.tif")));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("plain text, no TIFF");
    // Closing flushes the text to disk, so the open below finds content without a TIFF header and
    // not an empty file.
    text.close();
    EXPECT_FALSE(nv::OpenTiff(text.fileName(), "r", &log, 0)) << "libtiff's complaint goes to the log";
    log.Add(QStringLiteral("second"));
    // A repeat is logged again but neither kept twice nor counted among the messages left out.
    log.Add(QStringLiteral("second"));
    log.Add(QStringLiteral("third"));
    log.Add(QStringLiteral("fourth"));
    // Filter rules and message handler belong to the whole process, so both are put back before
    // the checks below, where a failed ASSERT would leave the test early.
    QLoggingCategory::setFilterRules(QString());
    qInstallMessageHandler(previous);

    const QStringList kept = log.Take();
    ASSERT_EQ(kept.size(), 4);
    EXPECT_EQ(kept[0], QStringLiteral("silent"));
    EXPECT_FALSE(kept[1].isEmpty());
    EXPECT_EQ(kept[2], QStringLiteral("second"));
    EXPECT_EQ(kept[3], QStringLiteral("(2 more messages)"));
    EXPECT_TRUE(log.Take().isEmpty()) << "taken";
    // The five are libtiff's complaint, "second" twice, "third" and "fourth"; "silent" came before
    // the rule turned the category on.
    ASSERT_EQ(g_logged.size(), 5) << g_logged.join(QLatin1Char('\n')).toStdString();
    // The file name is put in front of the logged line only; the kept line goes without it.
    EXPECT_EQ(g_logged[0], QStringLiteral("norvale.writeback | a.tif: ") + kept[1]);
    EXPECT_EQ(g_logged[4], QStringLiteral("norvale.writeback | a.tif: fourth")) << "every occurrence is logged";
}

// The writer's strips are made on several threads and written in order: each item is used
// once, in order, never more than `ahead` made before their use, and the first failure of
// either side ends the run, a throw reaching the caller.
TEST(MakeInOrder, UsesItemsInOrderAndStopsAtTheFirstFailure) {
    const struct {
        const char* name;
        int workers;
        int64_t makeFails, useFails;  // the item that fails; -1: none
        bool makeThrows;
    } cases[] = {
        {"OneWorker", 1, -1, -1, false}, {"ThreeWorkers", 3, -1, -1, false}, {"MakeFails", 3, 17, -1, false},
        {"UseFails", 3, -1, 17, false},  {"MakeThrows", 3, 17, -1, true},    {"MakeThrowsOnTheCaller", 1, 17, -1, true},
    };
    constexpr uint64_t kItems = 100;
    constexpr int kAhead = 4;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::mutex mutex;
        // Items made but not yet used, and the highest that number has been. Both are changed
        // under the mutex, since make runs on several threads.
        int64_t waiting = 0, mostWaiting = 0;
        std::atomic<bool> strangeWorker = false;
        std::vector<uint64_t> used;
        used.reserve(kItems);
        const auto make = [&](uint64_t item, int worker) {
            if (worker < 0 || worker >= c.workers) strangeWorker = true;
            // The failing item leaves before it is counted, as it will never be used.
            if (int64_t(item) == c.makeFails) {
                if (c.makeThrows) throw std::runtime_error("make");
                return false;
            }
            const std::lock_guard lock(mutex);
            mostWaiting = std::max(mostWaiting, ++waiting);
            return true;
        };
        const auto use = [&](uint64_t item) {
            {
                // The count drops as soon as the use begins, so an item in use no longer counts as
                // made ahead.
                const std::lock_guard lock(mutex);
                --waiting;
            }
            // Recorded before the result is returned, so the item whose use fails is in the list
            // too.
            used.push_back(item);
            return int64_t(item) != c.useFails;
        };
        bool ok = false, threw = false;
        try {
            ok = nv::writer::MakeInOrder(kItems, c.workers, kAhead, make, use);
        } catch (const std::runtime_error&) {
            threw = true;
        }
        EXPECT_EQ(threw, c.makeThrows);
        EXPECT_EQ(ok, c.makeFails < 0 && c.useFails < 0);
        // When making item 17 fails, items 0 to 16 are used, 17 in all; when using item 17 fails,
        // it has been used itself, which makes 18.
        const uint64_t reached = c.makeFails >= 0  ? uint64_t(c.makeFails)
                                 : c.useFails >= 0 ? uint64_t(c.useFails) + 1
                                                   : kItems;
        ASSERT_EQ(used.size(), reached);
        for (uint64_t i = 0; i < reached; ++i) EXPECT_EQ(used[i], i);
        EXPECT_LE(mostWaiting, kAhead);
        EXPECT_FALSE(strangeWorker);
    }
}

// Pages whose directories follow their strips, as libtiff writes them, of strips smaller and
// larger than the read-ahead: every strip read through the buffer is the file's, read in
// order, backwards, and jumping between pages.
TEST(BufferedTiff, ReadsWhatTheFileHoldsWhateverTheOrder) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("pages.tif"));
    const uint32_t heights[] = {7, 300, 5, 4000, 1, 2500, 64};  // rows of 100 bytes, a few rows a strip
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 random(5);
    std::vector<std::vector<std::vector<uint8_t>>> strips;  // per page, per strip
    {
        nv::MessageLog log(lcImaging());
        const nv::TiffPtr tif = nv::OpenTiff(path, "w", &log, 0);
        ASSERT_TRUE(tif);
        TIFF* t = tif.get();
        for (const uint32_t height : heights) {
            const uint32_t rows = height > 1000 ? 1500 : 3;  // strips of 150 KB, or of a few hundred bytes
            TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 100);
            TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
            TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
            TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
            TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
            TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rows);
            strips.emplace_back();
            for (uint32_t y = 0; y < height; y += rows) {
                // The last strip holds just the rows left: a page of 7 rows in strips of 3 gets
                // 300, 300 and 100 bytes.
                std::vector<uint8_t> bytes(size_t(std::min(rows, height - y)) * 100);
                for (uint8_t& b : bytes) b = uint8_t(random());
                // Raw strips are stored as given, so the file's bytes can be compared directly.
                // The number of strips kept so far is also the index of this one.
                ASSERT_EQ(TIFFWriteRawStrip(t, uint32_t(strips.back().size()), bytes.data(), tmsize_t(bytes.size())),
                          tmsize_t(bytes.size()));
                strips.back().push_back(std::move(bytes));
            }
            ASSERT_TRUE(TIFFWriteDirectory(t));
        }
    }
    nv::MessageLog log(lcImaging());
    // The "m" turns off libtiff's memory mapping, so that strips are fetched by read calls.
    const nv::TiffPtr tif = nv::OpenBufferedTiff(path, "rm", &log, 0);
    ASSERT_TRUE(tif);
    TIFF* t = tif.get();
    const int n = int(std::size(heights));
    // Each page is visited three times: going forward, going backward, and in a mixed order that
    // jumps both ways.
    std::vector<int> order;
    for (int page = 0; page < n; ++page) order.push_back(page);
    for (int page = n - 1; page >= 0; --page) order.push_back(page);
    for (const int page : {3, 0, 6, 1, 5, 2, 4}) order.push_back(page);
    for (const int page : order) {
        SCOPED_TRACE(page);
        ASSERT_TRUE(TIFFSetDirectory(t, tdir_t(page)));
        const auto& expected = strips[size_t(page)];
        ASSERT_EQ(TIFFNumberOfStrips(t), expected.size());
        // Each page's strips last to first, so that reads also go back in the file.
        for (size_t i = expected.size(); i-- > 0;) {
            std::vector<uint8_t> read(expected[i].size());
            ASSERT_EQ(TIFFReadRawStrip(t, uint32_t(i), read.data(), tmsize_t(read.size())), tmsize_t(read.size()));
            EXPECT_EQ(read, expected[i]) << "strip " << i;
        }
    }
}

}  // namespace
