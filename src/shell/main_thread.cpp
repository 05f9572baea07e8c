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
    post_to_context(g_main_context_default(), std::move(task));
}

void post_to_context(GMainContext* context, std::function<void()> task) {
    auto* heap = new std::function<void()>(std::move(task));
    // Always through an idle source: g_main_context_invoke would run the task
    // inline on the calling thread whenever that thread can acquire the
    // context (before the loop starts or after it ends), i.e. GTK off the
    // main thread.
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_source_attach(source, context);
    g_source_unref(source);
}

}  // namespace zorvi::shell
