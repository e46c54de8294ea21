// A write-back in a process of its own, under the condition the test asks for:
//   writeback_child MODE FILE [ROUNDS]
// MODE plain: nothing special (a tracer may inject failures); full-disk: writes beyond half
// the file's size fail; killed: the process dies once the new file is complete;
// ordinary-user: runs as user nobody when started as root; race: ROUNDS write-backs one
// after the other, each of the file as it then is, while another process may do the same
// (prints how many went through). A "-named" suffix makes the new file named from the start.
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
#include <cstdio>
#include <cstring>

namespace {

class KillBeforeReplace : public nv::WriteBackHooks {
public:
    void BeforeReplace() override { std::raise(SIGKILL); }
};

void Mark(const char* line) {
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line, std::strlen(line));
}

// Loads file, turns its second page and writes it back: 0, 1, 3 or 5 as the exit codes.
int TurnAndWriteBack(const QString& file, nv::WriteBackHooks* hooks, nv::ReplacementFile::Naming naming) {
    nvtest::FakeWindow window(100, 100);
    mvImage image(&window);
    const auto stamp = nv::FileStamp::Of(file);
    if (!stamp || !image.Load(file)) return 3;
    image.SelectPage(1);
    image.RotateRight();
    Mark(nvtest::kWriteBackBegins);
    const bool written = nv::WriteRotationsBack(image, file, *stamp, hooks, nullptr, naming);
    Mark(nvtest::kWriteBackEnds);
    const bool consistent = written ? !image.IsReady() : image.IsReady() && !image.IsUnrotated();
    return consistent ? int(written) : 5;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 4;
    const QString file = QString::fromLocal8Bit(argv[2]);
    QByteArray mode(argv[1]);
    auto naming = nv::ReplacementFile::Naming::Unnamed;
    if (mode.endsWith("-named")) {
        naming = nv::ReplacementFile::Naming::Named;
        mode.chop(6);
    }
    KillBeforeReplace killer;
    nv::WriteBackHooks* hooks = nullptr;
    int rounds = 0;
    if (mode == "full-disk") {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlim_t size = rlim_t(QFileInfo(file).size() / 2);
        const rlimit limit{size, size};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 4;
    } else if (mode == "killed") {
        hooks = &killer;
    } else if (mode == "ordinary-user") {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return 4;
    } else if (mode == "race") {
        if (argc != 4 || (rounds = std::atoi(argv[3])) <= 0) return 4;
    } else if (mode != "plain") {
        return 4;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (rounds == 0) return TurnAndWriteBack(file, hooks, naming);
    int wins = 0;
    for (int round = 0; round < rounds; ++round) {
        const int result = TurnAndWriteBack(file, nullptr, naming);
        if (result > 1) return result;
        wins += result;
    }
    std::printf("%d\n", wins);
    return 0;
}
