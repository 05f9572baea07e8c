#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <glib.h>

#include "shell/main_thread.hpp"

namespace zorvi::shell {
namespace {

// Drives the default context until `done`, as the loop would.
void iterate_until(const std::atomic<bool>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done.load() && std::chrono::steady_clock::now() < deadline) {
        g_main_context_iteration(g_main_context_default(), FALSE);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// With no loop holding the context (before it starts, after it ends), a
// worker could take the context itself; the task must still wait for the
// main thread.
TEST(MainThread, PostedTaskRunsOnTheMainThreadWhileNoLoopRuns) {
    mark_main_thread();
    const auto main_id = std::this_thread::get_id();
    std::atomic<bool> ran{false};
    std::thread::id ran_on{};
    std::thread worker([&] {
        post_to_main([&] {
            ran_on = std::this_thread::get_id();
            ran.store(true);
        });
    });
    worker.join();
    iterate_until(ran);
    ASSERT_TRUE(ran.load());
    EXPECT_EQ(ran_on, main_id);
}

TEST(MainThread, CallOnMainAnswersTheWorkerFromTheMainThread) {
    mark_main_thread();
    const auto main_id = std::this_thread::get_id();
    std::atomic<bool> done{false};
    std::expected<std::thread::id, std::string> answer;
    std::thread worker([&] {
        answer = call_on_main([] { return std::this_thread::get_id(); });
        done.store(true);
    });
    iterate_until(done);
    worker.join();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, main_id);
}

}  // namespace
}  // namespace zorvi::shell
