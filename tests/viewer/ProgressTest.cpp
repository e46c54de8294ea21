// Long file work in the real window: its progress in the status bar, the window painting,
// and a close asked for meanwhile waiting for the work to end.

#include "AppHarness.h"
#include "FreshHome.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QStatusBar>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <thread>

using namespace std::chrono_literals;

// Drives the real window through file work that lasts longer than the progress threshold, checking
// what the user sees meanwhile. A fresh window on a one-file fixture is built before each test and
// closed after it. The tests hand Steps to the view's RunFileWork, which returns once the work is
// over, so whatever happens in between is observed by timers firing during that call.
class ProgressTest : public QObject {
    Q_OBJECT

private:
    // Declared before the app so that it is destroyed after it: the folder outlives the window
    // showing its file.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<CNorvaleViewerApp> m_app;

    CMainFrame* Frame() const { return m_app->mainFrame(); }
    QProgressBar* Bar() const { return Frame()->findChild<QProgressBar*>(QStringLiteral("progress")); }

    // Work that takes steps of a quarter of the threshold each, telling its progress.
    static void Steps(const nv::ProgressFn& progress, int steps) {
        // Eight steps take at least twice the threshold, so the work is about half done when the
        // threshold passes.
        for (int step = 1; step <= steps; ++step) {
            std::this_thread::sleep_for(nv::kShowProgressAfter / 4);
            progress(step, steps);
        }
    }

private slots:
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        const QString file = nvtest::WriteFixture(*m_dir, QStringLiteral("scan.tif"), {{}});
        m_app = nvtest::StartApp({file}, QRect(100, 80, 640, 480));
        QVERIFY(m_app && Frame()->view()->IsReady());
    }
    void cleanup() {
        // Null when init stopped before the app was stored.
        if (m_app) {
            Frame()->close();
            m_app->ExitInstance(0);
            m_app.reset();
        }
    }

    void slowWorkShowsItsProgressInTheStatusBarAndTheWindowPaints() {
        QVERIFY(Bar() && Bar()->isHidden());
        const QString before = Frame()->StatusText();
        const int barHeight = Frame()->statusBar()->height();
        // Sampled by the window's own thread while the work runs: it handles its events.
        bool seenShown = false;
        QString seenText;
        int seenValue = -1, seenMaximum = -1;
        QTimer sample;
        connect(&sample, &QTimer::timeout, this, [&] {
            // Readings stop once the bar hides, so the values kept are the last ones seen while it
            // showed.
            if (!Bar()->isVisible()) return;
            seenShown = true;
            seenText = Frame()->StatusText();
            seenValue = Bar()->value();
            seenMaximum = Bar()->maximum();
        });
        sample.start(10);
        Frame()->view()->RunFileWork(QStringLiteral("Saving the turns in scan.tif ..."),
                                     [](const nv::ProgressFn& progress) { Steps(progress, 8); });
        sample.stop();
        QVERIFY(seenShown);
        QCOMPARE(seenText, QStringLiteral("Saving the turns in scan.tif ..."));
        QCOMPARE(seenMaximum, 8);
        // A range, as the last reading depends on how the 10 ms samples fall between steps.
        QVERIFY2(seenValue >= 2 && seenValue <= 8, qPrintable(QString::number(seenValue)));
        QVERIFY(Bar()->isHidden());
        QCOMPARE(Frame()->StatusText(), before);
        QCOMPARE(Frame()->statusBar()->height(), barHeight);
    }

    void aCloseAskedForWhileWorkRunsWaitsForItsEnd() {
        std::atomic<bool> ended = false;
        bool openAfterClose = false;
        // Fires about midway through the eight steps, while the work still runs.
        QTimer::singleShot(nv::kShowProgressAfter, this, [&] {
            Frame()->close();
            openAfterClose = Frame()->isVisible();
        });
        Frame()->view()->RunFileWork(QStringLiteral("Saving ..."), [&](const nv::ProgressFn& progress) {
            Steps(progress, 8);
            ended = true;
        });
        QVERIFY(ended);
        QVERIFY2(openAfterClose, "the window stays while its file is being written");
        // The window may go only after further events are handled, hence the polling.
        QTRY_VERIFY(!Frame()->isVisible());
    }
};

int main(int argc, char** argv) {
    // Must precede QApplication, which picks its platform plugin on construction.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    nvtest::FreshHome home;
    QApplication app(argc, argv);
    ProgressTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "ProgressTest.moc"
