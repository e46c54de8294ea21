#include "DecodePool.h"

#include "TileCache.h"

#include <algorithm>
#include <cerrno>
#include <new>

#include <sys/resource.h>
#include <unistd.h>

namespace nv {
namespace {

// Steps of niceness below the process that a worker runs at. With as many workers as
// cores, a worker woken by a request would otherwise take the core of the thread that
// asked, and a page change would wait for the next page's preparation; a little below,
// the user-interface thread goes first and the workers still have every idle core.
constexpr int kWorkerNiceness = 5;

void LowerThisThread() {
    errno = 0;
    const int now = getpriority(PRIO_PROCESS, 0);
    // On Linux the process-wide call names one thread by its id; failure leaves it as it was.
    if (errno == 0) setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), std::min(now + kWorkerNiceness, 19));
}

}  // namespace

DecodePool::DecodePool(int workers) {
    for (int i = 0; i < workers; ++i) {
        try {
            m_threads.emplace_back([this](std::stop_token stop) { Work(stop); });
        } catch (const std::system_error&) {
            break;  // as many as the system gives
        }
    }
}

DecodePool::~DecodePool() {
    {
        std::lock_guard lock(m_mutex);
        for (auto& lane : m_queue) lane.clear();
        for (const auto& running : m_running) running->stop.request_stop();
    }
    for (auto& thread : m_threads) thread.request_stop();
    m_threads.clear();  // joins
}

DecodePool& DecodePool::Shared() {
    // The jobs put tiles into the shared cache: made first, it is gone only after the
    // pool has stopped them at the process's end.
    TileCache::Shared();
    static DecodePool pool(int(std::clamp(std::thread::hardware_concurrency(), 1u, 8u)));
    return pool;
}

uint64_t DecodePool::NewClient() {
    std::lock_guard lock(m_mutex);
    return m_nextClient++;
}

bool DecodePool::RunningLocked(uint64_t client, const JobKey& key) const {
    return std::any_of(m_running.begin(), m_running.end(),
                       [&](const auto& r) { return r->client == client && r->key == key; });
}

void DecodePool::Want(uint64_t client, Lane lane, std::vector<DecodeJob> jobs) {
    std::lock_guard lock(m_mutex);
    auto wanted =
        std::find_if(m_wanted.begin(), m_wanted.end(), [client](const Wanted& w) { return w.client == client; });
    if (wanted == m_wanted.end()) wanted = m_wanted.insert(m_wanted.end(), Wanted{client, {}});
    wanted->keys[lane].clear();
    for (const DecodeJob& job : jobs) wanted->keys[lane].push_back(job.key);
    for (const auto& running : m_running) {
        if (running->client != client) continue;
        const auto samePicture = [&](const JobKey& k) { return k.SamePicture(running->key); };
        if (std::none_of(wanted->keys[0].begin(), wanted->keys[0].end(), samePicture) &&
            std::none_of(wanted->keys[1].begin(), wanted->keys[1].end(), samePicture))
            running->stop.request_stop();
    }
    std::deque<Queued>& queue = m_queue[lane];
    std::deque<Queued>& other = m_queue[lane == kShown ? kPrepared : kShown];
    std::erase_if(queue, [client](const Queued& q) { return q.client == client; });
    for (DecodeJob& job : jobs) {
        const auto same = [&](const Queued& q) { return q.client == client && q.job.key == job.key; };
        if (RunningLocked(client, job.key)) continue;
        // What was being prepared and is now shown moves to the front lane; the other lane
        // may not drop it when it is handed its next list.
        if (const auto queued = std::find_if(other.begin(), other.end(), same); queued != other.end()) {
            if (lane == kPrepared) continue;
            other.erase(queued);
        }
        queue.push_back({client, lane, std::move(job)});
    }
    m_wake.notify_all();
    m_idle.notify_all();
}

void DecodePool::Cancel(uint64_t client) {
    std::lock_guard lock(m_mutex);
    for (auto& queue : m_queue) std::erase_if(queue, [client](const Queued& q) { return q.client == client; });
    std::erase_if(m_wanted, [client](const Wanted& w) { return w.client == client; });
    for (const auto& running : m_running)
        if (running->client == client) running->stop.request_stop();
    m_idle.notify_all();
}

bool DecodePool::Busy(uint64_t client) const {
    std::lock_guard lock(m_mutex);
    const auto mine = [client](const Queued& q) { return q.client == client; };
    return std::any_of(m_running.begin(), m_running.end(), [client](const auto& r) { return r->client == client; }) ||
           std::any_of(m_queue[0].begin(), m_queue[0].end(), mine) ||
           std::any_of(m_queue[1].begin(), m_queue[1].end(), mine);
}

void DecodePool::WaitIdle(uint64_t client) {
    std::unique_lock lock(m_mutex);
    const auto mine = [client](const Queued& q) { return q.client == client; };
    m_idle.wait(lock, [&] {
        return std::none_of(m_running.begin(), m_running.end(),
                            [client](const auto& r) { return r->client == client; }) &&
               std::none_of(m_queue[0].begin(), m_queue[0].end(), mine) &&
               std::none_of(m_queue[1].begin(), m_queue[1].end(), mine);
    });
}

bool DecodePool::Idle() const {
    std::lock_guard lock(m_mutex);
    return m_running.empty() && m_queue[0].empty() && m_queue[1].empty();
}

void DecodePool::WaitAllIdle() {
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock, [&] { return m_running.empty() && m_queue[0].empty() && m_queue[1].empty(); });
}

void DecodePool::Work(std::stop_token stop) {
    LowerThisThread();
    std::unique_lock lock(m_mutex);
    while (!stop.stop_requested()) {
        if (!m_wake.wait(lock, stop, [this] { return !m_queue[0].empty() || !m_queue[1].empty(); })) break;
        std::deque<Queued>& queue = m_queue[0].empty() ? m_queue[1] : m_queue[0];
        Queued next = std::move(queue.front());
        queue.pop_front();
        Run(lock, std::move(next), stop);
    }
}

void DecodePool::Run(std::unique_lock<std::mutex>& lock, Queued next, std::stop_token poolStop) {
    auto running = std::make_shared<Running>(Running{next.client, next.job.key, {}});
    m_running.push_back(running);
    lock.unlock();
    {
        // The job's stop follows both the client's wishes and the pool's end.
        std::stop_callback onPoolEnd(poolStop, [running] { running->stop.request_stop(); });
        try {
            next.job.run(running->stop.get_token());
        } catch (const std::bad_alloc&) {
            // The job's tiles stay missing; the next request tries again.
        }
        next.job.run = nullptr;  // lets go of what the job held before it counts as finished
    }
    lock.lock();
    std::erase(m_running, running);
    m_idle.notify_all();
}

void DecodePool::Finish(uint64_t client, const std::vector<JobKey>& keys) {
    const auto wanted = [&](uint64_t c, const JobKey& key) {
        return c == client && std::find(keys.begin(), keys.end(), key) != keys.end();
    };
    std::unique_lock lock(m_mutex);
    while (true) {
        bool ran = false;
        for (auto& queue : m_queue) {
            const auto it =
                std::find_if(queue.begin(), queue.end(), [&](const Queued& q) { return wanted(q.client, q.job.key); });
            if (it == queue.end()) continue;
            Queued next = std::move(*it);
            queue.erase(it);
            Run(lock, std::move(next), {});
            ran = true;
            break;
        }
        if (ran) continue;
        if (std::none_of(m_running.begin(), m_running.end(), [&](const auto& r) { return wanted(r->client, r->key); }))
            return;
        m_idle.wait(lock);
    }
}

}  // namespace nv
