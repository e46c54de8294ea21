// Pages too large to hold at once, through the engine: decoded in the background, viewed
// and panned end to end within the tile budget, and the engine moving on (pages, files,
// its own end) while tiles are still being decoded. Run under ThreadSanitizer in CI.

#include "DecodePool.h"
#include "FakeWindow.h"
#include "Fixtures.h"
#include "FreshHome.h"
#include "TileCache.h"

#include <QFile>
#include <QPainter>
#include <QTemporaryDir>

#include <tiffio.h>

#include <array>
#include <utility>

#include <gtest/gtest.h>

using nvtest::FakeWindow;

namespace {

constexpr int kBlock = 300;

// Pages of bilevel G4 tiles with a chequer of kBlock-pixel squares, black where the
// square's column and row add up to an odd number (inverted on odd pages). Big on
// screen, small on disk.
bool WriteChequer(const QString& path, const std::vector<QSize>& pages) {
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!tif) return false;
    bool ok = true;
    for (size_t p = 0; p < pages.size() && ok; ++p) {
        const QSize size = pages[p];
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(size.width()));
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(size.height()));
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, 256);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, 256);
        std::vector<uint8_t> tile(256 * 256 / 8);
        for (int ty = 0; ty < size.height() && ok; ty += 256)
            for (int tx = 0; tx < size.width() && ok; tx += 256) {
                std::fill(tile.begin(), tile.end(), uint8_t(0));
                for (int y = 0; y < 256; ++y)
                    for (int x = 0; x < 256; ++x) {
                        const bool black = ((tx + x) / kBlock + (ty + y) / kBlock + int(p)) % 2 == 1;
                        if (black) tile[size_t(y * 32 + x / 8)] |= uint8_t(0x80 >> (x % 8));
                    }
                ok = TIFFWriteTile(tif, tile.data(), uint32_t(tx), uint32_t(ty), 0, 0) >= 0;
            }
        ok = ok && TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
    return ok;
}

QColor Expected(int x, int y, int page = 0) { return (x / kBlock + y / kBlock + page) % 2 ? Qt::black : Qt::white; }

// Lets the background work finish and the window's thread run what it posted, until
// nothing is left.
void Settle(FakeWindow& window) {
    do {
        nv::DecodePool::Shared().WaitAllIdle();
    } while (window.RunPosted() > 0);
}

// A window that takes a surface drawn ahead as its own, as the view does, or refuses it.
struct AdoptingWindow : FakeWindow {
    using FakeWindow::FakeWindow;
    bool adopts = true;
    int adopted = 0;
    bool AdoptSurface(const QImage& drawn) override {
        if (!adopts) return false;
        ++adopted;
        surface = drawn;
        return true;
    }
};

// The shared tile budget, set for one test.
class Budget {
public:
    explicit Budget(qint64 bytes) : m_old(nv::TileCache::Shared().Budget()) {
        nv::TileCache::Shared().SetBudget(bytes);
        nv::TileCache::Shared().ResetPeak();
    }
    ~Budget() { nv::TileCache::Shared().SetBudget(m_old); }

private:
    qint64 m_old;
};

// A point of the screen that lies in the middle of a chequer square, for a picture whose
// page coordinate at screen coordinate 0 is `first`, at `scale` screen pixels per page pixel.
int Middle(int first, double scale) {
    const int into = ((kBlock / 2 - first) % kBlock + kBlock) % kBlock;
    return int(into * scale);
}

TEST(Tiles, APageLargerThanTheBudgetIsViewedAndPannedWithinIt) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("chequer.tif"));
    const int side = 4200;  // 70 MB of pixels on screen
    ASSERT_TRUE(WriteChequer(path, {{side, side}}));
    const qint64 budget = qint64(12) << 20;
    Budget limit(budget);

    FakeWindow window(800, 600);
    mvImage engine(&window);
    ASSERT_TRUE(engine.Load(path));
    engine.FitToWindow();
    Settle(window);
    // Fitted: 600 x 600 from x = 100; squares of 300 / 7 screen pixels.
    for (const QPoint page : {QPoint(150, 150), QPoint(450, 150), QPoint(2250, 3150), QPoint(4050, 4050)}) {
        const QPoint screen(100 + page.x() * 600 / side, page.y() * 600 / side);
        EXPECT_EQ(window.surface.pixelColor(screen), Expected(page.x(), page.y()))
            << "fitted, at page " << page.x() << "," << page.y();
    }

    // At 100 % and at 490 %, thumb-tracked from one end to the other.
    for (const int zoomSteps : {0, 39}) {
        engine.ActualSize();
        for (int i = 0; i < zoomSteps; ++i) engine.ZoomIn();
        Settle(window);
        const double scale = engine.ZoomPercent() / 100.0;
        const int extent = engine.Snapshot().drawWidth;
        mvRect client;
        window.GetClientRect(&client);
        for (int step = 0; step <= 6; ++step) {
            const int pos = (extent - client.right) * step / 6;
            engine.ScrollHorz(mvImage::SB_THUMBTRACK, pos);
            engine.ScrollVert(mvImage::SB_THUMBTRACK, pos * client.bottom / client.right, true);
            Settle(window);
            EXPECT_LE(nv::TileCache::Shared().UsedBytes(), budget);
            const mvImage::State s = engine.Snapshot();
            const int left = -s.offsetX, top = -s.offsetY;
            const int firstX = int(left / scale), firstY = int(top / scale);
            for (const int k : {0, 2}) {
                const QPoint screen(Middle(firstX, scale) + int(k * kBlock * scale),
                                    Middle(firstY, scale) + int(k * kBlock * scale));
                if (screen.x() >= client.right || screen.y() >= client.bottom) continue;
                const QPoint page(int((left + screen.x()) / scale), int((top + screen.y()) / scale));
                EXPECT_EQ(window.surface.pixelColor(screen), Expected(page.x(), page.y()))
                    << "zoom " << engine.ZoomPercent() << " step " << step << " at page " << page.x() << ","
                    << page.y();
            }
        }
    }
    EXPECT_LE(nv::TileCache::Shared().PeakBytes(), budget);
}

// Printing draws the page through the same tiles, at the printer's resolution, stretched
// over the printable area, within the budget.
TEST(Tiles, APageLargerThanTheBudgetPrintsThroughTheTiles) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("print.tif"));
    ASSERT_TRUE(WriteChequer(path, {{600, 400}, {4200, 4200}}));
    const qint64 budget = qint64(12) << 20;
    Budget limit(budget);
    FakeWindow window(640, 480);
    mvImage engine(&window);
    ASSERT_TRUE(engine.Load(path));
    engine.FitToWindow();

    QImage sheet(1000, 1400, QImage::Format_RGB32);
    sheet.fill(Qt::red);
    {
        QPainter painter(&sheet);
        engine.DrawForPrint(1, painter, sheet.width(), sheet.height());
    }
    EXPECT_EQ(engine.GdiImage()->GetActiveFrame(), 0u);
    for (int y = 0; y < 4200; y += kBlock)
        for (int x = 0; x < 4200; x += kBlock) {
            const QPoint middle(x + kBlock / 2, y + kBlock / 2);
            const QPoint printed(middle.x() * 1000 / 4200, middle.y() * 1400 / 4200);
            ASSERT_EQ(sheet.pixelColor(printed), Expected(middle.x(), middle.y(), 1))
                << "page " << middle.x() << "," << middle.y();
        }
    EXPECT_LE(nv::TileCache::Shared().PeakBytes(), budget);
}

// The first page is decoded from the moment its file is loaded: at start-up the window is
// shown and painted only later, and its first draw finds the whole page ready.
TEST(Tiles, TheFirstPageIsDecodedFromLoadForItsFirstDraw) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("large.tif"));
    ASSERT_TRUE(WriteChequer(path, {{4200, 4100}, {600, 400}}));
    FakeWindow window(640, 480);
    mvImage engine(&window);
    ASSERT_TRUE(engine.Load(path));
    EXPECT_EQ(window.draws, 0);
    nv::DecodePool::Shared().WaitAllIdle();
    engine.FitToWindow();
    // 4200 x 4100 fitted into 640 x 480: 492 x 480 from x = 74; the middles of some squares.
    for (const QPoint page : {QPoint(150, 150), QPoint(450, 150), QPoint(2250, 1950), QPoint(3750, 3750)})
        EXPECT_EQ(window.surface.pixelColor(74 + page.x() * 492 / 4200, page.y() * 480 / 4100),
                  Expected(page.x(), page.y()))
            << page.x() << "," << page.y();
    Settle(window);
}

// A file's next page is decoded once its first page is on the screen, not beside it: on
// its way there the picture needs the cores. A task posted for a file no longer shown does
// nothing.
TEST(Tiles, TheNextPageIsPreparedOnceTheFirstIsOnTheScreen) {
    struct Window : FakeWindow {
        using FakeWindow::FakeWindow;
        void PostWhenShown(std::function<void()> task) override { whenShown.push_back(std::move(task)); }
        std::vector<std::function<void()>> whenShown;
    };
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("pages.tif"));
    ASSERT_TRUE(WriteChequer(path, {{4200, 4100}, {4100, 4200}}));
    Window window(640, 480);
    mvImage engine(&window);
    const auto secondPageDecoded = [&engine] {
        nv::TiledPages* pages = engine.GdiImage()->Tiled();
        for (int level = 0; level < 8; ++level)
            if (pages->Tile(1, level, 0, 0)) return true;
        return false;
    };
    for (const bool stillShown : {false, true}) {
        ASSERT_TRUE(engine.Load(path));
        engine.FitToWindow();
        Settle(window);
        EXPECT_FALSE(secondPageDecoded());
        // Shown once, the file read again: what was asked for the first reading is dropped.
        if (!stillShown) {
            ASSERT_TRUE(engine.Load(path));
            for (const auto& task : std::exchange(window.whenShown, {})) task();
            Settle(window);
            EXPECT_FALSE(secondPageDecoded());
            continue;
        }
        ASSERT_FALSE(window.whenShown.empty());
        for (const auto& task : std::exchange(window.whenShown, {})) task();
        Settle(window);
        EXPECT_TRUE(secondPageDecoded());
    }
}

// The file the user will probably step to next is drawn ahead on a worker for the window
// as it is; the step then shows that surface instead of drawing, and it is the very picture
// a draw makes. Drawn for another window size, or once shown, it is not used.
TEST(Tiles, AFileDrawnAheadShowsWhatADrawWould) {
    using Window = AdoptingWindow;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("ahead.tif"));
    // A fax page past what is decoded whole at once, its resolutions unequal so that its
    // size on the screen is not its stored size.
    nvtest::PageParams page;
    page.width = 4200;
    page.height = 4100;
    page.bps = 1;
    page.photometric = PHOTOMETRIC_MINISWHITE;
    page.compression = COMPRESSION_CCITTFAX4;
    page.rowsPerStrip = 0;
    page.xres = 204;
    page.yres = 98;
    page.rows = [](uint32_t y, uint8_t* row) {
        for (uint32_t x = 0; x < 4200; ++x)
            if (Expected(int(x), int(y)) == Qt::black) row[x / 8] |= uint8_t(0x80 >> (x % 8));
    };
    ASSERT_TRUE(nvtest::WritePages(path, {page}));

    Window drawn(640, 480);
    drawn.adopts = false;
    mvImage reference(&drawn);
    ASSERT_TRUE(reference.Load(path));
    reference.FitToWindow();
    Settle(drawn);
    // Drawn whole once every tile is there, not put together from the parts that arrived.
    reference.Paint();

    const struct {
        const char* what;
        QSize aheadFor;
        bool adopts;
        bool used;
    } cases[] = {
        {"taken as the surface", {640, 480}, true, true},
        {"copied onto the surface", {640, 480}, false, true},
        {"drawn for another window size", {800, 600}, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<nv::Image> image = nv::Image::FromFile(path);
        ASSERT_TRUE(mvImage::DrawAhead(*image, c.aheadFor, {}));
        // Its tiles let go: only the surface drawn ahead can show the picture at once.
        { const Budget none(0); }
        Window window(640, 480);
        window.adopts = c.adopts;
        mvImage engine(&window);
        ASSERT_TRUE(engine.Load(std::move(image), path));
        engine.FitToWindow();
        EXPECT_EQ(window.adopted, c.used && c.adopts ? 1 : 0);
        // The picture at once, with no tile left to wait for (drawn, the page would wait for
        // the workers; they may be quick, so the other way round tells nothing).
        if (c.used) {
            EXPECT_TRUE(window.surface == drawn.surface);
        }
        Settle(window);
        engine.Paint();
        EXPECT_TRUE(window.surface == drawn.surface);
        // Shown once, it is stale: a turn there and back draws.
        engine.RotateRight();
        engine.RotateLeft();
        Settle(window);
        engine.Paint();
        EXPECT_EQ(window.adopted, c.used && c.adopts ? 1 : 0);
        EXPECT_TRUE(window.surface == drawn.surface);
    }
}

// A page with transparency shows over white, as around it: not over whatever the surface
// held (the window starts black, the file before may have been anything), and not darker at
// every redraw.
TEST(Tiles, ATranslucentPageShowsOverWhite) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("translucent.tif"));
    nvtest::PageParams page;
    page.width = 64;
    page.height = 48;
    page.spp = 4;
    page.photometric = PHOTOMETRIC_RGB;
    page.extra = {EXTRASAMPLE_UNASSALPHA};
    page.sample = [](uint32_t, uint32_t, int s) { return s == 0 ? 255.0 : s == 3 ? 128.0 : 0.0; };
    ASSERT_TRUE(nvtest::WritePages(path, {page}));
    FakeWindow window(640, 480);
    mvImage engine(&window);
    ASSERT_TRUE(engine.Load(path));
    engine.FitToWindow();
    Settle(window);
    for (int draw = 0; draw < 3; ++draw) {
        SCOPED_TRACE(draw);
        const QColor middle = window.surface.pixelColor(320, 240);
        EXPECT_EQ(middle.red(), 255);
        EXPECT_NEAR(middle.green(), 127, 1);
        EXPECT_NEAR(middle.blue(), 127, 1);
        engine.Paint();
    }
}

// Drawn ahead, every file of the corpus (orientations, resolutions, damaged ones) shows
// what the engine draws itself, or is not drawn ahead at all.
TEST(Tiles, CorpusFilesDrawnAheadShowWhatADrawWould) {
    const QString corpus = nvtest::CorpusDir();
    if (corpus.isEmpty()) GTEST_SKIP() << "the TIFF corpus is not beside the checkout";
    QFile manifest(corpus + QStringLiteral("/manifest.tsv"));
    ASSERT_TRUE(manifest.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = manifest.readAll().split('\n');
    int shownAhead = 0;
    for (qsizetype n = 1; n < lines.size(); ++n) {
        const QByteArray relative = lines[n].split('\t').first().trimmed();
        if (relative.isEmpty()) continue;
        const QString path = corpus + QLatin1Char('/') + QString::fromUtf8(relative);
        SCOPED_TRACE(path.toStdString());
        std::unique_ptr<nv::Image> image = nv::Image::FromFile(path);
        if (!image->LastCallOk() || !image->Tiled()) continue;
        mvImage::DrawAhead(*image, {200, 150}, {});
        AdoptingWindow ahead(200, 150);
        mvImage shown(&ahead);
        shown.Load(std::move(image), path);
        shown.FitToWindow();
        Settle(ahead);
        if (ahead.adopted == 0) continue;
        ++shownAhead;
        FakeWindow drawn(200, 150);
        mvImage reference(&drawn);
        reference.Load(path);
        reference.FitToWindow();
        Settle(drawn);
        reference.Paint();
        EXPECT_TRUE(ahead.surface == drawn.surface);
    }
    EXPECT_GT(shownAhead, 100);
}

// A file read ahead comes with its first page's tiles; loading it asks for that page
// again, and what is already there is not decoded a second time (it would take the cores
// the step's picture needs).
TEST(Tiles, TilesAlreadyThereAreNotDecodedAgain) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("ahead.tif"));
    ASSERT_TRUE(WriteChequer(path, {{4200, 4100}}));
    std::unique_ptr<nv::Image> image = nv::Image::FromFile(path);
    ASSERT_TRUE(mvImage::DrawAhead(*image, {640, 480}, {}));
    nv::TiledPages* pages = image->Tiled();
    std::vector<std::pair<std::array<int, 3>, nv::TilePtr>> decoded;
    for (int level = 0; level < 8; ++level)
        for (int ty = 0; ty < 17; ++ty)
            for (int tx = 0; tx < 17; ++tx)
                if (nv::TilePtr tile = pages->Tile(0, level, tx, ty)) decoded.push_back({{level, tx, ty}, tile});
    ASSERT_FALSE(decoded.empty());
    FakeWindow window(640, 480);
    mvImage engine(&window);
    ASSERT_TRUE(engine.Load(std::move(image), path));
    engine.FitToWindow();
    Settle(window);
    for (const auto& [at, tile] : decoded)
        EXPECT_EQ(pages->Tile(0, at[0], at[1], at[2]), tile) << at[0] << " " << at[1] << "," << at[2];
}

// The user pages, turns, reloads and closes while tiles are being decoded: nothing is
// drawn from a page no longer shown, and nothing decoded late reaches an engine that is
// gone.
TEST(Tiles, MovingOnWhileTilesAreDecodedIsSafe) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("pages.tif"));
    ASSERT_TRUE(WriteChequer(path, {{4200, 4100}, {4100, 4200}, {600, 400}}));
    FakeWindow window(640, 480);
    for (int round = 0; round < 6; ++round) {
        auto engine = std::make_unique<mvImage>(&window);
        ASSERT_TRUE(engine->Load(path));
        engine->FitToWindow();
        for (int step = 0; step < 8; ++step) {
            engine->SelectPage((step + round) % 3);
            if (step % 3 == 1) engine->RotateRight();
            if (step % 4 == 2) engine->ZoomIn();
            if (step % 2) window.RunPosted();  // some arrivals land between the steps
        }
        if (round % 3 == 0) engine->ReleaseImage();
        if (round % 3 == 1) {
            ASSERT_TRUE(engine->Load(path));
        }
        // The engine goes while its tiles may still be decoding; what they report later
        // must find nothing.
    }
    Settle(window);

    // And what is left on screen after moving on is the page shown.
    mvImage engine(&window);
    ASSERT_TRUE(engine.Load(path));
    engine.FitToWindow();
    engine.SelectPage(1);
    Settle(window);
    // Page 1 (inverted chequer), 4100 x 4200, fitted into 640 x 480: 468 x 480 from x = 86.
    const QPoint page(150, 150);
    EXPECT_EQ(window.surface.pixelColor(86 + 150 * 468 / 4100, 150 * 480 / 4200), Expected(page.x(), page.y(), 1));
    EXPECT_TRUE(window.messages.empty());
}

}  // namespace
