// Seams for the facilities that are not built yet: the tray, the global
// shortcuts, the orb's cursor pass-through and desktop notifications. Each
// is called where the start-up order and the commands need it, so that
// filling one in changes nothing around it.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "lib/app_state.hpp"

namespace zorvi {

// Tray icon `main` with its menu in `language`. Not built yet: nothing to do.
std::expected<void, std::string> build_tray(AppState& state, tray::TrayLanguage language);
// The tray's menu and tooltip in a new language; without a tray there is nothing to change.
std::expected<void, std::string> retranslate_tray(AppState& state, tray::TrayLanguage language);
// Alt+V, Alt+S, Alt+M, Alt+D, Alt+P. Not built yet: nothing is registered.
void register_shortcuts(AppState& state);
// The orb window's pass-through task. Not built yet: the orb stays clickable.
void start_orb_passthrough(AppState& state);
// A desktop notification. Not built yet: fails with a clear text.
std::expected<void, std::string> show_notification(std::string_view title, std::string_view body);

// The reason the orb commands give until the orb's native control exists.
inline constexpr std::string_view kOrbControlMissing = "光球視窗控制尚未提供";

}  // namespace zorvi
