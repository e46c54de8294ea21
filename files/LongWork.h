#pragma once

#include <chrono>
#include <functional>

namespace nv {

// Told by long work how far it is: done of total steps (total 0 while it cannot tell).
using ProgressFn = std::function<void(int done, int total)>;

// How long work may go on blind before its progress is shown: a bar that has to be drawn
// too lands within half a second.
inline constexpr std::chrono::milliseconds kShowProgressAfter{350};

// Runs work on a worker thread to its end while the window's thread goes on handling every
// event but the user's input: the window paints and its timers run, the user's commands
// wait until the work is over. Once the work has run for kShowProgressAfter, show is called
// with its progress (then whenever it moves), and hide when it ends. Work that ends within a
// glance handles no event at all, as if it had run on the window's thread. Exceptions the
// work throws are thrown again here.
void RunLongWork(const std::function<void(const ProgressFn& progress)>& work, const ProgressFn& show,
                 const std::function<void()>& hide);

}  // namespace nv
