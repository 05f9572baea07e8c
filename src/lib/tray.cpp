// The tray icon (a StatusNotifierItem through libayatana-appindicator), its
// menu in the tray language, the menu events and the quit task.
#include <libayatana-appindicator/app-indicator.h>

#include <filesystem>
#include <fstream>
#include <span>
#include <thread>

#include <fmt/format.h>

#include "lib/desktop.hpp"
#include "platform/platform.hpp"
#include "sidecar/log.hpp"

namespace zorvi {

// The tray image, compiled in from icons/icon.png.
std::span<const unsigned char> tray_icon_png();

namespace {

constexpr const char* kIconName = "zorvi-tray";
constexpr const char* kIdKey = "zorvi-menu-id";
constexpr guint kHostCheckSeconds = 3;

// The indicator takes an icon name and a folder to find it in, so the
// compiled-in image is written out once per start.
std::expected<std::filesystem::path, std::string> write_icon() {
    const auto folder = platform::local_data_dir() / "com.zorvi.app" / "icons";
    if (!platform::make_private_directories(folder))
        return std::unexpected(fmt::format("無法建立圖示資料夾: {}", folder.string()));
    const auto file = folder / (std::string(kIconName) + ".png");
    const auto bytes = tray_icon_png();
    if (!platform::replace_file(
            file, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())))
        return std::unexpected(fmt::format("無法寫入圖示 {}", file.string()));
    return folder;
}

void on_item_activate(GtkMenuItem* item, gpointer data) {
    const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kIdKey));
    if (id) handle_tray_event(*static_cast<AppState*>(data), id);
}

GtkWidget* menu_widget(AppState& state, const std::vector<tray::MenuEntry>& entries) {
    GtkWidget* menu = gtk_menu_new();
    for (const auto& entry : entries) {
        GtkWidget* item = nullptr;
        switch (entry.kind) {
            case tray::MenuEntry::Kind::Separator:
                item = gtk_separator_menu_item_new();
                break;
            case tray::MenuEntry::Kind::Submenu:
                item = gtk_menu_item_new_with_label(entry.label.c_str());
                gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), menu_widget(state, entry.children));
                break;
            case tray::MenuEntry::Kind::Item:
                item = gtk_menu_item_new_with_label(entry.label.c_str());
                g_object_set_data_full(G_OBJECT(item), kIdKey, g_strdup(entry.id.c_str()), g_free);
                g_signal_connect(item, "activate", G_CALLBACK(on_item_activate), &state);
                break;
        }
        gtk_widget_show(item);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    }
    return menu;
}

// The indicator has no tooltip of its own; its title is what hosts show on hover.
void apply_language(AppState& state, AppIndicator* indicator, tray::TrayLanguage language) {
    app_indicator_set_menu(indicator,
                           GTK_MENU(menu_widget(state, tray::build_tray_menu(language))));
    app_indicator_set_title(indicator, std::string(tray::tray_tooltip(language)).c_str());
}

}  // namespace

std::expected<void, std::string> build_tray(AppState& state, tray::TrayLanguage language) {
    auto folder = write_icon();
    if (!folder) return std::unexpected(folder.error());
    AppIndicator* indicator = app_indicator_new_with_path(
        "main", kIconName, APP_INDICATOR_CATEGORY_APPLICATION_STATUS, folder->c_str());
    if (!indicator) return std::unexpected(std::string("無法建立系統匣圖示"));
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    apply_language(state, indicator, language);
    state.tray = indicator;

    // Registration with the desktop's StatusNotifier host is asynchronous and
    // silent when there is none; the app runs on without a visible tray.
    g_timeout_add_seconds(
        kHostCheckSeconds,
        [](gpointer data) -> gboolean {
            gboolean connected = FALSE;
            g_object_get(G_OBJECT(data), "connected", &connected, nullptr);
            if (!connected) app_log()->warn("系統匣圖示未顯示：桌面沒有 StatusNotifier 主機");
            return G_SOURCE_REMOVE;
        },
        indicator);
    return {};
}

void title_windows(AppState& state, tray::TrayLanguage language) {
    if (GtkWindow* window = state.shell->native_window("quick-action"))
        gtk_window_set_title(window, std::string(tray::quick_action_title(language)).c_str());
}

std::expected<void, std::string> retranslate_tray(AppState& state, tray::TrayLanguage language) {
    title_windows(state, language);
    if (!state.tray) return {};
    apply_language(state, state.tray, language);
    return {};
}

void handle_tray_event(AppState& state, std::string_view id) {
    if (id == "open_main") {
        bring_main_to_front(state);
    } else if (id == "open_dashboard" || id == "perception") {
        bring_main_to_front(state);
        state.events.emit("navigate", "dashboard");
    } else if (id == "quick_action") {
        toggle_window(state, "quick-action");
    } else if (id.starts_with("mode_")) {
        state.events.emit("set-consciousness-mode", std::string(id.substr(5)));
    } else if (id == "ollama_status") {
        state.events.emit("toggle-ollama", nullptr);
    } else if (id == "quit") {
        start_quit_task(state);
    }
}

void start_quit_task(AppState& state) {
    // Ends the start-up task's wait for the backend, which holds the manager
    // meanwhile, so that quit does not wait for it. A quit already under way
    // is left to finish.
    if (!state.quitting.request_stop()) return;
    std::thread([&state] {
        // The manager's stop leaves it marked as stopping, so the health
        // monitor does not take the ending backend for a crash.
        state.manager->lock()->stop();
        if (auto stopped = state.ollama->stop(); !stopped) {
            app_log()->warn("停止 Ollama 時發生錯誤: {}", stopped.error());
        }
        state.shell->quit(0);
    }).detach();
}

}  // namespace zorvi
