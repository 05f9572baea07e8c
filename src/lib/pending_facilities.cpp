/*
 * Lets start-up go on without these facilities: the tray functions report success and the others
 * at most log a notice, while a notification returns an error.
 */
#include "lib/pending_facilities.hpp"

#include "sidecar/log.hpp"

namespace zorvi {

std::expected<void, std::string> build_tray(AppState&, tray::TrayLanguage language) {
    app_log()->info("系統匣尚未提供（語言 {}）", tray::language_code(language));
    return {};
}

std::expected<void, std::string> retranslate_tray(AppState&, tray::TrayLanguage) {
    return {};
}

void register_shortcuts(AppState&) {
    app_log()->info("全域快捷鍵尚未提供");
}

void start_orb_passthrough(AppState&) {
    app_log()->info("光球滑鼠穿透尚未提供");
}

std::expected<void, std::string> show_notification(std::string_view, std::string_view) {
    // Nothing is logged here, so the caller learns of it only from this result.
    return std::unexpected(std::string("桌面通知尚未提供"));
}

}  // namespace zorvi
