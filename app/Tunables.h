#pragma once

#include <cstddef>

namespace nv {

// Writes into `out` the GLIBC_TUNABLES value (`current` may be null) with the allocator told
// to use transparent huge pages. False, and nothing to change, when `current` already settles
// that (the user's choice), or when `out` is too small.
// Plain C strings: the executable that uses it links nothing but the C library.
bool TunablesWithHugePages(const char* current, char* out, std::size_t size);

// Sets the environment for restarting the executable with huge pages, keeping the user's own
// GLIBC_TUNABLES aside. False, and the environment untouched, when no restart is wanted: the
// user settled it, or this process is the restart already.
bool PrepareHugePageRestart();

// True when the system started this process's program itself; false when a dynamic loader
// was started as the program and loads this one (`ld.so norvale-viewer FILE`), so that
// executing /proc/self/exe again would run the loader with other arguments.
bool StartedAsOwnProgram();

// Puts the user's own GLIBC_TUNABLES back after a restart (or one that failed), so that the
// programs the viewer starts inherit the environment it was started with. The allocator of
// this process keeps what it read when the process started.
void RestoreUserTunables();

}  // namespace nv
