#pragma once

// Starting the application on real files, for the window tests.

#include "CMainFrame.h"
#include "CNorvaleViewerApp.h"
#include "Fixtures.h"
#include "FreshHome.h"

#include <QAction>
#include <QApplication>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace nvtest {

// Writes a generated TIFF into dir; stops the test program when that fails.
inline QString WriteFixture(const QTemporaryDir& dir, const QString& name, const std::vector<FixturePage>& pages) {
    const QString path = dir.filePath(name);
    if (!WriteTiff(path, pages)) qFatal("cannot write %s", qPrintable(path));
    return path;
}

// The application started as from the command line with files, its window shown at
// geometry when one is given, dialogs answering for the user when given; null when
// start-up fails.
inline std::unique_ptr<CNorvaleViewerApp> StartApp(const QStringList& files, const QRect& geometry = {},
                                                   CViewDialogs* dialogs = nullptr) {
    auto app = std::make_unique<CNorvaleViewerApp>();
    app->SetDialogs(dialogs);
    if (!app->InitInstance(QStringList{QStringLiteral("norvale-viewer")} + files)) return nullptr;
    if (geometry.isValid()) app->mainFrame()->setGeometry(geometry);
    if (!QTest::qWaitForWindowExposed(app->mainFrame())) return nullptr;
    return app;
}

// The application started without a file, its window at the screen's top-left corner and
// size large, so that the view's size is known; null when start-up fails.
inline std::unique_ptr<CNorvaleViewerApp> StartEmptyApp(QSize size) {
    auto app = std::make_unique<CNorvaleViewerApp>();
    if (!app->InitInstance({QStringLiteral("norvale-viewer")})) return nullptr;
    CMainFrame* frame = app->mainFrame();
    if (!QTest::qWaitForWindowExposed(frame)) return nullptr;
    frame->move(0, 0);
    frame->resize(size);
    QTest::qWait(20);
    return app;
}

// Opens a one-page red fixture of the given size, written into dir, and runs command on
// it; false when it does not show.
inline bool OpenPage(CNorvaleViewerApp& app, const QTemporaryDir& dir, QSize page, int command) {
    const QString path = dir.filePath(QStringLiteral("page-%1x%2.tif").arg(page.width()).arg(page.height()));
    if (!WriteTiff(path, {{page.width(), page.height(), Qt::red}})) return false;
    if (!app.OpenDocumentFile(path) || !app.mainFrame()->view()->IsReady()) return false;
    app.mainFrame()->action(command)->trigger();
    return true;
}

// The main() of a window test: offscreen, in a fresh home.
template <typename Test>
int RunWindowTest(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    FreshHome home;
    QApplication app(argc, argv);
    Test test;
    return QTest::qExec(&test, argc, argv);
}

}  // namespace nvtest
