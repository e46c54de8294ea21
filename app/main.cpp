#include "CNorvaleViewerApp.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication qtApp(argc, argv);
    CNorvaleViewerApp app;
    if (!app.InitInstance(QApplication::arguments())) return 1;
    return app.ExitInstance(QApplication::exec());
}
