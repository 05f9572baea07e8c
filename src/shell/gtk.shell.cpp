#include <gio/gunixsocketaddress.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <map>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "platform/platform.hpp"
#include "shell/bridge_script.hpp"
#include "shell/content_policy.hpp"
#include "shell/instance_lock.hpp"
#include "shell/main_thread.hpp"
#include "shell/os_info.hpp"
#include "shell/shell.hpp"
#include "shell/window_state.hpp"

namespace zorvi::shell {

using json = nlohmann::ordered_json;

namespace {

constexpr const char* kChannel = "__zorvi";
// Events kept for a page whose bridge is not up yet.
constexpr std::size_t kPendingLimit = 100;

std::string lower(std::string_view text) {
    std::string out(text);
    for (auto& c : out) c = static_cast<char>(g_ascii_tolower(c));
    return out;
}

bool is_web_url(std::string_view uri) {
    const std::string l = lower(uri.substr(0, 8));
    return l.starts_with("http://") || l.starts_with("https://");
}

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
        if (m_reply) {
            webkit_script_message_reply_return_error_message(m_reply, "the host dropped this call");
            webkit_script_message_reply_unref(m_reply);
        }
        g_object_unref(m_context);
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
    WebKitScriptMessageReply* m_reply;
    JSCContext* m_context;
};

using ReplyHandle = std::shared_ptr<PendingReply>;

}  // namespace

bool same_origin(std::string_view uri, std::string_view origin) {
    if (!lower(uri).starts_with(lower(origin))) return false;
    if (uri.size() == origin.size()) return true;
    const char next = uri[origin.size()];
    return next == '/' || next == '?' || next == '#';
}

struct Window {
    Shell::Impl* impl = nullptr;
    WindowConfig config;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    bool bridge_ready = false;
    std::deque<std::string> pending;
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

    GtkApplication* app = nullptr;
    WebKitWebContext* context = nullptr;
    std::map<std::string, std::unique_ptr<Window>, std::less<>> windows;
    bool started = false;
    std::optional<std::string> setup_error;
    std::atomic<int> exit_code{0};
    std::optional<InstanceLock> instance_lock;

    WindowStates states;
    guint save_source = 0;

    explicit Impl(ShellOptions opts)
        : options(std::move(opts)),
          assets(options.assets),
          scheme_origin(options.scheme + "://" + options.host) {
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

    // ---- asset scheme -------------------------------------------------------

    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
        static_cast<Impl*>(data)->serve(request);
    }

    void serve(WebKitURISchemeRequest* request) {
        const char* path = webkit_uri_scheme_request_get_path(request);
        const Asset* asset = assets.resolve(path ? path : "/");
        auto body = asset ? decompress(*asset) : std::unexpected<std::string>("no such file");
        if (!body) {
            GError* error =
                g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, body.error().c_str());
            webkit_uri_scheme_request_finish_error(request, error);
            g_error_free(error);
            return;
        }
        const std::string_view mime = mime_type_for(asset->path);
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        // The response's own type does not reach the page's headers view; fetch() callers read it
        // there.
        soup_message_headers_append(headers, "Content-Type", std::string(mime).c_str());
        if (mime == "text/html") {
            std::string policy = options.content_policy;
            // Only pages that carry the placeholder get a nonce: a nonce in
            // style-src disables 'unsafe-inline', which pages without their
            // own inline style element may still rely on.
            if (body->find(kStyleNoncePlaceholder) != std::string::npos) {
                const std::string nonce = make_style_nonce();
                *body = fill_style_nonce(*body, nonce);
                policy = policy_with_style_nonce(policy, nonce);
            }
            if (!policy.empty())
                soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
        }
        const auto size = static_cast<gint64>(body->size());
        auto* heap = new std::string(std::move(*body));
        GBytes* bytes = g_bytes_new_with_free_func(
            heap->data(), heap->size(), [](gpointer p) { delete static_cast<std::string*>(p); },
            heap);
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        g_bytes_unref(bytes);
        WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
        webkit_uri_scheme_response_set_content_type(response, std::string(mime).c_str());
        webkit_uri_scheme_response_set_status(response, 200, "OK");
        webkit_uri_scheme_response_set_http_headers(response, headers);
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
        g_object_unref(stream);
    }

    // ---- web context and windows --------------------------------------------

    void create_context() {
        const auto data = options.web_data_dir / "data";
        const auto cache = options.web_data_dir / "cache";
        WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
            "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
        context = WEBKIT_WEB_CONTEXT(
            g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager, nullptr));
        g_object_unref(manager);
        // Pages come from memory; a cache would only cost memory.
        webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
        webkit_web_context_register_uri_scheme(context, options.scheme.c_str(),
                                               &Impl::on_scheme_request, this, nullptr);
        g_signal_connect(context, "initialize-notification-permissions",
                         G_CALLBACK(+[](WebKitWebContext* ctx, gpointer data) {
                             auto* impl = static_cast<Impl*>(data);
                             WebKitSecurityOrigin* origin =
                                 webkit_security_origin_new_for_uri(impl->page_origin.c_str());
                             GList* allowed = g_list_append(nullptr, origin);
                             webkit_web_context_initialize_notification_permissions(ctx, allowed,
                                                                                    nullptr);
                             g_list_free(allowed);
                             webkit_security_origin_unref(origin);
                         }),
                         this);
    }

    // WebKit's URL patterns have no port: "http://localhost:5173" matches as
    // "http://localhost/*"; the message handler still checks the full origin.
    std::string script_pattern() const {
        std::string origin = page_origin;
        const auto host_start = origin.find("://");
        if (host_start != std::string::npos) {
            const auto colon = origin.find(':', host_start + 3);
            if (colon != std::string::npos) origin.resize(colon);
        }
        return origin + "/*";
    }

    std::string page_url(const WindowConfig& config) const {
        if (options.dev_url) {
            std::string base = *options.dev_url;
            if (!base.ends_with('/')) base += '/';
            // The development server serves "/" for index.html.
            return base +
                   (config.url.starts_with("index.html") ? config.url.substr(10) : config.url);
        }
        return scheme_origin + "/" + config.url;
    }

    void create_window(const WindowConfig& config, WebKitWebView* related) {
        auto entry = std::make_unique<Window>();
        Window* w = entry.get();
        w->impl = this;
        w->config = config;

        WebKitUserContentManager* content = webkit_user_content_manager_new();
        webkit_user_content_manager_register_script_message_handler_with_reply(content, kChannel,
                                                                               nullptr);
        g_signal_connect(content,
                         (std::string("script-message-with-reply-received::") + kChannel).c_str(),
                         G_CALLBACK(&Impl::on_script_message), w);
        const std::string pattern = script_pattern();
        const char* allow[] = {pattern.c_str(), nullptr};
        WebKitUserScript* script =
            webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);

        GObject* view_object =
            related ? G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                            "user-content-manager", content, nullptr))
                    : G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content, nullptr));
        g_object_unref(content);
        w->view = WEBKIT_WEB_VIEW(view_object);

        WebKitSettings* settings = webkit_web_view_get_settings(w->view);
        if (platform::env("ZORVI_WEBVIEW_CONSOLE")) {
            webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
        }
        webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        w->window = window;
        gtk_window_set_application(GTK_WINDOW(window), app);
        GtkWindow* gw = GTK_WINDOW(window);
        gtk_window_set_title(gw, config.title.c_str());
        gtk_window_set_default_size(gw, config.size.width, config.size.height);
        // A fixed-size window takes its size from the request; the view's own
        // minimum would otherwise win.
        if (!config.resizable)
            gtk_widget_set_size_request(window, config.size.width, config.size.height);
        gtk_window_set_resizable(gw, config.resizable);
        gtk_window_set_decorated(gw, config.decorations);
        gtk_window_set_keep_above(gw, config.always_on_top);
        gtk_window_set_skip_taskbar_hint(gw, config.skip_taskbar);
        gtk_window_set_skip_pager_hint(gw, config.skip_taskbar);
        gtk_window_set_focus_on_map(gw, TRUE);
        gtk_window_set_accept_focus(gw, TRUE);
        if (config.min_size) {
            GdkGeometry hints{};
            hints.min_width = config.min_size->width;
            hints.min_height = config.min_size->height;
            gtk_window_set_geometry_hints(gw, nullptr, &hints, GDK_HINT_MIN_SIZE);
        }
        if (config.position) {
            gtk_window_move(gw, config.position->x, config.position->y);
        } else {
            gtk_window_set_position(gw, GTK_WIN_POS_CENTER);
        }
        if (config.transparent) {
            GdkScreen* screen = gtk_widget_get_screen(window);
            if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen))
                gtk_widget_set_visual(window, visual);
            gtk_widget_set_app_paintable(window, TRUE);
            const GdkRGBA clear{0, 0, 0, 0};
            webkit_web_view_set_background_color(w->view, &clear);
        }
        if (options.remembered_windows.contains(config.label)) restore_geometry(w);

        gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(w->view));
        gtk_widget_show(GTK_WIDGET(w->view));

        g_signal_connect(window, "delete-event", G_CALLBACK(&Impl::on_delete), w);
        g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                             auto* win = static_cast<Window*>(data);
                             win->window = nullptr;
                             win->view = nullptr;
                         }),
                         w);
        if (options.remembered_windows.contains(config.label)) {
            g_signal_connect(window, "configure-event",
                             G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) {
                                 static_cast<Window*>(data)->impl->schedule_save();
                                 return FALSE;
                             }),
                             w);
            g_signal_connect(window, "window-state-event",
                             G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) {
                                 static_cast<Window*>(data)->impl->schedule_save();
                                 return FALSE;
                             }),
                             w);
        }
        g_signal_connect(w->view, "decide-policy", G_CALLBACK(&Impl::on_decide_policy), w);
        g_signal_connect(w->view, "script-dialog", G_CALLBACK(&Impl::on_script_dialog), w);
        g_signal_connect(w->view, "show-notification", G_CALLBACK(&Impl::on_notification), w);
        g_signal_connect(w->view, "permission-request", G_CALLBACK(&Impl::on_permission_request),
                         w);
        g_signal_connect(w->view, "load-changed",
                         G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                             // The new document announces its bridge again.
                             if (event == WEBKIT_LOAD_STARTED)
                                 static_cast<Window*>(data)->bridge_ready = false;
                         }),
                         w);
        g_signal_connect(w->view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                             auto* win = static_cast<Window*>(data);
                             (void)win->impl->close_window(win);
                         }),
                         w);
        g_signal_connect(
            w->view, "web-process-terminated",
            G_CALLBACK(+[](WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer data) {
                auto* win = static_cast<Window*>(data);
                const auto now = std::chrono::steady_clock::now();
                while (!win->crashes.empty() &&
                       now - win->crashes.front() > std::chrono::minutes(1))
                    win->crashes.pop_front();
                win->crashes.push_back(now);
                if (win->crashes.size() > 3) {
                    std::fprintf(stderr, "web process ended again; not reloading %s\n",
                                 webkit_web_view_get_uri(view));
                    return;
                }
                std::fprintf(stderr, "web process ended; reloading %s\n",
                             webkit_web_view_get_uri(view));
                webkit_web_view_reload(view);
            }),
            w);

        webkit_web_view_load_uri(w->view, page_url(config).c_str());
        if (config.visible) gtk_widget_show(window);
        windows.emplace(config.label, std::move(entry));
    }

    // ---- window-state persistence -------------------------------------------

    void restore_geometry(Window* w) {
        auto it = states.find(w->config.label);
        if (it == states.end()) return;
        const WindowGeometry& g = it->second;
        GtkWindow* gw = GTK_WINDOW(w->window);
        gtk_window_set_default_size(gw, g.width, g.height);
        gtk_window_set_position(gw, GTK_WIN_POS_NONE);
        gtk_window_move(gw, g.x, g.y);
        gtk_window_set_decorated(gw, g.decorated);
        if (g.maximized) gtk_window_maximize(gw);
        if (g.fullscreen) gtk_window_fullscreen(gw);
    }

    void capture_geometry() {
        for (const auto& label : options.remembered_windows) {
            Window* w = find(label);
            if (!w) continue;
            GtkWindow* gw = GTK_WINDOW(w->window);
            WindowGeometry g = states.contains(label) ? states[label] : WindowGeometry{};
            GdkWindow* gdk = gtk_widget_get_window(w->window);
            const GdkWindowState state = gdk ? gdk_window_get_state(gdk) : GdkWindowState{};
            g.maximized = (state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
            g.fullscreen = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
            g.decorated = gtk_window_get_decorated(gw);
            // A maximised or full-screen window keeps the size to return to.
            if (!g.maximized && !g.fullscreen) {
                gtk_window_get_position(gw, &g.x, &g.y);
                gtk_window_get_size(gw, &g.width, &g.height);
            }
            if (g.width > 0 && g.height > 0) states[label] = g;
        }
    }

    void schedule_save() {
        if (save_source != 0 || options.window_state_file.empty()) return;
        save_source = g_timeout_add(
            400,
            [](gpointer data) -> gboolean {
                auto* impl = static_cast<Impl*>(data);
                impl->save_source = 0;
                impl->save_states();
                return G_SOURCE_REMOVE;
            },
            this);
    }

    void save_states() {
        if (options.window_state_file.empty()) return;
        capture_geometry();
        (void)save_window_states(options.window_state_file, states);
    }

    // ---- window operations (main thread) ------------------------------------

    std::expected<void, std::string> close_window(Window* w) {
        if (options.hide_on_close.contains(w->config.label)) {
            gtk_widget_hide(w->window);
        } else {
            gtk_widget_destroy(w->window);
        }
        return {};
    }

    static gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer data) {
        auto* w = static_cast<Window*>(data);
        if (!w->impl->options.hide_on_close.contains(w->config.label)) return FALSE;
        gtk_widget_hide(widget);
        return TRUE;
    }

    // ---- navigation, dialogs, notifications ----------------------------------

    void open_external(const std::string& url) {
        auto child = platform::spawn({.program = "xdg-open", .arguments = {url}});
        if (!child)
            std::fprintf(stderr, "cannot open %s: %s\n", url.c_str(), child.error().c_str());
    }

    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer data) {
        auto* w = static_cast<Window*>(data);
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
            type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            return FALSE;
        }
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        const std::string uri = raw ? raw : "";
        const bool own =
            same_origin(uri, w->impl->page_origin) || same_origin(uri, w->impl->scheme_origin);
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
            (own || uri == "about:blank")) {
            webkit_policy_decision_use(decision);
            return TRUE;
        }
        // Followed links and new-window requests go to the browser; other
        // navigations (scripted redirects, foreign frames) are just refused.
        const bool link = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
                          webkit_navigation_action_get_navigation_type(action) ==
                              WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
        if (!own && link && is_web_url(uri)) w->impl->open_external(uri);
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }

    static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
        auto* w = static_cast<Window*>(data);
        const auto type = webkit_script_dialog_get_dialog_type(dialog);
        if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM)
            return FALSE;
        const bool confirm = type == WEBKIT_SCRIPT_DIALOG_CONFIRM;
        GtkWidget* box =
            gtk_message_dialog_new(GTK_WINDOW(w->window), GTK_DIALOG_DESTROY_WITH_PARENT,
                                   confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
                                   confirm ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s",
                                   webkit_script_dialog_get_message(dialog));
        gtk_window_set_title(GTK_WINDOW(box), gtk_window_get_title(GTK_WINDOW(w->window)));
        gtk_window_set_keep_above(GTK_WINDOW(box), TRUE);
        // Enter accepts, as in a browser's own dialog.
        gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
        webkit_script_dialog_ref(dialog);
        g_signal_connect(
            box, "response", G_CALLBACK(+[](GtkDialog* box, gint response, gpointer data) {
                auto* script = static_cast<WebKitScriptDialog*>(data);
                if (webkit_script_dialog_get_dialog_type(script) == WEBKIT_SCRIPT_DIALOG_CONFIRM) {
                    webkit_script_dialog_confirm_set_confirmed(script, response == GTK_RESPONSE_OK);
                }
                webkit_script_dialog_close(script);
                webkit_script_dialog_unref(script);
                gtk_widget_destroy(GTK_WIDGET(box));
            }),
            dialog);
        gtk_widget_show(box);
        return TRUE;
    }

    static gboolean on_notification(WebKitWebView*, WebKitNotification* notification,
                                    gpointer data) {
        auto* w = static_cast<Window*>(data);
        if (w->impl->options.on_notification) {
            const char* title = webkit_notification_get_title(notification);
            const char* body = webkit_notification_get_body(notification);
            w->impl->options.on_notification(
                PageNotification{w->config.label, title ? title : "", body ? body : ""});
        }
        return TRUE;
    }

    static gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request,
                                          gpointer data) {
        auto* w = static_cast<Window*>(data);
        const char* uri = webkit_web_view_get_uri(view);
        const bool own = uri && same_origin(uri, w->impl->page_origin);
        // The interface raises notifications and captures the microphone for
        // speech input; nothing else is granted.
        const bool wanted = WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request) ||
                            WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request);
        if (own && wanted) {
            webkit_permission_request_allow(request);
        } else {
            webkit_permission_request_deny(request);
        }
        return TRUE;
    }

    // ---- script bridge --------------------------------------------------------

    static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                                      WebKitScriptMessageReply* reply, gpointer data) {
        auto* w = static_cast<Window*>(data);
        auto handle = std::make_shared<PendingReply>(reply, value);
        w->impl->receive(w, value, handle);
        return TRUE;
    }

    void receive(Window* w, JSCValue* value, const ReplyHandle& reply) {
        const char* uri = w->view ? webkit_web_view_get_uri(w->view) : nullptr;
        if (!uri || !same_origin(uri, page_origin)) {
            reply->answer(
                std::unexpected(std::string("the host bridge only answers the app's own pages")));
            return;
        }
        json message;
        if (jsc_value_is_string(value)) {
            char* text = jsc_value_to_string(value);
            message = json::parse(text, nullptr, false);
            g_free(text);
        }
        if (!message.is_object()) {
            reply->answer(std::unexpected(std::string("malformed bridge message")));
            return;
        }
        const std::string kind = message.value("kind", "");
        if (kind == "ready") {
            w->bridge_ready = true;
            while (!w->pending.empty()) {
                evaluate(w, w->pending.front());
                w->pending.pop_front();
            }
            reply->answer(json(nullptr));
            return;
        }
        if (kind != "invoke" || !message.contains("command") || !message["command"].is_string()) {
            reply->answer(std::unexpected(std::string("malformed bridge message")));
            return;
        }
        CommandCall call{message["command"].get<std::string>(),
                         message.value("args", json::object()), w->config.label};
        dispatch(w, std::move(call), reply);
    }

    void dispatch(Window* w, CommandCall call, const ReplyHandle& reply) {
        if (call.command.starts_with("shell:")) {
            shell_command(w, call, reply);
            return;
        }
        auto it = commands.find(call.command);
        if (it == commands.end()) {
            reply->answer(std::unexpected(fmt::format("command {} not found", call.command)));
            return;
        }
        const CommandSpec& spec = it->second;
        if (auto checked = check_arguments(call.command, spec.args, call.args); !checked) {
            reply->answer(std::unexpected(checked.error()));
            return;
        }
        if (spec.run_on == RunOn::MainThread) {
            reply->answer(run_handler(spec.handler, call));
            return;
        }
        // Each call gets its own thread, so a command that waits for a lock
        // never holds up the others.
        std::thread([handler = spec.handler, call = std::move(call), reply]() mutable {
            auto result = run_handler(handler, call);
            // The last reference goes with the answer, so the reply and its
            // script context are released on the main thread.
            post_to_main(
                [reply = std::move(reply), result = std::move(result)] { reply->answer(result); });
        }).detach();
    }

    static CommandResult run_handler(
        const std::function<CommandResult(const CommandCall&)>& handler, const CommandCall& call) {
        try {
            return handler(call);
        } catch (const std::exception& error) {
            return std::unexpected(std::string(error.what()));
        }
    }

    // The shell's own facilities; each acts on the calling window.
    void shell_command(Window* w, const CommandCall& call, const ReplyHandle& reply) {
        static const std::map<std::string, std::vector<ArgSpec>, std::less<>> kSpecs{
            {"shell:window_show", {}},
            {"shell:window_hide", {}},
            {"shell:window_minimize", {}},
            {"shell:window_close", {}},
            {"shell:open_url", {{.name = "url", .type = ArgType::Text}}},
            {"shell:open_file_dialog",
             {{.name = "multiple", .type = ArgType::Boolean, .presence = Presence::Optional},
              {.name = "filters", .type = ArgType::Array, .presence = Presence::Optional}}},
            {"shell:clipboard_write", {{.name = "text", .type = ArgType::Text}}},
            {"shell:clipboard_read", {}},
            {"shell:exit",
             {{.name = "code", .type = ArgType::Int32, .presence = Presence::Optional}}},
            {"shell:restart", {}},
            {"shell:os_info", {}},
        };
        auto spec = kSpecs.find(call.command);
        if (spec == kSpecs.end()) {
            reply->answer(std::unexpected(fmt::format("command {} not found", call.command)));
            return;
        }
        if (auto checked = check_arguments(call.command, spec->second, call.args); !checked) {
            reply->answer(std::unexpected(checked.error()));
            return;
        }
        const std::string& name = call.command;
        GtkWindow* gw = GTK_WINDOW(w->window);
        if (name == "shell:window_show") {
            gtk_window_present(gw);
        } else if (name == "shell:window_hide") {
            gtk_widget_hide(w->window);
        } else if (name == "shell:window_minimize") {
            gtk_window_iconify(gw);
        } else if (name == "shell:window_close") {
            // Answer first: the window may be gone afterwards.
            reply->answer(json(nullptr));
            gtk_window_close(gw);
            return;
        } else if (name == "shell:open_url") {
            const auto url = call.args["url"].get<std::string>();
            if (!is_web_url(url)) {
                reply->answer(std::unexpected(
                    fmt::format("only http and https addresses can be opened: {}", url)));
                return;
            }
            open_external(url);
        } else if (name == "shell:open_file_dialog") {
            open_file_dialog(w, call.args, reply);
            return;
        } else if (name == "shell:clipboard_write") {
            const auto text = call.args["text"].get<std::string>();
            gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.c_str(),
                                   static_cast<gint>(text.size()));
        } else if (name == "shell:clipboard_read") {
            auto* held = new ReplyHandle(reply);
            gtk_clipboard_request_text(
                gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
                [](GtkClipboard*, const gchar* text, gpointer data) {
                    auto* handle = static_cast<ReplyHandle*>(data);
                    (*handle)->answer(json(text ? text : ""));
                    delete handle;
                },
                held);
            return;
        } else if (name == "shell:exit") {
            const json& code = call.args.contains("code") ? call.args["code"] : json(nullptr);
            self->quit(code.is_number_integer() ? code.get<int>() : 0);
            return;
        } else if (name == "shell:restart") {
            restart(reply);
            return;
        } else if (name == "shell:os_info") {
            reply->answer(
                json{{"os", os_name()}, {"arch", machine_arch()}, {"version", os_version()}});
            return;
        }
        reply->answer(json(nullptr));
    }

    void open_file_dialog(Window* w, const json& args, const ReplyHandle& reply) {
        const bool multiple = args.value("multiple", false);
        GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
            nullptr, GTK_WINDOW(w->window), GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
        gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), multiple);
        if (const auto filters = args.find("filters");
            filters != args.end() && filters->is_array()) {
            for (const auto& entry : *filters) {
                if (!entry.is_object()) continue;
                GtkFileFilter* filter = gtk_file_filter_new();
                gtk_file_filter_set_name(filter, entry.value("name", "").c_str());
                for (const auto& ext : entry.value("extensions", json::array())) {
                    if (!ext.is_string()) continue;
                    std::string e = ext.get<std::string>();
                    gtk_file_filter_add_pattern(filter, e == "*" ? "*" : ("*." + e).c_str());
                }
                gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
            }
        }
        struct Pending {
            ReplyHandle reply;
            bool multiple;
        };
        g_signal_connect_data(
            chooser, "response",
            G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                auto* pending = static_cast<Pending*>(data);
                json result = nullptr;
                if (response == GTK_RESPONSE_ACCEPT) {
                    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
                    json paths = json::array();
                    for (GSList* it = files; it; it = it->next)
                        paths.push_back(static_cast<char*>(it->data));
                    g_slist_free_full(files, g_free);
                    if (pending->multiple) {
                        result = paths;
                    } else if (!paths.empty()) {
                        result = paths.front();
                    }
                }
                pending->reply->answer(result);
                g_object_unref(dialog);
            }),
            new Pending{reply, multiple},
            [](gpointer data, GClosure*) { delete static_cast<Pending*>(data); }, GConnectFlags{});
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    }

    void restart(const ReplyHandle& reply) {
        auto exe = platform::executable_path();
        if (!exe) {
            reply->answer(std::unexpected(std::string("cannot find the running program")));
            return;
        }
        // The instance lock and the bus name go with this image (close-on-exec),
        // so the new image becomes the one instance.
        instance_lock.reset();
        const std::string path = exe->string();
        char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
        ::execv(path.c_str(), argv);
        reply->answer(std::unexpected(fmt::format("restart failed: {}", g_strerror(errno))));
    }

    // ---- events ----------------------------------------------------------------

    void evaluate(Window* w, const std::string& script) {
        webkit_web_view_evaluate_javascript(w->view, script.c_str(),
                                            static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
    }

    void deliver(Window* w, const std::string& script) {
        if (w->bridge_ready) {
            const char* uri = webkit_web_view_get_uri(w->view);
            if (uri && same_origin(uri, page_origin)) evaluate(w, script);
            return;
        }
        w->pending.push_back(script);
        if (w->pending.size() > kPendingLimit) w->pending.pop_front();
    }

    static std::string event_script(std::string_view event, const json& payload) {
        return fmt::format(
            "window.__ZORVI_DISPATCH__ && window.__ZORVI_DISPATCH__({}, {});",
            json(std::string(event)).dump(-1, ' ', false, json::error_handler_t::replace),
            payload.dump(-1, ' ', false, json::error_handler_t::replace));
    }

    // ---- single instance without a session bus ----------------------------------

    GSocketService* knock_service = nullptr;

    std::string knock_socket() const {
        auto path = options.instance_lock_file;
        path.replace_extension(".sock");
        return path.string();
    }

    // Called by the lock holder only, so a leftover socket file is stale.
    void listen_for_knocks() {
        const std::string path = knock_socket();
        ::unlink(path.c_str());
        GSocketAddress* address = g_unix_socket_address_new(path.c_str());
        knock_service = g_socket_service_new();
        GError* error = nullptr;
        if (!g_socket_listener_add_address(G_SOCKET_LISTENER(knock_service), address,
                                           G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_DEFAULT, nullptr,
                                           nullptr, &error)) {
            std::fprintf(stderr, "single instance: cannot listen on %s: %s\n", path.c_str(),
                         error->message);
            g_error_free(error);
        }
        g_object_unref(address);
        g_signal_connect(knock_service, "incoming",
                         G_CALLBACK(+[](GSocketService*, GSocketConnection*, GObject*,
                                        gpointer data) -> gboolean {
                             auto* impl = static_cast<Impl*>(data);
                             if (impl->started && impl->options.on_second_launch) {
                                 impl->options.on_second_launch(*impl->self);
                             }
                             return FALSE;
                         }),
                         this);
        g_socket_service_start(knock_service);
    }

    // A later launch asks the running instance to show itself.
    void knock() const {
        GSocketAddress* address = g_unix_socket_address_new(knock_socket().c_str());
        GSocketClient* client = g_socket_client_new();
        GSocketConnection* connection =
            g_socket_client_connect(client, G_SOCKET_CONNECTABLE(address), nullptr, nullptr);
        std::fprintf(stderr, "another instance is already running%s\n",
                     connection ? "; asked it to show its window" : "");
        if (connection) {
            g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
            g_object_unref(connection);
        }
        g_object_unref(client);
        g_object_unref(address);
    }

    // ---- activation -------------------------------------------------------------

    static void on_activate(GApplication*, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        if (impl->started) {
            if (impl->options.on_second_launch) impl->options.on_second_launch(*impl->self);
            return;
        }
        impl->started = true;
        impl->start();
    }

    void start() {
        if (!options.window_state_file.empty())
            states = load_window_states(options.window_state_file);
        create_context();
        WebKitWebView* first = nullptr;
        for (const auto& config : options.windows) {
            create_window(config, first);
            if (!first) first = find(config.label)->view;
        }
        if (options.setup) {
            if (auto result = options.setup(*self); !result) {
                setup_error = result.error();
                g_application_quit(G_APPLICATION(app));
            }
        }
    }
};

Shell::Shell(ShellOptions options) : m_impl(std::make_unique<Impl>(std::move(options))) {
    m_impl->self = this;
}

Shell::~Shell() {
    if (m_impl->app) g_object_unref(m_impl->app);
}

std::expected<int, std::string> Shell::run() {
    mark_main_thread();
    Impl& impl = *m_impl;
    // GTK would end the process by itself when it finds no display; checking
    // first turns that into an ordinary start-up error.
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = g_getenv("DISPLAY");
        return std::unexpected(fmt::format("無法開啟顯示器: {}", display ? display : ""));
    }
    // The environment switch, not the per-view setting: with the setting each
    // view gets a web process of its own. A value set by the user wins.
    if (!impl.options.hardware_acceleration) ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
    impl.app =
        gtk_application_new(impl.options.application_id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
    g_signal_connect(impl.app, "activate", G_CALLBACK(&Impl::on_activate), &impl);

    GError* error = nullptr;
    if (!g_application_register(G_APPLICATION(impl.app), nullptr, &error)) {
        std::string message = error ? error->message : "registration failed";
        if (error) g_error_free(error);
        return std::unexpected(message);
    }
    if (g_application_get_is_remote(G_APPLICATION(impl.app))) {
        // Another instance owns the name: activating hands over to it.
        g_application_run(G_APPLICATION(impl.app), 0, nullptr);
        return 0;
    }
    // Without a session bus every launch would be primary; the lock file
    // still keeps one instance, and a socket beside it carries the request
    // to show the running one.
    if (!impl.options.instance_lock_file.empty()) {
        auto lock = InstanceLock::acquire(impl.options.instance_lock_file);
        if (!lock && lock.error() == InstanceLock::Failure::HeldElsewhere) {
            impl.knock();
            return 0;
        }
        if (lock) {
            impl.instance_lock.emplace(std::move(*lock));
            impl.listen_for_knocks();
        }
    }
    g_application_hold(G_APPLICATION(impl.app));
    g_application_run(G_APPLICATION(impl.app), 0, nullptr);
    if (impl.save_source != 0) {
        g_source_remove(impl.save_source);
        impl.save_source = 0;
    }
    if (impl.started && !impl.setup_error) impl.save_states();
    if (impl.setup_error) return std::unexpected(*impl.setup_error);
    return impl.exit_code.load();
}

namespace {
template <typename F>
std::expected<void, std::string> on_window(Shell::Impl& impl, std::string_view label, F&& fn) {
    auto result = call_on_main([&impl, label = std::string(label),
                                fn = std::forward<F>(fn)]() -> std::expected<void, std::string> {
        Window* w = impl.find(label);
        if (!w) return std::unexpected(fmt::format("window {} not found", label));
        fn(w);
        return {};
    });
    if (!result) return std::unexpected(result.error());
    return *result;
}
}  // namespace

std::expected<void, std::string> Shell::show(std::string_view label) {
    return on_window(*m_impl, label, [](Window* w) { gtk_widget_show(w->window); });
}

std::expected<void, std::string> Shell::hide(std::string_view label) {
    return on_window(*m_impl, label, [](Window* w) { gtk_widget_hide(w->window); });
}

std::expected<void, std::string> Shell::focus(std::string_view label) {
    return on_window(*m_impl, label, [](Window* w) { gtk_window_present(GTK_WINDOW(w->window)); });
}

std::expected<void, std::string> Shell::unminimize(std::string_view label) {
    return on_window(*m_impl, label,
                     [](Window* w) { gtk_window_deiconify(GTK_WINDOW(w->window)); });
}

std::expected<void, std::string> Shell::close(std::string_view label) {
    return on_window(*m_impl, label, [](Window* w) { (void)w->impl->close_window(w); });
}

std::expected<bool, std::string> Shell::is_visible(std::string_view label) {
    bool visible = false;
    auto result = on_window(*m_impl, label,
                            [&visible](Window* w) { visible = gtk_widget_get_visible(w->window); });
    if (!result) return std::unexpected(result.error());
    return visible;
}

bool Shell::exists(std::string_view label) {
    return on_window(*m_impl, label, [](Window*) {}).has_value();
}

void Shell::emit(std::string_view event, const nlohmann::ordered_json& payload) {
    post_to_main([impl = m_impl.get(), script = Impl::event_script(event, payload)] {
        for (auto& [label, w] : impl->windows) {
            if (w->window) impl->deliver(w.get(), script);
        }
    });
}

void Shell::emit_to(std::string_view window, std::string_view event,
                    const nlohmann::ordered_json& payload) {
    post_to_main([impl = m_impl.get(), label = std::string(window),
                  script = Impl::event_script(event, payload)] {
        if (Window* w = impl->find(label)) impl->deliver(w, script);
    });
}

void Shell::quit(int code) {
    m_impl->exit_code.store(code);
    post_to_main([impl = m_impl.get()] {
        if (impl->app) g_application_quit(G_APPLICATION(impl->app));
    });
}

std::string Shell::origin() const {
    return m_impl->page_origin;
}

GtkWindow* Shell::native_window(std::string_view label) {
    Window* w = m_impl->find(label);
    return w ? GTK_WINDOW(w->window) : nullptr;
}

WebKitWebView* Shell::native_view(std::string_view label) {
    Window* w = m_impl->find(label);
    return w ? w->view : nullptr;
}

}  // namespace zorvi::shell
