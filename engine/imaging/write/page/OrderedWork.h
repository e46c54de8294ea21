#pragma once

#include <cstdint>
#include <functional>

namespace nv::writer {

// Makes items 0 .. count-1 on `workers` threads of their own and uses them on the calling
// thread in order, for work whose making is costly and whose use must be sequential (the
// strips of a page are coded in parallel and written in turn). make(item, worker) runs on
// worker `worker` (0 .. workers-1; each worker's state is its own) at most `ahead` items
// ahead of use(item), so that a slot item % ahead can hold what is made (there are no more
// workers than slots). The first false, of either, stops the rest: nothing further is used.
// With one worker, or one item, all runs on the calling thread.
bool MakeInOrder(uint64_t count, int workers, int ahead, const std::function<bool(uint64_t, int)>& make,
                 const std::function<bool(uint64_t)>& use);

// How many threads the writer's parallel parts use: the machine's cores, at most four.
int WriterThreads();

}  // namespace nv::writer
