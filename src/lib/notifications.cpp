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

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include <fmt/format.h>

#include "lib/desktop.hpp"
#include "lib/notification_throttle.hpp"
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

    // A page may raise thousands: bursts are coalesced (see NotificationThrottle).
    // A held note counts as sent; the one that stands for it reports nothing.
    void post(std::string title, std::string body, NotificationDone done) {
        shell::post_to_context(m_context, [this, title = std::move(title), body = std::move(body),
                                           done = std::move(done)]() mutable {
            auto now = m_throttle.offer({.title = std::move(title), .body = std::move(body)},
                                        NotificationThrottle::Clock::now());
            if (!now) {
                schedule_held();
                if (done) done({});
                return;
            }
            auto shown = show(now->title, now->body);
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

    // Shows the held note when its turn comes, on this thread's own context.
    void schedule_held() {
        if (m_timer_set) return;
        const auto due = m_throttle.due_at();
        if (!due) return;
        const auto wait =
            std::chrono::ceil<std::chrono::milliseconds>(*due - NotificationThrottle::Clock::now());
        GSource* timer = g_timeout_source_new(static_cast<guint>(std::max<long>(0, wait.count())));
        g_source_set_callback(
            timer,
            +[](gpointer data) -> gboolean {
                auto* self = static_cast<Notifier*>(data);
                self->m_timer_set = false;
                if (auto note = self->m_throttle.take_due(NotificationThrottle::Clock::now())) {
                    const std::string body =
                        note->count > 1
                            ? fmt::format("{}\n（另有 {} 則通知）", note->body, note->count - 1)
                            : note->body;
                    (void)show(note->title, body);
                }
                self->schedule_held();
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
        g_source_attach(timer, m_context);
        g_source_unref(timer);
        m_timer_set = true;
    }

    GMainContext* m_context;
    // Used on the notifier's thread only.
    NotificationThrottle m_throttle;
    bool m_timer_set = false;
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
