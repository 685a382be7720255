// The worker pool on its own: what runs, what is refused, and what a stop
// drops instead of running.
#include "worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace orvanel::host {
namespace {

// A job that holds its worker until the test lets it go.
struct Gate {
    std::promise<void> entered;
    std::promise<void> open;
    std::shared_future<void> opened = open.get_future().share();
};

TEST(WorkerPoolTest, AStopDropsTheQueuedJobsAndLetsTheRunningOneFinish) {
    WorkerPool pool(1, 8);
    Gate gate;
    std::atomic<int> ran{0};
    std::atomic<int> dropped{0};
    ASSERT_TRUE(pool.Submit(
        [&] {
            gate.entered.set_value();
            gate.opened.wait_for(std::chrono::seconds(30));
            ++ran;
        },
        [&] { ++dropped; }));
    ASSERT_EQ(gate.entered.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    for (int i = 0; i < 8; ++i) {
        ASSERT_TRUE(pool.Submit([&] { ++ran; }, [&] { ++dropped; }));
    }
    EXPECT_FALSE(pool.Submit([&] { ++ran; }, [&] { ++dropped; })) << "the queue is full";
    // The queued ones are dropped at once, while the running one goes on.
    pool.Close();
    EXPECT_EQ(dropped.load(), 8);
    EXPECT_EQ(ran.load(), 0);
    gate.open.set_value();
    pool.Stop();
    EXPECT_EQ(ran.load(), 1);
    EXPECT_EQ(dropped.load(), 8);
    EXPECT_FALSE(pool.Submit([&] { ++ran; }, [&] { ++dropped; })) << "a stopped pool takes nothing";
    EXPECT_EQ(dropped.load(), 8) << "a refused job is the caller's to answer";
}

TEST(WorkerPoolTest, EveryJobSubmittedRunsWhileThePoolServes) {
    std::atomic<int> ran{0};
    std::atomic<int> dropped{0};
    {
        WorkerPool pool(3, 64);
        for (int i = 0; i < 64; ++i) {
            ASSERT_TRUE(pool.Submit([&] { ++ran; }, [&] { ++dropped; }));
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (ran.load() < 64 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    EXPECT_EQ(ran.load(), 64);
    EXPECT_EQ(dropped.load(), 0);
}

}  // namespace
}  // namespace orvanel::host
