// Time from Page Down to the painted page, paging through a 200-page 1728 x 2200 G4 fax
// shown fitted in a 1280 x 800 window on the offscreen platform.
//
//   page_change [FILE]

#include "BenchMain.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

// The user-interface thread's own CPU time: what a page change costs it, whatever else the
// machine is doing at the time.
double ThreadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    nvbench::Bench bench(argc, argv);

    QString path = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (path.isEmpty()) {
        path = bench.HomeFile(QStringLiteral("fax.tif"));
        if (!nvtest::WriteFax(path, 200)) return 1;
    }
    if (!bench.Start(path, QSize(1280, 800))) return 1;
    CNorvaleViewerView* view = bench.view();
    nvbench::PaintWatch& watch = bench.watch();
    QApplication::processEvents();

    // Paged at a reader's pace, so that the background preparation of each page has the
    // moment it would have; and flat out, where it does not.
    for (const int pauseMs : {300, 0}) {
        std::vector<double> ms, cpu;
        QElapsedTimer timer;
        for (int i = 0; i < 40; ++i) {
            if (pauseMs > 0) {
                QElapsedTimer idle;
                idle.start();
                while (idle.elapsed() < pauseMs) QApplication::processEvents(QEventLoop::AllEvents, 10);
            }
            watch.painted = false;
            const double cpuBefore = ThreadCpuMs();
            timer.start();
            QKeyEvent key(QEvent::KeyPress, Qt::Key_PageDown, Qt::NoModifier);
            QApplication::sendEvent(view, &key);
            while (!watch.painted) QApplication::processEvents(QEventLoop::AllEvents, 5);
            ms.push_back(timer.nsecsElapsed() / 1e6);
            cpu.push_back(ThreadCpuMs() - cpuBefore);
        }
        std::sort(ms.begin(), ms.end());
        std::printf(
            "Page Down to painted page, %s: median %.1f ms, 95th percentile %.1f ms, worst %.1f ms; "
            "user-interface thread's CPU median %.1f ms\n",
            pauseMs > 0 ? "one page every 300 ms" : "pages flat out", ms[ms.size() / 2], ms[ms.size() * 95 / 100],
            ms.back(), Median(cpu));
    }
    return bench.Exit();
}
