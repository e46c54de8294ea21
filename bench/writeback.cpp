// Time and size of writing rotations back with TiffPageWriter. Writes two test files in a
// temporary folder: a 200-page 1728 x 2200 G4 fax and a 3-page 4000 x 3000 YCbCr JPEG, then
// writes the fax with one page turned (the others copied as they are) and the JPEG file with
// every page turned, as the viewer does when rotations are saved.
//
//   writeback [FOLDER]    (the files are kept when FOLDER is given)

#include "BenchFiles.h"
#include "TiffWriter.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <tiffio.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <vector>

namespace {

using TiffPtr = std::unique_ptr<TIFF, void (*)(TIFF*)>;

// Photo-like pages: soft colour fields with a little grain.
bool WriteJpeg(const QString& path, int pages) {
    const uint32_t width = 4000, height = 3000, rows = 16;
    const TiffPtr tif(TIFFOpen(QFile::encodeName(path).constData(), "w"), TIFFClose);
    if (!tif) return false;
    std::mt19937 random(11);
    std::vector<uint8_t> strip(size_t(width) * 3 * rows);
    for (int page = 0; page < pages; ++page) {
        TIFF* t = tif.get();
        TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
        TIFFSetField(t, TIFFTAG_JPEGQUALITY, 85);
        TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rows);
        for (uint32_t s = 0; s * rows < height; ++s) {
            const uint32_t count = std::min(rows, height - s * rows);
            for (uint32_t r = 0; r < count; ++r) {
                const double y = double(s * rows + r) / height;
                for (uint32_t x = 0; x < width; ++x) {
                    const double u = double(x) / width;
                    uint8_t* p = &strip[(size_t(r) * width + x) * 3];
                    const int grain = int(random() % 9) - 4;
                    p[0] =
                        uint8_t(std::clamp(int(128 + 100 * std::sin(6 * u + page) * std::cos(4 * y)) + grain, 0, 255));
                    p[1] = uint8_t(std::clamp(int(128 + 90 * std::cos(5 * u * y + page)) + grain, 0, 255));
                    p[2] = uint8_t(std::clamp(int(255 * y * (1 - u)) + grain, 0, 255));
                }
            }
            if (TIFFWriteEncodedStrip(t, s, strip.data(), tmsize_t(size_t(width) * 3 * count)) < 0) return false;
        }
        if (!TIFFWriteDirectory(t)) return false;
    }
    return true;
}

// Writes every page of `source` into `output`, page `turned` by 90 degrees (all when -1).
bool Rewrite(const QString& source, int pages, int turned, const QString& output) {
    QString error;
    const auto writer = nv::TiffPageWriter::Create(output, nv::NeedsBigTiff(source), &error);
    bool ok = bool(writer);
    for (int page = 0; ok && page < pages; ++page)
        ok = writer->AppendPage(source, page, turned < 0 || page == turned ? 90 : 0, &error);
    ok = ok && writer->Close(&error);
    if (!ok) std::fprintf(stderr, "writeback: %s\n", qPrintable(error));
    return ok;
}

void Measure(const char* what, const QString& source, int pages, int turned, const QString& output) {
    QElapsedTimer timer;
    timer.start();
    if (!Rewrite(source, pages, turned, output)) return;
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    const double in = double(QFileInfo(source).size()), out = double(QFileInfo(output).size());
    std::printf("%-44s %9.1f ms  %9.1f ms/page  in %8.2f MiB  out %8.2f MiB  (%+.1f %%)\n", what, ms, ms / pages,
                in / 1048576.0, out / 1048576.0, 100.0 * (out - in) / in);
}

// Each page into a file of its own, as the viewer first sets the pages aside.
void MeasureSplit(const QString& source, int pages, const QString& folder) {
    QElapsedTimer timer;
    timer.start();
    QString error;
    for (int page = 0; page < pages; ++page) {
        const auto writer =
            nv::TiffPageWriter::Create(folder + QStringLiteral("/page-%1.tif").arg(page), false, &error);
        if (!writer || !writer->AppendPage(source, page, 0, &error) || !writer->Close(&error)) {
            std::fprintf(stderr, "writeback: %s\n", qPrintable(error));
            return;
        }
    }
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    std::printf("%-44s %9.1f ms  %9.1f ms/page\n", "fax, 200 pages, one file per page", ms, ms / pages);
}

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir temporary;
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : temporary.path();
    QDir().mkpath(folder);
    const QString fax = folder + QStringLiteral("/fax-200.tif"), jpeg = folder + QStringLiteral("/jpeg-3.tif");

    QElapsedTimer timer;
    timer.start();
    if (!nvbench::WriteFax(fax, 200) || !WriteJpeg(jpeg, 3)) {
        std::fprintf(stderr, "writeback: cannot write the test files in %s\n", qPrintable(folder));
        return 1;
    }
    std::printf("test files written in %.1f s\n", double(timer.elapsed()) / 1000.0);

    Measure("fax, 200 pages, page 0 turned", fax, 200, 0, folder + QStringLiteral("/fax-one.tif"));
    Measure("fax, 200 pages, all turned", fax, 200, -1, folder + QStringLiteral("/fax-all.tif"));
    Measure("fax, 200 pages, none turned (copy)", fax, 200, 200, folder + QStringLiteral("/fax-copy.tif"));
    MeasureSplit(fax, 200, folder);
    Measure("JPEG 4000 x 3000, 3 pages, all turned", jpeg, 3, -1, folder + QStringLiteral("/jpeg-all.tif"));
    return 0;
}
