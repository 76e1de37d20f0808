/*
 * Runs ConversationRunner with workers that loop until told to leave, and checks what its calls
 * report about the newest of them. The workers run on other threads, so they and the tests share
 * only atomics, and a test polls a counter before it relies on a worker being under way. Those
 * atomics are declared before the runner in each test and so outlive it.
 */
#include "conversation/conversation_runner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace tovrin {
namespace {

using namespace std::chrono_literals;

// A worker that runs until its conversation is superseded, counting how many run at once.
struct Probe {
    std::atomic<int> running{0};
    std::atomic<int> most{0};
    std::atomic<int> bodies{0};
    std::atomic<bool> finish{false};

    void body(std::stop_token stop) {
        const int now = ++running;
        int seen = most;
        // Raises the maximum without a lock: a failed exchange reloads `seen`, and the loop ends
        // once that is at least `now`.
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        ++bodies;
        while (!stop.stop_requested() && !finish) {
            std::this_thread::sleep_for(1ms);
        }
        --running;
    }
};

TEST(ConversationRunner, ReportsWhetherTheLatestWorkerIsAlive) {
    std::atomic<bool> release{false};
    ConversationRunner runner([&](std::stop_token) {
        while (!release) {
            std::this_thread::sleep_for(1ms);
        }
    });
    // Empty until the first start(), so "never started" and "ended" can be told apart.
    EXPECT_EQ(runner.alive(), std::nullopt);
    runner.start();
    EXPECT_EQ(runner.alive(), true);
    release = true;
    ASSERT_TRUE(runner.wait_idle(5s));
    EXPECT_EQ(runner.alive(), false);
}

TEST(ConversationRunner, ANewerStartSupersedesAndNeverOverlaps) {
    Probe probe;
    ConversationRunner runner([&](std::stop_token stop) { probe.body(stop); });
    const auto before = std::chrono::steady_clock::now();
    for (int i = 0; i < 200; ++i) {
        runner.start();  // never waits for the previous worker
    }
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
    // The newest conversation runs; at no moment did two run at once.
    while (probe.bodies == 0) {
        std::this_thread::sleep_for(1ms);
    }
    const int ran = probe.bodies;
    runner.start();
    while (probe.bodies == ran) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(runner.alive(), true);
    EXPECT_EQ(probe.most, 1);
    probe.finish = true;
    EXPECT_TRUE(runner.wait_idle(5s));
}

TEST(ConversationRunner, FinishEndsTheLatestConversationAndWaitsForIt) {
    Probe probe;
    ConversationRunner runner([&](std::stop_token stop) { probe.body(stop); });
    EXPECT_TRUE(runner.finish(1s));  // nothing started: nothing to wait for
    runner.start();
    while (probe.bodies == 0) {
        std::this_thread::sleep_for(1ms);
    }
    // `finish` in the probe stays false here, so the body can leave only through a stop request.
    EXPECT_TRUE(runner.finish(5s));
    EXPECT_EQ(runner.alive(), false);
    EXPECT_EQ(probe.running, 0);
}

}  // namespace
}  // namespace tovrin
