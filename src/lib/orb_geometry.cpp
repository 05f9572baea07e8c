/*
 * Computes where the orb window goes and which of its pixels take the cursor, with no state kept
 * between calls, so call order does not matter. The hit region is written twice:
 * cursor_passes_through tests one point, while interactive_spans builds rectangles from row_runs
 * and pixel_run, which test pixel centres against the same limits, so a change to one belongs in
 * the other too. clamp_orb_size, clamp_to_monitor and default_orb_position take logical
 * rectangles, such as logical_rect makes from a physical monitor.
 */
#include "lib/orb_geometry.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

namespace zorvi::orb {

namespace {

// Held as 64-bit values so that saturate compares before narrowing.
constexpr std::int64_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();

std::int32_t saturate(std::int64_t value) {
    return static_cast<std::int32_t>(std::clamp(value, kMin, kMax));
}

// Squared distance from a point to the nearest point of a rectangle.
std::int64_t distance_squared(std::int64_t px, std::int64_t py, const MonitorRect& r) {
    // Widened first, so that the right and bottom edges cannot wrap in 32 bits. A point inside the
    // rectangle or on its edge has distance 0.
    const std::int64_t left = r.x;
    const std::int64_t top = r.y;
    const std::int64_t right = left + r.width;
    const std::int64_t bottom = top + r.height;
    const std::int64_t dx = px < left ? left - px : (px > right ? px - right : 0);
    const std::int64_t dy = py < top ? top - py : (py > bottom ? py - bottom : 0);
    return dx * dx + dy * dy;
}

// `room` is the monitor's length minus the window's. A window longer than the monitor gives a
// negative room, which counts as 0: the window is pinned to `start`, and std::clamp still gets an
// ordered range.
std::int32_t clamp_axis(std::int64_t value, std::int64_t start, std::int64_t room) {
    return saturate(std::clamp(value, start, start + std::max<std::int64_t>(room, 0)));
}

// Zero, negative and NaN scales all fail the comparison and count as 1, so callers can divide by
// the result.
double positive_scale(double scale) {
    return scale > 0 ? scale : 1.0;
}

}  // namespace

std::int32_t truncate_to_i32(double value) {
    // NaN must go first, since it would fail both comparisons below and reach the cast. Casting a
    // double outside the 32-bit range is undefined, so the limits are returned before it.
    if (std::isnan(value)) return 0;
    if (value <= static_cast<double>(kMin)) return static_cast<std::int32_t>(kMin);
    if (value >= static_cast<double>(kMax)) return static_cast<std::int32_t>(kMax);
    return static_cast<std::int32_t>(value);
}

// std::round takes halves away from zero: 2.5 gives 3 and -2.5 gives -3.
std::int32_t round_to_i32(double value) {
    return truncate_to_i32(std::round(value));
}

MonitorRect logical_rect(const PhysicalMonitor& monitor) {
    const double scale = positive_scale(monitor.scale);
    // Each field is rounded by itself, so x + width can differ by one from the rounded right edge:
    // x 1 and width 1 at scale 2 both round up to 1, giving an edge at 2 where the exact one is 1.
    return MonitorRect{
        .x = round_to_i32(monitor.x / scale),
        .y = round_to_i32(monitor.y / scale),
        .width = round_to_i32(monitor.width / scale),
        .height = round_to_i32(monitor.height / scale),
    };
}

// All edges are inclusive. In a 200 × 180 window the disc's centre is (100, 84); the point (10,
// 10) lies 90 and 74 away from it, and 13576 exceeds 76² = 5776, so it passes through.
bool cursor_passes_through(double x, double y, double w, double h, bool has_bubble) {
    if (x < 0 || x > w || y < 0 || y > h) return true;
    const double dx = x - w / 2;
    const double dy = y - (h - 96);
    const bool in_disc = dx * dx + dy * dy <= 76.0 * 76.0;
    const bool in_name_strip = y >= h - 32 && std::abs(x - w / 2) <= 58;
    const bool in_bubble = has_bubble && x >= 12 && x <= w - 12 && y >= 6 && y <= h - 168;
    return !in_disc && !in_name_strip && !in_bubble;
}

namespace {

// Rows from the bottom that the disc (centre 96 above the bottom edge, radius
// 76) and the name strip (the last 32 rows) can reach; above them only the
// bubble box takes the cursor.
constexpr std::int64_t kLowRows = 96 + 76 + 2;

// The pixels x of [0, w) whose centre lies in [low, high] by the geometry
// itself, `inside`, found from the region's extent: the estimate from `low` and
// `high` is corrected by the exact test at its two ends only.
template <typename Inside>
std::optional<std::pair<std::int64_t, std::int64_t>> pixel_run(double low, double high,
                                                               std::int64_t w, Inside inside) {
    // Written as a negation so that NaN is refused along with an empty range, such as the bubble
    // box of a window narrower than 24.
    if (!(low <= high) || w <= 0) return std::nullopt;
    // Pixel x has its centre at x + 0.5, hence the shift by a half. The strip of a 200 wide window
    // spans 42 to 158, which gives pixels 42 to 157. The loops below first widen, then shrink each
    // end, since `low` and `high` may carry a rounding error from the square root.
    std::int64_t first = std::max<std::int64_t>(0, static_cast<std::int64_t>(std::ceil(low - 0.5)));
    std::int64_t last =
        std::min<std::int64_t>(w - 1, static_cast<std::int64_t>(std::floor(high - 0.5)));
    while (first > 0 && inside(first - 1)) --first;
    while (first <= last && !inside(first)) ++first;
    while (last + 1 < w && inside(last + 1)) ++last;
    while (last >= first && !inside(last)) --last;
    // Shrinking can use up the whole run when no pixel centre lies inside.
    if (first > last) return std::nullopt;
    return std::pair{first, last};
}

// The runs of row y that take the cursor, from left to right, merged.
std::vector<std::pair<std::int64_t, std::int64_t>> row_runs(std::int64_t y, std::int64_t w,
                                                            std::int64_t h, bool has_bubble) {
    const double yc = static_cast<double>(y) + 0.5;
    const double wd = static_cast<double>(w);
    const double hd = static_cast<double>(h);
    const double centre = wd / 2;
    const auto centre_of = [](std::int64_t x) { return static_cast<double>(x) + 0.5; };
    std::vector<std::pair<std::int64_t, std::int64_t>> runs;
    const double dy = yc - (hd - 96);
    // Also keeps the square root's argument from going negative.
    if (dy * dy <= 76.0 * 76.0) {
        const double half = std::sqrt(76.0 * 76.0 - dy * dy);
        const auto in_disc = [&](std::int64_t x) {
            const double dx = centre_of(x) - centre;
            return dx * dx + dy * dy <= 76.0 * 76.0;
        };
        if (auto run = pixel_run(centre - half, centre + half, w, in_disc)) runs.push_back(*run);
    }
    if (yc >= hd - 32) {
        const auto in_strip = [&](std::int64_t x) { return std::abs(centre_of(x) - centre) <= 58; };
        if (auto run = pixel_run(centre - 58, centre + 58, w, in_strip)) runs.push_back(*run);
    }
    if (has_bubble && yc >= 6 && yc <= hd - 168) {
        const auto in_box = [&](std::int64_t x) {
            return centre_of(x) >= 12 && centre_of(x) <= wd - 12;
        };
        if (auto run = pixel_run(12, wd - 12, w, in_box)) runs.push_back(*run);
    }
    // Merging compares a run only with the last one kept, so the runs must be in order of their
    // first pixel.
    std::sort(runs.begin(), runs.end());
    std::vector<std::pair<std::int64_t, std::int64_t>> merged;
    for (const auto& run : runs) {
        // Both ends of a run are included, so runs that merely touch join as well: 0 to 4 and 5 to
        // 9 become 0 to 9.
        if (!merged.empty() && run.first <= merged.back().second + 1)
            merged.back().second = std::max(merged.back().second, run.second);
        else
            merged.push_back(run);
    }
    return merged;
}

}  // namespace

std::vector<Span> interactive_spans(std::int32_t w, std::int32_t h, bool has_bubble,
                                    bool has_menu) {
    if (w <= 0 || h <= 0) return {};
    if (has_menu) return {{0, 0, w, h}};
    std::vector<Span> spans;
    // Adds `rows` identical rows starting at y. Ends are inclusive, so a run from 42 to 157 has
    // width 116. Empty runs add nothing, and the gap they leave stops the rectangles on either
    // side from merging.
    const auto add_rows = [&](std::int64_t y, std::int64_t rows,
                              const std::vector<std::pair<std::int64_t, std::int64_t>>& runs) {
        for (const auto& [first, last] : runs) {
            const Span span{static_cast<std::int32_t>(first), static_cast<std::int32_t>(y),
                            static_cast<std::int32_t>(last - first + 1),
                            static_cast<std::int32_t>(rows)};
            // Rows with the same single run merge into one rectangle.
            if (runs.size() == 1 && !spans.empty() && spans.back().x == span.x &&
                spans.back().width == span.width && spans.back().y + spans.back().height == span.y)
                spans.back().height += span.height;
            else
                spans.push_back(span);
        }
    };
    // Above the disc and the strip every row is alike: the bubble box or
    // nothing. It is one rectangle, however tall the window.
    const std::int64_t low_start = std::max<std::int64_t>(0, std::int64_t{h} - kLowRows);
    std::int64_t y = 0;
    // With a bubble, a 200 × 400 window has low_start 226: rows 0 to 5 are empty, then rows 6 to
    // 225 form one rectangle from x 12, 176 wide. Without a bubble, one step skips the whole band.
    while (y < low_start) {
        const auto runs = row_runs(y, w, h, has_bubble);
        // The first row of the band decides the rows down to the low part.
        std::int64_t end = y + 1;
        if (runs.empty()) {
            end = has_bubble ? std::min<std::int64_t>(low_start, 6) : low_start;
            // When row 6 is empty too, because the window is too narrow for a box, `end` would not
            // pass y and the loop would never finish.
            if (end <= y) end = low_start;
        } else {
            end = low_start;
        }
        add_rows(y, end - y, runs);
        y = end;
    }
    // The disc's width changes from row to row, so these rows are computed singly. A window of 174
    // rows or fewer is handled entirely here.
    for (; y < h; ++y) add_rows(y, 1, row_runs(y, w, h, has_bubble));
    return spans;
}

std::pair<std::int32_t, std::int32_t> clamp_orb_size(std::int32_t w, std::int32_t h,
                                                     std::span<const MonitorRect> monitors) {
    // Starting from 1 keeps the range valid for std::clamp even if every monitor reports size 0.
    // The two maxima are independent: monitors of 2560 × 1080 and 1080 × 1920 allow 2560 × 1920.
    std::int32_t max_w = monitors.empty() ? 1920 : 1;
    std::int32_t max_h = monitors.empty() ? 1080 : 1;
    for (const auto& monitor : monitors) {
        max_w = std::max(max_w, monitor.width);
        max_h = std::max(max_h, monitor.height);
    }
    return {std::clamp(w, 1, max_w), std::clamp(h, 1, max_h)};
}

std::pair<std::int32_t, std::int32_t> clamp_to_monitor(std::int32_t x, std::int32_t y,
                                                       std::int32_t w, std::int32_t h,
                                                       std::span<const MonitorRect> monitors) {
    if (monitors.empty()) {
        return {saturate(std::min<std::int64_t>(std::max(x, 0), 1920LL - w)),
                saturate(std::min<std::int64_t>(std::max(y, 0), 1080LL - h))};
    }
    // The centre picks the monitor, not the corner. With two 1920 wide monitors side by side, a
    // 200 wide window at x 1900 has its centre at 2000, so it belongs to the second and moves to x
    // 1920.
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
    // A window at top 500 growing from 180 to 300 moves to 380, and its bottom stays at 680. The
    // difference saturates before the addition, which for extreme heights can differ from
    // saturating only the sum.
    return saturate(static_cast<std::int64_t>(top) +
                    saturate(static_cast<std::int64_t>(old_height) - new_height));
}

std::pair<std::int32_t, std::int32_t> recall_target(const std::optional<PhysicalMonitor>& primary) {
    if (!primary) return {800, 400};
    const double scale = positive_scale(primary->scale);
    // 100 and 90 are half the window's size. A 3840 × 2160 monitor at scale 2 gives (860, 450).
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
        // A 1920 × 1040 work area at the origin gives (1704, 844). Where the window and margin do
        // not fit, the maximum keeps it at the area's start.
        const std::int64_t at = std::int64_t{start} + length - size - kMargin;
        return static_cast<std::int32_t>(std::max<std::int64_t>(at, start));
    };
    return {place(workarea->x, workarea->width, kWidth),
            place(workarea->y, workarea->height, kHeight)};
}

MonitorRect screen_bounds(const std::optional<PhysicalMonitor>& monitor) {
    if (!monitor) return MonitorRect{.x = 0, .y = 0, .width = 1920, .height = 1080};
    const double scale = positive_scale(monitor->scale);
    // Truncated where logical_rect rounds, so the two can differ by one: 1366 at scale 1.5 is 910
    // here and 911 there.
    return MonitorRect{
        .x = truncate_to_i32(monitor->x / scale),
        .y = truncate_to_i32(monitor->y / scale),
        .width = truncate_to_i32(monitor->width / scale),
        .height = truncate_to_i32(monitor->height / scale),
    };
}

}  // namespace zorvi::orb
