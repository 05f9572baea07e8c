// The web context, the configured windows and their remembered geometry.
#include <cstdio>

#include "platform/platform.hpp"
#include "shell/bridge_script.hpp"
#include "shell/frame.hpp"
#include "shell/gtk.impl.hpp"

namespace zorvi::shell {

// Runs before any view that is built without a related one, since attach_view hands this context
// to such views. The scheme and notification handlers receive a raw `this`, so the Impl has to
// outlive the context.
void Shell::Impl::create_context() {
    const auto data = options.web_data_dir / "data";
    const auto cache = options.web_data_dir / "cache";
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    context = WEBKIT_WEB_CONTEXT(
        g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager, nullptr));
    // The context holds its own reference to the manager, so only the local one is dropped here.
    g_object_unref(manager);
    // Pages come from memory; a cache would only cost memory.
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    // Nothing a page does saves a file without asking.
    g_signal_connect(context, "download-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer) {
                         webkit_download_cancel(download);
                     }),
                     nullptr);
    webkit_web_context_register_uri_scheme(context, options.scheme.c_str(),
                                           &Impl::on_scheme_request, this, nullptr);
    // Hands WebKit the page origin as already allowed, so the app's own pages can show
    // notifications without a permission request first.
    g_signal_connect(context, "initialize-notification-permissions",
                     G_CALLBACK(+[](WebKitWebContext* ctx, gpointer data) {
                         auto* impl = static_cast<Impl*>(data);
                         WebKitSecurityOrigin* origin =
                             webkit_security_origin_new_for_uri(impl->page_origin.c_str());
                         GList* allowed = g_list_append(nullptr, origin);
                         webkit_web_context_initialize_notification_permissions(ctx, allowed,
                                                                                nullptr);
                         // g_list_free releases only the list nodes; the origin has its own
                         // reference and is released separately.
                         g_list_free(allowed);
                         webkit_security_origin_unref(origin);
                     }),
                     this);
}

// With a development server, "index.html" (10 characters) is cut from the front and the rest is
// kept: "index.html?a=1" becomes the base plus "?a=1", and "other.html" is appended whole.
// Otherwise the url is put behind the app's origin unchanged.
std::string Shell::Impl::page_url(const WindowConfig& config) const {
    if (options.dev_url) {
        std::string base = *options.dev_url;
        // Without the slash, the base and a name such as "other.html" would run together.
        if (!base.ends_with('/')) base += '/';
        // The development server serves "/" for index.html.
        return base + (config.url.starts_with("index.html") ? config.url.substr(10) : config.url);
    }
    return scheme_origin + "/" + config.url;
}

Window* Shell::Impl::create_frame(const WindowConfig& config) {
    return adopt_frame(config, make_frame(config));
}

// Registers a window made by create_frame or handed in ready-made. The signal handlers get the raw
// `w`, so the entry must live as long as the widget can emit signals. The view is not made here;
// attach_view adds it.
Window* Shell::Impl::adopt_frame(const WindowConfig& config, GtkWidget* window) {
    auto entry = std::make_unique<Window>();
    Window* w = entry.get();
    w->impl = this;
    w->config = config;
    w->window = window;
    // Done before the show below, so a hidden frame already has its remembered size and state when
    // it first appears.
    if (options.remembered_windows.contains(config.label)) restore_geometry(w);

    g_signal_connect(window, "delete-event", G_CALLBACK(&Impl::on_delete), w);
    // Destroying the window takes the view inside it along, so both pointers are cleared together.
    // The entry itself stays in `windows`.
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         auto* win = static_cast<Window*>(data);
                         win->window = nullptr;
                         win->view = nullptr;
                     }),
                     w);
    if (options.remembered_windows.contains(config.label)) {
        // Moves and resizes arrive here, maximising and full screen through window-state-event
        // below. Both handlers return FALSE so that GTK goes on handling the event.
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
    // A frame that was handed in may already be on screen; one configured as not visible is left
    // as it is.
    if (config.visible && !gtk_widget_get_visible(window)) gtk_widget_show(window);
    // Moving the unique_ptr does not move the Window, so `w` and the pointers given to the
    // handlers stay valid.
    windows.emplace(config.label, std::move(entry));
    return w;
}

// Needs a window already adopted, as it reads w->config and adds the view to w->window. The
// content manager is filled first because a view accepts one only at construction.
void Shell::Impl::attach_view(Window* w, WebKitWebView* related) {
    const WindowConfig& config = w->config;
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kChannel,
                                                                           nullptr);
    // The signal detail narrows the handler to messages on kChannel, and `w` tells it which window
    // they came from.
    g_signal_connect(content,
                     (std::string("script-message-with-reply-received::") + kChannel).c_str(),
                     G_CALLBACK(&Impl::on_script_message), w);
    const std::string pattern = script_pattern();
    // The null-terminated list limits the bridge script, and the key inside it, to top frames
    // whose address matches the pattern. It runs at document start, ahead of the page's own
    // scripts.
    const char* allow[] = {pattern.c_str(), nullptr};
    WebKitUserScript* script = webkit_user_script_new(
        bridge_script(bridge_key).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    // Unlike the bridge, this script has no allow list and goes into embedded frames as well.
    WebKitUserScript* frames =
        webkit_user_script_new(kFrameCaptureScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, frames);
    webkit_user_script_unref(frames);

    // A related view takes its context from the view it is related to, so `context` is passed only
    // when there is none.
    GObject* view_object =
        related ? G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                        "user-content-manager", content, nullptr))
                : G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                        "user-content-manager", content, nullptr));
    g_object_unref(content);
    // The new view has a floating reference, which gtk_container_add below takes over. The window
    // then owns the view and w->view only borrows it.
    w->view = WEBKIT_WEB_VIEW(view_object);

    WebKitSettings* settings = webkit_web_view_get_settings(w->view);
    if (platform::env("ZORVI_WEBVIEW_CONSOLE")) {
        webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
    }
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    // Pages reach the mock devices through media streams, so both settings are switched on
    // together.
    if (options.mock_capture_devices) {
        webkit_settings_set_enable_media_stream(settings, TRUE);
        webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
    }

    // Transparency wins over a configured colour. An empty or unparsable colour leaves the view's
    // default background.
    if (config.transparent) {
        const GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(w->view, &clear);
    } else if (GdkRGBA background; !config.background.empty() &&
                                   gdk_rgba_parse(&background, config.background.c_str())) {
        webkit_web_view_set_background_color(w->view, &background);
    }
    gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
    // A window with captions keeps showing them until its page has loaded
    // (the splash, up before the web engine has started).
    if (config.captions.empty()) gtk_widget_show(GTK_WIDGET(w->view));

    g_signal_connect(w->view, "decide-policy", G_CALLBACK(&Impl::on_decide_policy), w);
    g_signal_connect(w->view, "context-menu", G_CALLBACK(&Impl::on_context_menu), w);
    g_signal_connect(w->view, "script-dialog", G_CALLBACK(&Impl::on_script_dialog), w);
    g_signal_connect(w->view, "show-notification", G_CALLBACK(&Impl::on_notification), w);
    g_signal_connect(w->view, "permission-request", G_CALLBACK(&Impl::on_permission_request), w);
    g_signal_connect(w->view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
                         // The new document announces its bridge again.
                         if (event == WEBKIT_LOAD_STARTED)
                             static_cast<Window*>(data)->bridge_ready = false;
                         // WebKit reports this event after a failed load too, so a window with
                         // captions does not keep its view hidden when the page cannot be loaded.
                         if (event == WEBKIT_LOAD_FINISHED) gtk_widget_show(GTK_WIDGET(view));
                     }),
                     w);
    // A page closing itself takes the same path as Shell::close, so hide_on_close applies to it as
    // well.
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
            // Only crashes of the last minute count. With crashes at 0, 10, 20 and 30 seconds the
            // fourth makes the size 4 and reloading stops; had it come at 65 seconds, the first
            // would have been dropped and the page reloaded.
            while (!win->crashes.empty() && now - win->crashes.front() > std::chrono::minutes(1))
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
}

// A label without a saved state keeps the geometry the frame was made with.
void Shell::Impl::restore_geometry(Window* w) {
    auto it = states.find(w->config.label);
    if (it == states.end()) return;
    const WindowGeometry& g = it->second;
    GtkWindow* gw = GTK_WINDOW(w->window);
    gtk_window_set_default_size(gw, g.width, g.height);
    // Clears a placement policy such as centring, so that the move below decides the position.
    gtk_window_set_position(gw, GTK_WIN_POS_NONE);
    gtk_window_move(gw, g.x, g.y);
    gtk_window_set_decorated(gw, g.decorated);
    // Applied on top of the normal size set above, which is what the window returns to when it
    // leaves this state.
    if (g.maximized) gtk_window_maximize(gw);
    if (g.fullscreen) gtk_window_fullscreen(gw);
}

// Updates `states` from the live windows; a label without a window keeps its earlier entry. A
// window saved at 800x600 and then maximised changes only its flags, so the next start restores
// 800x600 and maximises it.
void Shell::Impl::capture_geometry() {
    for (const auto& label : options.remembered_windows) {
        Window* w = find(label);
        if (!w) continue;
        GtkWindow* gw = GTK_WINDOW(w->window);
        WindowGeometry g = states.contains(label) ? states[label] : WindowGeometry{};
        GdkWindow* gdk = gtk_widget_get_window(w->window);
        // There is no GdkWindow before the widget is realised; the state then counts as neither
        // maximised nor full screen.
        const GdkWindowState state = gdk ? gdk_window_get_state(gdk) : GdkWindowState{};
        g.maximized = (state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
        g.fullscreen = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
        g.decorated = gtk_window_get_decorated(gw);
        // A maximised or full-screen window keeps the size to return to.
        if (!g.maximized && !g.fullscreen) {
            gtk_window_get_position(gw, &g.x, &g.y);
            gtk_window_get_size(gw, &g.width, &g.height);
        }
        // A window with no usable size yet is not recorded, as restoring it would ask for an empty
        // window.
        if (g.width > 0 && g.height > 0) states[label] = g;
    }
}

// The first event starts a 400 ms timer and later ones are absorbed without extending it. A long
// drag therefore saves repeatedly while it goes on, each time with the geometry at that moment.
void Shell::Impl::schedule_save() {
    if (save_source != 0 || options.window_state_file.empty()) return;
    save_source = g_timeout_add(
        400,
        [](gpointer data) -> gboolean {
            auto* impl = static_cast<Impl*>(data);
            // Cleared because returning G_SOURCE_REMOVE ends this source; left set, it would block
            // every later save.
            impl->save_source = 0;
            impl->save_states();
            return G_SOURCE_REMOVE;
        },
        this);
}

// Captures first, so the file gets the current geometry even when no timer was pending. A failed
// write is ignored; `states` stays in memory for the next save.
void Shell::Impl::save_states() {
    if (options.window_state_file.empty()) return;
    capture_geometry();
    (void)save_window_states(options.window_state_file, states);
}

// gtk_widget_destroy does not emit "delete-event", so on_delete is not asked and hide_on_close has
// to be checked here too. After a destroy, w->window and w->view are null.
std::expected<void, std::string> Shell::Impl::close_window(Window* w) {
    if (options.hide_on_close.contains(w->config.label)) {
        gtk_widget_hide(w->window);
    } else {
        gtk_widget_destroy(w->window);
    }
    return {};
}

// Returning TRUE stops GTK from destroying the window, so a hidden one keeps its page. FALSE lets
// the destruction go ahead.
gboolean Shell::Impl::on_delete(GtkWidget* widget, GdkEvent*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (!w->impl->options.hide_on_close.contains(w->config.label)) return FALSE;
    gtk_widget_hide(widget);
    return TRUE;
}

}  // namespace zorvi::shell
