#include "lib/app.hpp"

#include <glib-unix.h>

#include <chrono>
#include <csignal>
#include <map>
#include <set>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "lib/app_config.hpp"
#include "lib/app_state.hpp"
#include "lib/commands.hpp"
#include "lib/crash_hook.hpp"
#include "lib/desktop.hpp"
#include "platform/platform.hpp"
#include "sidecar/log.hpp"
#include "sidecar/types.hpp"

namespace zorvi {

namespace {

constexpr auto kReadyEventDelay = std::chrono::milliseconds(500);

// Runs while the splash is the only visible window: start the backend, wait
// for it, then hand over to the main window.
void backend_startup_task(AppState& state) {
    shell::Shell& shell = *state.shell;
    const std::stop_token quitting = state.quitting.get_token();
    auto lock = state.manager->lock();
    // Quit came first; it stops whatever is running once it has the lock.
    if (quitting.stop_requested()) return;
    if (auto started = lock->spawn(); !started) {
        app_log()->error("啟動後端 sidecar 失敗: {}", started.error());
        state.events.emit("backend-status", "disconnected");
        (void)shell.close("splash");
        (void)shell.show("main");
        (void)shell.focus("main");
        return;
    }
    app_log()->info("後端程序已啟動，等待埠號與身分交握");
    lock.unlock();

    std::string status = "connected";
    std::uint16_t port = 0;
    {
        auto waiting = state.manager->lock();
        auto ready =
            waiting->wait_until_ready(waiting->options().timing.readiness_timeout, quitting);
        // Quit is under way and takes the lock next to stop the backend.
        if (quitting.stop_requested()) return;
        if (!ready) {
            status = "disconnected";
            app_log()->warn("等待後端就緒失敗: {}", ready.error());
        }
        port = waiting->port();
    }

    (void)shell.close("splash");
    (void)shell.show("main");
    (void)shell.focus("main");
    (void)shell.show("orb");

    std::this_thread::sleep_for(kReadyEventDelay);
    state.events.emit("backend-ready", {{"status", status}, {"port", port}});

    {
        auto checking = state.manager->lock();
        if (auto notice = checking->cleanup_legacy_credentials()) {
            state.events.emit_to("main", "legacy-credentials-detected", sidecar::to_json(*notice));
        }
    }
    state.supervisor->start_monitoring(status == "connected");
}

// A request to end from the session (logout, `systemctl --user stop`, Ctrl+C
// in a terminal, a closed terminal) is a quit: the backend is stopped first.
void handle_end_signals(AppState& state) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        g_unix_signal_add(
            signal,
            [](gpointer data) -> gboolean {
                app_log()->info("收到結束訊號，正在結束");
                start_quit_task(*static_cast<AppState*>(data));
                return G_SOURCE_CONTINUE;
            },
            &state);
    }
}

std::expected<void, std::string> setup(AppState& state) {
    // The web engine is up by now, with fatal-signal handlers of its own.
    keep_crash_hook_first();
    handle_end_signals(state);
    const tray::TrayLanguage language = tray::read_language_file(language_file());
    state.tray_language = std::make_unique<sidecar::Guarded<tray::TrayLanguage>>(language);

    if (auto tray = build_tray(state, language); !tray) return tray;
    title_windows(state, language);
    register_shortcuts(state);

    // The orb's transparent background and missing shadow come with its window
    // configuration.
    if (state.shell->exists("orb")) start_orb_passthrough(state);

    // Detached: the task may wait up to a minute for the backend, and the
    // process may end meanwhile; its state lives until the process ends.
    std::thread([&state] { backend_startup_task(state); }).detach();
    return {};
}

std::optional<std::string> dev_server_url() {
    auto value = platform::env("ZORVI_DEV_URL");
    if (!value || value->empty()) return std::nullopt;
    if (*value == "1") return std::string(kDevServerUrl);
    return value;
}

}  // namespace

void ShellEvents::emit(std::string_view event, const nlohmann::ordered_json& payload) {
    if (m_shell) m_shell->emit(event, payload);
}

void ShellEvents::emit_to(std::string_view window, std::string_view event,
                          const nlohmann::ordered_json& payload) {
    if (m_shell) m_shell->emit_to(window, event, payload);
}

std::filesystem::path language_file() {
    return app_folder(platform::roaming_data_dir()) / "locale";
}

void bring_main_to_front(AppState& state) {
    (void)state.shell->show("main");
    (void)state.shell->unminimize("main");
    (void)state.shell->focus("main");
}

void toggle_window(AppState& state, std::string_view label) {
    auto visible = state.shell->is_visible(label);
    if (visible && *visible) {
        (void)state.shell->hide(label);
    } else {
        (void)state.shell->show(label);
        (void)state.shell->focus(label);
    }
}

int run_app(const AppOptions& options) {
    install_logger();
    install_crash_hook();
    // The launcher's milestones, at their own times; the shell passes some again.
    std::set<std::string, std::less<>> passed;
    if (options.launch) {
        for (const auto& [phase, at] : options.launch->phases) {
            app_log()->log(at, spdlog::source_loc{}, spdlog::level::info,
                           fmt::format("start-up: {}", phase));
            passed.insert(phase);
        }
        app_log()->info("start-up: host loaded");
    } else {
        app_log()->info("start-up: main");
    }

    // Lives until the process ends: detached tasks and the shell's callbacks
    // reach it to the last moment.
    auto* state = new AppState();
    sidecar::SidecarManager::Options manager_options;
    if (auto exe = platform::executable_path()) manager_options.resource_dir = exe->parent_path();
    state->manager = std::make_shared<sidecar::Guarded<sidecar::SidecarManager>>(manager_options);
    state->supervisor = std::make_unique<sidecar::Supervisor>(state->manager, state->events);

    shell::ShellOptions shell_options{
        .application_id = std::string(kIdentifier),
        .scheme = std::string(kScheme),
        .host = std::string(kHost),
        .content_policy = std::string(kContentPolicy),
        .assets = options.assets,
        .dev_url = options.development_build ? dev_server_url() : std::nullopt,
        .windows = window_table(),
        .commands = command_table(*state),
        .page_events = {"screenshot-analyze"},
        .hardware_acceleration = kHardwareAcceleration,
        .mock_capture_devices = options.mock_capture_devices,
        .web_data_dir = app_folder(platform::local_data_dir()) / "webkit",
        .window_state_file = app_folder(platform::roaming_data_dir()) / ".window-state.json",
        .remembered_windows = {"main"},
        .hide_on_close = {"main", "orb", "quick-action"},
        .instance_lock_file = instance_lock_file(),
        .held_instance_lock = options.launch ? options.launch->instance_lock : -1,
        .frames = options.launch ? options.launch->frames
                                 : std::map<std::string, GtkWidget*, std::less<>>{},
        .setup = [state](shell::Shell&) { return setup(*state); },
        .on_second_launch = [state](shell::Shell&) { bring_main_to_front(*state); },
        .on_notification =
            [](const shell::PageNotification& note) {
                // The main thread never waits on the notification server.
                post_notification(note.title, note.body,
                                  [](std::expected<void, std::string> shown) {
                                      if (!shown)
                                          app_log()->warn("通知發送失敗: {}", shown.error());
                                  });
            },
        .on_phase =
            [passed = std::move(passed)](std::string_view phase) {
                if (!passed.contains(phase)) app_log()->info("start-up: {}", phase);
            },
    };
    auto* shell = new shell::Shell(std::move(shell_options));
    state->shell = shell;
    state->events.attach(shell);

    auto result = shell->run();
    if (!result) panic(fmt::format("啟動Zorvi應用程式時發生錯誤: {}", result.error()));
    return *result;
}

}  // namespace zorvi
