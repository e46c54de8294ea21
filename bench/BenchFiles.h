#pragma once

// What the benchmarks share: the large test page and a watch for the view's paint.

#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QObject>
#include <QString>

#include <tiffio.h>

#include <QFile>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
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

// A 1728 x 2200 G4 fax of `pages` pages at 204 x 196 dpi.
// One page of "text": lines of black runs of word-like lengths on white, as a fax has.
inline void FaxPage(std::vector<uint8_t>& bits, uint32_t width, uint32_t height, std::mt19937& random) {
    const uint32_t stride = (width + 7) / 8;
    std::fill(bits.begin(), bits.end(), uint8_t(0));
    for (uint32_t line = 150; line + 30 < height - 150; line += 44) {
        uint32_t x = 120 + random() % 40;
        while (x < width - 200) {
            const uint32_t word = 30 + random() % 140;
            // Letters of strokes: a stem, and a bar at the top, middle or bottom.
            for (uint32_t letter = x; letter + 14 <= x + word; letter += 16) {
                const uint32_t shape = random() % 4;
                for (uint32_t y = line; y < line + 24; ++y)
                    for (uint32_t i = letter; i < letter + 12; ++i) {
                        const uint32_t dx = i - letter, dy = y - line;
                        const bool stem = dx < 3;
                        const bool bar = (shape == 0 && dy < 3) || (shape == 1 && dy >= 11 && dy < 14) ||
                                         (shape == 2 && dy >= 21) || (shape == 3 && dx >= 9);
                        if (stem || bar) bits[y * stride + i / 8] |= uint8_t(0x80 >> (i % 8));
                    }
            }
            x += word + 20 + random() % 20;
        }
    }
}

inline bool WriteFax(const QString& path, int pages) {
    const uint32_t width = 1728, height = 2200;
    const std::unique_ptr<TIFF, void (*)(TIFF*)> tif(TIFFOpen(QFile::encodeName(path).constData(), "w"), TIFFClose);
    if (!tif) return false;
    std::mt19937 random(7);
    std::vector<uint8_t> bits((width + 7) / 8 * height);
    for (int page = 0; page < pages; ++page) {
        TIFF* t = tif.get();
        TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, height);
        TIFFSetField(t, TIFFTAG_XRESOLUTION, 204.0);
        TIFFSetField(t, TIFFTAG_YRESOLUTION, 196.0);
        TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        TIFFSetField(t, TIFFTAG_PAGENUMBER, uint16_t(page), uint16_t(pages));
        FaxPage(bits, width, height, random);
        if (TIFFWriteEncodedStrip(t, 0, bits.data(), tmsize_t(bits.size())) < 0 || !TIFFWriteDirectory(t)) return false;
    }
    return true;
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

// The page a bench runs on: the one named first on its command line, or the large test
// page. Empty when the test page cannot be written.
inline QString PageToOpen(int argc, char** argv) { return argc > 1 ? QString::fromLocal8Bit(argv[1]) : LargeTiff(); }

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
