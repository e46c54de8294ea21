#pragma once

#include <optional>

struct LockKeys {
    bool caps = false;
    bool num = false;
    bool scroll = false;
};

// The state of the lock keys, where the windowing system lets us read it (X11); nothing
// elsewhere.
std::optional<LockKeys> ReadLockKeys();
