/*
 * Runs a function on a worker thread while the calling thread waits and, if it takes longer, turns
 * an event loop. Both meet in one Shared on the caller's stack: the worker stores its step counts
 * in atomics and its end under the mutex; the caller first waits on the condition, then polls from
 * a timer. The worker is joined before its exception is rethrown.
 */
#include "LongWork.h"

#include <QEventLoop>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

namespace nv {

namespace {

struct Shared {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::exception_ptr thrown;
    std::atomic<int> doneSteps{0};
    std::atomic<int> totalSteps{0};
};

}  // namespace

void RunLongWork(const std::function<void(const ProgressFn& progress)>& work, const ProgressFn& show,
                 const std::function<void()>& hide) {
    Shared shared;
    const auto start = std::chrono::steady_clock::now();
    {
        // Joined before this returns, whatever happens: the work writes the user's files and
        // holds references into the caller's frame.
        std::jthread worker([&shared, &work] {
            std::exception_ptr thrown;
            try {
                work([&shared](int done, int total) {
                    shared.totalSteps.store(total, std::memory_order_relaxed);
                    shared.doneSteps.store(done, std::memory_order_relaxed);
                });
            } catch (...) {
                // An exception leaving the thread's function would end the process, so it is
                // carried over to the caller.
                thrown = std::current_exception();
            }
            const std::lock_guard lock(shared.mutex);
            shared.thrown = thrown;
            shared.finished = true;
            shared.done.notify_all();
        });
        // Most work is over within this: no event is handled meanwhile.
        constexpr auto kGlance = std::chrono::milliseconds(100);
        bool finished;
        {
            std::unique_lock lock(shared.mutex);
            // The predicate is checked before waiting, so a worker that finished earlier is not
            // missed.
            finished = shared.done.wait_for(lock, kGlance, [&] { return shared.finished; });
        }
        if (!finished) {
            QEventLoop loop;
            QTimer poll;
            bool shown = false;
            int told = -1;
            QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
                {
                    const std::lock_guard lock(shared.mutex);
                    if (shared.finished) {
                        loop.quit();
                        return;
                    }
                }
                if (!show) return;
                const int done = shared.doneSteps.load(std::memory_order_relaxed);
                // Time counts from start, the 100 ms glance included: show first comes about 250
                // ms into the loop.
                if (!shown && std::chrono::steady_clock::now() - start < kShowProgressAfter) return;
                if (shown && done == told) return;
                shown = true;
                told = done;
                show(done, shared.totalSteps.load(std::memory_order_relaxed));
            });
            // The end is noticed only on a tick, so up to about 15 ms late.
            poll.start(15);
            loop.exec(QEventLoop::ExcludeUserInputEvents);
            if (shown && hide) hide();
        }
    }
    // Needs no lock: leaving the block above joined the worker.
    if (shared.thrown) std::rethrow_exception(shared.thrown);
}

}  // namespace nv
