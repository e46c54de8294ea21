// Long file work on a worker while the window's thread goes on.

#include "LongWork.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The timer is due at once, so it would fire as soon as RunLongWork handled events on this thread.
// Work that ends quickly must return without that, and its report of 1 of 1 must not reach the
// window.
TEST(LongWork, QuickWorkHandlesNoEventAndShowsNoProgress) {
    bool timerRan = false;
    QTimer::singleShot(0, [&] { timerRan = true; });
    bool shown = false, hidden = false;
    int result = 0;
    nv::RunLongWork(
        [&](const nv::ProgressFn& progress) {
            progress(1, 1);
            result = 42;
        },
        [&](int, int) { shown = true; }, [&] { hidden = true; });
    EXPECT_EQ(result, 42);
    EXPECT_FALSE(timerRan) << "as if the work had run on the window's thread";
    EXPECT_FALSE(shown);
    EXPECT_FALSE(hidden);
}

TEST(LongWork, SlowWorkShowsItsProgressWhileTheWindowsThreadGoesOn) {
    // The work goes on only once the window's thread has handled a timer of its own.
    std::atomic<bool> windowRan = false;
    // Ticks every 5 ms on the window's thread, which can only happen if RunLongWork handles events
    // while it waits.
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] { windowRan = true; });
    tick.start(5);
    std::vector<std::pair<int, int>> told;
    int hides = 0;
    std::thread::id worker;
    nv::RunLongWork(
        [&](const nv::ProgressFn& progress) {
            worker = std::this_thread::get_id();
            // The limit makes a blocked window thread fail the check on windowRan after 10 s
            // instead of hanging the test.
            const auto until = std::chrono::steady_clock::now() + 10s;
            while (!windowRan && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
            // Eight steps of a quarter of the threshold each last twice the threshold, so some
            // reports fall after it.
            for (int step = 1; step <= 8; ++step) {
                std::this_thread::sleep_for(nv::kShowProgressAfter / 4);
                progress(step, 8);
            }
        },
        [&](int done, int total) {
            // No progress may arrive once it has been hidden.
            EXPECT_EQ(hides, 0);
            told.emplace_back(done, total);
        },
        [&] { ++hides; });
    EXPECT_NE(worker, std::this_thread::get_id());
    EXPECT_TRUE(windowRan);
    ASSERT_FALSE(told.empty()) << "work of twice the threshold shows its progress";
    // Strictly rising values mean that a step is not told twice; steps may be left out.
    for (size_t i = 1; i < told.size(); ++i) EXPECT_GT(told[i].first, told[i - 1].first) << "told when it moves";
    EXPECT_EQ(told.back().second, 8);
    EXPECT_EQ(hides, 1);
}

// The work throws once without delay and once after 300 ms. The flag is set just before the throw,
// so it shows that the work got to its end before the caller saw the exception.
TEST(LongWork, WhatTheWorkThrowsIsThrownOnceItHasEnded) {
    for (const auto pause : {0ms, 300ms}) {
        std::atomic<bool> ended = false;
        EXPECT_THROW(nv::RunLongWork(
                         [&](const nv::ProgressFn&) {
                             std::this_thread::sleep_for(pause);
                             ended = true;
                             throw std::bad_alloc();
                         },
                         {}, {}),
                     std::bad_alloc);
        EXPECT_TRUE(ended);
    }
}

}  // namespace
