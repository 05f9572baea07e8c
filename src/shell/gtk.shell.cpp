// Start-up, activation and the thread-safe window operations of the shell.
#include <fmt/format.h>

#include "shell/gtk.impl.hpp"
#include "shell/main_thread.hpp"

namespace zorvi::shell {

void Shell::Impl::on_activate(GApplication*, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    if (impl->started) {
        if (impl->options.on_second_launch) impl->options.on_second_launch(*impl->self);
        return;
    }
    impl->started = true;
    impl->start();
}

void Shell::Impl::start() {
    if (!options.window_state_file.empty()) states = load_window_states(options.window_state_file);
    create_context();
    WebKitWebView* first = nullptr;
    for (const auto& config : options.windows) {
        create_window(config, first);
        if (!first) first = find(config.label)->view;
    }
    if (options.setup) {
        if (auto result = options.setup(*self); !result) {
            setup_error = result.error();
            g_application_quit(G_APPLICATION(app));
        }
    }
}

Shell::Shell(ShellOptions options) : m_impl(std::make_unique<Impl>(std::move(options))) {
    m_impl->self = this;
}

Shell::~Shell() {
    if (m_impl->app) g_object_unref(m_impl->app);
}

std::expected<int, std::string> Shell::run() {
    mark_main_thread();
    Impl& impl = *m_impl;
    // GTK would end the process by itself when it finds no display; checking
    // first turns that into an ordinary start-up error.
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = g_getenv("DISPLAY");
        return std::unexpected(fmt::format("無法開啟顯示器: {}", display ? display : ""));
    }
    // The environment switch, not the per-view setting: with the setting each
    // view gets a web process of its own. A value set by the user wins.
    if (!impl.options.hardware_acceleration) ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
    impl.app =
        gtk_application_new(impl.options.application_id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
    g_signal_connect(impl.app, "activate", G_CALLBACK(&Impl::on_activate), &impl);

    GError* error = nullptr;
    if (!g_application_register(G_APPLICATION(impl.app), nullptr, &error)) {
        std::string message = error ? error->message : "registration failed";
        if (error) g_error_free(error);
        return std::unexpected(message);
    }
    if (g_application_get_is_remote(G_APPLICATION(impl.app))) {
        // Another instance owns the name: activating hands over to it.
        g_application_run(G_APPLICATION(impl.app), 0, nullptr);
        return 0;
    }
    // Without a session bus every launch would be primary; the lock file
    // still keeps one instance, and a socket beside it carries the request
    // to show the running one.
    if (!impl.options.instance_lock_file.empty()) {
        auto lock = InstanceLock::acquire(impl.options.instance_lock_file);
        if (!lock && lock.error() == InstanceLock::Failure::HeldElsewhere) {
            impl.knock();
            return 0;
        }
        if (lock) {
            impl.instance_lock.emplace(std::move(*lock));
            impl.listen_for_knocks();
        }
    }
    g_application_hold(G_APPLICATION(impl.app));
    g_application_run(G_APPLICATION(impl.app), 0, nullptr);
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
        if (impl->app) g_application_quit(G_APPLICATION(impl->app));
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
