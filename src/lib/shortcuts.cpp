// System-wide shortcuts through keybinder (X11 key grabs). X repeats the
// key press while a key is held, so a shortcut that fired stays quiet until
// its key is up again: one action per press.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <keybinder.h>

#include <cstdio>
#include <functional>

#include <fmt/format.h>

#include "lib/desktop.hpp"
#include "sidecar/log.hpp"

namespace zorvi {

namespace {

constexpr guint kReleasePollMs = 30;

tray::TrayLanguage current_language(AppState& state) {
    return state.tray_language ? *state.tray_language->lock() : tray::TrayLanguage::ZhTw;
}

// Voice input lives in the quick-action panel: it records where the user sees
// it, so a hidden panel comes up first.
void toggle_voice(AppState& state) {
    if (auto visible = state.shell->is_visible("quick-action"); !visible || !*visible) {
        (void)state.shell->show("quick-action");
        (void)state.shell->focus("quick-action");
    }
    state.events.emit("toggle-voice-mode", nullptr);
}

// The analysis runs in the main window, which may be hidden, and takes a
// while: a notification says at once that the key was heard.
void analyse_screen(AppState& state) {
    state.events.emit("screenshot-analyze", nullptr);
    post_notification("Zorvi", std::string(tray::screen_analysis_notice(current_language(state))));
}

struct Shortcut {
    const char* accelerator;  // keybinder's spelling
    const char* name;         // as printed
    KeySym key;
    void (*action)(AppState&);
    AppState* state = nullptr;
    KeyCode code = 0;
    bool held = false;
};

Shortcut g_shortcuts[] = {
    {"<Alt>v", "Alt+V", XK_v, &toggle_voice},
    {"<Alt>s", "Alt+S", XK_s, &analyse_screen},
    {"<Alt>m", "Alt+M", XK_m, [](AppState& s) { toggle_window(s, "main"); }},
    {"<Alt>d", "Alt+D", XK_d,
     [](AppState& s) {
         bring_main_to_front(s);
         s.events.emit("navigate", "dashboard");
     }},
    {"<Alt>p", "Alt+P", XK_p, &recall_orb},
};

bool key_is_down(KeyCode code) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display) || code == 0) return false;
    char keys[32] = {};
    XQueryKeymap(GDK_DISPLAY_XDISPLAY(display), keys);
    return (keys[code / 8] & (1 << (code % 8))) != 0;
}

void on_shortcut(const char*, void* data) {
    auto* shortcut = static_cast<Shortcut*>(data);
    if (shortcut->held) return;
    shortcut->held = true;
    shortcut->action(*shortcut->state);
    g_timeout_add(
        kReleasePollMs,
        [](gpointer data) -> gboolean {
            auto* held = static_cast<Shortcut*>(data);
            if (key_is_down(held->code)) return G_SOURCE_CONTINUE;
            held->held = false;
            return G_SOURCE_REMOVE;
        },
        shortcut);
}

}  // namespace

void register_shortcuts(AppState& state) {
    GdkDisplay* display = gdk_display_get_default();
    const bool x11 = display && GDK_IS_X11_DISPLAY(display);
    if (x11) keybinder_init();
    for (auto& shortcut : g_shortcuts) {
        shortcut.state = &state;
        std::string failure;
        if (!x11) {
            failure = "全域快捷鍵只支援 X11 顯示環境";
        } else {
            shortcut.code = XKeysymToKeycode(GDK_DISPLAY_XDISPLAY(display), shortcut.key);
            if (!keybinder_bind(shortcut.accelerator, &on_shortcut, &shortcut))
                failure =
                    fmt::format("按鍵 {} 無法綁定，可能已被其他程式佔用", shortcut.accelerator);
        }
        if (!failure.empty()) {
            std::fputs(fmt::format("註冊 {} 快捷鍵失敗: {}\n", shortcut.name, failure).c_str(),
                       stderr);
            std::fflush(stderr);
        }
    }
}

}  // namespace zorvi
