// The program's start. Loading the web engine's libraries takes longer than
// anything else before the first window, so the launcher loads the host
// library on a thread of its own while, with GTK alone, it takes the
// single-instance lock and puts the splash on screen; then it hands both to
// the host.
#include <dlfcn.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "lib/app_config.hpp"
#include "lib/launch.hpp"
#include "platform/platform.hpp"
#include "shell/frame.hpp"
#include "shell/instance_lock.hpp"

namespace {

using zorvi::Launch;

constexpr const char* kHostLibrary = "libzorvi-host.so";
// How long the launcher waits for a window manager to map its windows.
constexpr guint kMapWaitMs = 2000;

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

struct MapWait {
    Launch* launch;
    GMainLoop* loop;
    int unmapped = 0;
};

struct Watched {
    MapWait* wait;
    std::string label;
    GtkWidget* frame;
    gulong handler = 0;
};

// Shows the windows that show at start and waits until the window manager
// has mapped them.
void show_first_windows(Launch& launch) {
    MapWait wait{&launch, g_main_loop_new(nullptr, FALSE)};
    std::vector<Watched> watched;
    const auto table = zorvi::window_table();
    for (const auto& config : table) {
        if (!config.visible) continue;
        GtkWidget* frame = zorvi::shell::make_frame(config);
        launch.frames.emplace(config.label, frame);
        mark(launch, config.label + " window created");
        watched.push_back({&wait, config.label, frame});
    }
    for (auto& w : watched) {
        w.handler = g_signal_connect(
            w.frame, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                auto* seen = static_cast<Watched*>(data);
                g_signal_handler_disconnect(seen->frame, seen->handler);
                seen->handler = 0;
                mark(*seen->wait->launch, seen->label + " mapped");
                if (--seen->wait->unmapped == 0) g_main_loop_quit(seen->wait->loop);
                return FALSE;
            }),
            &w);
        wait.unmapped += 1;
        gtk_widget_show(w.frame);
    }
    if (wait.unmapped > 0) {
        // A window manager that never maps them must not hold the host back.
        struct Timeout {
            GMainLoop* loop;
            bool fired = false;
        } timeout{wait.loop};
        const guint source = g_timeout_add(
            kMapWaitMs,
            [](gpointer data) -> gboolean {
                auto* t = static_cast<Timeout*>(data);
                t->fired = true;
                g_main_loop_quit(t->loop);
                return G_SOURCE_REMOVE;
            },
            &timeout);
        g_main_loop_run(wait.loop);
        if (!timeout.fired) g_source_remove(source);
    }
    // The host watches whatever is still unmapped itself.
    for (auto& w : watched) {
        if (w.handler != 0) g_signal_handler_disconnect(w.frame, w.handler);
    }
    g_main_loop_unref(wait.loop);
}

}  // namespace

int main() {
    Launch launch;
    mark(launch, "main");
    LoadedHost host;
    std::thread loader;
    const auto start_loading = [&host, &loader] {
        loader = std::thread([&host] { host = load_host(); });
    };

    // A later launch leaves everything to the host, which knocks on the
    // running instance; so does a launch without a display, which the host reports.
    if (auto lock = zorvi::shell::InstanceLock::acquire(zorvi::instance_lock_file())) {
        mark(launch, "single instance checked");
        // Pages draw in software, so GDK needs no GL (it would load the GL
        // driver while it opens the display). A value set by the user wins.
        ::setenv("GDK_GL", "disable", 0);
        const bool display = gtk_init_check(nullptr, nullptr);
        // Only now: GTK loads modules of its own while it starts, and the
        // loader lets one library load at a time.
        start_loading();
        if (display) {
            mark(launch, "display opened");
            show_first_windows(launch);
        }
        launch.instance_lock = std::move(*lock).release();
    } else {
        start_loading();
    }

    loader.join();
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
