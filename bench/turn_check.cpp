// Judges JPEG pages turned by the page writer (for example by `turn`) against the pages they
// came from, for the figures of a turn without loss:
//
//   turn_check ORIGINAL TURNED ANGLE [PAGE...]     pages 0-based; all of them by default
//
// For each page: whether every component's coefficient blocks are the original's moved
// exactly (or else the largest excess of a coefficient over half its step), the PSNR of the
// decoded page against the decoded original turned, and the page's compressed bytes over the
// original's.

#include "JpegCoefficients.h"

#include <QImage>
#include <QTransform>

#include <tiffio.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

int Quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct Closer {
    void operator()(TIFF* t) const { TIFFClose(t); }
};
using Tiff = std::unique_ptr<TIFF, Closer>;

Tiff Open(const char* path) {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, Quiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, Quiet, nullptr);
    Tiff tif(TIFFOpenExt(path, "r", options));
    TIFFOpenOptionsFree(options);
    return tif;
}

QImage Decoded(TIFF* t, int page) {
    uint32_t w = 0, h = 0;
    if (!TIFFSetDirectory(t, tdir_t(page)) || !TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w) ||
        !TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h))
        return {};
    QImage image(int(w), int(h), QImage::Format_RGB32);
    std::vector<uint32_t> rgba(size_t(w) * h);
    if (!TIFFReadRGBAImageOriented(t, w, h, rgba.data(), ORIENTATION_TOPLEFT, 0)) return {};
    for (uint32_t y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(int(y)));
        for (uint32_t x = 0; x < w; ++x) {
            const uint32_t p = rgba[size_t(y) * w + x];
            line[x] = qRgb(TIFFGetR(p), TIFFGetG(p), TIFFGetB(p));
        }
    }
    return image;
}

uint64_t StoredBytes(TIFF* t, int page) {
    if (!TIFFSetDirectory(t, tdir_t(page))) return 0;
    uint64_t sum = 0;
    const uint32_t n = TIFFIsTiled(t) ? TIFFNumberOfTiles(t) : TIFFNumberOfStrips(t);
    for (uint32_t i = 0; i < n; ++i) sum += TIFFGetStrileByteCount(t, i);
    return sum;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s ORIGINAL TURNED ANGLE [PAGE...]\n", argv[0]);
        return 2;
    }
    const int angle = std::atoi(argv[3]);
    const Tiff original = Open(argv[1]), turned = Open(argv[2]);
    if (!original || !turned) {
        std::fprintf(stderr, "cannot open the files\n");
        return 2;
    }
    std::vector<int> pages;
    for (int i = 4; i < argc; ++i) pages.push_back(std::atoi(argv[i]));
    if (pages.empty())
        for (int p = 0; p < int(TIFFNumberOfDirectories(original.get())); ++p) pages.push_back(p);

    int failures = 0;
    for (const int page : pages) {
        const auto from = nvtest::ReadComponents(QString::fromLocal8Bit(argv[1]), page);
        auto to = nvtest::ReadComponents(QString::fromLocal8Bit(argv[2]), page);
        if (!from || !to || from->size() != to->size()) {
            std::printf("page %d: not JPEG libjpeg reads in both files\n", page);
            ++failures;
            continue;
        }
        bool lossless = true;
        double worst = 0;
        for (size_t k = 0; k < from->size(); ++k) {
            const bool whole = nvtest::MovesWholeBlocks((*from)[k], angle);
            const nvtest::Verdict v = nvtest::Judge((*from)[k], (*to)[k], angle, whole);
            lossless = lossless && whole && v.exact;
            if (!whole) worst = std::max(worst, v.worst);
        }
        const QImage a = Decoded(original.get(), page), b = Decoded(turned.get(), page);
        const double psnr = a.isNull() || b.isNull() ? 0 : nvtest::Psnr(b, a.transformed(QTransform().rotate(angle)));
        const double ratio =
            double(StoredBytes(turned.get(), page)) / double(std::max<uint64_t>(1, StoredBytes(original.get(), page)));
        std::printf("page %d: %s; PSNR %.1f dB; bytes %.4f x\n", page,
                    lossless ? "coefficients lossless"
                             : qPrintable(QStringLiteral("not whole blocks, worst excess %1 step").arg(worst)),
                    psnr, ratio);
    }
    return failures ? 1 : 0;
}
