// Frame time of the pages panel while it is scrolled through a long file, and the memory it
// takes: the real window with the panel shown, on whatever platform Qt is given (run it under
// an X server, bench/pages-panel-scroll.sh, to count the frames' way to the screen too).
//
//   pages_panel_scroll [FILE]      a 200-page G4 fax written for the run by default
//
// Scrolls from the first page to the last with wheel notches at a fast wheel's pace, then
// drags the scroll bar's thumb back to the top. A frame is one turn of the event loop that
// painted the panel: the time from the wheel notch (or thumb move) to that paint done, and
// every turn's own time while pictures arrive.

#include "BenchMain.h"
#include "CMainFrame.h"
#include "CNorvaleViewerApp.h"
#include "Commands.h"
#include "DecodePool.h"
#include "PageThumbnails.h"
#include "PagesPanel.h"
#include "TileCache.h"

#include <QAction>
#include <QApplication>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QWheelEvent>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

double PeakMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

// Counts the paint events a widget receives.
class PaintCount : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

void Report(const char* what, std::vector<double> ms) {
    if (ms.empty()) {
        std::printf("%s: no frames\n", what);
        return;
    }
    std::sort(ms.begin(), ms.end());
    const auto rank = [&](double p) { return ms[std::min(ms.size() - 1, size_t(p * double(ms.size() - 1) + 0.5))]; };
    std::printf("%s: %zu frames, median %.2f ms, 95th percentile %.2f ms, worst %.2f ms\n", what, ms.size(), rank(0.5),
                rank(0.95), ms.back());
}

// Runs the event loop until `done` holds or timeoutMs passes; the time of every turn that
// painted the panel goes to busyMs.
template <typename Done>
void Turn(PaintCount& count, std::vector<double>& busyMs, Done done, int timeoutMs) {
    QElapsedTimer total;
    total.start();
    while (!done() && total.elapsed() < timeoutMs) {
        const int before = count.paints;
        QElapsedTimer turn;
        turn.start();
        QApplication::processEvents(QEventLoop::AllEvents);
        if (count.paints != before) busyMs.push_back(double(turn.nsecsElapsed()) / 1e6);
        else QApplication::processEvents(QEventLoop::WaitForMoreEvents, 2);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // On the screen the environment names: xcb under xvfb-run, as a user's window.
    nvbench::Bench bench(argc, argv, nullptr);
    QTemporaryDir files;
    QString path = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (path.isEmpty()) {
        path = files.filePath(QStringLiteral("fax.tif"));
        if (!nvtest::WriteFax(path, 200)) return 1;
    }
    CNorvaleViewerApp app;
    if (!app.InitInstance({QStringLiteral("norvale-viewer"), path})) return 1;
    CMainFrame* frame = app.mainFrame();
    frame->setGeometry(0, 0, 1400, 900);
    frame->action(ID_VIEW_PAGES)->trigger();
    auto* panel = qobject_cast<nv::PagesPanel*>(frame->PagesDock()->widget());
    if (!panel || !panel->isVisible()) {
        std::fprintf(stderr, "the pages panel is not shown\n");
        return 1;
    }
    nv::PageThumbnails* thumbnails = panel->Thumbnails();
    PaintCount count;
    panel->viewport()->installEventFilter(&count);
    const auto inSightShown = [&] {
        const auto [from, to] = panel->RowsInSight();
        for (int row = from; row <= to; ++row)
            if (!thumbnails->HasPicture(row)) return false;
        return to >= from;
    };
    std::vector<double> opening;
    Turn(count, opening, inSightShown, 10000);
    std::printf("file: %s, %d pages; panel %d x %d, %d rows in sight\n", qPrintable(path), thumbnails->rowCount(),
                panel->viewport()->width(), panel->viewport()->height(),
                panel->RowsInSight().second - panel->RowsInSight().first + 1);
    const double before = PeakMiB();

    // A fast wheel sends a notch about every 16 ms; the frame of a notch is what the loop
    // does from the notch to the end of the turn that painted it.
    constexpr int kNotchMs = 16;
    QScrollBar* bar = panel->verticalScrollBar();
    std::vector<double> notchMs, wheelTurns;
    QElapsedTimer clock;
    clock.start();
    const QPointF at(panel->viewport()->width() / 2.0, panel->viewport()->height() / 2.0);
    int notches = 0;
    while (bar->value() < bar->maximum() && notches < 100000) {
        const qint64 due = qint64(notches) * kNotchMs;
        Turn(
            count, wheelTurns, [&] { return clock.elapsed() >= due; }, kNotchMs * 4);
        const int painted = count.paints;
        QElapsedTimer notch;
        notch.start();
        QWheelEvent wheel(at, panel->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(panel->viewport(), &wheel);
        Turn(
            count, wheelTurns, [&] { return count.paints != painted; }, 1000);
        notchMs.push_back(double(notch.nsecsElapsed()) / 1e6);
        ++notches;
    }
    const double wheelSeconds = double(clock.nsecsElapsed()) / 1e9;
    std::vector<double> settling;
    Turn(count, settling, inSightShown, 10000);

    // The thumb dragged back to the top over a second, a move every 16 ms.
    std::vector<double> dragMs, dragTurns;
    const int moves = 60, top = bar->value();
    for (int i = 1; i <= moves; ++i) {
        const int painted = count.paints;
        QElapsedTimer move;
        move.start();
        bar->setValue(top - top * i / moves);
        Turn(
            count, dragTurns, [&] { return count.paints != painted; }, 1000);
        dragMs.push_back(double(move.nsecsElapsed()) / 1e6);
        Turn(
            count, dragTurns, [&] { return move.elapsed() >= kNotchMs; }, kNotchMs);
    }
    Turn(count, settling, inSightShown, 10000);

    int pictures = 0, failed = 0;
    for (int row = 0; row < thumbnails->rowCount(); ++row) {
        pictures += thumbnails->HasPicture(row);
        failed += thumbnails->Failed(row);
    }
    std::printf("wheel: %d notches in %.2f s to the last page\n", notches, wheelSeconds);
    Report("wheel notch to its frame painted", notchMs);
    Report("every turn that painted the panel while wheeling", wheelTurns);
    Report("thumb move to its frame painted", dragMs);
    Report("every turn that painted the panel while dragging", dragTurns);
    std::printf("pictures made: %d of %d rows (%d placeholders for pages that cannot be decoded)\n", pictures,
                thumbnails->rowCount(), failed);
    std::printf("peak memory: %.0f MiB (%.0f MiB before scrolling), tiles at most %.0f MiB\n", PeakMiB(), before,
                double(nv::TileCache::Shared().PeakBytes()) / 1048576.0);
    frame->close();
    return app.ExitInstance(0);
}
