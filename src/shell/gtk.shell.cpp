// Start-up, activation and the thread-safe window operations of the shell.
#include <fmt/format.h>

#include "shell/gtk.impl.hpp"
#include "shell/main_thread.hpp"

namespace zorvi::shell {

void Shell::Impl::phase(std::string_view name) const {
    if (options.on_phase) options.on_phase(name);
}

// Start-up draws first what shows first. The windows that show at start are
// put on screen bare (in their page's colour) before anything of the web
// engine exists, since starting it takes longer than everything else. Once
// they are mapped come the web views, those windows' pages, the hidden
// windows and the setup step; the hidden windows' pages load once the first
// pages are in, so they do not compete with them.
//
// All views share one web process through the first view made, which the
// others keep a reference to: that must be a window that lives as long as the
// process (one that hides on close), never the splash.
void Shell::Impl::start() {
    if (!options.window_state_file.empty()) states = load_window_states(options.window_state_file);
    for (const auto& config : options.windows) {
        if (!config.visible) continue;
        Window* w = nullptr;
        if (auto made = options.frames.find(config.label); made != options.frames.end()) {
            w = adopt_frame(config, made->second);
            if (gtk_widget_get_mapped(w->window)) continue;
        } else {
            w = create_frame(config);
            phase(config.label + " window created");
        }
        awaiting_map += 1;
        g_signal_connect(w->window, "map-event",
                         G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                             auto* win = static_cast<Window*>(data);
                             Impl* impl = win->impl;
                             if (win->announced_map) return FALSE;
                             win->announced_map = true;
                             impl->phase(win->config.label + " mapped");
                             if (--impl->awaiting_map == 0) impl->continue_start_soon();
                             return FALSE;
                         }),
                         w);
    }
    if (awaiting_map == 0) {
        finish_start();
        return;
    }
    // A window manager that never maps them must not hold the rest back.
    after_wait(map_timeout, &Impl::continue_start_soon);
}

void Shell::Impl::after_wait(guint& source, void (Impl::*step)()) {
    struct Pending {
        Impl* impl;
        guint* source;
        void (Impl::*step)();
    };
    source = g_timeout_add_full(
        G_PRIORITY_DEFAULT, kMapWait.count(),
        [](gpointer data) -> gboolean {
            auto* pending = static_cast<Pending*>(data);
            *pending->source = 0;
            (pending->impl->*pending->step)();
            return G_SOURCE_REMOVE;
        },
        new Pending{this, &source, step},
        [](gpointer data) { delete static_cast<Pending*>(data); });
}

void Shell::Impl::continue_start_soon() {
    if (map_timeout != 0) {
        g_source_remove(map_timeout);
        map_timeout = 0;
    }
    // After the frame the window manager is drawing now.
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer data) -> gboolean {
            static_cast<Impl*>(data)->finish_start();
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
}

void Shell::Impl::finish_start() {
    if (started) return;
    create_context();
    const WindowConfig* anchor = &options.windows.front();
    for (const auto& config : options.windows) {
        if (options.hide_on_close.contains(config.label)) {
            anchor = &config;
            break;
        }
    }
    Window* first = find(anchor->label);
    if (!first) first = create_frame(*anchor);
    attach_view(first, nullptr);
    first_view = first->view;
    for (const auto& config : options.windows) {
        Window* w = find(config.label);
        if (!config.visible || !w) continue;
        if (w != first) attach_view(w, first_view);
        load_first_page(w);
    }
    if (!anchor->visible) later_pages.push_back(anchor->label);
    for (const auto& config : options.windows) {
        if (config.visible || config.label == anchor->label) continue;
        attach_view(create_frame(config), first_view);
        later_pages.push_back(config.label);
    }
    started = true;
    phase("windows created");
    if (awaiting_pages == 0) {
        load_later_pages();
    } else {
        // A page that never finishes must not keep the others back.
        after_wait(page_timeout, &Impl::load_later_pages);
    }
    if (options.setup) {
        if (auto result = options.setup(*self); !result) {
            setup_error = result.error();
            g_main_loop_quit(loop);
            return;
        }
    }
    phase("setup done");
    // A later launch that knocked meanwhile is answered now that its windows exist.
    if (knocked && options.on_second_launch) options.on_second_launch(*self);
    knocked = false;
}

void Shell::Impl::load_first_page(Window* w) {
    awaiting_pages += 1;
    w->first_load =
        g_signal_connect(w->view, "load-changed",
                         G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
                             if (event != WEBKIT_LOAD_FINISHED) return;
                             auto* win = static_cast<Window*>(data);
                             Impl* impl = win->impl;
                             g_signal_handler_disconnect(view, win->first_load);
                             win->first_load = 0;
                             impl->phase(win->config.label + " page loaded");
                             if (--impl->awaiting_pages == 0) impl->load_later_pages();
                         }),
                         w);
    webkit_web_view_load_uri(w->view, page_url(w->config).c_str());
}

void Shell::Impl::load_later_pages() {
    if (page_timeout != 0) {
        g_source_remove(page_timeout);
        page_timeout = 0;
    }
    for (const auto& label : later_pages) {
        if (Window* w = find(label)) webkit_web_view_load_uri(w->view, page_url(w->config).c_str());
    }
    later_pages.clear();
}

Shell::Shell(ShellOptions options) : m_impl(std::make_unique<Impl>(std::move(options))) {
    m_impl->self = this;
}

Shell::~Shell() {
    if (m_impl->loop) g_main_loop_unref(m_impl->loop);
}

std::expected<int, std::string> Shell::run() {
    mark_main_thread();
    Impl& impl = *m_impl;
    // One instance per user, decided before anything else: a later launch
    // knocks on the running one's socket and ends without opening a window.
    if (impl.options.held_instance_lock >= 0) {
        impl.instance_lock.emplace(InstanceLock::adopt(impl.options.held_instance_lock));
    } else if (!impl.options.instance_lock_file.empty()) {
        auto lock = InstanceLock::acquire(impl.options.instance_lock_file);
        if (!lock && lock.error() == InstanceLock::Failure::HeldElsewhere) {
            impl.knock();
            return 0;
        }
        if (lock) impl.instance_lock.emplace(std::move(*lock));
    }
    impl.phase("single instance checked");
    // GTK would end the process by itself when it finds no display; checking
    // first turns that into an ordinary start-up error. (Already open after a launcher.)
    if (!open_display(impl.options.hardware_acceleration)) {
        const char* display = g_getenv("DISPLAY");
        return std::unexpected(fmt::format("無法開啟顯示器: {}", display ? display : ""));
    }
    impl.phase("display opened");
    // The environment switch, not the per-view setting: with the setting each
    // view gets a web process of its own. A value set by the user wins.
    if (!impl.options.hardware_acceleration) ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
    impl.loop = g_main_loop_new(nullptr, FALSE);
    if (impl.instance_lock) impl.listen_for_knocks();
    impl.start();
    if (!impl.setup_error) g_main_loop_run(impl.loop);
    for (guint* source : {&impl.map_timeout, &impl.page_timeout}) {
        if (*source != 0) g_source_remove(*source);
        *source = 0;
    }
    if (impl.save_source != 0) {
        g_source_remove(impl.save_source);
        impl.save_source = 0;
    }
    if (impl.started && !impl.setup_error) impl.save_states();
    if (impl.setup_error) return std::unexpected(*impl.setup_error);
    return impl.exit_code.load();
}

namespace {
template <typename F>
std::expected<void, std::string> on_window(Shell::Impl& impl, std::string_view label, F&& fn) {
    auto result = call_on_main([&impl, label = std::string(label),
                                fn = std::forward<F>(fn)]() -> std::expected<void, std::string> {
        Window* w = impl.find(label);
        if (!w) return std::unexpected(fmt::format("window {} not found", label));
        fn(w);
        return {};
    });
    if (!result) return std::unexpected(result.error());
    return *result;
}
}  // namespace

std::expected<void, std::string> Shell::show(std::string_view label) {
    return on_window(*m_impl, label, [](Window* w) { gtk_widget_show(w->window); });
}

std::expected<void, std::string> Shell::hide(std::string_view label) {
    return on_window(*m_impl, label, [](Window* w) { gtk_widget_hide(w->window); });
}

std::expected<void, std::string> Shell::focus(std::string_view label) {
    return on_window(*m_impl, label, [](Window* w) { gtk_window_present(GTK_WINDOW(w->window)); });
}

std::expected<void, std::string> Shell::unminimize(std::string_view label) {
    return on_window(*m_impl, label,
                     [](Window* w) { gtk_window_deiconify(GTK_WINDOW(w->window)); });
}

std::expected<void, std::string> Shell::close(std::string_view label) {
    return on_window(*m_impl, label, [](Window* w) { (void)w->impl->close_window(w); });
}

std::expected<bool, std::string> Shell::is_visible(std::string_view label) {
    bool visible = false;
    auto result = on_window(*m_impl, label,
                            [&visible](Window* w) { visible = gtk_widget_get_visible(w->window); });
    if (!result) return std::unexpected(result.error());
    return visible;
}

bool Shell::exists(std::string_view label) {
    return on_window(*m_impl, label, [](Window*) {}).has_value();
}

void Shell::quit(int code) {
    m_impl->exit_code.store(code);
    post_to_main([impl = m_impl.get()] {
        if (impl->loop) g_main_loop_quit(impl->loop);
    });
}

std::string Shell::origin() const {
    return m_impl->page_origin;
}

GtkWindow* Shell::native_window(std::string_view label) {
    Window* w = m_impl->find(label);
    return w ? GTK_WINDOW(w->window) : nullptr;
}

WebKitWebView* Shell::native_view(std::string_view label) {
    Window* w = m_impl->find(label);
    return w ? w->view : nullptr;
}

}  // namespace zorvi::shell
