// The decode pool and the feed that asks it for tiles: lanes served in order, work the view
// has left behind dropped or stopped, and arrivals after the view let go delivered nowhere.
// Run under ThreadSanitizer in CI.

#include "DecodePool.h"
#include "TileFeed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace nv;

namespace {

// A door jobs wait at until it opens.
class Gate {
public:
    void Open() {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    // Waits until open or until stop is requested; true when it opened.
    bool Pass(std::stop_token stop) {
        std::unique_lock lock(m_mutex);
        std::condition_variable_any& changed = m_changed;
        return changed.wait(lock, stop, [this] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable_any m_changed;
    bool m_open = false;
};

// What the jobs did, in order.
class Log {
public:
    void Add(const std::string& entry) {
        std::lock_guard lock(m_mutex);
        m_entries.push_back(entry);
    }
    std::vector<std::string> Entries() {
        std::lock_guard lock(m_mutex);
        return m_entries;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_entries;
};

JobKey Key(int page, int tile) { return {1, page, 0, tile, 0, tile + 1, 1}; }

DecodeJob Recording(Log& log, const std::string& name, JobKey key) {
    return {key, [&log, name](std::stop_token stop) { log.Add(name + (stop.stop_requested() ? " stopped" : "")); }};
}

// A job that waits at the gate; logs that it started, and whether it got through or was
// stopped.
DecodeJob Waiting(Log& log, Gate& gate, const std::string& name, JobKey key) {
    return {key, [&log, &gate, name](std::stop_token stop) {
                log.Add(name + " started");
                log.Add(name + (gate.Pass(stop) ? " done" : " stopped"));
            }};
}

void WaitFor(Log& log, const std::string& entry) {
    while (true) {
        const std::vector<std::string> entries = log.Entries();
        if (std::find(entries.begin(), entries.end(), entry) != entries.end()) return;
        std::this_thread::yield();
    }
}

TEST(DecodePool, ShownBeforePreparedEachInTheOrderAsked) {
    DecodePool pool(1);
    Log log;
    Gate gate;
    const uint64_t client = pool.NewClient();
    const uint64_t blocker = pool.NewClient();
    pool.Want(blocker, DecodePool::kShown, {Waiting(log, gate, "blocker", Key(9, 0))});
    WaitFor(log, "blocker started");
    pool.Want(client, DecodePool::kPrepared,
              {Recording(log, "next 1", Key(2, 0)), Recording(log, "next 2", Key(2, 1))});
    pool.Want(client, DecodePool::kShown, {Recording(log, "shown 1", Key(1, 0)), Recording(log, "shown 2", Key(1, 1))});
    gate.Open();
    pool.WaitAllIdle();
    EXPECT_EQ(log.Entries(),
              (std::vector<std::string>{"blocker started", "blocker done", "shown 1", "shown 2", "next 1", "next 2"}));
}

TEST(DecodePool, AskingAgainDropsAndStopsWhatIsNoLongerWanted) {
    DecodePool pool(1);
    Log log;
    Gate page1, page3;
    const uint64_t client = pool.NewClient();
    pool.Want(client, DecodePool::kShown,
              {Waiting(log, page1, "page 1 tile 0", Key(1, 0)), Recording(log, "page 1 tile 1", Key(1, 1))});
    WaitFor(log, "page 1 tile 0 started");
    // The user pans on page 1: the running job of the same picture goes on, the queued
    // one that left the view is dropped, the new one is queued once though asked twice.
    pool.Want(client, DecodePool::kShown,
              {Waiting(log, page3, "page 1 tile 0 again", Key(1, 0)), Recording(log, "page 1 tile 2", Key(1, 2)),
               Recording(log, "page 1 tile 2 twice", Key(1, 2))});
    EXPECT_TRUE(pool.Busy(client));
    // Then turns to page 2: page 1's running job is told to stop.
    pool.Want(client, DecodePool::kShown, {Recording(log, "page 2 tile 0", Key(2, 0))});
    pool.WaitIdle(client);
    EXPECT_EQ(log.Entries(),
              (std::vector<std::string>{"page 1 tile 0 started", "page 1 tile 0 stopped", "page 2 tile 0"}));
    EXPECT_FALSE(pool.Busy(client));

    // A running job that the other lane still wants is not stopped.
    Gate next;
    pool.Want(client, DecodePool::kPrepared, {Waiting(log, next, "page 3 prepared", Key(3, 0))});
    WaitFor(log, "page 3 prepared started");
    pool.Want(client, DecodePool::kShown, {Waiting(log, page3, "page 3 shown", Key(3, 0))});
    pool.Want(client, DecodePool::kPrepared, {Recording(log, "page 4 prepared", Key(4, 0))});
    next.Open();
    pool.WaitIdle(client);
    const std::vector<std::string> entries = log.Entries();
    EXPECT_EQ(std::vector<std::string>(entries.begin() + 3, entries.end()),
              (std::vector<std::string>{"page 3 prepared started", "page 3 prepared done", "page 4 prepared"}));
}

// Paging on: the page that was being prepared is shown, then the page after it is
// prepared. The shown page's queued job must survive the new preparation list.
TEST(DecodePool, APreparedJobNowShownOutlivesTheNextPreparation) {
    DecodePool pool(1);
    Log log;
    Gate gate;
    const uint64_t client = pool.NewClient();
    const uint64_t blocker = pool.NewClient();
    pool.Want(blocker, DecodePool::kShown, {Waiting(log, gate, "blocker", Key(9, 0))});
    WaitFor(log, "blocker started");
    pool.Want(client, DecodePool::kPrepared, {Recording(log, "page 2 prepared", Key(2, 0))});
    pool.Want(client, DecodePool::kShown, {Recording(log, "page 2 shown", Key(2, 0))});
    pool.Want(client, DecodePool::kPrepared, {Recording(log, "page 3 prepared", Key(3, 0))});
    gate.Open();
    pool.WaitAllIdle();
    EXPECT_EQ(log.Entries(),
              (std::vector<std::string>{"blocker started", "blocker done", "page 2 shown", "page 3 prepared"}));
}

TEST(DecodePool, CancelDropsTheQueueAndStopsTheRunningJobs) {
    DecodePool pool(2);
    Log log;
    Gate gate;
    const uint64_t client = pool.NewClient();
    const uint64_t other = pool.NewClient();
    pool.Want(client, DecodePool::kShown,
              {Waiting(log, gate, "a", Key(1, 0)), Waiting(log, gate, "b", Key(1, 1)), Recording(log, "c", Key(1, 2))});
    pool.Want(other, DecodePool::kPrepared, {Recording(log, "other", Key(5, 0))});
    pool.Cancel(client);
    pool.WaitAllIdle();
    std::vector<std::string> entries = log.Entries();
    // "c" never ran; whichever of a and b had started was stopped; the other client's job ran.
    EXPECT_TRUE(std::find(entries.begin(), entries.end(), "c") == entries.end());
    EXPECT_TRUE(std::find(entries.begin(), entries.end(), "other") != entries.end());
    for (const std::string& e : entries)
        EXPECT_TRUE(e == "other" || e.ends_with(" stopped") || e.ends_with(" started")) << e;
    gate.Open();
}

// Pages whose jobs wait at a gate and then say their tile is ready.
class GatedPages : public TiledPages {
public:
    explicit GatedPages(Gate& gate) : m_gate(gate) {}
    std::atomic<bool> started{false};
    uint64_t Id() const override { return 77; }
    QSize StoredSize(int) const override { return {4096, 4096}; }
    int Orientation(int) const override { return 1; }
    TilePtr Tile(int, int, int, int) const override { return nullptr; }
    bool Small(int) const override { return false; }
    std::vector<DecodeJob> Jobs(int page, int level, int tx, int ty, Ready ready) override {
        Gate& gate = m_gate;
        std::atomic<bool>& begun = started;
        return {DecodeJob{{Id(), page, level, tx, ty, tx + 1, ty + 1},
                          [&gate, &begun, page, level, tx, ty, ready](std::stop_token) {
                              begun = true;
                              gate.Pass(std::stop_token());  // finishes even when told to stop: a late result
                              ready(page, level, QRect(tx, ty, 1, 1));
                          }}};
    }

private:
    Gate& m_gate;
};

TEST(TileFeed, ArrivalsAreDeliveredOnTheViewsThreadAndNotAfterTheFeedIsGone) {
    DecodePool pool(2);
    Gate gate;
    GatedPages pages(gate);
    std::mutex mutex;
    std::vector<std::function<void()>> posted;
    const auto post = [&](std::function<void()> task) {
        std::lock_guard lock(mutex);
        posted.push_back(std::move(task));
    };
    const auto run = [&] {
        std::vector<std::function<void()>> tasks;
        {
            std::lock_guard lock(mutex);
            tasks.swap(posted);
        }
        for (auto& task : tasks) task();
        return tasks.size();
    };
    std::vector<QRect> arrived;
    Gate later;
    GatedPages slow(later);
    {
        TileFeed feed(
            post,
            [&](uint64_t source, int page, int level, const QRect& tiles) {
                EXPECT_EQ(source, 77u);
                EXPECT_EQ(page, 3);
                EXPECT_EQ(level, 2);
                arrived.push_back(tiles);
            },
            pool);
        EXPECT_FALSE(feed.Show(pages, 3, 2, {{0, 0}, {1, 0}}));
        gate.Open();
        pool.WaitAllIdle();
        // Both arrivals wait in one task, delivered when the view's thread runs it.
        EXPECT_TRUE(arrived.empty());
        EXPECT_EQ(run(), 1u);
        EXPECT_EQ(arrived.size(), 2u);

        // A job still running when the view lets go of its feed.
        feed.Show(slow, 3, 2, {{6, 6}});
        while (!slow.started) std::this_thread::yield();
    }
    later.Open();
    pool.WaitAllIdle();
    arrived.clear();
    run();
    EXPECT_TRUE(arrived.empty()) << "what finishes after the feed is gone reaches no one";
}

}  // namespace
