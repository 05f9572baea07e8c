// Internals of the GTK shell, shared by its per-facility files: windows
// (gtk.windows.cpp), the asset scheme (gtk.scheme.cpp), the script bridge and
// events (gtk.bridge.cpp), navigation and page permissions
// (gtk.navigation.cpp), dialogs (gtk.dialogs.cpp), single instance
// (gtk.instance.cpp), and start-up with the public API (gtk.shell.cpp).
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/frame.hpp"
#include "shell/instance_lock.hpp"
#include "shell/main_thread.hpp"
#include "shell/shell.hpp"
#include "shell/window_state.hpp"
#include "shell/worker_pool.hpp"

namespace zorvi::shell {

using json = nlohmann::ordered_json;

// The script message handler every page of the app talks to.
inline constexpr const char* kChannel = "__zorvi";
// Events kept for a page whose bridge is not up yet.
inline constexpr std::size_t kPendingLimit = 100;
// The most an event a page sends to the other windows may carry, as JSON text:
// every window keeps a copy until its page takes it.
inline constexpr std::size_t kPageEventLimit = 64 * 1024;
// What events kept for a window whose page is not ready may take in all.
inline constexpr std::size_t kPendingBytesLimit = 4 * 1024 * 1024;
// Threads of each command pool, and the calls each lets wait for them.
inline constexpr std::size_t kWorkerThreads = 4;
inline constexpr std::size_t kQueuedCallLimit = 256;

// A fresh random key for this launch's bridge, as hex digits.
std::string make_bridge_key();

// Whether `uri` is an http or https address.
bool is_web_url(std::string_view uri);
// An http or https address with a host, without spaces or control characters.
std::expected<void, std::string> check_web_address(std::string_view url);

// A reply the page is waiting for. Answered once, always on the main thread.
class PendingReply {
  public:
    // `message` is the page's message; its context makes the answer's value.
    PendingReply(WebKitScriptMessageReply* reply, JSCValue* message)
        : m_reply(webkit_script_message_reply_ref(reply)),
          m_context(JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))) {}
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;
    ~PendingReply() {
        // The reply and the script context belong to the main thread: JSC
        // tears a context down without locks. A worker that drops the last
        // reference hands them over.
        if (on_main_thread()) {
            release(m_reply, m_context);
        } else {
            post_to_main([reply = m_reply, context = m_context] { release(reply, context); });
        }
    }

    void answer(const CommandResult& result) {
        if (!m_reply) return;
        if (result) {
            // The value travels as JSON text; the page script parses it. Bytes
            // that are not UTF-8 (a host name, a process's output) are replaced:
            // a throwing dump here would end the process from a GLib callback.
            const std::string text = result->dump(-1, ' ', false, json::error_handler_t::replace);
            JSCValue* value = jsc_value_new_string(m_context, text.c_str());
            webkit_script_message_reply_return_value(m_reply, value);
            g_object_unref(value);
        } else {
            webkit_script_message_reply_return_error_message(m_reply, result.error().c_str());
        }
        webkit_script_message_reply_unref(m_reply);
        m_reply = nullptr;
    }

  private:
    static void release(WebKitScriptMessageReply* reply, JSCContext* context) {
        if (reply) {
            webkit_script_message_reply_return_error_message(reply, "the host dropped this call");
            webkit_script_message_reply_unref(reply);
        }
        g_object_unref(context);
    }

    WebKitScriptMessageReply* m_reply;
    JSCContext* m_context;
};

using ReplyHandle = std::shared_ptr<PendingReply>;

struct Window {
    Shell::Impl* impl = nullptr;
    WindowConfig config;
    GtkWidget* window = nullptr;
    // Made once the windows that show at start are on screen.
    WebKitWebView* view = nullptr;
    bool bridge_ready = false;
    bool announced_map = false;
    // Start-up waits for this window's first page (the handler while it does).
    gulong first_load = 0;
    std::deque<std::string> pending;
    std::size_t pending_bytes = 0;
    // A file dialog of this window is open: another is refused until it closes.
    bool file_dialog_open = false;
    // Recent ends of this view's web process, to stop reloading a page that
    // keeps taking its process down.
    std::deque<std::chrono::steady_clock::time_point> crashes;
};

struct Shell::Impl {
    Shell* self = nullptr;
    ShellOptions options;
    AssetTable assets;
    std::string scheme_origin;
    std::string page_origin;
    std::map<std::string, CommandSpec, std::less<>> commands;

    GMainLoop* loop = nullptr;
    WebKitWebContext* context = nullptr;
    std::map<std::string, std::unique_ptr<Window>, std::less<>> windows;
    // The first view made; every later one shares its web process.
    WebKitWebView* first_view = nullptr;
    // Start-up: the web engine waits for the windows that show at start to be
    // mapped, the pages of the others for those windows' pages to load (each
    // wait bounded by `kMapWait`).
    int awaiting_map = 0;
    guint map_timeout = 0;
    int awaiting_pages = 0;
    guint page_timeout = 0;
    std::vector<std::string> later_pages;
    bool started = false;
    // A later launch knocked before the windows it shows existed.
    bool knocked = false;
    std::optional<std::string> setup_error;
    std::atomic<int> exit_code{0};
    std::optional<InstanceLock> instance_lock;

    WindowStates states;
    guint save_source = 0;

    // Known only to the injected bridge script; see bridge_script.hpp.
    std::string bridge_key;
    // Commands off the main thread: bounded in threads and in waiting calls.
    std::unique_ptr<WorkerPool> worker_pool;
    std::unique_ptr<WorkerPool> waiting_pool;

    explicit Impl(ShellOptions opts)
        : options(std::move(opts)),
          assets(options.assets),
          scheme_origin(options.scheme + "://" + options.host),
          bridge_key(make_bridge_key()),
          worker_pool(std::make_unique<WorkerPool>(kWorkerThreads, kQueuedCallLimit)),
          waiting_pool(std::make_unique<WorkerPool>(kWorkerThreads, kQueuedCallLimit)) {
        page_origin = scheme_origin;
        if (options.dev_url) {
            // "http://localhost:5173/" -> "http://localhost:5173"
            std::string base = *options.dev_url;
            const auto start = base.find("://");
            const auto slash =
                start == std::string::npos ? std::string::npos : base.find('/', start + 3);
            page_origin = slash == std::string::npos ? base : base.substr(0, slash);
        }
        for (auto& command : options.commands) commands.emplace(command.name, command);
    }

    Window* find(std::string_view label) {
        auto it = windows.find(label);
        if (it == windows.end() || it->second->window == nullptr) return nullptr;
        return it->second.get();
    }

    // ---- windows (gtk.windows.cpp) ------------------------------------------
    void create_context();
    std::string page_url(const WindowConfig& config) const;
    // A window without its view (shown if the window shows at start).
    Window* create_frame(const WindowConfig& config);
    // The same for a window made before the shell ran (see ShellOptions::frames).
    Window* adopt_frame(const WindowConfig& config, GtkWidget* window);
    // Gives the window its view (its page is loaded by the start-up), sharing
    // `related`'s web process if there is one.
    void attach_view(Window* w, WebKitWebView* related);
    void restore_geometry(Window* w);
    void capture_geometry();
    void schedule_save();
    void save_states();
    std::expected<void, std::string> close_window(Window* w);
    static gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer data);

    // ---- asset scheme (gtk.scheme.cpp) --------------------------------------
    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data);
    void serve(WebKitURISchemeRequest* request);

    // ---- navigation, permissions, notifications (gtk.navigation.cpp) --------
    // Hands `url` to the desktop's browser; `done` (if any) hears whether the
    // launcher took it, on the main thread.
    void open_external(const std::string& url,
                       std::function<void(std::expected<void, std::string>)> done);
    static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                    WebKitHitTestResult*, gpointer);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer data);
    static gboolean on_notification(WebKitWebView*, WebKitNotification* notification,
                                    gpointer data);
    static gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request,
                                          gpointer data);

    // ---- dialogs (gtk.dialogs.cpp) ------------------------------------------
    static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data);
    void open_file_dialog(Window* w, const json& args, const ReplyHandle& reply);

    // ---- script bridge and events (gtk.bridge.cpp) --------------------------
    std::string script_pattern() const;
    static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                                      WebKitScriptMessageReply* reply, gpointer data);
    void receive(Window* w, JSCValue* value, const ReplyHandle& reply);
    void receive_checked(Window* w, JSCValue* value, const ReplyHandle& reply);
    void emit_from_page(Window* w, const CommandCall& call, const ReplyHandle& reply);
    void dispatch(Window* w, CommandCall call, const ReplyHandle& reply);
    static CommandResult run_handler(
        const std::function<CommandResult(const CommandCall&)>& handler, const CommandCall& call);
    void shell_command(Window* w, const CommandCall& call, const ReplyHandle& reply);
    void restart(const ReplyHandle& reply);
    void evaluate(Window* w, const std::string& script);
    void deliver(Window* w, const std::string& script);
    static std::string event_script(std::string_view event, const json& payload);

    // ---- single instance (gtk.instance.cpp) ---------------------------------
    GSocketService* knock_service = nullptr;
    std::string knock_socket() const;
    void listen_for_knocks();
    void knock() const;

    // ---- start-up (gtk.shell.cpp) -------------------------------------------
    void phase(std::string_view name) const;
    void start();
    void continue_start_soon();
    void finish_start();
    // Runs `step` after `kMapWait`, unless `source` (the timer, zero once it
    // has run) is removed first.
    void after_wait(guint& source, void (Impl::*step)());
    void load_first_page(Window* w);
    void load_later_pages();
};

}  // namespace zorvi::shell
