// The orb window's native control. GTK 3 reports positions, sizes, the
// pointer and monitor geometry in logical (application) pixels already:
// the physical value is the logical one times the scale factor, so dividing
// by the scale gives back what GTK returns, and the rules work on that.
#include <gtk/gtk.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <thread>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "lib/desktop.hpp"
#include "lib/orb_geometry.hpp"
#include "shell/main_thread.hpp"
#include "sidecar/log.hpp"

namespace zorvi {

namespace {

using json = nlohmann::ordered_json;
using shell::ArgSpec;
using shell::ArgType;
using shell::CommandCall;
using shell::CommandResult;
using shell::RunOn;

constexpr auto kVisibleInterval = std::chrono::milliseconds(50);
constexpr auto kHiddenInterval = std::chrono::milliseconds(250);
constexpr std::string_view kOrb = "orb";
// After a recall, moves that arrive while no drag is under way belong to the
// drag the recall ended, sent before the page heard of it.
constexpr auto kRecallSettle = std::chrono::milliseconds(750);

// Runs `operation` on the main thread and waits for its answer. Every orb
// window call goes through here.
CommandResult schedule_orb_operation(std::function<CommandResult()> operation) {
    try {
        auto answer = shell::call_on_main(std::move(operation));
        if (!answer) return std::unexpected(std::string("光球視窗操作已中止"));
        return std::move(*answer);
    } catch (const std::exception& e) {
        return std::unexpected(fmt::format("排程光球視窗操作失敗：{}", e.what()));
    }
}

struct WindowGeometry {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    int scale = 1;
};

std::optional<WindowGeometry> window_geometry(GtkWindow* window) {
    if (!window || gtk_widget_in_destruction(GTK_WIDGET(window))) return std::nullopt;
    WindowGeometry g;
    gtk_window_get_position(window, &g.x, &g.y);
    // The orb is not user-resizable: its size is its size request, which is
    // current even while a window manager has yet to apply the last resize.
    gtk_widget_get_size_request(GTK_WIDGET(window), &g.width, &g.height);
    if (g.width <= 0 || g.height <= 0) gtk_window_get_size(window, &g.width, &g.height);
    g.scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
    if (g.width <= 0 || g.height <= 0 || g.scale <= 0) return std::nullopt;
    return g;
}

// Pass-through is the window's input shape: an empty one lets every click
// fall to the window below, none restores normal input.
std::expected<void, std::string> apply_ignore_cursor(GtkWindow* window, bool ignore) {
    if (!window || gtk_widget_in_destruction(GTK_WIDGET(window)))
        return std::unexpected(std::string("視窗已關閉"));
    if (ignore) {
        cairo_region_t* empty = cairo_region_create();
        gtk_widget_input_shape_combine_region(GTK_WIDGET(window), empty);
        cairo_region_destroy(empty);
    } else {
        gtk_widget_input_shape_combine_region(GTK_WIDGET(window), nullptr);
    }
    return {};
}

// Sets the flag and records it only once it is in place.
std::expected<void, std::string> set_ignore_cursor(GtkWindow* window, OrbInteractionState& orb,
                                                   bool ignore) {
    if (auto applied = apply_ignore_cursor(window, ignore); !applied)
        return std::unexpected(fmt::format("設定光球滑鼠穿透失敗：{}", applied.error()));
    orb.cursor_ignored = ignore;
    return {};
}

// A desktop without a compositor cannot blend a transparent window in: its
// see-through pixels would show black, and old frames would stay behind. There
// the window is cut to the parts that take the cursor, the parts that show.
void update_shape(GtkWindow* window, OrbInteractionState& orb, const WindowGeometry& g) {
    const bool blended = gdk_screen_is_composited(gtk_widget_get_screen(GTK_WIDGET(window)));
    const OrbShape wanted =
        blended ? OrbShape{} : OrbShape{g.width, g.height, orb.has_bubble, orb.has_menu};
    if (wanted == orb.shape) return;
    orb.shape = wanted;
    if (blended) {
        gtk_widget_shape_combine_region(GTK_WIDGET(window), nullptr);
        return;
    }
    cairo_region_t* region = cairo_region_create();
    for (const auto& s : orb::interactive_spans(g.width, g.height, orb.has_bubble, orb.has_menu)) {
        const cairo_rectangle_int_t r{s.x, s.y, s.width, s.height};
        cairo_region_union_rectangle(region, &r);
    }
    gtk_widget_shape_combine_region(GTK_WIDGET(window), region);
    cairo_region_destroy(region);
}

orb::PhysicalMonitor physical(GdkMonitor* monitor) {
    GdkRectangle r{};
    gdk_monitor_get_geometry(monitor, &r);
    const int scale = gdk_monitor_get_scale_factor(monitor);
    const int s = scale > 0 ? scale : 1;
    return {.x = orb::round_to_i32(static_cast<double>(r.x) * s),
            .y = orb::round_to_i32(static_cast<double>(r.y) * s),
            .width = static_cast<std::uint32_t>(std::max(0, r.width) * s),
            .height = static_cast<std::uint32_t>(std::max(0, r.height) * s),
            .scale = static_cast<double>(s)};
}

std::vector<orb::MonitorRect> monitor_rects() {
    std::vector<orb::MonitorRect> rects;
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return rects;
    const int count = gdk_display_get_n_monitors(display);
    for (int i = 0; i < count; ++i) {
        if (GdkMonitor* m = gdk_display_get_monitor(display, i))
            rects.push_back(orb::logical_rect(physical(m)));
    }
    if (rects.empty()) {
        if (GdkMonitor* primary = gdk_display_get_primary_monitor(display))
            rects.push_back(orb::logical_rect(physical(primary)));
    }
    return rects;
}

std::optional<orb::PhysicalMonitor> primary_monitor() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return std::nullopt;
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    if (!primary) return std::nullopt;
    return physical(primary);
}

// The work area (the monitor less the desktop's panels) of the primary monitor,
// else of the first, in logical pixels.
std::optional<orb::MonitorRect> primary_workarea() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return std::nullopt;
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0)
        monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return std::nullopt;
    GdkRectangle r{};
    gdk_monitor_get_workarea(monitor, &r);
    return orb::MonitorRect{.x = r.x, .y = r.y, .width = r.width, .height = r.height};
}

std::optional<orb::PhysicalMonitor> primary_or_first_monitor() {
    if (auto primary = primary_monitor()) return primary;
    GdkDisplay* display = gdk_display_get_default();
    if (!display || gdk_display_get_n_monitors(display) == 0) return std::nullopt;
    GdkMonitor* first = gdk_display_get_monitor(display, 0);
    if (!first) return std::nullopt;
    return physical(first);
}

// GTK applies a move at its next layout pass; the window's own move makes it
// take effect now, so a position read right after sees it.
void move_window(GtkWindow* window, int x, int y) {
    gtk_window_move(window, x, y);
    if (GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window)))
        gdk_window_move(native, x, y);
}

std::optional<std::pair<double, double>> pointer_position(GtkWindow* window) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return std::nullopt;
    double x = 0;
    double y = 0;
    gdk_device_get_position_double(pointer, nullptr, &x, &y);
    return std::pair{x, y};
}

// The orb's window, or an error answer when it is gone.
CommandResult with_orb(AppState& state, std::string_view missing,
                       std::function<CommandResult(GtkWindow*)> operation) {
    if (!state.shell->exists(kOrb)) return std::unexpected(std::string(missing));
    return schedule_orb_operation([&state, missing, operation = std::move(operation)] {
        GtkWindow* window = state.shell->native_window(kOrb);
        if (!window) return CommandResult(std::unexpected(std::string(missing)));
        return operation(window);
    });
}

// The silent commands: nothing to do when the orb is gone.
CommandResult if_orb(AppState& state, std::function<CommandResult(GtkWindow*)> operation) {
    if (!state.shell->exists(kOrb)) return json(nullptr);
    return schedule_orb_operation([&state, operation = std::move(operation)] {
        GtkWindow* window = state.shell->native_window(kOrb);
        if (!window) return CommandResult(json(nullptr));
        return operation(window);
    });
}

CommandResult set_interactive_state(AppState& state, const CommandCall& call) {
    const auto flag = [&call](const char* key) -> std::optional<bool> {
        if (!call.args.contains(key) || call.args[key].is_null()) return std::nullopt;
        return call.args[key].get<bool>();
    };
    const auto bubble = flag("hasBubble");
    const auto menu = flag("hasMenu");
    const auto dragging = flag("dragging");
    const auto automatic = flag("autoPassthrough");
    return with_orb(
        state, "光球視窗不存在",
        [&state, bubble, menu, dragging, automatic](GtkWindow* window) -> CommandResult {
            auto orb = state.orb->lock();
            if (bubble) orb->has_bubble = *bubble;
            if (menu) orb->has_menu = *menu;
            if (dragging) orb->dragging = *dragging;
            if (automatic) orb->auto_passthrough = *automatic;
            if (const auto geometry = window_geometry(window))
                update_shape(window, *orb, *geometry);
            // Otherwise the pass-through task decides within one round.
            if (orb->dragging || orb->has_menu || !orb->auto_passthrough) {
                if (auto set = set_ignore_cursor(window, *orb, false); !set)
                    return std::unexpected(set.error());
            }
            return json(nullptr);
        });
}

CommandResult set_ignore_cursor_events(AppState& state, const CommandCall& call) {
    const bool ignore = call.args["ignore"].get<bool>();
    return with_orb(state, "光球視窗不存在", [&state, ignore](GtkWindow* window) -> CommandResult {
        auto orb = state.orb->lock();
        if (auto set = set_ignore_cursor(window, *orb, ignore); !set)
            return std::unexpected(set.error());
        return json(nullptr);
    });
}

CommandResult resize_orb(AppState& state, const CommandCall& call) {
    const auto w = call.args["w"].get<std::uint32_t>();
    const auto h = call.args["h"].get<std::uint32_t>();
    return with_orb(state, "光球視窗不存在", [&state, w, h](GtkWindow* window) -> CommandResult {
        if (gtk_widget_in_destruction(GTK_WIDGET(window)))
            return std::unexpected(std::string("取得光球縮放比例失敗：視窗已關閉"));
        const auto geometry = window_geometry(window);
        if (!geometry) return std::unexpected(std::string("取得光球尺寸失敗：視窗尺寸無法讀取"));
        const std::int32_t x0 = geometry->x;
        const std::int32_t y0 = geometry->y;
        const std::int32_t h0 = geometry->height;

        constexpr auto kMax = static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max());
        if (w > kMax) return std::unexpected(std::string("光球寬度超出範圍"));
        if (h > kMax) return std::unexpected(std::string("光球高度超出範圍"));
        // GTK cannot size a window to nothing; refuse rather than let it assert.
        if (w == 0 || h == 0)
            return std::unexpected(std::string("調整光球尺寸失敗：寬度與高度必須大於 0"));

        const auto rects = monitor_rects();
        const auto [width, height] =
            orb::clamp_orb_size(static_cast<std::int32_t>(w), static_cast<std::int32_t>(h), rects);
        gtk_widget_set_size_request(GTK_WIDGET(window), width, height);
        gtk_window_resize(window, width, height);

        auto orb = state.orb->lock();
        orb->has_bubble = height > 180;
        update_shape(window, *orb, {.width = width, .height = height});
        if (height == h0) return json(nullptr);

        const std::int32_t top = orb::bottom_anchored_top(y0, h0, height);
        auto [x, y] = orb::clamp_to_monitor(x0, top, width, height, rects);
        // A growth near a monitor's top edge moves the window down; the shrink
        // that follows puts it back where it was instead of leaving it lower.
        const auto pushed = std::exchange(orb->pushed, std::nullopt);
        if (height < h0 && pushed && pushed->at_x == x0 && pushed->at_y == y0)
            std::tie(x, y) =
                orb::clamp_to_monitor(pushed->from_x, pushed->from_y, width, height, rects);
        if (height > h0 && (x != x0 || y != top)) orb->pushed = OrbPushedGrowth{x0, y0, x, y};
        move_window(window, x, y);
        return json(nullptr);
    });
}

CommandResult drag_orb_window(AppState& state) {
    return if_orb(state, [](GtkWindow* window) -> CommandResult {
        if (!gtk_widget_get_realized(GTK_WIDGET(window)))
            return std::unexpected(std::string("拖動失敗: 視窗尚未顯示"));
        const auto pointer = pointer_position(window);
        if (!pointer) return std::unexpected(std::string("拖動失敗: 找不到滑鼠裝置"));
        gtk_window_begin_move_drag(window, 1, static_cast<int>(pointer->first),
                                   static_cast<int>(pointer->second), GDK_CURRENT_TIME);
        return json(nullptr);
    });
}

CommandResult toggle_orb_pin(AppState& state, const CommandCall& call) {
    const bool pinned = call.args["pinned"].get<bool>();
    return if_orb(state, [pinned](GtkWindow* window) -> CommandResult {
        gtk_window_set_keep_above(window, pinned);
        return json(nullptr);
    });
}

CommandResult set_orb_position(AppState& state, const CommandCall& call) {
    const auto x = call.args["x"].get<std::int32_t>();
    const auto y = call.args["y"].get<std::int32_t>();
    return if_orb(state, [&state, x, y](GtkWindow* window) -> CommandResult {
        {
            auto orb = state.orb->lock();
            if (!orb->dragging &&
                std::chrono::steady_clock::now() - orb->recalled_at < kRecallSettle)
                return json(nullptr);
        }
        int width = 200;
        int height = 180;
        if (const auto geometry = window_geometry(window)) {
            width = geometry->width;
            height = geometry->height;
        }
        const auto rects = monitor_rects();
        const auto [cx, cy] = orb::clamp_to_monitor(x, y, width, height, rects);
        move_window(window, cx, cy);
        return json(nullptr);
    });
}

CommandResult get_orb_position(AppState& state) {
    return with_orb(state, "orb 視窗不存在", [](GtkWindow* window) -> CommandResult {
        if (gtk_widget_in_destruction(GTK_WIDGET(window)))
            return std::unexpected(std::string("取得位置失敗: 視窗已關閉"));
        int x = 0;
        int y = 0;
        gtk_window_get_position(window, &x, &y);
        return json::array({orb::truncate_to_i32(x), orb::truncate_to_i32(y)});
    });
}

CommandResult toggle_orb_visibility(AppState& state) {
    return with_orb(state, "orb 視窗不存在", [](GtkWindow* window) -> CommandResult {
        if (gtk_widget_get_visible(GTK_WIDGET(window))) {
            gtk_widget_hide(GTK_WIDGET(window));
            return json(false);
        }
        gtk_widget_show(GTK_WIDGET(window));
        gtk_window_present(window);
        return json(true);
    });
}

CommandResult get_screen_bounds() {
    return schedule_orb_operation([]() -> CommandResult {
        const auto b = orb::screen_bounds(primary_or_first_monitor());
        return json::array({b.x, b.y, b.width, b.height});
    });
}

void passthrough_task(AppState& state) {
    while (true) {
        auto answer = schedule_orb_operation(
            [&state]() -> CommandResult { return json(orb_passthrough_check(state)); });
        if (!answer) return;
        std::this_thread::sleep_for(answer->get<bool>() ? kVisibleInterval : kHiddenInterval);
    }
}

}  // namespace

bool orb_passthrough_check(AppState& state) {
    GtkWindow* window = state.shell->native_window(kOrb);
    if (!window || !gtk_widget_get_visible(GTK_WIDGET(window))) return false;
    auto orb = state.orb->lock();
    const auto geometry = window_geometry(window);
    // Here too, so a compositor that comes or goes is followed within a round.
    if (geometry) update_shape(window, *orb, *geometry);
    if (!orb->auto_passthrough) return true;
    const auto pointer = pointer_position(window);
    if (!geometry || !pointer) return true;

    bool ignore = false;
    if (!orb->dragging && !orb->has_menu) {
        ignore =
            orb::cursor_passes_through(pointer->first - geometry->x, pointer->second - geometry->y,
                                       geometry->width, geometry->height, orb->has_bubble);
    }
    // A failure keeps the old value, so the next round tries again.
    if (ignore != orb->cursor_ignored) (void)set_ignore_cursor(window, *orb, ignore);
    return true;
}

void start_orb_passthrough(AppState& state) {
    if (GtkWindow* window = state.shell->native_window(kOrb)) {
        // The window exists from here on, so its input shape can be set while hidden.
        gtk_widget_realize(GTK_WIDGET(window));
        // Its first place, clear of the main window; the page moves it to
        // where the user left it, if anywhere.
        const auto [x, y] = orb::default_orb_position(primary_workarea());
        move_window(window, x, y);
    }
    // Detached: it ends with the loop, and the state lives until the process ends.
    std::thread([&state] { passthrough_task(state); }).detach();
}

void recall_orb(AppState& state) {
    GtkWindow* window = state.shell->native_window(kOrb);
    if (!window) return;
    const auto [x, y] = orb::recall_target(primary_monitor());
    move_window(window, x, y);
    gtk_widget_show(GTK_WIDGET(window));
    {
        auto orb = state.orb->lock();
        orb->dragging = false;
        orb->recalled_at = std::chrono::steady_clock::now();
        (void)set_ignore_cursor(window, *orb, false);
    }
    gtk_window_present(window);
    state.events.emit("pet-recall", nullptr);
}

std::vector<shell::CommandSpec> orb_commands(AppState& state) {
    const auto optional_flag = [](std::string name) {
        return ArgSpec{.name = std::move(name),
                       .type = ArgType::Boolean,
                       .presence = shell::Presence::Optional};
    };
    const auto worker = [&state](std::string name, std::vector<ArgSpec> args,
                                 CommandResult (*handler)(AppState&, const CommandCall&)) {
        return shell::CommandSpec{
            std::move(name), std::move(args), RunOn::Worker,
            [&state, handler](const CommandCall& call) { return handler(state, call); }};
    };
    return {
        worker("drag_orb_window", {},
               [](AppState& s, const CommandCall&) { return drag_orb_window(s); }),
        worker("toggle_orb_pin", {{.name = "pinned", .type = ArgType::Boolean}}, &toggle_orb_pin),
        worker("set_orb_position",
               {{.name = "x", .type = ArgType::Int32}, {.name = "y", .type = ArgType::Int32}},
               &set_orb_position),
        worker("get_orb_position", {},
               [](AppState& s, const CommandCall&) { return get_orb_position(s); }),
        worker("toggle_orb_visibility", {},
               [](AppState& s, const CommandCall&) { return toggle_orb_visibility(s); }),
        worker("get_screen_bounds", {},
               [](AppState&, const CommandCall&) { return get_screen_bounds(); }),
        worker("resize_orb",
               {{.name = "w", .type = ArgType::UInt32}, {.name = "h", .type = ArgType::UInt32}},
               &resize_orb),
        worker("set_orb_ignore_cursor_events", {{.name = "ignore", .type = ArgType::Boolean}},
               &set_ignore_cursor_events),
        worker("set_orb_interactive_state",
               {optional_flag("hasBubble"), optional_flag("hasMenu"), optional_flag("dragging"),
                optional_flag("autoPassthrough")},
               &set_interactive_state),
    };
}

}  // namespace zorvi
