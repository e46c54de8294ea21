#pragma once

// Starting the application on real files, for the window tests.

#include "CMainFrame.h"
#include "CNorvaleViewerApp.h"
#include "Fixtures.h"
#include "FreshHome.h"

#include <QAction>
#include <QApplication>
#include <QFile>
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

// The screens a window test runs on.
struct Screens {
    QByteArray platform = "offscreen";  // empty: the environment's, offscreen when it names none
    QByteArray scale;                   // every screen's, when not empty
    QByteArray scales;                  // each named screen's ("left=1;right=2"), when not empty
};

// Takes the first argument off the command line, for the test's own use; empty when there is
// none.
inline QByteArray TakeArgument(int& argc, char** argv) {
    if (argc < 2) return {};
    const QByteArray argument(argv[1]);
    for (int i = 1; i + 1 < argc; ++i) argv[i] = argv[i + 1];
    --argc;
    return argument;
}

// The main() of a window test: on the screens given, in a fresh home.
template <typename Test>
int RunWindowTest(int argc, char** argv, const Screens& screens = {}) {
    if (!screens.platform.isEmpty()) qputenv("QT_QPA_PLATFORM", screens.platform);
    else if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (!screens.scale.isEmpty()) qputenv("QT_SCALE_FACTOR", screens.scale);
    if (!screens.scales.isEmpty()) qputenv("QT_SCREEN_SCALE_FACTORS", screens.scales);
    // The fresh home has a runtime folder of its own; a compositor's socket stays reachable.
    const QString display = qEnvironmentVariable("WAYLAND_DISPLAY");
    if (!display.isEmpty() && !display.startsWith(QLatin1Char('/')))
        qputenv("WAYLAND_DISPLAY",
                QFile::encodeName(qEnvironmentVariable("XDG_RUNTIME_DIR") + QLatin1Char('/') + display));
    FreshHome home;
    QApplication app(argc, argv);
    Test test;
    return QTest::qExec(&test, argc, argv);
}

}  // namespace nvtest
