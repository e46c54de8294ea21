#include "OrderedWork.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace nv::writer {

bool MakeInOrder(uint64_t count, int workers, int ahead, const std::function<bool(uint64_t, int)>& make,
                 const std::function<bool(uint64_t)>& use) {
    // No more workers than slots: the caller's slots are `ahead`.
    ahead = std::max(ahead, 1);
    workers = int(std::clamp<uint64_t>(count, 1, uint64_t(std::clamp(workers, 1, ahead))));
    if (workers == 1) {
        for (uint64_t i = 0; i < count; ++i)
            if (!make(i, 0) || !use(i)) return false;
        return true;
    }
    std::mutex mutex;
    std::condition_variable changed;
    uint64_t next = 0;  // the next item to make
    uint64_t used = 0;  // items used so far
    bool stop = false;
    uint64_t failedAt = count;                 // the first item whose making failed
    std::exception_ptr failure;                // thrown by make, thrown again here
    std::vector<char> made(size_t(ahead), 0);  // per slot: its item is made
    const auto work = [&](int worker) {
        std::unique_lock lock(mutex);
        while (true) {
            changed.wait(lock, [&] { return stop || next >= count || next < used + uint64_t(ahead); });
            if (stop || next >= count) return;
            const uint64_t item = next++;
            lock.unlock();
            bool ok = false;
            try {
                ok = make(item, worker);
            } catch (...) {
                const std::lock_guard guard(mutex);
                if (!failure) failure = std::current_exception();
            }
            lock.lock();
            if (ok) {
                made[size_t(item % uint64_t(ahead))] = 1;
            } else {
                stop = true;
                failedAt = std::min(failedAt, item);
            }
            changed.notify_all();
        }
    };
    bool ok = true;
    {
        // Whatever ends the loop below (use may throw), the workers are told to stop before
        // they are joined.
        struct Stopper {
            std::mutex& mutex;
            std::condition_variable& changed;
            bool& stop;
            ~Stopper() {
                const std::lock_guard lock(mutex);
                stop = true;
                changed.notify_all();
            }
        };
        std::vector<std::jthread> threads;
        threads.reserve(size_t(workers));
        const Stopper stopper{mutex, changed, stop};  // destroyed before the threads are joined
        for (int w = 0; w < workers; ++w) threads.emplace_back(work, w);
        for (uint64_t i = 0; i < count && ok; ++i) {
            char& slot = made[size_t(i % uint64_t(ahead))];
            {
                std::unique_lock lock(mutex);
                // Items before a failed one are all being made (they are handed out in
                // order): they are waited for and used, as with one worker.
                changed.wait(lock, [&] { return slot || (stop && (i >= failedAt || failedAt == count)); });
                if (!slot) {
                    ok = false;
                    break;
                }
            }
            ok = use(i);
            std::lock_guard lock(mutex);
            slot = 0;
            ++used;
            if (!ok) stop = true;
            changed.notify_all();
        }
    }  // the threads are joined here
    if (failure) std::rethrow_exception(failure);
    return ok;
}

int WriterThreads() { return int(std::clamp(std::thread::hardware_concurrency(), 1u, 4u)); }

}  // namespace nv::writer
