// A write-back in a process of its own, under the condition the test asks for:
//   writeback_child MODE FILE
// MODE plain: nothing special (a tracer may inject failures); full-disk: writes beyond half
// the file's size fail; killed: the process dies once the new file is complete;
// ordinary-user: runs as user nobody when started as root.
// The write-back's own system calls lie between the lines kBegin and kEnd on stderr.
// Exit code: 0 the file was left as it was and the engine still holds it with its turn,
// 1 it was rewritten and the engine let go of it, 3 it did not load, 4 set-up failed,
// 5 the engine's state does not match the outcome.

#include "WriteBackChild.h"
#include "FakeWindow.h"
#include "WriteBack.h"

#include <QFileInfo>
#include <QGuiApplication>

#include <sys/resource.h>
#include <unistd.h>
#include <csignal>
#include <cstring>

namespace {

class KillBeforeReplace : public nv::WriteBackHooks {
public:
    void BeforeReplace() override { std::raise(SIGKILL); }
};

void Mark(const char* line) {
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line, std::strlen(line));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 4;
    const QString file = QString::fromLocal8Bit(argv[2]);
    KillBeforeReplace killer;
    nv::WriteBackHooks* hooks = nullptr;
    if (std::strcmp(argv[1], "full-disk") == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlim_t size = rlim_t(QFileInfo(file).size() / 2);
        const rlimit limit{size, size};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 4;
    } else if (std::strcmp(argv[1], "killed") == 0) {
        hooks = &killer;
    } else if (std::strcmp(argv[1], "ordinary-user") == 0) {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return 4;
    } else if (std::strcmp(argv[1], "plain") != 0) {
        return 4;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    nvtest::FakeWindow window(100, 100);
    mvImage image(&window);
    const auto stamp = nv::FileStamp::Of(file);
    if (!stamp || !image.Load(file)) return 3;
    image.SelectPage(1);
    image.RotateRight();
    Mark(nvtest::kWriteBackBegins);
    const bool written = nv::WriteRotationsBack(image, file, *stamp, hooks);
    Mark(nvtest::kWriteBackEnds);
    const bool consistent = written ? !image.IsReady() : image.IsReady() && !image.IsUnrotated();
    return consistent ? int(written) : 5;
}
