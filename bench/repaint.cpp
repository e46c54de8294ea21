// Time per repaint while the picture moves: one drag step (a mouse move with the left
// button down) and one thumb-track step (the vertical thumb dragged), each followed by the
// view's paint, on a 12000 x 9000 page shown fitted, one zoom step above the fit, at 100
// and at 300 percent; and a full repaint of the view at each zoom for comparison. Writes the
// LZW RGB test file first (unless one is given) and runs on the offscreen platform.
//
//   repaint [FILE] [STEPS]

#include "BenchMain.h"
#include "Commands.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace {

struct Figures {
    double median = 0;
    double p95 = 0;
};

// Runs warm-up steps, then times `steps` more; each step is one call of `step`.
Figures Time(int steps, const std::function<void(int)>& step) {
    constexpr int kWarmUp = 10;
    for (int i = 0; i < kWarmUp; ++i) step(i);
    std::vector<double> ms;
    ms.reserve(size_t(steps));
    QElapsedTimer timer;
    for (int i = 0; i < steps; ++i) {
        timer.start();
        step(kWarmUp + i);
        ms.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    return {nvbench::Quantile(ms, 0.5), nvbench::Quantile(ms, 0.95)};
}

std::string Cell(const std::optional<Figures>& f) {
    if (!f) return "           (no bars)";
    char text[64];
    std::snprintf(text, sizeof text, "%9.2f %10.2f", f->median, f->p95);
    return text;
}

}  // namespace

using nvbench::SendMouse;

int main(int argc, char** argv) {
    nvbench::Bench bench(argc, argv);
    const QString path = nvbench::Bench::PageToOpen(argc, argv);
    const int steps = argc > 2 ? std::max(1, std::atoi(argv[2])) : 50;
    if (path.isEmpty()) return 1;

    if (!bench.Start(path, QSize(1280, 800))) return 1;
    CMainFrame* frame = bench.frame();
    CNorvaleViewerView* view = bench.view();
    bench.WaitForPaint();
    QApplication::processEvents();
    if (!view->IsReady()) return 1;

    QScrollBar* vbar = nullptr;
    for (QScrollBar* bar : view->findChildren<QScrollBar*>())
        if (bar->orientation() == Qt::Vertical) vbar = bar;

    struct Zoom {
        const char* name;
        std::function<void()> set;
    };
    const auto command = [&](int id) { frame->action(id)->trigger(); };
    const Zoom zooms[] = {
        {"fit", [&] { command(ID_VIEW_FITTOWINDOW); }},
        {"fit + 10%",
         [&] {
             command(ID_VIEW_FITTOWINDOW);
             command(ID_VIEW_ZOOMIN);
         }},
        {"100%", [&] { command(ID_VIEW_ACTUALSIZE); }},
        {"300%",
         [&] {
             command(ID_VIEW_ACTUALSIZE);
             for (int i = 0; i < 20; ++i) command(ID_VIEW_ZOOMIN);
         }},
    };

    std::printf("file: %s (%.1f MiB), view %d x %d, %d steps after 10 warm-up steps\n", qPrintable(path),
                QFileInfo(path).size() / 1048576.0, view->width(), view->height(), steps);
    std::printf("%-11s |%20s |%20s |%20s\n", "ms per step", "drag step", "thumb-track step", "full repaint");
    std::printf("%-11s |%s |%s |%s\n", "zoom", "   median        p95", "   median        p95", "   median        p95");
    for (const Zoom& zoom : zooms) {
        zoom.set();
        QApplication::processEvents();
        const bool bars = view->IsScrollBarShown(SB_HORZ) || view->IsScrollBarShown(SB_VERT);
        const QPoint centre(view->width() / 2, view->height() / 2);
        // Figures of steps that move nothing would flatter the engine: check that they move.
        const auto offsets = [&] { return view->Image()->Snapshot().Offset(); };
        QPoint before = offsets();

        std::optional<Figures> drag;
        std::optional<Figures> thumb;
        if (bars) {
            // The cursor swings back and forth so that the picture keeps moving inside its range.
            SendMouse(view, QEvent::MouseButtonPress, centre, Qt::LeftButton, Qt::LeftButton);
            drag = Time(steps, [&](int i) {
                const int k = i % 20;
                SendMouse(view, QEvent::MouseMove, centre - QPoint(8 * k, 6 * k), Qt::NoButton, Qt::LeftButton);
                view->repaint();
            });
            SendMouse(view, QEvent::MouseButtonRelease, centre, Qt::LeftButton, Qt::NoButton);
            if (offsets() == before) {
                std::fprintf(stderr, "the drag did not move the picture at %s\n", zoom.name);
                return 1;
            }
        }
        if (vbar && view->IsScrollBarShown(SB_VERT)) {
            before = offsets();
            const int start = vbar->value();
            vbar->setSliderDown(true);
            thumb = Time(steps, [&](int i) {
                vbar->setSliderPosition(start + (i % 20) * 13);
                view->repaint();
            });
            vbar->setSliderDown(false);
            if (offsets() == before) {
                std::fprintf(stderr, "the thumb did not move the picture at %s\n", zoom.name);
                return 1;
            }
        }
        // A paint that finds the surface stale makes the engine draw everything again.
        const Figures full = Time(steps, [&](int) { view->repaint(); });
        std::printf("%-11s |%s |%s |%s\n", zoom.name, Cell(drag).c_str(), Cell(thumb).c_str(), Cell(full).c_str());
        std::fflush(stdout);
    }
    return bench.Exit();
}
