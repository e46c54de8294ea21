#include "CNorvaleViewerApp.h"
#include "FontWarmUp.h"

#include <QApplication>

// The viewer proper, which the executable loads and calls (main.cpp).
extern "C" __attribute__((visibility("default"))) int NorvaleViewerMain(int argc, char* argv[]) {
    const FontWarmUp fonts;
    CNorvaleViewerApp::KeepFileArguments(argc, argv);
    // Takes its own options out of argc and argv; what is left is ours, as the system gave it.
    QApplication qtApp(argc, argv);
    CNorvaleViewerApp app;
    if (!app.InitInstance(argc, argv)) return 1;
    return app.ExitInstance(QApplication::exec());
}
