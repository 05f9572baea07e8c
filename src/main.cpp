// The program's start. Loading the web engine's libraries takes longer than
// anything else before the first window, so the launcher, with GTK alone,
// takes the single-instance lock and puts the splash on screen first; then it
// loads the host library and hands both to it.
//
// Not on a second thread while GTK runs: a library the host needs opens
// modules from its initialiser, under the loader's lock, while GTK may hold
// the module lock and wait for the loader's: the two threads would deadlock.
#include <dlfcn.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "lib/app_config.hpp"
#include "lib/launch.hpp"
#include "platform/platform.hpp"
#include "shell/frame.hpp"
#include "shell/instance_lock.hpp"

namespace {

using zorvi::Launch;

constexpr const char* kHostLibrary = "libzorvi-host.so";

void mark(Launch& launch, std::string phase) {
    launch.phases.emplace_back(std::move(phase), std::chrono::system_clock::now());
}

struct LoadedHost {
    void* handle = nullptr;
    std::string error;
};

// The host library, from the launcher's own folder.
LoadedHost load_host() {
    std::filesystem::path path = kHostLibrary;
    if (auto exe = zorvi::platform::executable_path()) path = exe->parent_path() / kHostLibrary;
    LoadedHost loaded;
    loaded.handle = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!loaded.handle) loaded.error = ::dlerror();
    return loaded;
}

// A window the launcher shows, until it is on screen in its colour.
struct Shown {
    Launch* launch;
    std::string label;
    GtkWidget* frame;
    int* waiting;
    GMainLoop* loop;
    gulong mapped = 0;
    gulong drawn = 0;
};

// Shows the windows that show at start and runs their first frames: a mapped
// window is only in its colour once it has drawn, which the host's loop would
// do much later.
void show_first_windows(Launch& launch) {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    int waiting = 0;
    std::vector<Shown> shown;
    for (const auto& config : zorvi::window_table()) {
        if (!config.visible) continue;
        GtkWidget* frame = zorvi::shell::make_frame(config);
        launch.frames.emplace(config.label, frame);
        mark(launch, config.label + " window created");
        shown.push_back({&launch, config.label, frame, &waiting, loop});
    }
    for (auto& s : shown) {
        s.mapped = g_signal_connect(
            s.frame, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                auto* w = static_cast<Shown*>(data);
                g_signal_handler_disconnect(w->frame, std::exchange(w->mapped, 0));
                mark(*w->launch, w->label + " mapped");
                return FALSE;
            }),
            &s);
        s.drawn = g_signal_connect_after(
            s.frame, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer data) -> gboolean {
                auto* w = static_cast<Shown*>(data);
                g_signal_handler_disconnect(w->frame, std::exchange(w->drawn, 0));
                mark(*w->launch, w->label + " drawn");
                if (--*w->waiting == 0) g_main_loop_quit(w->loop);
                return FALSE;
            }),
            &s);
        waiting += 1;
        gtk_widget_show(s.frame);
    }
    if (waiting > 0) {
        // A window manager that never maps them must not hold the host back.
        struct Timeout {
            GMainLoop* loop;
            bool fired = false;
        } timeout{loop};
        const guint source = g_timeout_add(
            zorvi::shell::kMapWait.count(),
            [](gpointer data) -> gboolean {
                auto* t = static_cast<Timeout*>(data);
                t->fired = true;
                g_main_loop_quit(t->loop);
                return G_SOURCE_REMOVE;
            },
            &timeout);
        g_main_loop_run(loop);
        if (!timeout.fired) g_source_remove(source);
    }
    // What is still to come the host watches itself.
    for (auto& s : shown) {
        for (gulong handler : {s.mapped, s.drawn})
            if (handler != 0) g_signal_handler_disconnect(s.frame, handler);
    }
    gdk_display_flush(gdk_display_get_default());
    g_main_loop_unref(loop);
}

}  // namespace

int main() {
    Launch launch;
    mark(launch, "main");
    // A later launch leaves everything to the host, which knocks on the
    // running instance; so does a launch without a display, which the host reports.
    if (auto lock = zorvi::shell::InstanceLock::acquire(zorvi::instance_lock_file())) {
        mark(launch, "single instance checked");
        if (zorvi::shell::open_display(zorvi::kHardwareAcceleration)) {
            mark(launch, "display opened");
            show_first_windows(launch);
        }
        launch.instance_lock = std::move(*lock).release();
    }

    const LoadedHost host = load_host();
    if (!host.handle) {
        std::fprintf(stderr, "無法載入 %s: %s\n", kHostLibrary, host.error.c_str());
        return 1;
    }
    auto* entry =
        reinterpret_cast<decltype(&zorvi_host_main)>(::dlsym(host.handle, "zorvi_host_main"));
    if (!entry) {
        std::fprintf(stderr, "無法載入 %s: %s\n", kHostLibrary, ::dlerror());
        return 1;
    }
    entry(&launch);
}
