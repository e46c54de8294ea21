// Files that do not load, pipes named like images, and names that are not text, on the real
// window offscreen: the window never sticks and the user is told.

#include "Commands.h"
#include "Dialogs.h"
#include "Image.h"
#include "ReadOffThread.h"
#include "WindowTest.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTimerEvent>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// A named pipe that nobody writes to. Should the viewer open it and wait, the watchdog opens
// it for writing after a while and closes it again, so that the test fails instead of hanging.
class Pipe {
public:
    explicit Pipe(const QString& path) : m_path(QFile::encodeName(path)) {
        m_made = ::mkfifo(m_path.constData(), 0644) == 0;
        m_watchdog = std::jthread([this](std::stop_token stop) { Watch(stop); });
    }
    bool made() const { return m_made; }
    // The viewer waited on the pipe.
    bool waitedOn() const { return m_waitedOn; }

private:
    void Watch(const std::stop_token& stop) {
        std::mutex mutex;
        std::condition_variable_any never;
        std::unique_lock lock(mutex);
        never.wait_for(lock, stop, std::chrono::seconds(10), [] { return false; });
        while (!stop.stop_requested()) {
            // Opening for writing without waiting succeeds only when someone waits to read.
            if (const int fd = ::open(m_path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); fd >= 0) {
                m_waitedOn = true;
                ::close(fd);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    QByteArray m_path;
    bool m_made = false;
    std::atomic<bool> m_waitedOn = false;
    std::jthread m_watchdog;  // last: stopped and joined before the rest goes
};

// Bytes that start like a TIFF file and then make no sense.
void WriteBroken(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) qFatal("cannot write %s", qPrintable(path));
    file.write(QByteArray("II*\0", 4) + QByteArray(60, '\xee'));
}

}  // namespace

class TroubleTest : public nvtest::WindowTest {
    Q_OBJECT

private:
    // Started as the system starts it: the file argument as bytes.
    bool StartRaw(const QByteArray& file) {
        m_app = std::make_unique<CNorvaleViewerApp>();
        m_app->SetDialogs(&m_dialogs);
        QByteArray program("norvale-viewer");
        QByteArray argument(file);
        char* argv[] = {program.data(), argument.data(), nullptr};
        if (m_app->InitInstance(2, argv)) return true;
        m_app.reset();
        return false;
    }
    QString LastMessage() const { return m_dialogs.messages.empty() ? QString() : m_dialogs.messages.back().text; }
    void Tick() {
        QTimerEvent tick(View()->SlideTimerId());
        QApplication::sendEvent(View(), &tick);
    }

private slots:
    void keysKeepWorkingPastFilesThatDoNotLoad() {
        const QString a = Fixture(QStringLiteral("a.tif"));
        WriteBroken(m_dir->filePath(QStringLiteral("b.tif")));
        Pipe pipe(m_dir->filePath(QStringLiteral("c.tif")));
        QVERIFY(pipe.made());
        Fixture(QStringLiteral("d.tif"), {{40, 30}});
        QVERIFY(Start(a));
        Frame()->RouteCommand(ID_VIEW_FULLSCREEN);
        QVERIFY(View()->InFullScreen());

        QTest::keyClick(View(), Qt::Key_Right);
        QVERIFY(!View()->IsReady());
        QCOMPARE(LastMessage(), QStringLiteral("Could not load the image file."));
        // The caption names the file that failed, not the one shown before.
        QCOMPARE(Caption(), QStringLiteral("b.tif - Norvale Viewer"));
        QCOMPARE(Status(), QStringLiteral("Could not load the image file."));

        QTest::keyClick(View(), Qt::Key_Right);  // the pipe: refused at once, never waited on
        QVERIFY(!View()->IsReady());
        QVERIFY2(LastMessage().contains(QStringLiteral("named pipe")), qPrintable(LastMessage()));
        QCOMPARE(Caption(), QStringLiteral("c.tif - Norvale Viewer"));

        QTest::keyClick(View(), Qt::Key_Right);
        QVERIFY(View()->IsReady());
        QCOMPARE(Caption(), QStringLiteral("d.tif - Norvale Viewer"));
        QTest::keyClick(View(), Qt::Key_Left);
        QTest::keyClick(View(), Qt::Key_PageDown);  // no image: nothing to page
        QVERIFY(!View()->IsReady());
        QTest::keyClick(View(), Qt::Key_Escape);
        QVERIFY(!View()->InFullScreen());
        QTRY_VERIFY(!Frame()->isFullScreen());
        QTRY_VERIFY(Frame()->statusBar()->isVisible());
        QVERIFY(!pipe.waitedOn());
    }

    void slideShowSkipsWhatItCannotReadAndGoesOn() {
        const QString a = Fixture(QStringLiteral("a.tif"));
        WriteBroken(m_dir->filePath(QStringLiteral("b.tif")));
        Pipe pipe(m_dir->filePath(QStringLiteral("c.tif")));
        Fixture(QStringLiteral("d.tif"), {{40, 30}});
        QVERIFY(Start(a));
        Frame()->RouteCommand(ID_VIEW_SLIDESHOW);
        Tick();
        QCOMPARE(Caption(), QStringLiteral("d.tif - Norvale Viewer"));
        QVERIFY(View()->IsReady());
        // No box stops the show; the status bar tells what was skipped.
        QVERIFY(m_dialogs.messages.empty());
        QVERIFY2(Status().startsWith(QStringLiteral("Tagged Image File Format (40 x 30)  Pages 1/1")),
                 qPrintable(Status()));
        QVERIFY2(Status().contains(QStringLiteral("b.tif, c.tif")), qPrintable(Status()));
        Tick();
        QCOMPARE(Caption(), QStringLiteral("a.tif - Norvale Viewer"));
        QVERIFY(View()->SlideShowRunning());

        // A show whose files all fail goes on ticking, and Esc still ends it.
        QFile::remove(a);
        WriteBroken(a);
        QFile::remove(m_dir->filePath(QStringLiteral("d.tif")));
        WriteBroken(m_dir->filePath(QStringLiteral("d.tif")));
        Tick();
        QVERIFY(!View()->IsReady());
        QVERIFY(m_dialogs.messages.empty());
        QVERIFY(View()->SlideShowRunning());
        QTest::keyClick(View(), Qt::Key_Escape);
        QVERIFY(!View()->SlideShowRunning());
        QVERIFY(!View()->InFullScreen());
        QVERIFY(!pipe.waitedOn());
    }

    void aPipeNamedLikeAnImageIsRefusedAtOnce() {
        Pipe pipe(m_dir->filePath(QStringLiteral("x.tif")));
        QVERIFY(pipe.made());
        // From the command line: told, and the start ends as for a file that cannot be opened.
        QVERIFY(!Start(m_dir->filePath(QStringLiteral("x.tif"))));
        QVERIFY2(LastMessage().contains(QStringLiteral("named pipe")), qPrintable(LastMessage()));
        // Opened while another file is shown (File > Open, a drop): told, the shown one stays.
        QVERIFY(Start(Fixture(QStringLiteral("a.tif"))));
        QVERIFY(!m_app->OpenDocumentFile(m_dir->filePath(QStringLiteral("x.tif"))));
        QVERIFY2(LastMessage().contains(QStringLiteral("named pipe")), qPrintable(LastMessage()));
        QVERIFY(View()->IsReady());
        QVERIFY(!pipe.waitedOn());
    }

    void aSlowReadLetsTheWindowPaint() {
        using namespace std::chrono_literals;
        struct Case {
            const char* name;
            std::function<std::unique_ptr<nv::Image>()> read;
            bool slow;
            bool outOfMemory;
            bool timedOut;
        } const cases[] = {
            {"at once", [] { return std::unique_ptr<nv::Image>(); }, false, false, false},
            {"slow",
             [] {
                 std::this_thread::sleep_for(600ms);
                 return nv::Image::FromSource(nullptr);
             },
             true, false, false},
            {"out of memory", []() -> std::unique_ptr<nv::Image> { throw std::bad_alloc(); }, false, true, false},
            // Given up on: the window is free again, and what the read brings later is dropped.
            {"never answers",
             [] {
                 std::this_thread::sleep_for(3s);
                 return nv::Image::FromSource(nullptr);
             },
             true, false, true},
        };
        for (const Case& c : cases) {
            // Handled only when the event loop runs while the file is read.
            const auto looped = std::make_shared<bool>(false);
            QTimer::singleShot(0, [looped] { *looped = true; });
            int told = 0;
            const nv::ReadResult result = nv::ReadOffThread(
                c.read, [&told] { ++told; }, 1500ms);
            // A quick read may or may not outlast a glance on a busy machine; a slow one does.
            if (c.slow) {
                QVERIFY2(*looped, c.name);
                QVERIFY2(told == 1, c.name);
            }
            QVERIFY2(result.outOfMemory == c.outOfMemory, c.name);
            QVERIFY2(result.timedOut == c.timedOut, c.name);
            QVERIFY2(bool(result.image) == (c.slow && !c.timedOut), c.name);
            QTest::qWait(1);
        }
    }

    void statusShowsThePageAsItStands() {
        QVERIFY(Start(Fixture(QStringLiteral("a.tif"), {{60, 40}, {30, 50}})));
        Frame()->RouteCommand(ID_ROTATE_RIGHT);
        QCOMPARE(Status(), QStringLiteral("Tagged Image File Format (40 x 60)  Pages 1/2"));
        Frame()->RouteCommand(ID_PAGE_NEXT);
        QCOMPARE(Status(), QStringLiteral("Tagged Image File Format (30 x 50)  Pages 2/2"));
        Frame()->RouteCommand(ID_ROTATE_LEFT);
        QCOMPARE(Status(), QStringLiteral("Tagged Image File Format (50 x 30)  Pages 2/2"));
        Frame()->RouteCommand(ID_PAGE_PREVIOUS);
        QCOMPARE(Status(), QStringLiteral("Tagged Image File Format (40 x 60)  Pages 1/2"));
    }

    void aLongFileNameWrapsInItsMessage() {
        const QString name = QStringLiteral("/home/user/") + QString(300, QLatin1Char('n')) + QStringLiteral(".tif");
        const QString text = QStringLiteral("Cannot open the file \"%1\".\nNo such file or directory").arg(name);
        const auto box = CDesktopDialogs::MessageBox(nullptr, text, {}, QMessageBox::Warning);
        box->show();
        QVERIFY(QTest::qWaitForWindowExposed(box.get()));
        QVERIFY2(box->width() <= 640, qPrintable(QString::number(box->width())));
        // The whole name is still there to read.
        QCOMPARE(box->text().remove(QChar(0x200B)), text);
    }

    void namesThatAreNotTextNeverReachAnotherFile() {
        // Each bad name reads as the text of a real file beside it; that file must not be shown.
        const QByteArray unfaithful[] = {"x\xff.tif", "\xc3(.tif", "\x80.tif", "\xed\xa0\x80.tif"};
        const QByteArray folder = QFile::encodeName(m_dir->path()) + '/';
        for (const QByteArray& name : unfaithful) {
            const QString lookalike = QFile::decodeName(folder + name);
            QVERIFY(nvtest::WriteTiff(lookalike, {{16, 16}}));
            // The file truly named by the bytes: written under a name Qt can give, then renamed.
            const QString staged = m_dir->filePath(QStringLiteral("staged.tif"));
            QVERIFY(nvtest::WriteTiff(staged, {{24, 24}}));
            QVERIFY(::rename(QFile::encodeName(staged).constData(), (folder + name).constData()) == 0);
            m_dialogs = {};
            QVERIFY2(!StartRaw(folder + name), name.toHex().constData());
            QVERIFY2(LastMessage().contains(QStringLiteral("not valid UTF-8")), qPrintable(LastMessage()));
        }
        // Names that are text open by their bytes, the replacement character itself included.
        for (const QByteArray& name : {QByteArray("\xc3\xa9.tif"), QByteArray("x\xef\xbf\xbd.tif")}) {
            if (!QFile::exists(QFile::decodeName(folder + name)))
                QVERIFY(nvtest::WriteTiff(QFile::decodeName(folder + name), {{16, 16}}));
            QVERIFY2(StartRaw(folder + name), name.toHex().constData());
            QVERIFY(View()->IsReady());
            cleanup();
        }
        // Chosen in a dialog or dropped, as text: two entries read the same; neither is opened.
        QVERIFY(Start(Fixture(QStringLiteral("a.tif"))));
        m_dialogs = {};
        QVERIFY(!m_app->OpenDocumentFile(m_dir->filePath(QStringLiteral("x\uFFFD.tif"))));
        QVERIFY2(LastMessage().contains(QStringLiteral("not valid UTF-8")), qPrintable(LastMessage()));
        QCOMPARE(Caption(), QStringLiteral("a.tif - Norvale Viewer"));
    }

    void aFileNamedLikeAnOptionIsAFile() {
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(m_dir->path()));
        Fixture(QStringLiteral("-stylesheet=x.tif"));
        QByteArray program("norvale-viewer");
        QByteArray file("-stylesheet=x.tif");
        QByteArray option("-style");
        char* argv[] = {program.data(), file.data(), option.data(), nullptr};
        CNorvaleViewerApp::KeepFileArguments(3, argv);
        QCOMPARE(QByteArray(argv[1]), QByteArray("./-stylesheet=x.tif"));
        QCOMPARE(QByteArray(argv[2]), QByteArray("-style"));  // no such file: left to Qt
        m_app = std::make_unique<CNorvaleViewerApp>();
        m_app->SetDialogs(&m_dialogs);
        const bool started = m_app->InitInstance(2, argv);
        QDir::setCurrent(previous);
        QVERIFY(started);
        QVERIFY(View()->IsReady());
        QCOMPARE(Caption(), QStringLiteral("-stylesheet=x.tif - Norvale Viewer"));
    }
};

int main(int argc, char** argv) { return nvtest::RunWindowTest<TroubleTest>(argc, argv); }

#include "TroubleTest.moc"
