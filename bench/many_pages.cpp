// The write-back of a file of many small pages, as the viewer does it (every page libtiff
// reads, the count checked again in the new file), for bench/many-pages.sh:
//
//   many_pages make FILE PAGES lzw|none     writes PAGES pages of 100 x 80 RGB
//   many_pages write FILE OUT last|all       writes FILE into OUT, the last page or every page turned
//
// Prints the seconds taken to stdout.

#include "PageWriteBack.h"

#include <QElapsedTimer>
#include <QFile>

#include <tiffio.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

// Pages as a colour scan of typed sheets.
bool Make(const char* path, int pages, bool lzw) {
    constexpr uint32_t kWidth = 100, kHeight = 80;
    const std::unique_ptr<TIFF, void (*)(TIFF*)> tif(TIFFOpen(path, "w"), TIFFClose);
    if (!tif) return false;
    std::mt19937 random(7);
    std::vector<uint8_t> row(kWidth * 3);
    for (int page = 0; page < pages; ++page) {
        TIFF* t = tif.get();
        TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kWidth);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, kHeight);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(t, TIFFTAG_COMPRESSION, lzw ? COMPRESSION_LZW : COMPRESSION_NONE);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 16);
        TIFFSetField(t, TIFFTAG_PAGENUMBER, uint16_t(page), uint16_t(pages));
        for (uint32_t y = 0; y < kHeight; ++y) {
            // Lines of dark print on a light sheet, with a scan's speckle.
            const bool print = (y / 6 + uint32_t(page)) % 3 == 0;
            for (uint32_t x = 0; x < kWidth; ++x) {
                const bool ink = print && x >= 8 && x < 92 && (x / 5 + y) % 4 != 0;
                const uint8_t speckle = x % 16 == 0 ? uint8_t(random() % 4) : 0;
                const uint8_t v = uint8_t((ink ? 40 : 235) + speckle);
                row[x * 3] = v;
                row[x * 3 + 1] = v;
                row[x * 3 + 2] = uint8_t(v - (ink ? 0 : 10));
            }
            if (TIFFWriteScanline(t, row.data(), y, 0) < 0) return false;
        }
        if (!TIFFWriteDirectory(t)) return false;
    }
    return true;
}

}  // namespace

// No QCoreApplication: the write-back needs none.
int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "make") == 0) {
        if (!Make(argv[2], std::atoi(argv[3]), std::strcmp(argv[4], "lzw") == 0)) {
            std::fprintf(stderr, "%s: cannot be written\n", argv[2]);
            return 1;
        }
        return 0;
    }
    if (argc != 5 || std::strcmp(argv[1], "write") != 0) {
        std::fprintf(stderr, "usage: %s make FILE PAGES lzw|none | write FILE OUT last|all\n", argv[0]);
        return 2;
    }
    nv::WriteBackJob job;
    job.source = QFile::decodeName(argv[2]);
    const QString out = QFile::decodeName(argv[3]);
    const bool all = std::strcmp(argv[4], "all") == 0;
    QElapsedTimer timer;
    timer.start();
    // As the viewer shows the file: its pages are counted before anything is turned.
    job.shownPages = nv::LibtiffPageCount(job.source);
    job.angles.assign(size_t(std::max(job.shownPages, 0)), all ? 90 : 0);
    if (!job.angles.empty()) job.angles.back() = 90;
    int reported = 0;
    job.progress = [&reported](int done, int) { reported = done; };
    QString why;
    if (!nv::WritePagesBack(job, out, &why)) {
        std::fprintf(stderr, "%s\n", qPrintable(why));
        return 1;
    }
    std::printf("%.3f\n", double(timer.nsecsElapsed()) / 1e9);
    return reported == job.shownPages ? 0 : 1;
}
