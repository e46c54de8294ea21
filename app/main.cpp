// The executable. It makes sure the memory allocator hands out transparent huge pages, which
// it only decides when a process starts, and then runs the viewer from its module.
//
// Pages, their levels and the window's surfaces are large buffers written right after they
// are allocated, and every 4 KiB page of them is a fault on first touch. In 2 MiB pages a
// start touches a small fraction of the pages: the first picture of a 4000 x 3000 photo
// appears in about half the time, with the same peak memory. Linking no Qt here keeps the one
// restart this takes down to a couple of milliseconds.
//
// Profilers and debuggers that do not follow exec see only the restart; setting
// GLIBC_TUNABLES=glibc.malloc.hugetlb=0 (or 1) in the environment skips it. The programs the
// viewer starts get the environment it was started with.

#include "Tunables.h"

#include <dlfcn.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace {

// The path the process was started by, while it still names this executable: the restart
// through it keeps the name the process is listed under, also when that is a link's name.
// Otherwise the executable's own path; null when neither is known.
const char* RestartPath(char* buffer, std::size_t size) {
    const auto* startedAs = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
    struct stat started {
    }, running{};
    if (stat("/proc/self/exe", &running) != 0) return nullptr;
    if (startedAs && stat(startedAs, &started) == 0 && started.st_dev == running.st_dev &&
        started.st_ino == running.st_ino)
        return startedAs;
    const ssize_t length = readlink("/proc/self/exe", buffer, size - 1);
    if (length <= 0 || std::size_t(length) >= size - 1) return nullptr;
    buffer[length] = '\0';
    return buffer;
}

}  // namespace

int main(int argc, char* argv[]) {
    char buffer[4096];
    // Under a loader started by hand the running image is the loader's, not ours.
    const char* self = nv::StartedAsOwnProgram() ? RestartPath(buffer, sizeof buffer) : nullptr;
    if (self && nv::PrepareHugePageRestart()) {
        execv(self, argv);
        // Not restarted: the viewer runs all the same, on ordinary pages.
    }
    nv::RestoreUserTunables();
    // Found beside the executable in the build tree, below lib/ when installed (the run path).
    void* module = dlopen("libnorvale-viewer-main.so", RTLD_LAZY | RTLD_LOCAL);
    if (!module) {
        std::fprintf(stderr, "norvale-viewer: %s\n", dlerror());
        return 127;
    }
    using Main = int (*)(int, char**);
    const auto run = reinterpret_cast<Main>(dlsym(module, "NorvaleViewerMain"));
    if (!run) {
        std::fprintf(stderr, "norvale-viewer: %s\n", dlerror());
        return 127;
    }
    return run(argc, argv);
}
