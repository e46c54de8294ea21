// The page writer at its limits: pages larger than its budget of samples, pages with missing
// or damaged data, and pictures of files that are no TIFF.

#include "TiffWriter.h"
#include "WriterFixtures.h"

#include <QColorSpace>
#include <QDir>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <tiffio.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <string>

namespace {

using namespace nvtest;

// ---- Pages larger than the budget -----------------------------------------------------------

struct BudgetCase {
    const char* name;
    PageParams page;
    qint64 budget;
};

void PrintTo(const BudgetCase& c, std::ostream* os) { *os << c.name; }

class OverTheBudget : public ::testing::TestWithParam<BudgetCase> {
protected:
    QTemporaryDir m_dir;
};

TEST_P(OverTheBudget, TurnsExactlyWithinTheBudgetAndLeavesNoWorkFile) {
    const BudgetCase& c = GetParam();
    const QString source = m_dir.filePath(QStringLiteral("big.tif")), work = m_dir.filePath(QStringLiteral("work"));
    ASSERT_TRUE(QDir().mkdir(work));
    std::vector<Samples> original;
    ASSERT_TRUE(WritePages(source, {c.page}, &original));
    for (const int angle : {90, 180, 270}) {
        SCOPED_TRACE(angle);
        const QString output = m_dir.filePath(QStringLiteral("turned-%1.tif").arg(angle));
        QString error;
        nv::TiffPageWriter::Options options;
        options.workFolder = work;
        options.sampleBudget = c.budget;
        const auto writer = nv::TiffPageWriter::Create(output, false, &error, options);
        ASSERT_TRUE(writer && writer->AppendPage(source, 0, angle, &error) && writer->Close(&error))
            << error.toStdString();
        EXPECT_LE(writer->PeakSampleBytes(), c.budget);
        EXPECT_GT(writer->PeakSampleBytes(), c.budget / 8) << "the budget was not put to use";
        EXPECT_TRUE(ReadSamples(output, 0) == Rotate(original[0], angle));
        EXPECT_EQ(ReadTags(output, 0).compression, c.page.compression);
        EXPECT_TRUE(QDir(work).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
    }
}

BudgetCase Case(const char* name, qint64 budget, const std::function<void(PageParams&)>& edit) {
    PageParams page;
    edit(page);
    return {name, page, budget};
}

INSTANTIATE_TEST_SUITE_P(Pages, OverTheBudget,
                         ::testing::Values(
                             // Strips decoded once into the spill file, read back in tiles.
                             Case("RgbLzwStrips", 256 << 10,
                                  [](PageParams& p) {
                                      p.width = 640, p.height = 480, p.spp = 3, p.photometric = PHOTOMETRIC_RGB,
                                      p.compression = COMPRESSION_LZW, p.rowsPerStrip = 16;
                                  }),
                             // One strip larger than the budget, decoded row by row.
                             Case("FaxInOneStrip", 64 << 10,
                                  [](PageParams& p) {
                                      p.width = 1200, p.height = 900, p.bps = 1, p.photometric = PHOTOMETRIC_MINISWHITE,
                                      p.compression = COMPRESSION_CCITTFAX4, p.rowsPerStrip = 900;
                                  }),
                             Case("SeparatePlanes", 128 << 10,
                                  [](PageParams& p) {
                                      p.width = 400, p.height = 300, p.spp = 3, p.photometric = PHOTOMETRIC_RGB,
                                      p.planar = PLANARCONFIG_SEPARATE, p.compression = COMPRESSION_ADOBE_DEFLATE;
                                  }),
                             // The page's own tiles, a few at a time.
                             Case("Grey16Tiles", 64 << 10,
                                  [](PageParams& p) {
                                      p.width = 300, p.height = 260, p.bps = 16, p.tile = 32,
                                      p.compression = COMPRESSION_ADOBE_DEFLATE, p.predictor = PREDICTOR_HORIZONTAL;
                                  })),
                         [](const auto& param) { return std::string(param.param.name); });

// ---- Missing and damaged data ---------------------------------------------------------------

// A page of eight-row strips of which `missing` was never written (its byte count is 0).
bool WriteWithMissingStrip(const QString& path, const PageParams& p, uint32_t missing, Samples* samples) {
    const TiffPtr tif = Open(path, "w");
    TIFF* t = tif.get();
    *samples = MakeSamples(p);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, p.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, p.height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, p.bps);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, p.spp);
    if (p.photometric) TIFFSetField(t, TIFFTAG_PHOTOMETRIC, p.photometric);  // 0: no tag
    TIFFSetField(t, TIFFTAG_COMPRESSION, p.compression);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 8);
    if (p.moreTags) p.moreTags(t);
    const uint64_t stride = (uint64_t(p.width) * p.bps * p.spp + 7) / 8;
    for (uint32_t strip = 0; strip * 8 < p.height; ++strip) {
        std::vector<uint8_t> data(size_t(stride * 8), 0);
        for (uint32_t r = 0; r < 8 && strip * 8 + r < p.height; ++r)
            for (uint32_t x = 0; x < p.width; ++x)
                for (uint32_t s = 0; s < p.spp; ++s) {
                    const uint64_t v = samples->at(x, strip * 8 + r, s);
                    uint8_t* at = data.data() + r * stride + (x * p.spp + s) * p.bps / 8;
                    const uint16_t v16 = uint16_t(v);
                    const uint32_t v32 = uint32_t(v);
                    if (p.bps == 8) *at = uint8_t(v);
                    else if (p.bps == 16) std::memcpy(at, &v16, 2);
                    else if (p.bps == 32) std::memcpy(at, &v32, 4);
                    else if (v) data[r * stride + x / 8] |= uint8_t(0x80 >> (x % 8));
                }
        if (strip == missing) continue;
        const uint32_t rows = std::min<uint32_t>(8, p.height - strip * 8);
        if (TIFFWriteEncodedStrip(t, strip, data.data(), tmsize_t(rows * stride)) < 0) return false;
    }
    return TIFFWriteDirectory(t) != 0;
}

TEST(WriterLimits, MissingStripsAreTurnedWhiteWithoutDecoding) {
    QTemporaryDir dir;
    // A palette shows white through the entry that is white; one without white cannot, and its
    // page is refused rather than shown another colour.
    const auto palette = [](int white) {
        return [white](TIFF* t) {
            std::vector<uint16_t> r(256), g(256), b(256);
            for (int i = 0; i < 256; ++i)
                r[size_t(i)] = g[size_t(i)] = uint16_t(i * 0xF0), b[size_t(i)] = uint16_t(0xFFFF - i);
            if (white >= 0) r[size_t(white)] = g[size_t(white)] = b[size_t(white)] = 0xFFFF;
            TIFFSetField(t, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
        };
    };
    const auto format = [](uint16_t f) { return [f](TIFF* t) { TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, f); }; };
    // Photometric 0: no tag; the viewer takes three samples for RGB.
    constexpr int64_t kRefused = -1, kLargest = -2;  // kLargest: floats are shown over their range
    const struct {
        uint16_t bps, spp, photometric, compression;
        int64_t white;
        std::function<void(TIFF*)> tags;
    } kinds[] = {{8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW, 255, {}},
                 {1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4, 0, {}},
                 {8, 1, PHOTOMETRIC_PALETTE, COMPRESSION_PACKBITS, 200, palette(200)},
                 {8, 1, PHOTOMETRIC_PALETTE, COMPRESSION_NONE, kRefused, palette(-1)},
                 {8, 3, 0, COMPRESSION_NONE, 255, {}},
                 // Samples of more than a byte: white in the host's order, whatever its bytes.
                 {16, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, 0x7FFF, format(SAMPLEFORMAT_INT)},
                 {32, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW, kLargest, format(SAMPLEFORMAT_IEEEFP)}};
    for (const auto& kind : kinds) {
        SCOPED_TRACE(testing::Message() << kind.photometric << " " << kind.compression);
        PageParams p;
        p.width = 45, p.height = 30, p.bps = kind.bps, p.spp = kind.spp, p.photometric = kind.photometric,
        p.compression = kind.compression;
        p.moreTags = kind.tags;
        const QString source = dir.filePath(QStringLiteral("sparse.tif")),
                      output = dir.filePath(QStringLiteral("out.tif"));
        Samples samples;
        ASSERT_TRUE(WriteWithMissingStrip(source, p, 2, &samples));
        Writer w(output);
        if (kind.white == kRefused) {
            EXPECT_FALSE(w.Append(source, 0, 90));
            EXPECT_TRUE(w.error.contains(QStringLiteral("no white"))) << w.error.toStdString();
            continue;
        }
        uint64_t white = uint64_t(kind.white);
        if (kind.white == kLargest) {
            float largest = -HUGE_VALF;
            for (uint32_t y = 0; y < p.height; ++y)
                for (uint32_t x = 0; y / 8 != 2 && x < p.width; ++x) {
                    const float v = std::bit_cast<float>(uint32_t(samples.at(x, y, 0)));
                    if (std::isfinite(v)) largest = std::max(largest, v);
                }
            white = std::bit_cast<uint32_t>(largest);
        }
        for (uint32_t y = 16; y < 24; ++y)
            for (uint32_t x = 0; x < p.width; ++x)
                for (uint32_t s = 0; s < p.spp; ++s) samples.at(x, y, s) = white;
        ASSERT_TRUE(w.Append(source, 0, 90) && w.Close()) << w.error.toStdString();
        EXPECT_TRUE(ReadSamples(output, 0) == Rotate(samples, 90));
    }
}

// Pages over the budget of which only one strip or tile has data, as a page declaring a huge
// size with little data has: the blank rest turns white, within the budget.
TEST(WriterLimits, SparsePagesOverTheBudgetTurnWhiteWhereThereIsNoData) {
    QTemporaryDir dir;
    const struct {
        const char* name;
        uint16_t bps, photometric, compression;
        uint32_t tile;  // 0: strips of 16 rows
        uint64_t white;
    } kinds[] = {{"GreyLzwStrips", 8, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW, 0, 255},
                 {"GreyDeflateTiles", 8, PHOTOMETRIC_MINISBLACK, COMPRESSION_ADOBE_DEFLATE, 64, 255},
                 {"FaxStrips", 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4, 0, 0},
                 {"FaxTiles", 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4, 64, 0}};
    constexpr uint32_t kWidth = 1000, kHeight = 900, kKept = 5;
    constexpr qint64 kBudget = 64 << 10;
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.name);
        const QString source = dir.filePath(QStringLiteral("sparse.tif")),
                      output = dir.filePath(QStringLiteral("out.tif"));
        Samples samples{kWidth, kHeight, 1, std::vector<uint64_t>(size_t(kWidth) * kHeight, kind.white)};
        {
            const TiffPtr tif = Open(source, "w");
            TIFF* t = tif.get();
            TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kWidth);
            TIFFSetField(t, TIFFTAG_IMAGELENGTH, kHeight);
            TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, kind.bps);
            TIFFSetField(t, TIFFTAG_PHOTOMETRIC, kind.photometric);
            TIFFSetField(t, TIFFTAG_COMPRESSION, kind.compression);
            const uint32_t side = kind.tile ? kind.tile : kWidth, rows = kind.tile ? kind.tile : 16;
            if (kind.tile) {
                TIFFSetField(t, TIFFTAG_TILEWIDTH, kind.tile);
                TIFFSetField(t, TIFFTAG_TILELENGTH, kind.tile);
            } else {
                TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rows);
            }
            // The one chunk with data: its pixels are anything but white.
            const uint32_t across = (kWidth + side - 1) / side;
            const uint32_t x0 = kKept % across * side, y0 = kKept / across * rows;
            const uint64_t stride = (uint64_t(side) * kind.bps + 7) / 8;
            std::vector<uint8_t> data(size_t(stride * rows), 0);
            for (uint32_t y = 0; y < rows; ++y)
                for (uint32_t x = 0; x < side; ++x) {
                    const uint64_t v = kind.bps == 8 ? (x * 7 + y * 13) % 200 : uint64_t((x / 3 + y) % 2);
                    if (kind.bps == 8) data[y * stride + x] = uint8_t(v);
                    else if (v) data[y * stride + x / 8] |= uint8_t(0x80 >> (x % 8));
                    if (x0 + x < kWidth && y0 + y < kHeight) samples.at(x0 + x, y0 + y, 0) = v;
                }
            const tmsize_t bytes = tmsize_t(data.size());
            ASSERT_EQ(kind.tile ? TIFFWriteEncodedTile(t, kKept, data.data(), bytes)
                                : TIFFWriteEncodedStrip(t, kKept, data.data(), bytes),
                      bytes);
            ASSERT_TRUE(TIFFWriteDirectory(t));
        }
        for (const int angle : {90, 180}) {
            SCOPED_TRACE(angle);
            QString error;
            nv::TiffPageWriter::Options options;
            options.workFolder = dir.path();
            options.sampleBudget = kBudget;
            const auto writer = nv::TiffPageWriter::Create(output, false, &error, options);
            ASSERT_TRUE(writer && writer->AppendPage(source, 0, angle, &error) && writer->Close(&error))
                << error.toStdString();
            EXPECT_LE(writer->PeakSampleBytes(), kBudget);
            EXPECT_TRUE(ReadSamples(output, 0) == Rotate(samples, angle));
        }
    }
}

// A fax row of 32 pixels changing at every pixel from white reads back, but turned half way it
// starts black, which libtiff's one-dimensional fax decoder has no room for: such a turn is
// refused rather than written unreadable; two-dimensional codings take it.
TEST(WriterLimits, FaxRowsLibtiffCannotReadBackAreRefused) {
    QTemporaryDir dir;
    const struct {
        uint16_t compression;
        uint32_t group3;
        bool turns;
    } kinds[] = {{COMPRESSION_CCITTRLE, 0, false},
                 {COMPRESSION_CCITTFAX3, 0, false},
                 {COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING, true},
                 {COMPRESSION_CCITTFAX4, 0, true}};
    for (const auto& kind : kinds) {
        SCOPED_TRACE(testing::Message() << kind.compression << " " << kind.group3);
        PageParams p;
        p.width = 32, p.height = 8, p.bps = 1, p.photometric = PHOTOMETRIC_MINISWHITE, p.compression = kind.compression;
        p.moreTags = [&](TIFF* t) {
            if (kind.group3) TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, kind.group3);
        };
        const QString source = dir.filePath(QStringLiteral("fax.tif")),
                      output = dir.filePath(QStringLiteral("out.tif"));
        Samples samples;
        ASSERT_TRUE(WriteWithMissingStrip(source, p, 99, &samples));
        for (uint32_t x = 0; x < p.width; ++x) samples.at(x, 3, 0) = x % 2;
        {
            const TiffPtr tif = Open(source, "r+");
            std::vector<uint8_t> strip(32, 0);
            for (uint32_t y = 0; y < 8; ++y)
                for (uint32_t x = 0; x < 32; ++x)
                    if (samples.at(x, y, 0)) strip[y * 4 + x / 8] |= uint8_t(0x80 >> (x % 8));
            ASSERT_EQ(TIFFWriteEncodedStrip(tif.get(), 0, strip.data(), 32), 32);
            ASSERT_TRUE(TIFFRewriteDirectory(tif.get()));
        }
        ASSERT_TRUE(ReadSamples(source, 0) == samples) << "the source reads back";
        Writer w(output);
        if (!kind.turns) {
            EXPECT_FALSE(w.Append(source, 0, 180));
            EXPECT_TRUE(w.error.contains(QStringLiteral("row 5"))) << w.error.toStdString();
            continue;
        }
        ASSERT_TRUE(w.Append(source, 0, 180) && w.Close()) << w.error.toStdString();
        EXPECT_TRUE(ReadSamples(output, 0) == Rotate(samples, 180));
    }
}

// An uncompressed page, in strips of 8 rows or 32 x 32 tiles, whose chunk `odd` has `more`
// bytes more (or fewer) than it holds: the bytes after a chunk cut short are the next chunk's.
bool WriteWithOddChunk(const QString& path, const PageParams& p, uint32_t odd, int64_t more, Samples* samples) {
    const TiffPtr tif = Open(path, "w");
    TIFF* t = tif.get();
    *samples = MakeSamples(p);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, p.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, p.height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    const uint32_t w = p.tile ? p.tile : p.width, h = p.tile ? p.tile : 8;
    if (p.tile) {
        TIFFSetField(t, TIFFTAG_TILEWIDTH, w);
        TIFFSetField(t, TIFFTAG_TILELENGTH, h);
    } else {
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, h);
    }
    uint32_t chunk = 0;
    for (uint32_t y0 = 0; y0 < p.height; y0 += h) {
        for (uint32_t x0 = 0; x0 < p.width; x0 += w, ++chunk) {
            const uint32_t rows = p.tile ? h : std::min(h, p.height - y0);
            std::vector<uint8_t> data(size_t(w) * rows + size_t(std::max<int64_t>(more, 0)), 0);
            for (uint32_t r = 0; r < rows && y0 + r < p.height; ++r)
                for (uint32_t x = 0; x < w && x0 + x < p.width; ++x)
                    data[size_t(r) * w + x] = uint8_t(samples->at(x0 + x, y0 + r, 0));
            const size_t bytes = size_t(w) * rows + size_t(chunk == odd ? more : 0);
            const tmsize_t written = p.tile ? TIFFWriteRawTile(t, chunk, data.data(), tmsize_t(bytes))
                                            : TIFFWriteRawStrip(t, chunk, data.data(), tmsize_t(bytes));
            if (written < 0) return false;
        }
    }
    return TIFFWriteDirectory(t) != 0;
}

// libtiff reads an uncompressed chunk at its full size whatever its byte count: the rows past
// the chunk's own bytes came from the next chunk. The viewer shows them white; so is the turn.
TEST(WriterLimits, UncompressedChunksCutShortTurnWhiteWhereTheirBytesEnd) {
    QTemporaryDir dir;
    const struct {
        const char* name;
        uint32_t tile;
        qint64 budget;  // 0: the default, the page in memory
    } cases[] = {{"strips", 0, 0},
                 {"strips over the budget", 0, 32 << 10},
                 {"tiles", 32, 0},
                 {"tiles over the budget", 32, 32 << 10}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PageParams p;
        p.width = 200, p.height = 150, p.tile = c.tile;
        const QString source = dir.filePath(QStringLiteral("short.tif")),
                      output = dir.filePath(QStringLiteral("out.tif"));
        Samples samples;
        // Not the second strip: libtiff replaces the byte counts of a page whose first two differ.
        ASSERT_TRUE(WriteWithOddChunk(source, p, 2, -int64_t(p.tile ? 48 : 300), &samples));
        // Chunk 2 holds 6 whole rows of its 8 (strip) or 30 of its 32 (tile); the rest is white.
        const uint32_t x0 = c.tile ? 64 : 0, x1 = c.tile ? 96 : p.width, y0 = c.tile ? 30 : 22, y1 = c.tile ? 32 : 24;
        for (uint32_t y = y0; y < y1; ++y)
            for (uint32_t x = x0; x < x1; ++x) samples.at(x, y, 0) = 255;
        QString error;
        nv::TiffPageWriter::Options options;
        options.workFolder = dir.path();
        if (c.budget) options.sampleBudget = c.budget;
        const auto writer = nv::TiffPageWriter::Create(output, false, &error, options);
        ASSERT_TRUE(writer && writer->AppendPage(source, 0, 90, &error) && writer->Close(&error))
            << error.toStdString();
        EXPECT_TRUE(ReadSamples(output, 0) == Rotate(samples, 90));
    }
}

// A page whose first two strips differ in size: libtiff, unless told otherwise, takes such
// byte counts for wrong and guesses its own, here 7 rows a strip for strips of 8. The viewer
// reads the file's counts; a turn and a copy of the page must too, or lose a row of each strip.
TEST(WriterLimits, StripByteCountsAreTakenAsTheFileGivesThem) {
    QTemporaryDir dir;
    PageParams p;
    p.width = 50, p.height = 30;
    const QString source = dir.filePath(QStringLiteral("counts.tif")),
                  copied = dir.filePath(QStringLiteral("copy.tif")),
                  turned = dir.filePath(QStringLiteral("turned.tif"));
    Samples samples;
    ASSERT_TRUE(WriteWithOddChunk(source, p, 1, 5, &samples));
    {
        Writer w(copied);
        ASSERT_TRUE(w.Append(source, 0, 0) && w.Close()) << w.error.toStdString();
    }
    // The copy holds the source's very strips, odd counts and all: turned, every row is there.
    Writer w(turned);
    ASSERT_TRUE(w.Append(source, 0, 90) && w.Append(copied, 0, 90) && w.Close()) << w.error.toStdString();
    EXPECT_TRUE(ReadSamples(turned, 0) == Rotate(samples, 90));
    EXPECT_TRUE(ReadSamples(turned, 1) == Rotate(samples, 90));
}

// The fax codecs code a row as one bit a pixel: a page that declares more bits a pixel has the
// rest of each row as its decoder left it. Written back with the same codec the turned rows
// would lose them; Deflate keeps the samples the page decodes to.
TEST(WriterLimits, BilevelCodecsOfPagesOfMoreThanOneBitAPixelTurnAsDeflate) {
    QTemporaryDir dir;
    for (const uint16_t compression : {COMPRESSION_CCITTFAX3, COMPRESSION_CCITTFAX4}) {
        SCOPED_TRACE(compression);
        PageParams p;
        p.width = 32, p.height = 12, p.bps = 1, p.spp = 3, p.photometric = PHOTOMETRIC_RGB, p.compression = compression;
        const QString source = dir.filePath(QStringLiteral("fax.tif")),
                      output = dir.filePath(QStringLiteral("out.tif"));
        ASSERT_TRUE(WritePages(source, {p}));
        const auto decoded = ReadSamples(source, 0);
        ASSERT_TRUE(decoded);
        Writer w(output);
        ASSERT_TRUE(w.Append(source, 0, 90) && w.Close()) << w.error.toStdString();
        EXPECT_EQ(ReadTags(output, 0).compression, COMPRESSION_ADOBE_DEFLATE);
        EXPECT_TRUE(ReadSamples(output, 0) == Rotate(*decoded, 90));
    }
}

QString Fixture(const char* name) { return QStringLiteral(NORVALE_WRITER_FIXTURES "/%1").arg(QLatin1String(name)); }

// Deflate strips that inflate past their end: libtiff's libdeflate path reported them decoded
// with their tail unwritten, and a turn wrote that tail as zeros, for good.
TEST(WriterLimits, DeflateStripsThatRunPastTheirEndTurnAsZlibDecodesThem) {
    QTemporaryDir dir;
    const QString output = dir.filePath(QStringLiteral("out.tif"));
    {
        Writer w(output);
        ASSERT_TRUE(w.Append(Fixture("deflate-overlong-last-strip.tif"), 0, 90) && w.Close()) << w.error.toStdString();
        const auto turned = ReadSamples(output, 0);
        ASSERT_TRUE(turned);
        ASSERT_EQ(turned->width, 12u);
        // Rows 8-11 of the page, its last strip, are now its first four columns.
        for (uint32_t y = 0; y < turned->height; ++y)
            for (uint32_t x = 0; x < 4; ++x) EXPECT_EQ(turned->at(x, y, 0), 0xC0u) << x << "," << y;
    }
    for (const char* name :
         {"deflate-overlong-last-strip.tif", "deflate-corrupt-strip-planar.tif", "deflate-corrupt-strip-rgba.tif"}) {
        SCOPED_TRACE(name);
        const auto source = ReadSamples(Fixture(name), 0);
        ASSERT_TRUE(source);
        Writer w(output);
        ASSERT_TRUE(w.Append(Fixture(name), 0, 270) && w.Close()) << w.error.toStdString();
        EXPECT_TRUE(ReadSamples(output, 0) == Rotate(*source, 270));
    }
}

// ---- Pictures of files that are no TIFF -------------------------------------------------------

TEST(WriterLimits, PicturesOfOtherFormatsKeepEverySample) {
    QImage rgba(7, 5, QImage::Format_RGBA8888);
    QImage grey16(6, 4, QImage::Format_Grayscale16);
    QImage rgb(9, 3, QImage::Format_RGB888);
    QImage indexed(5, 5, QImage::Format_Indexed8);
    indexed.setColorTable({qRgb(10, 20, 30), qRgb(200, 100, 0), qRgb(5, 250, 9)});
    for (QImage* image : {&rgba, &grey16, &rgb, &indexed})
        for (int y = 0; y < image->height(); ++y)
            for (int x = 0; x < image->width(); ++x) {
                if (image == &indexed) image->setPixel(x, y, uint((x + y) % 3));
                else if (image == &grey16)
                    reinterpret_cast<uint16_t*>(image->scanLine(y))[x] = uint16_t(x * 9001 + y * 31);
                else image->setPixelColor(x, y, QColor(x * 30, y * 50, (x * y) % 256, 40 + x * 20));
            }
    rgb.setDotsPerMeterX(11811);  // 300 dpi
    rgb.setDotsPerMeterY(3937);
    rgb.setColorSpace(QColorSpace::SRgb);

    QTemporaryDir dir;
    const QString output = dir.filePath(QStringLiteral("pictures.tif"));
    {
        Writer w(output);
        for (const QImage* image : {&rgba, &grey16, &rgb, &indexed})
            ASSERT_TRUE(w.writer->AppendImage(*image, &w.error)) << w.error.toStdString();
        ASSERT_TRUE(w.Close()) << w.error.toStdString();
    }
    ASSERT_EQ(PageCount(output), 4);
    const struct {
        const QImage* image;
        uint16_t bps, spp, extra;
    } expected[] = {{&rgba, 8, 4, EXTRASAMPLE_UNASSALPHA}, {&grey16, 16, 1, 0}, {&rgb, 8, 3, 0}, {&indexed, 8, 3, 0}};
    for (int page = 0; page < 4; ++page) {
        SCOPED_TRACE(page);
        const auto& e = expected[page];
        const Tags tags = ReadTags(output, page);
        EXPECT_EQ(tags.compression, COMPRESSION_ADOBE_DEFLATE);
        EXPECT_EQ(tags.bps, e.bps);
        EXPECT_EQ(tags.spp, e.spp);
        EXPECT_EQ(tags.extra, e.extra ? std::vector<uint16_t>{e.extra} : std::vector<uint16_t>{});
        const auto samples = ReadSamples(output, page);
        ASSERT_TRUE(samples);
        ASSERT_EQ(samples->width, uint32_t(e.image->width()));
        for (int y = 0; y < e.image->height(); ++y)
            for (int x = 0; x < e.image->width(); ++x) {
                if (e.image == &grey16) {
                    EXPECT_EQ(samples->at(uint32_t(x), uint32_t(y), 0),
                              reinterpret_cast<const uint16_t*>(grey16.constScanLine(y))[x]);
                    continue;
                }
                const QColor c = e.image->pixelColor(x, y);
                EXPECT_EQ(samples->at(uint32_t(x), uint32_t(y), 0), uint64_t(c.red()));
                EXPECT_EQ(samples->at(uint32_t(x), uint32_t(y), 1), uint64_t(c.green()));
                EXPECT_EQ(samples->at(uint32_t(x), uint32_t(y), 2), uint64_t(c.blue()));
                if (e.spp == 4) {
                    EXPECT_EQ(samples->at(uint32_t(x), uint32_t(y), 3), uint64_t(c.alpha()));
                }
            }
    }
    EXPECT_NEAR(ReadTags(output, 2).xres, 118.11f, 0.01f) << "dots per centimetre";
    EXPECT_NEAR(ReadTags(output, 2).yres, 39.37f, 0.01f);
    const TiffPtr tif = Open(output);
    ASSERT_TRUE(TIFFSetDirectory(tif.get(), 2));
    uint32_t size = 0;
    const void* icc = nullptr;
    EXPECT_TRUE(TIFFGetField(tif.get(), TIFFTAG_ICCPROFILE, &size, &icc) && size > 0) << "the colour profile is kept";
}

}  // namespace
