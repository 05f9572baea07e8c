#include "shell/main_thread.hpp"

#include <atomic>

#include <glib.h>

namespace zorvi::shell {

namespace {
std::atomic<std::thread::id> g_main_thread{};
}

void mark_main_thread() {
    g_main_thread.store(std::this_thread::get_id());
}

bool on_main_thread() {
    return g_main_thread.load() == std::this_thread::get_id();
}

void post_to_main(std::function<void()> task) {
    auto* heap = new std::function<void()>(std::move(task));
    // The destroy notify frees the task whether or not it ran, so a loop that
    // ends first breaks the waiting promise instead of leaking it.
    g_main_context_invoke_full(
        g_main_context_default(), G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace zorvi::shell
