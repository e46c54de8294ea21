// The lock-key indicators on an X server (Xvfb in CI, the keys pressed by xdotool): they
// follow the keys from the server's own notices, and a viewer left alone is not woken.

#include "AppHarness.h"
#include "FreshHome.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

class LockKeysTest : public QObject {
    Q_OBJECT

private:
    static bool Press(const char* key) {
        return QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), QLatin1String(key)}) == 0;
    }

private slots:
    void initTestCase() {
        if (QGuiApplication::platformName() != QLatin1String("xcb")) QSKIP("needs an X server (QT_QPA_PLATFORM=xcb)");
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()) QSKIP("xdotool not installed");
    }

    void indicatorsFollowTheKeysAndAnIdleViewerSleeps() {
        auto app = nvtest::StartApp({});
        QVERIFY(app);
        CMainFrame* frame = app->mainFrame();
        QCOMPARE(frame->IndicatorTexts(), QStringList({QString(), QString(), QString()}));

        QVERIFY(Press("Caps_Lock"));
        QTRY_COMPARE(frame->IndicatorTexts(), QStringList({QStringLiteral("CAP"), QString(), QString()}));
        QVERIFY(Press("Num_Lock"));
        QTRY_COMPARE(frame->IndicatorTexts(), QStringList({QStringLiteral("CAP"), QStringLiteral("NUM"), QString()}));
        QVERIFY(Press("Caps_Lock"));
        QVERIFY(Press("Num_Lock"));
        QTRY_COMPARE(frame->IndicatorTexts(), QStringList({QString(), QString(), QString()}));

        // Left alone, the event loop waits until the test's own timer ends the wait: each time
        // it goes to sleep counts (the indicators used to be read four times a second).
        QTest::qWait(500);
        int sleeps = 0;
        bool done = false;
        QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
        const auto counter = connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, [&sleeps] { ++sleeps; });
        QTimer::singleShot(2000, [&done] { done = true; });
        while (!done) dispatcher->processEvents(QEventLoop::WaitForMoreEvents);
        disconnect(counter);
        QVERIFY2(sleeps <= 2, qPrintable(QStringLiteral("woken %1 times in 2 s").arg(sleeps - 1)));
    }
};

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "xcb");
    nvtest::FreshHome home;
    QApplication app(argc, argv);
    LockKeysTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "LockKeysTest.moc"
