#pragma once

// What the benchmarks share: the large test page and a watch for the view's paint.

#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QObject>
#include <QString>

#include <tiffio.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace nvbench {

// A 12000 x 9000 LZW RGB page with gradients, a chequer and noise, so that the compression
// has work to do; written once into the temporary folder and reused. Empty on failure.
inline QString LargeTiff() {
    constexpr int kWidth = 12000;
    constexpr int kHeight = 9000;
    const QString path = QDir::temp().filePath(QStringLiteral("norvale-bench-12000x9000-lzw.tif"));
    if (QFileInfo::exists(path)) return path;
    std::printf("writing %s ...\n", qPrintable(path));
    const std::unique_ptr<TIFF, void (*)(TIFF*)> tif(TIFFOpen(path.toLocal8Bit().constData(), "w"), TIFFClose);
    if (!tif) return {};
    TIFFSetField(tif.get(), TIFFTAG_IMAGEWIDTH, uint32_t(kWidth));
    TIFFSetField(tif.get(), TIFFTAG_IMAGELENGTH, uint32_t(kHeight));
    TIFFSetField(tif.get(), TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif.get(), TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif.get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif.get(), TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(tif.get(), TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    TIFFSetField(tif.get(), TIFFTAG_ROWSPERSTRIP, 16);
    std::vector<uint8_t> row(size_t(kWidth) * 3);
    uint32_t noise = 12345;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            noise = noise * 1103515245u + 12345u;
            row[size_t(x) * 3] = uint8_t(x * 255 / kWidth);
            row[size_t(x) * 3 + 1] = uint8_t(y * 255 / kHeight);
            row[size_t(x) * 3 + 2] = uint8_t(((x / 200 + y / 200) % 2) * 160 + (noise >> 28));
        }
        if (TIFFWriteScanline(tif.get(), row.data(), uint32_t(y), 0) < 0) return {};
    }
    return TIFFWriteDirectory(tif.get()) ? path : QString();
}

// Keeps the viewer's settings, registration and work files of a bench run out of the
// user's folders.
inline void UsePrivateHome(const QString& root) {
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
        const QString path = root + QLatin1Char('/') + QLatin1String(name);
        QDir().mkpath(path);
        qputenv(name, path.toLocal8Bit());
    }
    qputenv("XDG_DATA_DIRS", (root + QStringLiteral("/XDG_DATA_DIRS")).toLocal8Bit());
}

// Notes that a watched widget received a paint event.
class PaintWatch : public QObject {
public:
    bool painted = false;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) painted = true;
        return false;
    }
};

}  // namespace nvbench
