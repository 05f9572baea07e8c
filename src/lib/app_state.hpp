// The host's shared state: created once at start-up, reached by the command
// handlers, the start-up task and the window callbacks.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "lib/tray_text.hpp"
#include "ollama/ollama.hpp"
#include "shell/shell.hpp"
#include "sidecar/events.hpp"
#include "sidecar/guarded.hpp"
#include "sidecar/supervisor.hpp"

typedef struct _AppIndicator AppIndicator;

namespace zorvi {

// Decides the orb window's cursor pass-through.
// What the orb window was last cut to; all zero while it is not cut.
struct OrbShape {
    int width = 0;
    int height = 0;
    bool has_bubble = false;
    bool has_menu = false;
    bool operator==(const OrbShape&) const = default;
};

// A growth of the orb window that a monitor's edge moved: where the window
// was before it, and where the growth put it.
struct OrbPushedGrowth {
    int from_x = 0;
    int from_y = 0;
    int at_x = 0;
    int at_y = 0;
};

struct OrbInteractionState {
    bool has_bubble = false;
    bool has_menu = false;
    bool dragging = false;
    bool auto_passthrough = true;
    bool cursor_ignored = false;
    // When Alt+P last called the orb back; moves of the drag it ended may still be on their way.
    std::chrono::steady_clock::time_point recalled_at{};
    OrbShape shape{};
    // The last growth, while the edge of a monitor had moved it.
    std::optional<OrbPushedGrowth> pushed;
};

// Supervision's events, delivered to the windows of the shell once it runs.
class ShellEvents final : public sidecar::EventSink {
  public:
    void attach(shell::Shell* shell) { m_shell = shell; }
    void emit(std::string_view event, const nlohmann::ordered_json& payload) override;
    void emit_to(std::string_view window, std::string_view event,
                 const nlohmann::ordered_json& payload) override;

  private:
    shell::Shell* m_shell = nullptr;
};

struct AppState {
    sidecar::SharedManager manager;
    std::shared_ptr<sidecar::Guarded<OrbInteractionState>> orb =
        std::make_shared<sidecar::Guarded<OrbInteractionState>>();
    // Registered by the setup step.
    std::unique_ptr<sidecar::Guarded<tray::TrayLanguage>> tray_language;
    ShellEvents events;
    std::unique_ptr<sidecar::Supervisor> supervisor;
    shell::Shell* shell = nullptr;
    // The tray icon, once the setup step built it; main thread only.
    AppIndicator* tray = nullptr;
    // Requested by quit: ends the start-up task's wait for the backend at once.
    std::stop_source quitting;
    // The local model server this host may start and stop.
    std::unique_ptr<ollama::OllamaManager> ollama = std::make_unique<ollama::OllamaManager>();
};

// <roaming data>/com.zorvi.app/locale
std::filesystem::path language_file();

// Shows `main`, restores it from the minimised state and focuses it, ignoring failures.
void bring_main_to_front(AppState& state);

// Hides the window if it is visible; otherwise (also when that cannot be
// told) shows and focuses it. Failures are ignored.
void toggle_window(AppState& state, std::string_view label);

}  // namespace zorvi
