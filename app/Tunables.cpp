#include "Tunables.h"

#include <sys/auxv.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace nv {

namespace {

constexpr char kTunables[] = "GLIBC_TUNABLES";
constexpr char kHugePages[] = "glibc.malloc.hugetlb";
// The user's GLIBC_TUNABLES across the restart: "+" and the value, or "-" when it was unset.
// Its presence also marks the restarted process, so that it never restarts again.
constexpr char kUserTunables[] = "NORVALE_VIEWER_USER_TUNABLES";

}  // namespace

bool TunablesWithHugePages(const char* current, char* out, std::size_t size) {
    const char* tunables = current ? current : "";
    // Colon-separated name=value pairs.
    for (const char* pair = tunables; *pair;) {
        const char* end = std::strchr(pair, ':');
        if (!end) end = pair + std::strlen(pair);
        const char* equals = static_cast<const char*>(std::memchr(pair, '=', std::size_t(end - pair)));
        const std::size_t nameLength = std::size_t((equals ? equals : end) - pair);
        if (nameLength == sizeof kHugePages - 1 && std::memcmp(pair, kHugePages, nameLength) == 0) return false;
        pair = *end ? end + 1 : end;
    }
    const int written = std::snprintf(out, size, "%s%s%s=1", tunables, *tunables ? ":" : "", kHugePages);
    return written > 0 && std::size_t(written) < size;
}

bool PrepareHugePageRestart() {
    if (std::getenv(kUserTunables)) return false;
    const char* current = std::getenv(kTunables);
    char tunables[4096];
    char saved[sizeof tunables + 1];
    if (!TunablesWithHugePages(current, tunables, sizeof tunables)) return false;
    std::snprintf(saved, sizeof saved, "%s%s", current ? "+" : "-", current ? current : "");
    if (setenv(kUserTunables, saved, 1) != 0) return false;
    if (setenv(kTunables, tunables, 1) != 0) {
        RestoreUserTunables();
        return false;
    }
    return true;
}

bool StartedAsOwnProgram() {
    // The system loads a program's interpreter for it and says where: a loader started as
    // the program has no interpreter of its own, and says nothing. (The loader rewrites the
    // entries naming the program, so those cannot tell.)
    return getauxval(AT_BASE) != 0;
}

void RestoreUserTunables() {
    const char* saved = std::getenv(kUserTunables);
    if (!saved) return;
    if (saved[0] == '+') setenv(kTunables, saved + 1, 1);
    else unsetenv(kTunables);
    unsetenv(kUserTunables);
}

}  // namespace nv
