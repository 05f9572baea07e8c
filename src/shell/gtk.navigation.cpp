// What a page may reach outside itself: navigation, links to the browser,
// permission requests and notifications.
#include <cstdio>
#include <string>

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

void Shell::Impl::open_external(const std::string& url) {
    auto child = platform::spawn({.program = "xdg-open", .arguments = {url}});
    if (!child) std::fprintf(stderr, "cannot open %s: %s\n", url.c_str(), child.error().c_str());
}

gboolean Shell::Impl::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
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
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && (own || uri == "about:blank")) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    // Followed links and new-window requests go to the browser; other
    // navigations (scripted redirects, foreign frames) are just refused.
    const bool link =
        type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
        webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    if (!own && link && is_web_url(uri)) w->impl->open_external(uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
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

}  // namespace zorvi::shell
