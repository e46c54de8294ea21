// A write-back in a process of its own, under the condition the test asks for:
//   writeback_child MODE FILE
// MODE full-disk: writes beyond half the file's size fail; killed: the process dies once the
// new file is complete; ordinary-user: runs as user nobody when started as root.
// Exit code: 0 the file was left as it was, 1 it was rewritten, 3 it did not load, 4 set-up failed.

#include "FakeWindow.h"
#include "WriteBack.h"

#include <QFileInfo>
#include <QGuiApplication>

#include <csignal>
#include <cstring>
#include <sys/resource.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 3) return 4;
    const QString file = QString::fromLocal8Bit(argv[2]);
    if (std::strcmp(argv[1], "full-disk") == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlim_t size = rlim_t(QFileInfo(file).size() / 2);
        const rlimit limit{size, size};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 4;
    } else if (std::strcmp(argv[1], "killed") == 0) {
        nv::SetBeforeReplaceHook([] { std::raise(SIGKILL); });
    } else if (std::strcmp(argv[1], "ordinary-user") == 0) {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return 4;
    } else {
        return 4;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    nvtest::FakeWindow window(100, 100);
    mvImage image(&window);
    if (!image.Load(file)) return 3;
    image.SelectPage(1);
    image.RotateRight();
    return nv::WriteRotationsBack(image, file) ? 1 : 0;
}
