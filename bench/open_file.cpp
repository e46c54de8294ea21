// Time and memory to open files as the viewer does and decode what it shows first: the
// first page, and the last one (a far frame of a GIF is decoded from the start).
//
//   open_file FILE...

#include "Image.h"

#include <QGuiApplication>

#include <sys/resource.h>

#include <cstdio>
#include <ctime>

namespace {

// CPU time of the calling thread: what opening costs, whatever else the machine does.
double CpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

long PeakKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    std::printf("%-32s %6s %12s %12s %9s %9s\n", "file", "pages", "open cpu ms", "last cpu ms", "held MiB", "peak MiB");
    for (int i = 1; i < argc; ++i) {
        const long before = PeakKiB();
        double start = CpuMs();
        const auto image = nv::Image::FromFile(QString::fromLocal8Bit(argv[i]));
        const auto first = image->ActivePixels();
        const double open = CpuMs() - start;
        start = CpuMs();
        const unsigned pages = image->GetFrameCount();
        std::shared_ptr<const nv::Page> last;
        if (pages > 1) {
            image->SelectActiveFrame(pages - 1);
            last = image->ActivePixels();
        }
        const double lastMs = CpuMs() - start;
        const double held =
            double((first ? first->pixels().sizeInBytes() : 0) + (last ? last->pixels().sizeInBytes() : 0)) / (1 << 20);
        std::printf("%-32s %6u %12.1f %12.1f %9.1f %9.1f%s\n", argv[i], pages, open, lastMs, held,
                    double(PeakKiB() - before) / 1024, image->LastCallOk() ? "" : "  (refused)");
    }
    return 0;
}
