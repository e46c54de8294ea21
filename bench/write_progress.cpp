// Saving the turn of the last page of a large file in the real window: how long after the
// command the progress bar's first frame is drawn, how often the picture was drawn while the
// file was being written (the window is resized every 100 ms meanwhile), and the whole save.
// With a second argument, a screenshot of the screen 300 ms after the bar first showed.
//
//   write_progress FILE [SCREENSHOT.png]        (the file is rewritten; bench/write-progress.sh)

#include "BenchFiles.h"
#include "CMainFrame.h"
#include "CNorvaleViewerApp.h"
#include "Commands.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <QProgressBar>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

namespace {

// Counts paints of a widget, and the time of the first one after `since` was started.
class Paints : public QObject {
public:
    explicit Paints(const QElapsedTimer& since) : m_since(since) {}
    int count = 0;
    qint64 firstMs = -1;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint && m_since.isValid()) {
            ++count;
            if (firstMs < 0) firstMs = m_since.elapsed();
        }
        return false;
    }

private:
    const QElapsedTimer& m_since;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE [SCREENSHOT.png]\n", argv[0]);
        return 2;
    }
    QTemporaryDir home;
    nvbench::UsePrivateHome(home.path());
    QApplication qtApp(argc, argv);
    const QString path = QString::fromLocal8Bit(argv[1]);
    const QString screenshot = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();

    CNorvaleViewerApp app;
    if (!app.InitInstance({QStringLiteral("norvale-viewer"), path})) return 1;
    CMainFrame* frame = app.mainFrame();
    frame->setGeometry(40, 40, 900, 640);
    CNorvaleViewerView* view = frame->view();
    auto* bar = frame->findChild<QProgressBar*>(QStringLiteral("progress"));
    if (!bar || !view->IsReady()) return 1;
    QElapsedTimer sinceCommand;
    Paints barPaints(sinceCommand), viewPaints(sinceCommand);
    bar->installEventFilter(&barPaints);
    view->installEventFilter(&viewPaints);

    frame->action(ID_PAGE_LAST)->trigger();
    frame->action(ID_ROTATE_RIGHT)->trigger();
    for (int i = 0; i < 20; ++i) QApplication::processEvents();

    // Not user input: timers run while the file is written, as a window manager's resize would.
    QTimer resize;
    int grow = 1;
    QObject::connect(&resize, &QTimer::timeout, frame, [&] {
        frame->resize(frame->width() + 16 * grow, frame->height());
        grow = -grow;
    });
    bool shot = false;
    QTimer grab;
    QObject::connect(&grab, &QTimer::timeout, frame, [&] {
        if (shot || screenshot.isEmpty() || barPaints.firstMs < 0 || sinceCommand.elapsed() < barPaints.firstMs + 300)
            return;
        shot = QGuiApplication::primaryScreen()->grabWindow(0).save(screenshot);
    });
    resize.start(100);
    grab.start(20);
    const int viewPaintsBefore = viewPaints.count;
    sinceCommand.start();
    frame->action(ID_FILE_SAVE)->trigger();
    const qint64 savedMs = sinceCommand.elapsed();
    resize.stop();
    grab.stop();

    std::printf(
        "save %.2f s; progress bar first drawn %lld ms after the command (%d frames); picture drawn %d times "
        "while saving%s\n",
        double(savedMs) / 1000.0, static_cast<long long>(barPaints.firstMs), barPaints.count,
        viewPaints.count - viewPaintsBefore, shot ? "; screenshot taken" : "");
    frame->close();
    app.ExitInstance(0);
    return 0;
}
