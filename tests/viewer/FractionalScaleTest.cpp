// The view on a screen scaled by a fraction (125 %, 150 %): Actual size shows each image pixel
// as one device pixel, neither blurred nor cut. Run with the scale as its argument; it runs
// offscreen unless QT_QPA_PLATFORM names another platform (a Wayland compositor).

#include "AppHarness.h"
#include "Commands.h"
#include "FreshHome.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>

#include <tiffio.h>

#include <memory>
#include <vector>

namespace {

// One-pixel black and white squares: any resampling greys them, any lost row or column
// shifts the pattern.
bool Checker(int x, int y) { return (x + y) % 2 == 0; }

bool WriteCheckerTiff(const QString& path, int width, int height) {
    std::unique_ptr<TIFF, void (*)(TIFF*)> tif(TIFFOpen(QFile::encodeName(path).constData(), "w"), TIFFClose);
    if (!tif) return false;
    TIFFSetField(tif.get(), TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif.get(), TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif.get(), TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif.get(), TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif.get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif.get(), TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif.get(), TIFFTAG_ROWSPERSTRIP, height);
    std::vector<unsigned char> row(size_t(width), 0);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) row[size_t(x)] = Checker(x, y) ? 255 : 0;
        if (TIFFWriteScanline(tif.get(), row.data(), uint32_t(y), 0) < 0) return false;
    }
    return true;
}

}  // namespace

class FractionalScaleTest : public QObject {
    Q_OBJECT

private slots:
    void actualSizeIsOneImagePixelPerDevicePixel() {
        const qreal scale = qEnvironmentVariable("QT_SCALE_FACTOR").toDouble();
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("checker.tif"));
        // Odd sizes: at 125 % or 150 % they end between two logical pixels.
        const QSize page(301, 203);
        QVERIFY(WriteCheckerTiff(path, page.width(), page.height()));
        auto app = nvtest::StartEmptyApp({640, 480});
        QVERIFY(app);
        CNorvaleViewerView* view = app->mainFrame()->view();
        QCOMPARE(view->devicePixelRatioF(), scale);
        QVERIFY(app->OpenDocumentFile(path));
        app->mainFrame()->action(ID_VIEW_ACTUALSIZE)->trigger();
        QCOMPARE(view->Image()->Snapshot().drawWidth, page.width());

        const QImage shown = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QPoint origin = view->Image()->Snapshot().Picture().topLeft();
        QVERIFY(QRect(QPoint(), shown.size()).contains(QRect(origin, page)));
        int wrong = 0;
        for (int y = 0; y < page.height(); ++y)
            for (int x = 0; x < page.width(); ++x)
                wrong += shown.pixel(origin + QPoint(x, y)) != (Checker(x, y) ? 0xffffffffu : 0xff000000u);
        if (wrong) shown.save(QDir::temp().filePath(QStringLiteral("fractional-%1.png").arg(scale)));
        QCOMPARE(wrong, 0);
    }
};

int main(int argc, char** argv) {
    if (argc > 1) qputenv("QT_SCALE_FACTOR", argv[1]);
    for (int i = 1; i + 1 < argc; ++i) argv[i] = argv[i + 1];
    argc = std::max(argc - 1, 1);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The fresh home has a runtime folder of its own; the compositor's socket stays reachable.
    const QString display = qEnvironmentVariable("WAYLAND_DISPLAY");
    if (!display.isEmpty() && !display.startsWith(QLatin1Char('/')))
        qputenv("WAYLAND_DISPLAY",
                QFile::encodeName(qEnvironmentVariable("XDG_RUNTIME_DIR") + QLatin1Char('/') + display));
    nvtest::FreshHome home;
    QApplication app(argc, argv);
    FractionalScaleTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "FractionalScaleTest.moc"
