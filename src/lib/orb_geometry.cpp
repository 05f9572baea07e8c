#include "lib/orb_geometry.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zorvi::orb {

namespace {

constexpr std::int64_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();

std::int32_t saturate(std::int64_t value) {
    return static_cast<std::int32_t>(std::clamp(value, kMin, kMax));
}

// Squared distance from a point to the nearest point of a rectangle.
std::int64_t distance_squared(std::int64_t px, std::int64_t py, const MonitorRect& r) {
    const std::int64_t left = r.x;
    const std::int64_t top = r.y;
    const std::int64_t right = left + r.width;
    const std::int64_t bottom = top + r.height;
    const std::int64_t dx = px < left ? left - px : (px > right ? px - right : 0);
    const std::int64_t dy = py < top ? top - py : (py > bottom ? py - bottom : 0);
    return dx * dx + dy * dy;
}

std::int32_t clamp_axis(std::int64_t value, std::int64_t start, std::int64_t room) {
    return saturate(std::clamp(value, start, start + std::max<std::int64_t>(room, 0)));
}

double positive_scale(double scale) {
    return scale > 0 ? scale : 1.0;
}

}  // namespace

std::int32_t truncate_to_i32(double value) {
    if (std::isnan(value)) return 0;
    if (value <= static_cast<double>(kMin)) return static_cast<std::int32_t>(kMin);
    if (value >= static_cast<double>(kMax)) return static_cast<std::int32_t>(kMax);
    return static_cast<std::int32_t>(value);
}

std::int32_t round_to_i32(double value) {
    return truncate_to_i32(std::round(value));
}

MonitorRect logical_rect(const PhysicalMonitor& monitor) {
    const double scale = positive_scale(monitor.scale);
    return MonitorRect{
        .x = round_to_i32(monitor.x / scale),
        .y = round_to_i32(monitor.y / scale),
        .width = round_to_i32(monitor.width / scale),
        .height = round_to_i32(monitor.height / scale),
    };
}

bool cursor_passes_through(double x, double y, double w, double h, bool has_bubble) {
    if (x < 0 || x > w || y < 0 || y > h) return true;
    const double dx = x - w / 2;
    const double dy = y - (h - 96);
    const bool in_disc = dx * dx + dy * dy <= 76.0 * 76.0;
    const bool in_name_strip = y >= h - 32 && std::abs(x - w / 2) <= 58;
    const bool in_bubble = has_bubble && x >= 12 && x <= w - 12 && y >= 6 && y <= h - 168;
    return !in_disc && !in_name_strip && !in_bubble;
}

std::vector<Span> interactive_spans(std::int32_t w, std::int32_t h, bool has_bubble,
                                    bool has_menu) {
    if (w <= 0 || h <= 0) return {};
    if (has_menu) return {{0, 0, w, h}};
    std::vector<Span> spans;
    // Row by row, the runs of pixel centres that take the cursor.
    for (std::int32_t y = 0; y < h; ++y) {
        std::int32_t run_start = -1;
        for (std::int32_t x = 0; x <= w; ++x) {
            const bool inside = x < w && !cursor_passes_through(x + 0.5, y + 0.5, w, h, has_bubble);
            if (inside && run_start < 0) run_start = x;
            if (!inside && run_start >= 0) {
                Span row{run_start, y, x - run_start, 1};
                // Rows with the same run merge into one rectangle.
                if (!spans.empty() && spans.back().x == row.x && spans.back().width == row.width &&
                    spans.back().y + spans.back().height == y)
                    spans.back().height += 1;
                else
                    spans.push_back(row);
                run_start = -1;
            }
        }
    }
    return spans;
}

std::pair<std::int32_t, std::int32_t> clamp_to_monitor(std::int32_t x, std::int32_t y,
                                                       std::int32_t w, std::int32_t h,
                                                       std::span<const MonitorRect> monitors) {
    if (monitors.empty()) {
        return {saturate(std::min<std::int64_t>(std::max(x, 0), 1920LL - w)),
                saturate(std::min<std::int64_t>(std::max(y, 0), 1080LL - h))};
    }
    const std::int64_t cx = static_cast<std::int64_t>(x) + w / 2;
    const std::int64_t cy = static_cast<std::int64_t>(y) + h / 2;
    const MonitorRect* best = &monitors.front();
    std::int64_t best_distance = distance_squared(cx, cy, *best);
    for (const auto& monitor : monitors.subspan(1)) {
        const std::int64_t d = distance_squared(cx, cy, monitor);
        if (d < best_distance) {
            best = &monitor;
            best_distance = d;
        }
    }
    return {clamp_axis(x, best->x, static_cast<std::int64_t>(best->width) - w),
            clamp_axis(y, best->y, static_cast<std::int64_t>(best->height) - h)};
}

std::int32_t bottom_anchored_top(std::int32_t top, std::int32_t old_height,
                                 std::int32_t new_height) {
    return saturate(static_cast<std::int64_t>(top) +
                    saturate(static_cast<std::int64_t>(old_height) - new_height));
}

std::pair<std::int32_t, std::int32_t> recall_target(const std::optional<PhysicalMonitor>& primary) {
    if (!primary) return {800, 400};
    const double scale = positive_scale(primary->scale);
    return {round_to_i32(primary->width / scale * 0.5 - 100),
            round_to_i32(primary->height / scale * 0.5 - 90)};
}

std::pair<std::int32_t, std::int32_t> default_orb_position(
    const std::optional<MonitorRect>& workarea) {
    constexpr std::int32_t kWidth = 200;
    constexpr std::int32_t kHeight = 180;
    constexpr std::int32_t kMargin = 16;
    if (!workarea || workarea->width <= 0 || workarea->height <= 0) return {100, 100};
    const auto place = [](std::int32_t start, std::int32_t length, std::int32_t size) {
        const std::int64_t at = std::int64_t{start} + length - size - kMargin;
        return static_cast<std::int32_t>(std::max<std::int64_t>(at, start));
    };
    return {place(workarea->x, workarea->width, kWidth),
            place(workarea->y, workarea->height, kHeight)};
}

MonitorRect screen_bounds(const std::optional<PhysicalMonitor>& monitor) {
    if (!monitor) return MonitorRect{.x = 0, .y = 0, .width = 1920, .height = 1080};
    const double scale = positive_scale(monitor->scale);
    return MonitorRect{
        .x = truncate_to_i32(monitor->x / scale),
        .y = truncate_to_i32(monitor->y / scale),
        .width = truncate_to_i32(monitor->width / scale),
        .height = truncate_to_i32(monitor->height / scale),
    };
}

}  // namespace zorvi::orb
