#include "ReadOffThread.h"

#include "Image.h"

#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

namespace nv {

namespace {

// Handed from the worker to the window's thread; either may be the last to hold it.
struct Reading {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    ReadResult result;
};

}  // namespace

ReadResult ReadOffThread(std::function<std::unique_ptr<Image>()> read, const std::function<void()>& slow,
                         std::chrono::milliseconds patience) {
    auto reading = std::make_shared<Reading>();
    // Detached: a read stuck in the kernel on a dead network file cannot be stopped or
    // joined, and the process must still be able to end. It holds only its own state.
    std::thread([reading, read = std::move(read)] {
        ReadResult result;
        try {
            result.image = read();
        } catch (const std::bad_alloc&) {
            result.outOfMemory = true;
        }
        const std::lock_guard lock(reading->mutex);
        reading->result = std::move(result);
        reading->finished = true;
        reading->done.notify_all();
    }).detach();

    const auto take = [&reading] {
        ReadResult result = std::move(reading->result);
        return result;
    };
    {
        // Most files are in within this: no event is handled meanwhile, as before.
        constexpr auto kGlance = std::chrono::milliseconds(100);
        std::unique_lock lock(reading->mutex);
        if (reading->done.wait_for(lock, kGlance, [&] { return reading->finished; })) return take();
    }
    if (slow) slow();
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        const std::lock_guard lock(reading->mutex);
        if (reading->finished) loop.quit();
    });
    poll.start(15);
    QTimer::singleShot(patience, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    const std::lock_guard lock(reading->mutex);
    if (!reading->finished) return {nullptr, false, true};
    return take();
}

}  // namespace nv
