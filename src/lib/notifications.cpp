// Desktop notifications through libnotify (org.freedesktop.Notifications on
// the session bus). Fire and forget: no record is kept, clicks are not handled.
//
// libnotify keeps process-wide state (its bus proxy) and is not thread-safe.
// Its proxy also delivers D-Bus signals on the main context of the thread
// that made it, which for a worker thread is the main loop's: callbacks into
// libnotify would then run on the main thread while a worker is inside it.
// So every libnotify call runs on one thread that owns a main context of its
// own, and its callbacks run there too, between calls.
#include <libnotify/notify.h>

#include <future>
#include <memory>
#include <thread>

#include "lib/desktop.hpp"
#include "shell/main_thread.hpp"

namespace zorvi {

namespace {

class Notifier {
  public:
    // Lives as long as the process; its thread is never joined.
    static Notifier& instance() {
        static Notifier* notifier = new Notifier();
        return *notifier;
    }

    void post(std::string title, std::string body, NotificationDone done) {
        shell::post_to_context(
            m_context, [title = std::move(title), body = std::move(body), done = std::move(done)] {
                auto shown = show(title, body);
                if (done) done(std::move(shown));
            });
    }

  private:
    Notifier() : m_context(g_main_context_new()) {
        std::thread([context = m_context] {
            g_main_context_push_thread_default(context);
            GMainLoop* loop = g_main_loop_new(context, FALSE);
            g_main_loop_run(loop);
        }).detach();
    }

    static std::expected<void, std::string> show(const std::string& title,
                                                 const std::string& body) {
        static const bool ready = notify_init("Zorvi");
        if (!ready) return std::unexpected(std::string("無法初始化桌面通知"));
        NotifyNotification* note = notify_notification_new(title.c_str(), body.c_str(), nullptr);
        GError* error = nullptr;
        const bool shown = notify_notification_show(note, &error);
        g_object_unref(note);
        if (shown) return {};
        std::string message = error ? error->message : "unknown error";
        if (error) g_error_free(error);
        return std::unexpected(message);
    }

    GMainContext* m_context;
};

}  // namespace

void post_notification(std::string title, std::string body, NotificationDone done) {
    Notifier::instance().post(std::move(title), std::move(body), std::move(done));
}

std::expected<void, std::string> show_notification(std::string_view title, std::string_view body) {
    auto outcome = std::make_shared<std::promise<std::expected<void, std::string>>>();
    auto shown = outcome->get_future();
    post_notification(std::string(title), std::string(body),
                      [outcome](std::expected<void, std::string> result) {
                          outcome->set_value(std::move(result));
                      });
    return shown.get();
}

}  // namespace zorvi
