#include "CNorvaleViewerApp.h"
#include "FontWarmUp.h"

#include <QApplication>

// The viewer proper, which the executable loads and calls (main.cpp).
extern "C" __attribute__((visibility("default"))) int NorvaleViewerMain(int argc, char* argv[]) {
    const FontWarmUp fonts;
    QApplication qtApp(argc, argv);
    CNorvaleViewerApp app;
    if (!app.InitInstance(QApplication::arguments())) return 1;
    return app.ExitInstance(QApplication::exec());
}
