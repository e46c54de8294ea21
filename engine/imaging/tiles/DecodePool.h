#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace nv {

// What one decode job makes: a block of tiles of one level of one page of one file.
struct JobKey {
    uint64_t source = 0;
    int page = 0;
    int level = 0;
    int tx0 = 0, ty0 = 0, tx1 = 0, ty1 = 0;  // tiles [tx0, tx1) x [ty0, ty1)
    int part = 0;                            // of the jobs that make these tiles together
    bool operator==(const JobKey&) const = default;
    bool SamePicture(const JobKey& other) const {
        return source == other.source && page == other.page && level == other.level;
    }
};

struct DecodeJob {
    JobKey key;
    // Decodes; returns early once stop is requested. Holds what it reads alive itself.
    std::function<void(std::stop_token)> run;
};

// Worker threads that decode tiles for every view of the process, one job at a time each.
// Each view is a client with two lanes of wanted jobs: what it shows now, served first,
// and what it prepares (the next page). Handing a client a new list for a lane replaces
// the old one: queued jobs it no longer wants are dropped, and a running job of a
// picture (file, page, level) that neither lane wants any more is told to stop.
class DecodePool {
public:
    enum Lane { kShown = 0, kPrepared = 1 };

    // Starts `workers` threads (none when 0; then Available() is false).
    explicit DecodePool(int workers);
    ~DecodePool();
    DecodePool(const DecodePool&) = delete;
    DecodePool& operator=(const DecodePool&) = delete;

    // The process's pool, with one worker per core (at least one, at most eight).
    static DecodePool& Shared();

    bool Available() const { return !m_threads.empty(); }
    int Workers() const { return int(m_threads.size()); }

    // A new client id, never reused.
    uint64_t NewClient();
    // The jobs the client wants in one lane, most wanted first; a job whose key is
    // already queued or running for the client is not added twice, and one queued for
    // preparation that is now shown moves to the shown lane.
    void Want(uint64_t client, Lane lane, std::vector<DecodeJob> jobs);
    // Sees the client's jobs of these keys done before it returns: those still queued are
    // run on the calling thread, side by side with the workers, and those a worker runs
    // are waited for. For pictures small enough to show whole at once.
    void Finish(uint64_t client, const std::vector<JobKey>& keys);
    // Drops every queued job of the client and stops its running ones.
    void Cancel(uint64_t client);
    // Whether the client has jobs queued or running.
    bool Busy(uint64_t client) const;
    // Waits until the client has no job queued or running (for tests and benchmarks).
    void WaitIdle(uint64_t client);
    // Waits until no client has a job queued or running (for tests and benchmarks).
    void WaitAllIdle();
    // Whether no client has a job queued or running.
    bool Idle() const;

private:
    struct Queued {
        uint64_t client;
        Lane lane;
        DecodeJob job;
    };
    struct Running {
        uint64_t client;
        JobKey key;
        std::stop_source stop;
    };
    // What a client asked for last in each lane, queued or not.
    struct Wanted {
        uint64_t client;
        std::array<std::vector<JobKey>, 2> keys;
    };
    void Work(std::stop_token stop);
    // Runs a job taken from the queue, with the lock held on entry and on return.
    void Run(std::unique_lock<std::mutex>& lock, Queued next, std::stop_token poolStop);
    bool RunningLocked(uint64_t client, const JobKey& key) const;

    mutable std::mutex m_mutex;
    std::condition_variable_any m_wake;
    std::condition_variable m_idle;
    std::deque<Queued> m_queue[2];
    std::vector<std::shared_ptr<Running>> m_running;
    std::vector<Wanted> m_wanted;
    uint64_t m_nextClient = 1;
    std::vector<std::jthread> m_threads;  // last: they use the members above
};

}  // namespace nv
