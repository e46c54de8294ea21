// Time and size of writing rotations back with TiffPageWriter. Writes two test files in a
// temporary folder: a 200-page 1728 x 2200 G4 fax and a 3-page 4000 x 3000 YCbCr JPEG, then
// writes the fax with one page turned (the others copied as they are) and the JPEG file with
// every page turned, as the viewer does when rotations are saved.
//
//   writeback [FOLDER]    (the files are kept when FOLDER is given)

#include "Fixtures.h"
#include "TiffWriter.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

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
    if (!nvtest::WriteFax(fax, 200) || !nvtest::WritePhotos(jpeg, 3)) {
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
