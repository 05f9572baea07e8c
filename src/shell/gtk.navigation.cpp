// What a page may reach outside itself: navigation, links to the browser,
// downloads and the context menu, permission requests and notifications.
#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "platform/platform.hpp"
#include "shell/gtk.impl.hpp"

namespace zorvi::shell {

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    for (auto& c : out) c = static_cast<char>(g_ascii_tolower(c));
    return out;
}

}  // namespace

bool is_web_url(std::string_view uri) {
    const std::string l = lower(uri.substr(0, 8));
    return l.starts_with("http://") || l.starts_with("https://");
}

bool same_origin(std::string_view uri, std::string_view origin) {
    if (!lower(uri).starts_with(lower(origin))) return false;
    if (uri.size() == origin.size()) return true;
    const char next = uri[origin.size()];
    return next == '/' || next == '?' || next == '#';
}

// White space, control characters and the invisible marks that reorder or
// hide text: an address shown with them may read as another one.
bool hidden_or_control(gunichar c) {
    return c <= 0x20 || (c >= 0x7f && c <= 0xa0) || c == 0xad || c == 0x061c || c == 0x1680 ||
           c == 0x180e || (c >= 0x2000 && c <= 0x200f) || (c >= 0x2028 && c <= 0x202f) ||
           (c >= 0x205f && c <= 0x206f) || c == 0x3000 || c == 0xfeff ||
           (c >= 0xfff9 && c <= 0xfffb);
}

std::expected<void, std::string> check_web_address(std::string_view url) {
    for (std::size_t at = 0; at < url.size();) {
        const gunichar c =
            g_utf8_get_char_validated(url.data() + at, static_cast<gssize>(url.size() - at));
        if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2) ||
            hidden_or_control(c)) {
            return std::unexpected(
                std::string("not a valid address: it contains spaces or control characters"));
        }
        at += static_cast<std::size_t>(g_utf8_skip[static_cast<unsigned char>(url[at])]);
    }
    const std::string text(url);
    if (!is_web_url(text)) {
        return std::unexpected(
            fmt::format("only http and https addresses can be opened: {}", text));
    }
    GUri* parsed = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
    const char* host = parsed ? g_uri_get_host(parsed) : nullptr;
    const bool has_host = host && *host;
    if (parsed) g_uri_unref(parsed);
    if (!has_host) return std::unexpected(fmt::format("not a valid address: {}", text));
    return {};
}

void Shell::Impl::open_external(const std::string& url,
                                std::function<void(std::expected<void, std::string>)> done) {
    using Done = std::function<void(std::expected<void, std::string>)>;
    const char* argv[] = {"xdg-open", url.c_str(), nullptr};
    GError* error = nullptr;
    GSubprocess* child = g_subprocess_newv(argv, G_SUBPROCESS_FLAGS_NONE, &error);
    if (!child) {
        const std::string message = error ? error->message : "the launcher did not start";
        if (error) g_error_free(error);
        std::fprintf(stderr, "cannot open %s: %s\n", url.c_str(), message.c_str());
        if (done) done(std::unexpected(message));
        return;
    }
    // The launcher's exit status tells whether the address was handed over.
    g_subprocess_wait_check_async(
        child, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Done> done(static_cast<Done*>(data));
            GError* error = nullptr;
            std::expected<void, std::string> outcome;
            if (!g_subprocess_wait_check_finish(G_SUBPROCESS(source), result, &error)) {
                outcome = std::unexpected(std::string(error ? error->message : "launch failed"));
                if (error) g_error_free(error);
            }
            g_object_unref(source);
            if (*done) (*done)(std::move(outcome));
        },
        new Done(std::move(done)));
}

gboolean Shell::Impl::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                       WebKitPolicyDecisionType type, gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        // A response the view cannot show would become a download: refused.
        if (!webkit_response_policy_decision_is_mime_type_supported(
                WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        return FALSE;
    }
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
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && (own || uri == "about:blank")) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    // Links the user followed and new-window requests the user made go to the
    // browser; other navigations (scripted redirects and clicks, foreign
    // frames) are just refused.
    const bool link =
        type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
        webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    const bool by_user = webkit_navigation_action_is_user_gesture(action);
    if (!own && link && by_user && check_web_address(uri)) w->impl->open_external(uri, {});
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// The menu keeps editing and inspection items; whatever would save a file
// without asking or open another window goes.
gboolean Shell::Impl::on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                      WebKitHitTestResult*, gpointer) {
    GList* items = g_list_copy(webkit_context_menu_get_items(menu));
    for (GList* it = items; it; it = it->next) {
        auto* item = static_cast<WebKitContextMenuItem*>(it->data);
        switch (webkit_context_menu_item_get_stock_action(item)) {
            // The windows are the application, not a browser: no navigation.
            case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
            case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
            case WEBKIT_CONTEXT_MENU_ACTION_STOP:
            case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
            case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
            case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
            case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
            case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
            case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
            case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
            case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
            case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK:
            case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK:
                webkit_context_menu_remove(menu, item);
                break;
            default:
                break;
        }
    }
    g_list_free(items);
    return FALSE;
}

gboolean Shell::Impl::on_notification(WebKitWebView*, WebKitNotification* notification,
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

gboolean Shell::Impl::on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request,
                                            gpointer data) {
    auto* w = static_cast<Window*>(data);
    const char* uri = webkit_web_view_get_uri(view);
    const bool own = uri && same_origin(uri, w->impl->page_origin);
    // The interface raises notifications and captures the microphone for
    // speech input; nothing else is granted: no camera, no screen. Frames of
    // other origins never get this far: without an `allow` attribute WebKit
    // refuses them capture itself; frames of the app's own origin without it
    // are refused by the frame script (kFrameCaptureScript).
    bool wanted = WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request);
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
        auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
        wanted = webkit_user_media_permission_is_for_audio_device(media) &&
                 !webkit_user_media_permission_is_for_video_device(media) &&
                 !webkit_user_media_permission_is_for_display_device(media);
    }
    if (own && wanted) {
        webkit_permission_request_allow(request);
    } else {
        webkit_permission_request_deny(request);
    }
    return TRUE;
}

}  // namespace zorvi::shell
