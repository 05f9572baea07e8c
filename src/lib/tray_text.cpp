/*
 * Keeps the tray's texts in constant tables with one column per language, and builds the menu
 * description, tooltip, window title and notice from them. The language comes in as the enum or,
 * through read_language_file, as a code that parse_language looks up; index() then turns the enum
 * into the column. Menu entries copy their texts into strings, while the other getters return
 * views of the constant tables, which stay valid for the whole run.
 */
#include "lib/tray_text.hpp"

#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/platform.hpp"

namespace zorvi::tray {

namespace {

using Texts = std::array<std::string_view, 4>;

// The id is the same in each language; only the text changes. The four texts must stand in the
// enum's order, because a swapped pair still compiles and shows the wrong language.
struct ItemText {
    std::string_view id;
    Texts text;
};

constexpr ItemText kOpenMain{
    "open_main", {"開啟主視窗", "打开主窗口", "Open main window", "メインウィンドウを開く"}};
constexpr ItemText kDashboard{
    "open_dashboard",
    {"意識儀表板", "意识仪表板", "Consciousness dashboard", "意識ダッシュボード"}};
constexpr ItemText kQuickAction{"quick_action",
                                {"快速操作", "快速操作", "Quick actions", "クイック操作"}};
constexpr Texts kModeSubmenu{"意識狀態", "意识状态", "Consciousness mode", "意識モード"};
constexpr std::array<ItemText, 3> kModes = {{
    {"mode_explore", {"探索模式", "探索模式", "Explore", "探索モード"}},
    {"mode_focus", {"專注模式", "专注模式", "Focus", "集中モード"}},
    {"mode_rest", {"休息模式", "休息模式", "Rest", "休憩モード"}},
}};
constexpr ItemText kPerception{"perception",
                               {"感知總覽", "感知总览", "Perception overview", "知覚の概要"}};
// The menu is built without asking for the status, so a rebuilt menu starts with this "checking"
// label again.
constexpr ItemText kOllama{
    "ollama_status",
    {"Ollama: 檢查中...", "Ollama: 检查中...", "Ollama: checking...", "Ollama: 確認中..."}};
constexpr ItemText kQuit{"quit", {"結束Zorvi", "退出Zorvi", "Quit Zorvi", "Zorviを終了"}};
// The quick-action window's title: the tray's word for it, as one thing in English.
constexpr Texts kQuickActionTitle{"快速操作", "快速操作", "Quick Action", "クイック操作"};
// The notification that answers Alt+S at once; the analysis takes a while.
constexpr Texts kScreenAnalysis{"正在分析螢幕畫面…", "正在分析屏幕画面…", "Analysing the screen…",
                                "画面を分析しています…"};
constexpr Texts kTooltip{"Zorvi - AI 意識體助理", "Zorvi - AI 意识体助理", "Zorvi - AI assistant",
                         "Zorvi - AI アシスタント"};

// En is 2, for example, and picks "Open main window" from kOpenMain. The tables are indexed
// without a range check, so the value must be one of the four enumerators.
std::size_t index(TrayLanguage language) {
    return static_cast<std::size_t>(language);
}

MenuEntry item(const ItemText& text, TrayLanguage language) {
    return MenuEntry{.kind = MenuEntry::Kind::Item,
                     .id = std::string(text.id),
                     .label = std::string(text.text[index(language)]),
                     .children = {}};
}

MenuEntry separator() {
    return MenuEntry{.kind = MenuEntry::Kind::Separator, .id = {}, .label = {}, .children = {}};
}

// For " en\n" start is 1 and end is 2, so the length is 2 - 1 + 1 = 2. The result is a view into
// the caller's text and must not outlive it.
std::string_view trim(std::string_view text) {
    constexpr std::string_view kSpace = " \t\r\n\v\f";
    const auto start = text.find_first_not_of(kSpace);
    if (start == std::string_view::npos) return {};
    const auto end = text.find_last_not_of(kSpace);
    return text.substr(start, end - start + 1);
}

}  // namespace

std::string_view language_code(TrayLanguage language) {
    return kLanguageCodes[index(language)];
}

// The position found becomes the enum value, so kLanguageCodes must keep the enum's order: "ja\n"
// matches at 3 and gives Ja, while "EN" matches nothing.
std::optional<TrayLanguage> parse_language(std::string_view text) {
    const std::string_view code = trim(text);
    for (std::size_t i = 0; i < kLanguageCodes.size(); ++i) {
        if (code == kLanguageCodes[i]) return static_cast<TrayLanguage>(i);
    }
    return std::nullopt;
}

TrayLanguage read_language_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return TrayLanguage::ZhTw;
    std::ostringstream text;
    text << in.rdbuf();
    // An empty file yields an empty string, which matches no code and so takes the default too.
    return parse_language(text.str()).value_or(TrayLanguage::ZhTw);
}

bool write_language_file(const std::filesystem::path& file, TrayLanguage language) {
    // The file is swapped in whole, so a reader finds the old code or the new one. The error text
    // is dropped here.
    return platform::replace_file(file, language_code(language)).has_value();
}

std::vector<MenuEntry> build_tray_menu(TrayLanguage language) {
    MenuEntry modes{.kind = MenuEntry::Kind::Submenu,
                    .id = {},
                    .label = std::string(kModeSubmenu[index(language)]),
                    .children = {}};
    for (const auto& mode : kModes) modes.children.push_back(item(mode, language));
    return {
        item(kOpenMain, language),
        item(kDashboard, language),
        item(kQuickAction, language),
        separator(),
        std::move(modes),
        item(kPerception, language),
        separator(),
        item(kOllama, language),
        separator(),
        item(kQuit, language),
    };
}

std::string_view tray_tooltip(TrayLanguage language) {
    return kTooltip[index(language)];
}

std::string_view quick_action_title(TrayLanguage language) {
    return kQuickActionTitle[index(language)];
}

std::string_view screen_analysis_notice(TrayLanguage language) {
    return kScreenAnalysis[index(language)];
}

}  // namespace zorvi::tray
