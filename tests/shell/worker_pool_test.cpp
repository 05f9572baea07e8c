#include "shell/worker_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>

namespace zorvi::shell {
namespace {

TEST(WorkerPool, RunsOnItsOwnThreadsAndRefusesBeyondTheQueueLimit) {
    constexpr std::size_t kThreads = 3;
    constexpr std::size_t kQueue = 5;
    WorkerPool pool(kThreads, kQueue);
    // Every thread is held until the test lets go.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::latch busy(kThreads);
    std::atomic<int> running{0};
    std::atomic<int> most{0};
    std::atomic<int> done{0};
    std::latch finished(kThreads + kQueue);
    const auto work = [&] {
        const int now = ++running;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        busy.count_down();
        released.wait();
        --running;
        ++done;
        finished.count_down();
    };
    for (std::size_t i = 0; i < kThreads; ++i) ASSERT_TRUE(pool.submit(work));
    busy.wait();
    // The threads are taken: the queue fills up to its limit, then refuses.
    std::size_t accepted = 0;
    for (int i = 0; i < 100; ++i) accepted += pool.submit(work) ? 1 : 0;
    EXPECT_EQ(accepted, kQueue);
    release.set_value();
    // Queued work runs once threads are free again.
    finished.wait();
    EXPECT_EQ(done.load(), static_cast<int>(kThreads + kQueue));
    EXPECT_EQ(most.load(), static_cast<int>(kThreads));
}

TEST(WorkerPool, EndsWithWorkStillQueued) {
    std::promise<void> release;
    std::latch started(1);
    std::atomic<int> ran{0};
    {
        WorkerPool pool(1, 10);
        ASSERT_TRUE(pool.submit([&] {
            started.count_down();
            release.get_future().wait();
            ++ran;
        }));
        for (int i = 0; i < 5; ++i) ASSERT_TRUE(pool.submit([&] { ++ran; }));
        started.wait();
        release.set_value();
    }
    // The running item finished; how much of the queue ran before the stop is
    // not fixed, but the pool ended without waiting for more work.
    EXPECT_GE(ran.load(), 1);
}

}  // namespace
}  // namespace zorvi::shell
