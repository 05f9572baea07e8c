/*
 * Pins down the tray's texts and the stored language choice. The first tests follow a language
 * code from raw text through parsing to a file and back, with Traditional Chinese standing in
 * whenever the file gives no usable code. The menu tests then build the tray menu from a language
 * and compare its structure and wording with fixed expectations. The files live in a temporary
 * folder made for the test.
 */
#include "lib/tray_text.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/test_support.hpp"

namespace zorvi::tray {
namespace {

// Whitespace is stripped from both ends before an exact, case-sensitive match: "  en\r\n" becomes
// "en" and parses, while "EN" and "zh-tw" give nullopt. Inner whitespace stays, so "en ja" is one
// unknown code rather than English.
TEST(TrayLanguage, ParsesTrimmedExactCodes) {
    const std::vector<std::pair<std::string, std::optional<TrayLanguage>>> cases = {
        {"zh-TW", TrayLanguage::ZhTw}, {"zh-CN", TrayLanguage::ZhCn},  {" en ", TrayLanguage::En},
        {"ja\n", TrayLanguage::Ja},    {"  en\r\n", TrayLanguage::En}, {"EN", std::nullopt},
        {"fr", std::nullopt},          {"zh-tw", std::nullopt},        {"", std::nullopt},
        {"en ja", std::nullopt},
    };
    for (const auto& [text, language] : cases) EXPECT_EQ(parse_language(text), language) << text;
}

TEST(TrayLanguage, FileFallsBackToTraditionalChinese) {
    testing::TempDir dir;
    const auto file = dir.path() / "com.zorvi.app" / "locale";
    EXPECT_EQ(read_language_file(file), TrayLanguage::ZhTw);  // missing
    dir.write("com.zorvi.app/locale", " en \n");
    EXPECT_EQ(read_language_file(file), TrayLanguage::En);
    // An existing file with an unknown code must behave like a missing one, not keep the English
    // read just before.
    dir.write("com.zorvi.app/locale", "EN");
    EXPECT_EQ(read_language_file(file), TrayLanguage::ZhTw);

    // Neither "new" nor "com.zorvi.app" exists here, so the write has to create the missing
    // parents itself.
    const auto fresh = dir.path() / "new" / "com.zorvi.app" / "locale";
    ASSERT_TRUE(write_language_file(fresh, TrayLanguage::Ja));
    std::ifstream in(fresh);
    // Read the raw bytes instead of using read_language_file, whose trimming would hide a trailing
    // line break.
    std::string content((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(content, "ja");  // exactly the code, no line break
    EXPECT_EQ(read_language_file(fresh), TrayLanguage::Ja);
}

TEST(TrayMenu, HasTheTenEntriesInOrder) {
    const auto menu = build_tray_menu(TrayLanguage::En);
    // Fatal on a mismatch, because the checks below index up to menu[9].
    ASSERT_EQ(menu.size(), 10U);
    std::vector<std::string> ids;
    // Separators are written as "-" so that they differ from the submenu at index 4, whose id is
    // the empty string.
    for (const auto& entry : menu)
        ids.push_back(entry.kind == MenuEntry::Kind::Separator ? "-" : entry.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"open_main", "open_dashboard", "quick_action", "-", "",
                                             "perception", "-", "ollama_status", "-", "quit"}));
    EXPECT_EQ(menu[4].kind, MenuEntry::Kind::Submenu);
    EXPECT_EQ(menu[4].label, "Consciousness mode");
    ASSERT_EQ(menu[4].children.size(), 3U);
    EXPECT_EQ(menu[4].children[1].id, "mode_focus");
    EXPECT_EQ(menu[4].children[1].label, "Focus");
    EXPECT_EQ(menu[9].label, "Quit Zorvi");
}

TEST(TrayMenu, SpeaksEachLanguage) {
    struct Case {
        TrayLanguage language;
        const char* first;
        const char* quit;
        const char* tooltip;
        const char* quick_action_window;
        const char* screen_analysis;
    };
    for (const auto& c :
         {Case{TrayLanguage::ZhTw, "開啟主視窗", "結束Zorvi", "Zorvi - AI 意識體助理", "快速操作",
               "正在分析螢幕畫面…"},
          Case{TrayLanguage::ZhCn, "打开主窗口", "退出Zorvi", "Zorvi - AI 意识体助理", "快速操作",
               "正在分析屏幕画面…"},
          Case{TrayLanguage::En, "Open main window", "Quit Zorvi", "Zorvi - AI assistant",
               "Quick Action", "Analysing the screen…"},
          Case{TrayLanguage::Ja, "メインウィンドウを開く", "Zorviを終了", "Zorvi - AI アシスタント",
               "クイック操作", "画面を分析しています…"}}) {
        // The first and last entries stand for the whole menu here; order and ids are checked in
        // English alone.
        const auto menu = build_tray_menu(c.language);
        EXPECT_EQ(menu.front().label, c.first);
        EXPECT_EQ(menu.back().label, c.quit);
        EXPECT_EQ(tray_tooltip(c.language), c.tooltip);
        EXPECT_EQ(quick_action_title(c.language), c.quick_action_window);
        EXPECT_EQ(screen_analysis_notice(c.language), c.screen_analysis);
    }
}

}  // namespace
}  // namespace zorvi::tray
