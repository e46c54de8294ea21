#pragma once

// What the window tests share: a fresh folder for fixture files, dialogs that answer for the
// user, and the application started on a file, closed again after each test function; for
// the tests of the view on its screen, the application started without a file, pages opened
// at a size, and pictures of what the screen shows.

#include "AppHarness.h"
#include "FakeDialogs.h"

#include <QObject>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace nvtest {

class WindowTest : public QObject {
    Q_OBJECT

protected:
    // A generated TIFF in the test's folder; the test program stops when it cannot be written.
    QString Fixture(const QString& name, const std::vector<FixturePage>& pages = {{32, 24}});
    // The application started on file, its window at a fixed place and size; null on failure.
    CMainFrame* Start(const QString& file);
    CMainFrame* Frame() const { return m_app->mainFrame(); }
    CNorvaleViewerView* View() const { return Frame()->view(); }
    void Command(int id) { Frame()->RouteCommand(id); }
    QString Status() const { return Frame()->StatusText(); }
    QString Caption() const { return Frame()->windowTitle(); }

    std::unique_ptr<QTemporaryDir> m_dir;
    FakeDialogs m_dialogs;  // outlives the application that uses it
    std::unique_ptr<CNorvaleViewerApp> m_app;

protected slots:
    // A test class that needs more before or after each test calls these from its own.
    void init();
    void cleanup();
};

// A test of the view on its screen: the application started without a file, its window
// 640 x 480 at the screen's top-left corner, and red pages with a blue marker over their
// top-left quarter opened at a size. Closed again after each test function.
class ViewTest : public QObject {
    Q_OBJECT

protected:
    // False when start-up fails.
    bool Start();
    // Opens a page of that size written into the test's folder and runs command on it; false
    // when it does not show.
    bool Open(QSize page, int command);

    QTemporaryDir m_dir;
    std::unique_ptr<CNorvaleViewerApp> m_app;
    CNorvaleViewerView* m_view = nullptr;

protected slots:
    // A test class that needs more after each test calls this from its own.
    void cleanup();
};

// Keeps a picture as NAME.png in the folder NORVALE_SCREENSHOTS names, or in the temporary
// folder, for a reader of the test's log; the path, empty when it could not be saved.
QString KeepPicture(const QString& name, const QImage& picture);
// Keeps the compositor's picture of its whole output (weston --debug) as NAME.png in the
// folder NORVALE_SCREENSHOTS names; nothing when it names none.
void KeepScreenshot(const QString& name);

}  // namespace nvtest
