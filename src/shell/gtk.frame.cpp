#include <gtk/gtk.h>

#include "shell/frame.hpp"

#include <dlfcn.h>

#include <cstdlib>
#include <vector>

namespace zorvi::shell {

namespace {

// WebKit asks EGL for a display in this process as soon as a view is shown,
// and the driver EGL finds (Mesa, with its LLVM compiler) costs about 25 MB
// here. With pages drawn in software this process never draws with GL, so
// EGL's dispatch library starts here with no driver listed, which it keeps
// for the life of the process. The variable that lists none is set only for
// that moment: web processes start later, find the driver and keep WebGL.
void start_egl_without_drivers() {
    constexpr const char* kDrivers = "__EGL_VENDOR_LIBRARY_FILENAMES";
    if (std::getenv(kDrivers)) return;  // the user's own choice of drivers
    void* egl = ::dlopen("libEGL.so.1", RTLD_LAZY | RTLD_LOCAL);
    if (!egl) return;
    using QueryString = const char* (*)(void* display, int name);
    auto query = reinterpret_cast<QueryString>(::dlsym(egl, "eglQueryString"));
    if (!query) return;
    constexpr int kExtensions = 0x3055;  // EGL_EXTENSIONS, asked of no display
    ::setenv(kDrivers, "/nonexistent", 1);
    (void)query(nullptr, kExtensions);
    ::unsetenv(kDrivers);
}

// The tray, WebKit and notifications each take the shared session-bus
// connection and drop it again; at start-up the last reference goes and a new
// connection is made several times over. GLib 2.74 can hand a connection that
// is being finalized to another thread asking at that moment, and the tray
// then never registers. One reference held for the life of the process keeps
// a single connection; asking asynchronously keeps a slow bus off start-up.
void hold_session_bus() {
    g_bus_get(
        G_BUS_TYPE_SESSION, nullptr,
        [](GObject*, GAsyncResult* result, gpointer) {
            // Kept on purpose, never released. With no bus the error is the
            // tray's and the notifications' to report.
            (void)g_bus_get_finish(result, nullptr);
        },
        nullptr);
}

struct Look {
    GdkRGBA background;
    std::vector<Caption> captions;
};

// The captions as one centred column, 12 px apart.
void draw_captions(GtkWidget* widget, cairo_t* cr, const std::vector<Caption>& captions) {
    if (captions.empty()) return;
    constexpr int kGap = 12;
    std::vector<PangoLayout*> layouts;
    int total = 0;
    for (const auto& caption : captions) {
        PangoLayout* layout = gtk_widget_create_pango_layout(widget, caption.text.c_str());
        PangoFontDescription* font = pango_font_description_from_string("sans");
        pango_font_description_set_absolute_size(font, caption.size * PANGO_SCALE);
        pango_font_description_set_weight(font,
                                          caption.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
        pango_layout_set_font_description(layout, font);
        pango_font_description_free(font);
        int width = 0;
        int height = 0;
        pango_layout_get_pixel_size(layout, &width, &height);
        total += height;
        layouts.push_back(layout);
    }
    total += kGap * static_cast<int>(layouts.size() - 1);
    const int area_width = gtk_widget_get_allocated_width(widget);
    int y = (gtk_widget_get_allocated_height(widget) - total) / 2;
    for (std::size_t i = 0; i < layouts.size(); ++i) {
        int width = 0;
        int height = 0;
        pango_layout_get_pixel_size(layouts[i], &width, &height);
        GdkRGBA colour{1, 1, 1, 1};
        (void)gdk_rgba_parse(&colour, captions[i].colour.c_str());
        cairo_set_source_rgba(cr, colour.red, colour.green, colour.blue, colour.alpha);
        cairo_move_to(cr, (area_width - width) / 2.0, y);
        pango_cairo_show_layout(cr, layouts[i]);
        y += height + kGap;
        g_object_unref(layouts[i]);
    }
}

}  // namespace

bool open_display(bool hardware_acceleration) {
    // After a launcher the display is open already, and threads may run now.
    if (gdk_display_get_default()) return true;
    if (!hardware_acceleration) {
        // Without this GDK loads the GL driver (with its compiler) while it opens the display.
        ::setenv("GDK_GL", "disable", 0);
        start_egl_without_drivers();
    }
    if (!gtk_init_check(nullptr, nullptr)) return false;
    hold_session_bus();
    return true;
}

GtkWidget* make_frame(const WindowConfig& config) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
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
    } else if (GdkRGBA background; !config.background.empty() &&
                                   gdk_rgba_parse(&background, config.background.c_str())) {
        // The page's own colour and captions, drawn instead of the theme's
        // until the view is there.
        gtk_widget_set_app_paintable(window, TRUE);
        g_signal_connect_data(
            window, "draw", G_CALLBACK(+[](GtkWidget* widget, cairo_t* cr, gpointer data) {
                const auto* look = static_cast<const Look*>(data);
                const GdkRGBA& c = look->background;
                cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha);
                cairo_paint(cr);
                draw_captions(widget, cr, look->captions);
                return FALSE;
            }),
            new Look{background, config.captions},
            [](gpointer data, GClosure*) { delete static_cast<Look*>(data); }, GConnectFlags{});
    }
    return window;
}

}  // namespace zorvi::shell
