// Writes every page of a TIFF file into a new one through the page writer, turning one page
// (or all of them) clockwise, as the write-back does. For ../shared/bench/rotate-writeback.sh
// (OURS_TURN=path/to/turn), and by hand:
//
//   turn IN OUT PAGE ANGLE     PAGE is 0-based; -1 turns every page
//
// Prints the time, the most samples held at once and the peak memory to stderr.

#include "TiffHandle.h"
#include "TiffWriter.h"

#include <QElapsedTimer>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>

// No QCoreApplication: the writer needs none, and a bench of one page should not time the
// start of an application.
int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s IN OUT PAGE ANGLE   (PAGE -1 turns every page)\n", argv[0]);
        return 2;
    }
    const QString in = QString::fromLocal8Bit(argv[1]), out = QString::fromLocal8Bit(argv[2]);
    const int turned = std::atoi(argv[3]), angle = std::atoi(argv[4]);
    const int pages = nv::TiffPageCount(in);
    if (pages <= 0) {
        std::fprintf(stderr, "%s: not a readable TIFF file\n", argv[1]);
        return 1;
    }
    QElapsedTimer timer;
    timer.start();
    QString error;
    const auto writer = nv::TiffPageWriter::Create(out, nv::NeedsBigTiff(in), &error);
    bool ok = bool(writer);
    for (int page = 0; ok && page < pages; ++page)
        ok = writer->AppendPage(in, page, turned < 0 || page == turned ? angle : 0, &error);
    ok = ok && writer->Close(&error);
    if (!ok) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::fprintf(stderr, "%d pages in %.3f s; samples held at most %.1f MiB; peak memory %.1f MiB\n", pages,
                 double(timer.nsecsElapsed()) / 1e9, double(writer->PeakSampleBytes()) / (1 << 20),
                 double(usage.ru_maxrss) / 1024);
    return 0;
}
