// The host's desktop facilities: the tray, the global shortcuts, desktop
// notifications and the orb window's native control. Window, tray and key
// work happens on the GTK main thread; the commands hand it over and wait.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/app_state.hpp"
#include "shell/shell.hpp"

namespace zorvi {

// Tray icon `main` with its menu and tooltip in `language`. Main thread.
std::expected<void, std::string> build_tray(AppState& state, tray::TrayLanguage language);
// The tray's menu and tooltip in a new language; without a tray there is nothing to change.
std::expected<void, std::string> retranslate_tray(AppState& state, tray::TrayLanguage language);
// The windows' titles that follow the language (the quick-action window's). Main thread.
void title_windows(AppState& state, tray::TrayLanguage language);
// A tray menu choice, by its menu event id. Main thread.
void handle_tray_event(AppState& state, std::string_view id);
// Stops the backend and the model server this host started, then ends the
// process with code 0. Returns at once.
void start_quit_task(AppState& state);

// Alt+V, Alt+S, Alt+M, Alt+D, Alt+P; each failure is printed and skipped. Main thread.
void register_shortcuts(AppState& state);

// Desktop notifications through the session's notification server. They are
// shown from a thread of their own, one at a time, in the order asked.
using NotificationDone = std::function<void(std::expected<void, std::string>)>;
// Returns at once; `done`, if any, runs on the notifications thread.
void post_notification(std::string title, std::string body, NotificationDone done = {});
// Waits until the server has answered (or failed to).
std::expected<void, std::string> show_notification(std::string_view title, std::string_view body);

// Makes the orb window transparent and starts its pass-through task. Main thread.
void start_orb_passthrough(AppState& state);
// One round of the pass-through task: false when the orb is hidden or gone.
// Main thread.
bool orb_passthrough_check(AppState& state);
// Centres the orb on the primary monitor, shows it, makes it take the cursor
// and tells the pages (Alt+P). Main thread.
void recall_orb(AppState& state);
// The nine orb commands.
std::vector<shell::CommandSpec> orb_commands(AppState& state);

}  // namespace zorvi
