// Pages decoded by levels and tiles: reduced levels against a box filter of the whole page,
// tiles cut from decode jobs against the level they belong to, every orientation drawn
// through the tiles, and files that claim much more than they hold.

#include "Fixtures.h"
#include "Graphics.h"
#include "Image.h"
#include "TiffReader.h"
#include "TiffSource.h"
#include "TileFeed.h"
#include "TileGrid.h"

#include <tiffio.h>

#include <QBuffer>
#include <QDir>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

using namespace nv;
using nvtest::PageParams;

namespace {

QString TempDir() {
    static QTemporaryDir dir(QDir::tempPath() + "/tiled-XXXXXX");
    return dir.path();
}

// A page with detail at every scale: gradients, a fine chequer and a few hard edges.
double Pattern(uint32_t x, uint32_t y, int s) {
    const int chequer = ((x / 3) + (y / 5)) % 2 ? 40 : 0;
    const int edge = (x > 200 && x < 260) || (y > 150 && y < 170) ? 120 : 0;
    return double((x * (s + 1) + y * (3 - s) + chequer + edge) & 255);
}

// A page JPEG keeps well: smooth, without the fine detail its compression would blur.
double Smooth(uint32_t x, uint32_t y, int s) { return 128 + 90 * std::sin(x / 37.0 + s) * std::cos(y / 23.0 - s); }

// The level as a box filter sees it: each level pixel the mean of the stored pixels it
// stands for (premultiplied, as the decoder keeps them).
QImage BoxLevel(const QImage& page, int level) {
    const int w = LevelExtent(page.width(), level), h = LevelExtent(page.height(), level);
    QImage out(w, h, page.format());
    const int step = 1 << level;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double sum[4] = {0, 0, 0, 0};
            int n = 0;
            for (int sy = y * step; sy < std::min(page.height(), (y + 1) * step); ++sy)
                for (int sx = x * step; sx < std::min(page.width(), (x + 1) * step); ++sx) {
                    const QRgb p = reinterpret_cast<const QRgb*>(page.constScanLine(sy))[sx];
                    sum[0] += qRed(p), sum[1] += qGreen(p), sum[2] += qBlue(p), sum[3] += qAlpha(p), ++n;
                }
            reinterpret_cast<QRgb*>(out.scanLine(y))[x] =
                qRgba(int(sum[0] / n + 0.5), int(sum[1] / n + 0.5), int(sum[2] / n + 0.5), int(sum[3] / n + 0.5));
        }
    return out;
}

struct Difference {
    int worst = 0;
    double mean = 0;
};
Difference Compare(const QImage& a, const QImage& b) {
    Difference d;
    if (a.size() != b.size()) return {999, 999};
    double total = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = reinterpret_cast<const QRgb*>(a.constScanLine(y))[x];
            const QRgb q = reinterpret_cast<const QRgb*>(b.constScanLine(y))[x];
            const int diff = std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                       std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
            d.worst = std::max(d.worst, diff);
            total += diff;
        }
    d.mean = total / (double(a.width()) * a.height());
    return d;
}

QImage DecodeWholeLevel(TiffReader& reader, int page, int level) {
    const TiffPageInfo info = reader.Info(page);
    const QRect area(0, 0, LevelExtent(info.StoredWidth(), level), LevelExtent(info.StoredHeight(), level));
    QImage level_(area.size(), QImage::Format_ARGB32_Premultiplied);
    level_.fill(Qt::black);
    bool first = true;
    reader.DecodeLevel(page, level, area, 64, [&](const QImage& band, QPoint origin) {
        if (first) level_ = QImage(area.size(), band.format()), level_.fill(Qt::black), first = false;
        QPainter painter(&level_);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(origin, band);
    });
    return level_;
}

struct LevelCase {
    const char* name;
    PageParams spec = nvtest::BarePage();
    int worst;    // largest channel difference allowed against the box filter
    double mean;  // and on average
};

std::vector<LevelCase> LevelCases() {
    PageParams base = nvtest::BarePage();
    base.width = 523, base.height = 389;
    base.sample = Pattern;
    std::vector<LevelCase> cases;
    {
        LevelCase c{"RgbLzwStrips", base, 0, 0.0};
        c.spec.spp = 3, c.spec.photometric = PHOTOMETRIC_RGB, c.spec.compression = COMPRESSION_LZW;
        c.spec.rowsPerStrip = 16;
        cases.push_back(c);
    }
    {
        LevelCase c{"Grey16DeflateTiles", base, 0, 0.0};
        c.spec.bps = 16, c.spec.compression = COMPRESSION_ADOBE_DEFLATE;
        c.spec.tile = 64;
        c.spec.sample = [](uint32_t x, uint32_t y, int s) { return Pattern(x, y, s) * 257; };
        cases.push_back(c);
    }
    {
        LevelCase c{"RgbaSeparatePlanesUncompressed", base, 0, 0.0};
        c.spec.spp = 4, c.spec.photometric = PHOTOMETRIC_RGB, c.spec.planar = PLANARCONFIG_SEPARATE;
        c.spec.extra = {EXTRASAMPLE_ASSOCALPHA}, c.spec.rowsPerStrip = 50;
        c.spec.sample = [](uint32_t x, uint32_t y, int s) { return s == 3 ? 255.0 - (x & 127) : Pattern(x, y, s) / 2; };
        cases.push_back(c);
    }
    {
        LevelCase c{"BilevelG4OneStrip", base, 0, 0.0};
        c.spec.bps = 1, c.spec.photometric = PHOTOMETRIC_MINISWHITE, c.spec.compression = COMPRESSION_CCITTFAX4;
        c.spec.rowsPerStrip = base.height;
        c.spec.sample = [](uint32_t x, uint32_t y, int) { return double((x / 7 + y / 3) % 3 == 0); };
        cases.push_back(c);
    }
    {
        // Tiles 48 wide: coarse level pixels straddle tiles, fine ones start mid-byte.
        LevelCase c{"BilevelPackBitsTiles", base, 0, 0.0};
        c.spec.bps = 1, c.spec.photometric = PHOTOMETRIC_MINISBLACK, c.spec.compression = COMPRESSION_PACKBITS;
        c.spec.tile = 48, c.spec.tileLength = 32;
        c.spec.sample = [](uint32_t x, uint32_t y, int) { return double((x * 5 + y * 3) % 7 < 3); };
        cases.push_back(c);
    }
    {
        // Decoded at 1/2, 1/4 and 1/8 of the size from the DCT, then averaged further:
        // near a box filter of the full decode, not equal to it.
        LevelCase c{"JpegYCbCrTilesScaledInTheDecoder", base, 4, 1.0};
        c.spec.width = 640, c.spec.height = 384, c.spec.sample = Smooth;
        c.spec.spp = 3, c.spec.photometric = PHOTOMETRIC_YCBCR, c.spec.compression = COMPRESSION_JPEG;
        c.spec.jpegQuality = 95, c.spec.tile = 128;
        cases.push_back(c);
    }
    {
        LevelCase c{"JpegGreyStrips", base, 4, 1.0};
        c.spec.width = 500, c.spec.height = 384, c.spec.sample = Smooth;
        c.spec.compression = COMPRESSION_JPEG, c.spec.jpegQuality = 95, c.spec.rowsPerStrip = 64;
        cases.push_back(c);
    }
    return cases;
}

QString LevelCasesFile() {
    static const QString path = [] {
        const QString file = TempDir() + "/levels.tif";
        std::vector<PageParams> specs;
        for (const LevelCase& c : LevelCases()) specs.push_back(c.spec);
        QString error;
        if (!nvtest::WritePages(file, specs, nullptr, "w", &error)) ADD_FAILURE() << error.toStdString();
        return file;
    }();
    return path;
}

TEST(TiledDecode, ReducedLevelsMatchABoxFilterOfThePage) {
    auto reader = TiffReader::Open(LevelCasesFile());
    ASSERT_TRUE(reader);
    const std::vector<LevelCase> cases = LevelCases();
    for (int page = 0; page < int(cases.size()); ++page) {
        const LevelCase& c = cases[size_t(page)];
        const QImage whole = reader->DecodePage(page);
        ASSERT_FALSE(whole.isNull()) << c.name << ": " << reader->Messages().toStdString();
        const QImage full = whole.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        EXPECT_EQ(Compare(DecodeWholeLevel(*reader, page, 0).convertToFormat(QImage::Format_ARGB32_Premultiplied), full)
                      .worst,
                  0)
            << c.name << ": level 0 is the page";
        for (int level = 1; level <= 4; ++level) {
            const QImage decoded =
                DecodeWholeLevel(*reader, page, level).convertToFormat(QImage::Format_ARGB32_Premultiplied);
            const Difference d = Compare(decoded, BoxLevel(full, level));
            EXPECT_LE(d.worst, c.worst) << c.name << " level " << level;
            EXPECT_LE(d.mean, c.mean) << c.name << " level " << level;
        }
    }
}

TEST(TiledDecode, TilesFromJobsAreTheLevelCutIntoTiles) {
    auto reader = TiffReader::Open(LevelCasesFile());
    ASSERT_TRUE(reader);
    const int pages = reader->PageCount();
    std::vector<QImage> levels;
    for (int page = 0; page < pages; ++page) levels.push_back(DecodeWholeLevel(*reader, page, 1));
    auto source = std::make_shared<TiffSource>(std::move(reader));
    for (int page = 0; page < pages; ++page) {
        const QSize stored = source->StoredSize(page);
        const int across = (LevelExtent(stored.width(), 1) + kTileSize - 1) / kTileSize;
        const int down = (LevelExtent(stored.height(), 1) + kTileSize - 1) / kTileSize;
        std::vector<QPoint> all;
        for (int ty = 0; ty < down; ++ty)
            for (int tx = 0; tx < across; ++tx) all.push_back({tx, ty});
        TileFeed::DecodeNow(*source, page, 1, all);
        for (const QPoint& t : all) {
            const TilePtr tile = source->Tile(page, 1, t.x(), t.y());
            ASSERT_TRUE(tile) << "page " << page << " tile " << t.x() << "," << t.y();
            const QRect rect = TileRect(stored.width(), stored.height(), 1, t.x(), t.y());
            EXPECT_EQ(tile->size(), rect.size());
            EXPECT_EQ(Compare(*tile, levels[size_t(page)].copy(rect)).worst, 0)
                << "page " << page << " tile " << t.x() << "," << t.y();
        }
        EXPECT_FALSE(source->Tile(page, 1, across, 0));
    }
}

TEST(TiledDecode, EveryOrientationDrawnFromTilesIsThePageAsDisplayed) {
    std::vector<PageParams> specs;
    for (int orientation = 1; orientation <= 8; ++orientation) {
        PageParams spec = nvtest::BarePage();
        spec.width = 301, spec.height = 277, spec.spp = 3, spec.photometric = PHOTOMETRIC_RGB;
        spec.compression = COMPRESSION_LZW, spec.orientation = uint16_t(orientation), spec.rowsPerStrip = 32;
        spec.sample = Pattern;
        specs.push_back(spec);
    }
    const QString path = TempDir() + "/orientations.tif";
    ASSERT_TRUE(nvtest::WritePages(path, specs));
    auto reader = TiffReader::Open(path);
    ASSERT_TRUE(reader);
    std::vector<QImage> shown;
    for (int page = 0; page < 8; ++page) shown.push_back(reader->DecodePage(page));
    auto source = std::make_shared<TiffSource>(std::move(reader));
    for (int page = 0; page < 8; ++page) {
        const QSize size = shown[size_t(page)].size();
        // At 1:1, and turned a quarter by the drawing's own rotation as the engine turns pages.
        for (const int rotation : {0, 90}) {
            QImage surface(rotation ? size.transposed() : size, QImage::Format_RGB32);
            surface.fill(Qt::black);
            const QRect r = rotation ? QRect(0, -size.height(), size.width(), size.height()) : QRect(QPoint(), size);
            for (int pass = 0; pass < 2; ++pass) {
                Graphics graphics(&surface);
                if (rotation) graphics.RotateWorldTransform(90);
                const TileNeeds needs = graphics.DrawTiles(*source, page, r);
                EXPECT_EQ(needs.level, 0);
                TileFeed::DecodeNow(*source, page, needs.level, needs.missing);
            }
            const QImage expected =
                rotation ? shown[size_t(page)].transformed(QTransform().rotate(90)) : shown[size_t(page)];
            EXPECT_EQ(Compare(surface, expected.convertToFormat(QImage::Format_RGB32)).worst, 0)
                << "orientation " << page + 1 << " rotation " << rotation;
        }
    }
}

// What the drawing shows while finer tiles are missing: the coarser level scaled up, never
// an empty frame; white only where no level is ready at all.
TEST(TiledDecode, MissingTilesAreDrawnFromTheNearestReadyLevel) {
    PageParams spec = nvtest::BarePage();
    spec.width = 1024, spec.height = 1024, spec.spp = 3, spec.photometric = PHOTOMETRIC_RGB;
    spec.compression = COMPRESSION_LZW, spec.tile = 256;
    spec.sample = [](uint32_t x, uint32_t, int s) {
        return x < 512 ? (s == 0 ? 200.0 : 20.0) : (s == 2 ? 200.0 : 20.0);
    };
    const QString path = TempDir() + "/standin.tif";
    ASSERT_TRUE(nvtest::WritePages(path, {spec}));
    auto source = std::make_shared<TiffSource>(TiffReader::Open(path));
    QImage surface(512, 512, QImage::Format_RGB32);
    const auto draw = [&] {
        surface.fill(Qt::black);
        Graphics graphics(&surface);
        return graphics.DrawTiles(*source, 0, QRect(0, 0, 1024, 1024));  // level 0, the top-left quarter shows
    };
    TileNeeds needs = draw();
    EXPECT_EQ(needs.level, 0);
    EXPECT_EQ(needs.tiles, QRect(0, 0, 2, 2));
    EXPECT_EQ(needs.missing.size(), 4u);
    EXPECT_EQ(surface.pixel(100, 100), qRgb(255, 255, 255));

    TileFeed::DecodeNow(*source, 0, 2, {{0, 0}});  // level 2: the whole page in one tile
    needs = draw();
    EXPECT_EQ(needs.missing.size(), 4u);
    EXPECT_EQ(surface.pixel(100, 100), qRgb(200, 20, 20));

    TileFeed::DecodeNow(*source, 0, 0, {{1, 1}});
    needs = draw();
    EXPECT_EQ(needs.missing.size(), 3u);
    EXPECT_EQ(surface.pixel(300, 300), qRgb(200, 20, 20));
    EXPECT_EQ(surface.pixel(100, 300), qRgb(200, 20, 20));
}

// Reduced images the file holds for a page (SubIFDs) serve as its levels; they are no
// pages of their own.
TEST(TiledDecode, ReducedImagesInTheFileServeAsLevels) {
    const QString path = TempDir() + "/pyramid.tif";
    {
        TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "w");
        ASSERT_TRUE(tif);
        const auto page = [&](uint32_t width, uint32_t height, uint8_t green, bool reduced) {
            TIFFSetField(tif, TIFFTAG_SUBFILETYPE, reduced ? FILETYPE_REDUCEDIMAGE : 0);
            TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
            TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
            TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
            TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
            TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 64u);
            std::vector<uint8_t> row(width * 3);
            for (uint32_t x = 0; x < width; ++x) row[x * 3] = 10, row[x * 3 + 1] = green, row[x * 3 + 2] = 10;
            for (uint32_t y = 0; y < height; ++y) TIFFWriteScanline(tif, row.data(), y, 0);
        };
        uint64_t subs[2] = {0, 0};
        TIFFSetField(tif, TIFFTAG_SUBIFD, 2, subs);
        page(1000, 600, 50, false);
        ASSERT_TRUE(TIFFWriteDirectory(tif));
        page(500, 300, 150, true);
        ASSERT_TRUE(TIFFWriteDirectory(tif));
        page(125, 75, 250, true);
        ASSERT_TRUE(TIFFWriteDirectory(tif));
        TIFFClose(tif);
    }
    auto reader = TiffReader::Open(path);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->PageCount(), 1);
    const struct { int level, green; } levels[] = {{0, 50}, {1, 150}, {2, 150}, {3, 250}, {4, 250}};
    for (const auto& l : levels) {
        const QImage level = DecodeWholeLevel(*reader, 0, l.level);
        ASSERT_EQ(level.size(), QSize(LevelExtent(1000, l.level), LevelExtent(600, l.level)));
        EXPECT_EQ(level.pixel(level.width() / 2, level.height() / 2), qRgb(10, l.green, 10)) << "level " << l.level;
        EXPECT_EQ(level.pixel(level.width() - 1, level.height() - 1), qRgb(10, l.green, 10)) << "level " << l.level;
    }
}

// Pages that declare far more than their files hold: they open, and showing them whole
// holds no more than the tiles shown, where decoding them whole used to take gigabytes.
TEST(TiledDecode, FilesClaimingHugePagesOpenWithinTheBudget) {
    // 100000 x 100000 in a few kilobytes: a strip of G4 rows of which 2000 are stored, and
    // tiles of which two are.
    const QString strips = TempDir() + "/claims-strips.tif";
    const QString tiles = TempDir() + "/claims-tiles.tif";
    {
        TIFF* tif = TIFFOpen(QFile::encodeName(strips).constData(), "w");
        ASSERT_TRUE(tif);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 100000u);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 100000u);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 100000u);
        std::vector<uint8_t> row(100000 / 8, 0);
        row[10] = 0xFF;
        for (uint32_t y = 0; y < 2000; ++y) ASSERT_GE(TIFFWriteScanline(tif, row.data(), y, 0), 0);
        TIFFWriteDirectory(tif);
        TIFFClose(tif);
    }
    {
        TIFF* tif = TIFFOpen(QFile::encodeName(tiles).constData(), "w");
        ASSERT_TRUE(tif);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 100000u);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 100000u);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, 256u);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, 256u);
        std::vector<uint8_t> tile(256 * 256 * 3, 90);
        ASSERT_GE(TIFFWriteTile(tif, tile.data(), 0, 0, 0, 0), 0);
        ASSERT_GE(TIFFWriteTile(tif, tile.data(), 50000, 70000, 0, 0), 0);
        TIFFWriteDirectory(tif);
        TIFFClose(tif);
    }
    const qint64 budget = qint64(64) << 20;
    const qint64 oldBudget = TileCache::Shared().Budget();
    TileCache::Shared().SetBudget(budget);
    for (const QString& path : {strips, tiles, QStringLiteral(NORVALE_TEST_DATA "/fit-overflow-1000000x1.tif"),
                                QStringLiteral(NORVALE_TEST_DATA "/reader-bomb-g4-16384.tif"),
                                QStringLiteral(NORVALE_TEST_DATA "/reader-bomb-g4-16384-orient6.tif"),
                                QStringLiteral(NORVALE_TEST_DATA "/reader-bomb-rgb16-planar-zstd.tif"),
                                QStringLiteral(NORVALE_TEST_DATA "/reader-bomb-deflate-16580616x12.tif")}) {
        SCOPED_TRACE(path.toStdString());
        const auto image = Image::FromFile(path);
        // Whether a page holds any pixels is told by one row of its first strip: a page whose
        // first strip inflates to less than a row is refused without decoding the rest.
        if (path.endsWith(QStringLiteral("16580616x12.tif"))) {
            EXPECT_FALSE(image->LastCallOk());
            EXPECT_FALSE(image->LoadError().isEmpty());
            continue;
        }
        ASSERT_TRUE(image->LastCallOk()) << image->LoadError().toStdString();
        TiledPages* pages = image->Tiled();
        ASSERT_TRUE(pages);
        // The whole page on a screen of 1600 x 1000, as fitting it shows it.
        QImage screen(1600, 1000, QImage::Format_RGB32);
        const QSize stored = pages->StoredSize(0);
        const QSize shown = image->GetWidth() == unsigned(stored.width()) ? stored : stored.transposed();
        const double fit = std::min(1600.0 / shown.width(), 1000.0 / shown.height());
        const QRect r(0, 0, int(shown.width() * fit), int(shown.height() * fit));
        const qint64 before = TileCache::Shared().UsedBytes();
        TileNeeds needs;
        for (int pass = 0; pass < 2; ++pass) {
            Graphics graphics(&screen);
            needs = graphics.DrawTiles(*pages, 0, r);
            if (pass == 0) TileFeed::DecodeNow(*pages, 0, needs.level, needs.missing);
        }
        EXPECT_TRUE(needs.missing.empty());
        // What the cache holds for it: exactly the tiles the view shows.
        qint64 shownBytes = 0;
        for (int ty = needs.tiles.top(); ty <= needs.tiles.bottom(); ++ty)
            for (int tx = needs.tiles.left(); tx <= needs.tiles.right(); ++tx)
                shownBytes += TileRect(stored.width(), stored.height(), needs.level, tx, ty).width() *
                              qint64(TileRect(stored.width(), stored.height(), needs.level, tx, ty).height()) * 4;
        EXPECT_LE(TileCache::Shared().UsedBytes() - before, shownBytes);
        EXPECT_LE(TileCache::Shared().UsedBytes(), budget);
    }
    TileCache::Shared().SetBudget(oldBudget);
}

// ---- Other formats under a TIFF name ----------------------------------------------------

// A GIF of frames of one colour each (0 red, 1 green, 2 blue, 3 white) on a screen of w x h;
// each frame covers the screen, or only its top-left pixel when `dot`. Coded with a clear
// code before every pixel: large, but plain.
QByteArray Gif(int w, int h, const std::vector<int>& colours, bool dot = false) {
    QByteArray out("GIF89a");
    const auto word = [&](int v) { out.append(char(v & 255)).append(char((v >> 8) & 255)); };
    word(w), word(h);
    out.append(char(0xF1)).append('\0').append('\0');  // a table of 4 colours
    out.append(QByteArray::fromHex("ff000000ff000000ffffffff"));
    for (const int colour : colours) {
        const int fw = dot ? 1 : w, fh = dot ? 1 : h;
        out.append(char(0x2C));  // an image at (0, 0)
        word(0), word(0), word(fw), word(fh);
        out.append('\0').append(char(2));  // no local table; codes start at 3 bits
        QByteArray data;
        uint32_t bits = 0;
        int count = 0;
        const auto put = [&](int code) {
            bits |= uint32_t(code) << count;
            for (count += 3; count >= 8; count -= 8, bits >>= 8) data.append(char(bits & 255));
        };
        for (qint64 i = 0; i < qint64(fw) * fh; ++i) put(4), put(colour);
        put(5);
        if (count > 0) data.append(char(bits & 255));
        for (qsizetype i = 0; i < data.size(); i += 255) {
            const QByteArray block = data.mid(i, 255);
            out.append(char(block.size())).append(block);
        }
        out.append('\0');
    }
    return out.append(';');
}

uint32_t Crc32(const QByteArray& bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    for (const char c : bytes) {
        crc ^= uint8_t(c);
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

// A small picture written by Qt in `format`, its header then made to claim w x h.
QByteArray Claiming(const char* format, int w, int h) {
    QImage small(64, 48, QImage::Format_RGB32);
    small.fill(qRgb(30, 60, 90));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(small.save(&buffer, format));
    const auto be16 = [&](qsizetype at, int v) { bytes[at] = char(v >> 8), bytes[at + 1] = char(v & 255); };
    if (qstrcmp(format, "png") == 0) {  // IHDR's width and height, and its CRC
        for (int i = 0; i < 4; ++i)
            bytes[16 + i] = char(uint32_t(w) >> (24 - 8 * i)), bytes[20 + i] = char(uint32_t(h) >> (24 - 8 * i));
        const uint32_t crc = Crc32(bytes.mid(12, 17));
        for (int i = 0; i < 4; ++i) bytes[29 + i] = char(crc >> (24 - 8 * i));
    } else {  // the frame header's height and width
        const qsizetype sof = bytes.indexOf(QByteArray::fromHex("ffc0"));
        EXPECT_GT(sof, 0);
        be16(sof + 5, h), be16(sof + 7, w);
    }
    return bytes;
}

QString WriteFile(const QString& name, const QByteArray& bytes) {
    const QString path = TempDir() + "/" + name;
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
}

// Frames of other formats are decoded when shown, any one of them in any order, and held
// within the tile budget: the first of three frames of 4 MB each is let go once the third is
// shown in a budget of 8 MB.
TEST(OtherFormats, FramesAreDecodedWhenShownAndHeldWithinTheBudget) {
    const QString path = WriteFile("frames.tif", Gif(1000, 1000, {0, 1, 2}));
    const qint64 oldBudget = TileCache::Shared().Budget();
    TileCache::Shared().SetBudget(qint64(8) << 20);
    const auto image = Image::FromFile(path);
    ASSERT_TRUE(image->LastCallOk()) << image->LoadError().toStdString();
    ASSERT_EQ(image->GetFrameCount(), 3u);
    const QRgb colours[] = {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255)};
    std::weak_ptr<const Page> first;
    int step = 0;
    for (const unsigned frame : {0u, 1u, 2u, 1u, 0u, 2u}) {
        SCOPED_TRACE(frame);
        image->SelectActiveFrame(frame);
        EXPECT_EQ(image->GetWidth(), 1000u);
        const auto pixels = image->ActivePixels();
        ASSERT_TRUE(pixels);
        EXPECT_EQ(pixels->pixels().pixel(500, 500), colours[frame]);
        if (step == 0) first = pixels;
        if (step++ == 2) {
            EXPECT_TRUE(first.expired()) << "frame 0 is still held";
        }
    }
    TileCache::Shared().SetBudget(oldBudget);
}

// Files of a few bytes claiming frames far larger than the budget open at their size, read
// scaled down where the format can, white where it cannot, never decoded whole.
TEST(OtherFormats, FilesClaimingHugeFramesOpenWithinTheBudget) {
    const qint64 budget = qint64(64) << 20;
    const qint64 oldBudget = TileCache::Shared().Budget();
    TileCache::Shared().SetBudget(budget);
    // JPEG reads its frame scaled; the others are white (their top-left pixel would be
    // the colour below).
    const struct {
        const char* name;
        QByteArray bytes;
        QSize size;
        QRgb topLeft;
    } cases[] = {
        {"claims.png.tif", Claiming("png", 60000, 50000), {60000, 50000}, qRgb(255, 255, 255)},
        {"claims.jpg.tif", Claiming("jpg", 16000, 12000), {16000, 12000}, qRgb(30, 60, 90)},
        {"claims.gif.tif", Gif(65000, 65000, {0, 1}, true), {65000, 65000}, qRgb(255, 255, 255)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto image = Image::FromFile(WriteFile(c.name, c.bytes));
        ASSERT_TRUE(image->LastCallOk()) << image->LoadError().toStdString();
        EXPECT_EQ(QSize(int(image->GetWidth()), int(image->GetHeight())), c.size);
        for (unsigned frame = 0; frame < image->GetFrameCount(); ++frame) {
            image->SelectActiveFrame(frame);
            const auto pixels = image->ActivePixels();
            ASSERT_TRUE(pixels);
            EXPECT_LE(pixels->pixels().sizeInBytes(), budget);
            const QRgb shown = pixels->pixels().pixel(0, 0);
            EXPECT_LE(std::abs(qRed(shown) - qRed(c.topLeft)) + std::abs(qBlue(shown) - qBlue(c.topLeft)), 8)
                << std::hex << shown;
        }
    }
    TileCache::Shared().SetBudget(oldBudget);
}

}  // namespace
