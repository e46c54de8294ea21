#pragma once

// What the benches of the window share: the start-up (offscreen, a home of their own, the
// viewer opened on a file and its first paint awaited), and their measures.

#include "CMainFrame.h"
#include "CNorvaleViewerApp.h"
#include "Fixtures.h"

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QMouseEvent>
#include <QObject>
#include <QString>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace nvbench {

// Notes that a watched widget received a paint event.
class PaintWatch : public QObject {
public:
    bool painted = false;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) painted = true;
        return false;
    }
};

// The Qt application on the offscreen platform (or, with a null platform, on the one the
// environment names), with the viewer's settings, registration and work files kept in a
// temporary home, out of the user's folders.
class Bench {
public:
    Bench(int& argc, char** argv, const char* platform = "offscreen") {
        if (platform) qputenv("QT_QPA_PLATFORM", platform);
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
            const QString path = m_home.filePath(QLatin1String(name));
            QDir().mkpath(path);
            qputenv(name, path.toLocal8Bit());
        }
        qputenv("XDG_DATA_DIRS", m_home.filePath(QStringLiteral("XDG_DATA_DIRS")).toLocal8Bit());
        m_qt = std::make_unique<QApplication>(argc, argv);
    }

    // The page a bench runs on: the one named first on its command line, or the large test
    // page. Empty when the test page cannot be written.
    static QString PageToOpen(int argc, char** argv) {
        return argc > 1 ? QString::fromLocal8Bit(argv[1]) : nvtest::LargeTiff();
    }

    // The viewer started on path as from the command line, its window resized to size when
    // that is valid, its view watched for paints; false when start-up fails.
    bool Start(const QString& path, QSize size = {}) {
        m_app = std::make_unique<CNorvaleViewerApp>();
        if (!m_app->InitInstance({QStringLiteral("norvale-viewer"), path})) return false;
        if (size.isValid()) m_app->mainFrame()->resize(size);
        view()->installEventFilter(&m_watch);
        return true;
    }
    // Waits for the view's next paint.
    void WaitForPaint() {
        while (!m_watch.painted) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    // Closes the window as the user does; the viewer's exit code.
    int Exit() {
        frame()->close();
        return m_app->ExitInstance(0);
    }

    QString HomeFile(const QString& name) const { return m_home.filePath(name); }
    CNorvaleViewerApp& app() { return *m_app; }
    CMainFrame* frame() { return m_app->mainFrame(); }
    CNorvaleViewerView* view() { return frame()->view(); }
    PaintWatch& watch() { return m_watch; }

private:
    QTemporaryDir m_home;
    std::unique_ptr<QApplication> m_qt;
    PaintWatch m_watch;
    std::unique_ptr<CNorvaleViewerApp> m_app;  // gone before the watch and the Qt application
};

inline double PeakMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

// The q-quantile (0..1) of the times, by the nearest rank.
inline double Quantile(std::vector<double> ms, double q) {
    if (ms.empty()) return 0;
    std::sort(ms.begin(), ms.end());
    return ms[std::min(ms.size() - 1, size_t(std::max(1.0, std::ceil(q * double(ms.size()))) - 1))];
}

inline void SendMouse(QWidget* view, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons) {
    QMouseEvent event(type, QPointF(pos), QPointF(view->mapToGlobal(pos)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(view, &event);
}

}  // namespace nvbench
