/*
 * Starts and ends the viewer for the window tests and keeps pictures of it. Qt Test runs init
 * before and cleanup after each test function, so each WindowTest case gets a fresh folder and an
 * empty record of dialogs. ViewTest instead brings the window to a fixed place and size and holds
 * a plain pointer to its view, valid only while the application lives.
 */
#include "WindowTest.h"

#include <QDir>
#include <QProcess>

namespace nvtest {

QString WindowTest::Fixture(const QString& name, const std::vector<FixturePage>& pages) {
    return WriteFixture(*m_dir, name, pages);
}

CMainFrame* WindowTest::Start(const QString& file) {
    m_app = StartApp({file}, QRect(100, 80, 640, 480), &m_dialogs);
    return m_app ? m_app->mainFrame() : nullptr;
}

void WindowTest::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    m_dialogs = {};
}

void WindowTest::cleanup() {
    // There is nothing to end when the start failed or when a test has already called this itself.
    if (!m_app) return;
    Frame()->close();
    m_app->ExitInstance(0);
    m_app.reset();
}

bool ViewTest::Start() {
    m_app = std::make_unique<CNorvaleViewerApp>();
    // Stays null unless the whole start succeeds, so a failed one leaves no pointer to an earlier
    // application's view.
    m_view = nullptr;
    if (!m_app->InitInstance({QStringLiteral("norvale-viewer")})) return false;
    CMainFrame* frame = m_app->mainFrame();
    if (!QTest::qWaitForWindowExposed(frame)) return false;
    // At the corner and of a known size, so that the view's size is known.
    frame->move(0, 0);
    frame->resize(640, 480);
    QTest::qWait(20);
    m_view = frame->view();
    return true;
}

bool ViewTest::Open(QSize page, int command) {
    const QString path = m_dir.filePath(QStringLiteral("page-%1x%2.tif").arg(page.width()).arg(page.height()));
    if (!WriteTiff(path, {{page.width(), page.height(), Qt::red}})) return false;
    // The command needs a loaded page, so it is triggered only once the view is ready.
    if (!m_app->OpenDocumentFile(path) || !m_view->IsReady()) return false;
    m_app->mainFrame()->action(command)->trigger();
    return true;
}

void ViewTest::cleanup() {
    if (m_app) m_app->mainFrame()->close();
    m_app.reset();
    m_view = nullptr;
}

QString KeepPicture(const QString& name, const QImage& picture) {
    const QString folder = qEnvironmentVariable("NORVALE_SCREENSHOTS", QDir::tempPath());
    const QString path = QDir(folder).filePath(name + QStringLiteral(".png"));
    return picture.save(path) ? path : QString();
}

void KeepScreenshot(const QString& name) {
    const QString folder = qEnvironmentVariable("NORVALE_SCREENSHOTS");
    if (folder.isEmpty()) return;
    QTest::qWait(300);  // the last frame committed and drawn
    QTemporaryDir shot;
    QProcess shooter;
    // The tool picks the file name itself and writes to its working directory; in a new, empty
    // folder the only PNG is the one just taken.
    shooter.setWorkingDirectory(shot.path());
    shooter.start(QStringLiteral("weston-screenshooter"), {});
    if (!shooter.waitForFinished(10000)) return;
    const QStringList taken = QDir(shot.path()).entryList({QStringLiteral("*.png")});
    if (taken.isEmpty()) return;
    const QString target = QDir(folder).filePath(name + QStringLiteral(".png"));
    // QFile::rename does not replace an existing file, so a picture from an earlier run has to go
    // first.
    QFile::remove(target);
    QFile::rename(QDir(shot.path()).filePath(taken.first()), target);
}

}  // namespace nvtest
