// The tray's language and its texts in the four languages the host speaks.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvi::tray {

// Index order is fixed: it selects the column of every text table.
enum class TrayLanguage : std::size_t { ZhTw = 0, ZhCn = 1, En = 2, Ja = 3 };

inline constexpr std::array<std::string_view, 4> kLanguageCodes = {"zh-TW", "zh-CN", "en", "ja"};

std::string_view language_code(TrayLanguage language);

// One of the four codes, exactly (case-sensitive) after trimming white space.
std::optional<TrayLanguage> parse_language(std::string_view text);

// The language file's choice; zh-TW when it is missing, unreadable or unknown.
TrayLanguage read_language_file(const std::filesystem::path& file);

// Writes exactly the code, creating the folder; false when either step fails.
bool write_language_file(const std::filesystem::path& file, TrayLanguage language);

struct MenuEntry {
    enum class Kind { Item, Separator, Submenu };
    Kind kind = Kind::Item;
    std::string id;     // menu event id; empty for separators and the submenu
    std::string label;  // empty for separators
    std::vector<MenuEntry> children;
};

// The ten top-level entries, in order, for the language.
std::vector<MenuEntry> build_tray_menu(TrayLanguage language);

std::string_view tray_tooltip(TrayLanguage language);

// The title of the quick-action window.
std::string_view quick_action_title(TrayLanguage language);

// What the notification shown for Alt+S says.
std::string_view screen_analysis_notice(TrayLanguage language);

}  // namespace zorvi::tray
