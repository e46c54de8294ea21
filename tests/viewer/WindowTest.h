#pragma once

// What the window tests share: a fresh folder for fixture files, dialogs that answer for the
// user, and the application started on a file, closed again after each test function.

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

}  // namespace nvtest
