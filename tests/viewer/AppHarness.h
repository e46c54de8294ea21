#pragma once

// Starting the application on real files, for the window tests.

#include "CMainFrame.h"
#include "CNorvaleViewerApp.h"
#include "TiffFixture.h"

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

}  // namespace nvtest
