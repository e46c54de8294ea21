// Time from start-up to the first painted page of a large TIFF, and the peak memory of the
// process. Writes a 12000 x 9000 LZW RGB test file (unless one is given) and opens it the
// way the command line does, on the offscreen platform.
//
//   first_paint [FILE]

#include "CMainFrame.h"
#include "CNorvaleViewerApp.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <tiffio.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

bool WriteLargeTiff(const QString& path, int width, int height) {
    const std::unique_ptr<TIFF, void (*)(TIFF*)> tif(TIFFOpen(path.toLocal8Bit().constData(), "w"), TIFFClose);
    if (!tif) return false;
    TIFFSetField(tif.get(), TIFFTAG_IMAGEWIDTH, uint32_t(width));
    TIFFSetField(tif.get(), TIFFTAG_IMAGELENGTH, uint32_t(height));
    TIFFSetField(tif.get(), TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif.get(), TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif.get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif.get(), TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(tif.get(), TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    TIFFSetField(tif.get(), TIFFTAG_ROWSPERSTRIP, 16);
    std::vector<uint8_t> row(size_t(width) * 3);
    uint32_t noise = 12345;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            noise = noise * 1103515245u + 12345u;
            row[size_t(x) * 3] = uint8_t(x * 255 / width);
            row[size_t(x) * 3 + 1] = uint8_t(y * 255 / height);
            row[size_t(x) * 3 + 2] = uint8_t(((x / 200 + y / 200) % 2) * 160 + (noise >> 28));
        }
        if (TIFFWriteScanline(tif.get(), row.data(), uint32_t(y), 0) < 0) return false;
    }
    return TIFFWriteDirectory(tif.get());
}

class PaintWatch : public QObject {
public:
    bool painted = false;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) painted = true;
        return false;
    }
};

double PeakMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toLocal8Bit());
    QApplication qtApp(argc, argv);

    QString path = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (path.isEmpty()) {
        path = QDir::temp().filePath(QStringLiteral("norvale-bench-12000x9000-lzw.tif"));
        if (!QFileInfo::exists(path)) {
            std::printf("writing %s ...\n", qPrintable(path));
            if (!WriteLargeTiff(path, 12000, 9000)) return 1;
        }
    }
    const double baseline = PeakMiB();

    QElapsedTimer timer;
    timer.start();
    CNorvaleViewerApp app;
    if (!app.InitInstance({QStringLiteral("norvale-viewer"), path})) return 1;
    const qint64 loaded = timer.elapsed();
    PaintWatch watch;
    app.mainFrame()->view()->installEventFilter(&watch);
    while (!watch.painted) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    QApplication::processEvents();
    const qint64 painted = timer.elapsed();

    std::printf("file: %s (%.1f MiB)\n", qPrintable(path), QFileInfo(path).size() / 1048576.0);
    std::printf("start to loaded, fitted and drawn: %lld ms\n", static_cast<long long>(loaded));
    std::printf("start to first painted page: %lld ms\n", static_cast<long long>(painted));
    std::printf("peak memory: %.0f MiB (%.0f MiB before start-up)\n", PeakMiB(), baseline);
    app.mainFrame()->close();
    return app.ExitInstance(0);
}
