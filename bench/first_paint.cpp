// Time from start-up to the first painted page of a large TIFF and to the picture complete
// (every tile of the fitted view decoded and drawn), the peak memory and the CPU time of the
// process. Writes a 12000 x 9000 LZW RGB test file (unless one is given) and opens it the
// way the command line does, on the offscreen platform.
//
//   first_paint [FILE]

#include "BenchMain.h"
#include "DecodePool.h"
#include "TileCache.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    nvbench::Bench bench(argc, argv);
    const QString path = nvbench::Bench::PageToOpen(argc, argv);
    if (path.isEmpty()) return 1;
    const double baseline = nvbench::PeakMiB();

    QElapsedTimer timer;
    timer.start();
    if (!bench.Start(path)) return 1;
    const qint64 loaded = timer.elapsed();
    bench.WaitForPaint();
    QApplication::processEvents();
    const qint64 painted = timer.elapsed();
    // The picture is complete once nothing is being decoded and what arrived has been drawn.
    while (!nv::DecodePool::Shared().Idle()) QApplication::processEvents(QEventLoop::AllEvents, 5);
    QApplication::processEvents();
    const qint64 complete = timer.elapsed();

    std::printf("file: %s (%.1f MiB)\n", qPrintable(path), QFileInfo(path).size() / 1048576.0);
    std::printf("start to loaded, fitted and drawn: %lld ms\n", static_cast<long long>(loaded));
    std::printf("start to first painted page: %lld ms\n", static_cast<long long>(painted));
    std::printf("start to complete picture: %lld ms\n", static_cast<long long>(complete));
    std::printf("CPU time: %.2f s\n", CpuSeconds());
    std::printf("peak memory: %.0f MiB (%.0f MiB before start-up), tiles at most %.0f MiB\n", nvbench::PeakMiB(),
                baseline, nv::TileCache::Shared().PeakBytes() / 1048576.0);
    return bench.Exit();
}
