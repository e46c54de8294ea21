// Time per repaint while the picture is dragged across a large page at 100 %: each drag
// step (a mouse move with the left button down) and the paint that follows, with the tiles
// that arrive in between drawn as they come, as on a screen refreshing 60 times a second.
// The view sweeps the page in rows from one end to the other; the tile budget is checked
// by the cache's own accounting.
//
//   pan [FILE] [STEP_PIXELS]

#include "BenchMain.h"
#include "Commands.h"
#include "DecodePool.h"
#include "TileCache.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

using nvbench::SendMouse;

int main(int argc, char** argv) {
    nvbench::Bench bench(argc, argv);
    const QString path = nvbench::Bench::PageToOpen(argc, argv);
    const int stepPixels = argc > 2 ? std::max(1, std::atoi(argv[2])) : 24;
    if (path.isEmpty()) return 1;

    if (!bench.Start(path, QSize(1600, 1000))) return 1;
    CMainFrame* frame = bench.frame();
    CNorvaleViewerView* view = bench.view();
    bench.WaitForPaint();
    if (!view->IsReady()) return 1;
    frame->action(ID_VIEW_ACTUALSIZE)->trigger();
    QApplication::processEvents();

    const mvImage::State laidOut = view->Image()->Snapshot();
    const int width = laidOut.drawWidth, height = laidOut.drawHeight;
    // Each row starts at the page's left end, put there with the view's own bars.
    QScrollBar* horizontalBar = nullptr;
    QScrollBar* verticalBar = nullptr;
    for (QScrollBar* bar : view->findChildren<QScrollBar*>())
        (bar->orientation() == Qt::Horizontal ? horizontalBar : verticalBar) = bar;
    if (!horizontalBar || !verticalBar) return 1;
    const QPoint centre(view->width() / 2, view->height() / 2);
    std::vector<double> steps;
    QElapsedTimer frameTimer, stepTimer;
    // Rows a screen apart, each dragged from the left end to the right end.
    const int rows = std::max(1, std::min(6, height / std::max(1, view->height())));
    int moved = 0;
    for (int row = 0; row < rows; ++row) {
        horizontalBar->setValue(0);
        verticalBar->setValue((height - view->height()) * row / std::max(1, rows - 1));
        QApplication::processEvents();
        SendMouse(view, QEvent::MouseButtonPress, centre, Qt::LeftButton, Qt::LeftButton);
        QPoint cursor = centre;
        for (int x = 0; x + view->width() < width; x += stepPixels) {
            frameTimer.start();
            // The picture follows the mouse leftwards; the cursor comes back to the middle
            // between strokes, as a hand lifts and drags again.
            if (cursor.x() - stepPixels < 50) {
                SendMouse(view, QEvent::MouseButtonRelease, cursor, Qt::LeftButton, Qt::NoButton);
                cursor = QPoint(view->width() - 50, centre.y());
                SendMouse(view, QEvent::MouseButtonPress, cursor, Qt::LeftButton, Qt::LeftButton);
            }
            cursor -= QPoint(stepPixels, 0);
            stepTimer.start();
            SendMouse(view, QEvent::MouseMove, cursor, Qt::NoButton, Qt::LeftButton);
            view->repaint();
            steps.push_back(stepTimer.nsecsElapsed() / 1e6);
            ++moved;
            // The rest of the frame: tiles that arrived are drawn where they land.
            while (frameTimer.elapsed() < 16)
                QApplication::processEvents(QEventLoop::AllEvents, 16 - int(frameTimer.elapsed()));
        }
        SendMouse(view, QEvent::MouseButtonRelease, cursor, Qt::LeftButton, Qt::NoButton);
    }
    while (!nv::DecodePool::Shared().Idle()) QApplication::processEvents(QEventLoop::AllEvents, 5);

    const nv::TileCache& cache = nv::TileCache::Shared();
    std::printf("file: %s (%.1f MiB), %d x %d at 100 %%, view %d x %d, %d rows, %d steps of %d pixels\n",
                qPrintable(path), QFileInfo(path).size() / 1048576.0, width, height, view->width(), view->height(),
                rows, moved, stepPixels);
    std::printf("drag step and repaint: median %.2f ms, 95th percentile %.2f ms, worst %.2f ms\n",
                nvbench::Quantile(steps, 0.5), nvbench::Quantile(steps, 0.95), nvbench::Quantile(steps, 1.0));
    std::printf("tiles: at most %.0f MiB held of a budget of %.0f MiB; peak memory %.0f MiB\n",
                cache.PeakBytes() / 1048576.0, cache.Budget() / 1048576.0, nvbench::PeakMiB());
    return bench.Exit();
}
