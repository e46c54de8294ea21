// The viewer as a client of a real Wayland compositor (weston's headless backend in CI):
// start, show a file, full screen in and out, page down, exit; the window's size and its
// stored placement as the compositor leaves them. With NORVALE_SCREENSHOTS set to a folder,
// the compositor's screenshots of each step are kept there (weston --debug).

#include "Commands.h"
#include "WindowPlacement.h"
#include "WindowTest.h"

#include <QApplication>
#include <QLabel>
#include <QScreen>
#include <QSettings>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>

namespace {

QSettings PlacementSettings() {
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Norvale Viewer"));
}

}  // namespace

class WaylandTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;

private slots:
    void initTestCase() {
        if (!QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
            QSKIP("needs a Wayland compositor (QT_QPA_PLATFORM=wayland)");
    }

    void fullScreenInAndOutKeepsTheWindowsSize() {
        const QString file = nvtest::WriteFixture(m_dir, QStringLiteral("three.tif"),
                                                  {{320, 240, Qt::red}, {320, 240, Qt::green}, {320, 240, Qt::blue}});
        QSize windowed;
        {
            auto app = nvtest::StartApp({file});
            QVERIFY(app);
            CMainFrame* frame = app->mainFrame();
            frame->resize(640, 480);
            QTRY_COMPARE(frame->size(), QSize(640, 480));
            QTest::qWait(300);  // the compositor has the new size too before full screen
            windowed = frame->size();
            // Nothing to read them from here: hidden, not shown blank.
            for (const QLabel* indicator : frame->statusBar()->findChildren<QLabel*>())
                if (indicator->objectName() != QLatin1String("pane0")) QVERIFY(!indicator->isVisible());
            nvtest::KeepScreenshot(QStringLiteral("1-shown"));

            frame->action(ID_VIEW_FULLSCREEN)->trigger();
            QTRY_VERIFY(frame->isFullScreen());
            QTRY_COMPARE(frame->size(), frame->screen()->geometry().size());
            nvtest::KeepScreenshot(QStringLiteral("2-full-screen"));

            QTest::keyClick(frame->view(), Qt::Key_PageDown);
            QTRY_VERIFY(frame->StatusText().endsWith(QLatin1String("Pages 2/3")));
            nvtest::KeepScreenshot(QStringLiteral("3-page-down"));

            QTest::keyClick(frame->view(), Qt::Key_Escape);
            QTRY_VERIFY(!frame->isFullScreen());
            // The windowed size again, not the screen's. Now and then weston hands the size back
            // with the window's decoration taken off it once more: that much is let pass.
            const QMargins frameMargins = frame->windowHandle()->frameMargins();
            const auto windowedAgain = [&] {
                const QSize off = windowed - frame->size();
                return off.width() >= 0 && off.height() >= 0 &&
                       off.width() <= frameMargins.left() + frameMargins.right() &&
                       off.height() <= frameMargins.top() + frameMargins.bottom();
            };
            QTRY_VERIFY(windowedAgain());
            QTest::qWait(300);  // and it stays so once the compositor has answered
            QVERIFY2(windowedAgain(), qPrintable(QStringLiteral("%1 x %2").arg(frame->width()).arg(frame->height())));
            nvtest::KeepScreenshot(QStringLiteral("4-left-full-screen"));
            frame->close();
        }
        // Only the size is known to the client; the position stored is the one it had.
        const auto stored = WindowPlacement::decode(PlacementSettings().value(QStringLiteral("MAIN_WP")));
        QVERIFY(stored);
        QVERIFY(stored->normal.width() <= windowed.width() && stored->normal.width() > windowed.width() / 2);
        QVERIFY(stored->normal.topLeft() != QPoint(0, 0));

        auto again = nvtest::StartApp({file});
        QVERIFY(again);
        QTRY_COMPARE(again->mainFrame()->size(), stored->normal.size());
        nvtest::KeepScreenshot(QStringLiteral("5-started-again"));
        again->mainFrame()->close();
    }
};

int main(int argc, char** argv) { return nvtest::RunWindowTest<WaylandTest>(argc, argv, {{}, {}, {}}); }

#include "WaylandTest.moc"
