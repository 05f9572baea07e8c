// Handing work to the GTK main loop from any thread.
#pragma once

#include <expected>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <type_traits>

#include <glib.h>

namespace zorvi::shell {

// Remembers the calling thread as the one that owns GTK; call once, before
// the loop runs.
void mark_main_thread();
[[nodiscard]] bool on_main_thread();

// Runs `task` on the main loop; returns at once.
void post_to_main(std::function<void()> task);
// Runs `task` on whichever thread runs `context`'s loop; returns at once.
void post_to_context(GMainContext* context, std::function<void()> task);

// Runs `fn` on the main loop and waits for its result. Called on the main
// thread it runs inline. An error when the loop went away before running it.
template <typename F>
auto call_on_main(F&& fn) -> std::expected<std::invoke_result_t<F>, std::string> {
    using R = std::invoke_result_t<F>;
    if (on_main_thread()) {
        if constexpr (std::is_void_v<R>) {
            fn();
            return {};
        } else {
            return fn();
        }
    }
    auto promise = std::make_shared<std::promise<R>>();
    auto future = promise->get_future();
    post_to_main([promise, fn = std::forward<F>(fn)]() mutable {
        if constexpr (std::is_void_v<R>) {
            fn();
            promise->set_value();
        } else {
            promise->set_value(fn());
        }
    });
    try {
        if constexpr (std::is_void_v<R>) {
            future.get();
            return {};
        } else {
            return future.get();
        }
    } catch (const std::future_error&) {
        return std::unexpected(std::string("the main loop has ended"));
    }
}

}  // namespace zorvi::shell
