// Desktop notifications through libnotify (org.freedesktop.Notifications on
// the session bus). Fire and forget: no record is kept, clicks are not handled.
#include <libnotify/notify.h>

#include <mutex>

#include <fmt/format.h>

#include "lib/desktop.hpp"

namespace zorvi {

std::expected<void, std::string> show_notification(std::string_view title, std::string_view body) {
    // libnotify keeps process-wide state (its bus proxy) and is not documented
    // as thread-safe, while commands call this from worker threads: one at a time.
    static std::mutex serial;
    const std::scoped_lock lock(serial);
    static const bool ready = notify_init("Zorvi");
    if (!ready) return std::unexpected(std::string("無法初始化桌面通知"));

    NotifyNotification* note =
        notify_notification_new(std::string(title).c_str(), std::string(body).c_str(), nullptr);
    GError* error = nullptr;
    const bool shown = notify_notification_show(note, &error);
    g_object_unref(note);
    if (shown) return {};
    std::string message = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return std::unexpected(message);
}

}  // namespace zorvi
