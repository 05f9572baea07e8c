// The orb window's geometry rules, in logical pixels: which parts of the window
// take the cursor, where a resized orb goes so its bottom edge stays put, and
// how a position is kept on a monitor. Pure functions; the window calls that
// feed them live with the orb commands.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace zorvi::orb {

// A monitor in logical pixels.
struct MonitorRect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// A monitor as the system reports it: physical position and size, and its scale factor.
struct PhysicalMonitor {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double scale = 1.0;
};

// Position and size divided by the monitor's own scale factor, each rounded.
MonitorRect logical_rect(const PhysicalMonitor& monitor);

// Whether a cursor at (x, y), relative to the window's top-left corner, must
// pass through a window of w × h: outside the window, or inside it but off the
// disc, the name strip and (while a bubble shows) the bubble box.
bool cursor_passes_through(double x, double y, double w, double h, bool has_bubble);

// A rectangle of a window, relative to its top-left corner.
struct Span {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// The pixels of a w × h orb window that take the cursor, as rectangles: where
// the desktop cannot blend the window in, only these are shown. The whole
// window while the menu is open.
std::vector<Span> interactive_spans(std::int32_t w, std::int32_t h, bool has_bubble, bool has_menu);

// The size of an orb window asked to be w × h: no wider and no taller than the
// largest monitor (1920 × 1080 when none is known), so that a page cannot make
// a window the desktop must draw and cut at any size.
std::pair<std::int32_t, std::int32_t> clamp_orb_size(std::int32_t w, std::int32_t h,
                                                     std::span<const MonitorRect> monitors);

// The point (x, y) for a w × h window, kept on the monitor nearest to its centre
// (the first one listed on a tie); 1920 × 1080 at the origin when none is known.
std::pair<std::int32_t, std::int32_t> clamp_to_monitor(std::int32_t x, std::int32_t y,
                                                       std::int32_t w, std::int32_t h,
                                                       std::span<const MonitorRect> monitors);

// The new top of a window whose height changes from `old_height` to `new_height`
// with its bottom edge in place (saturating 32-bit arithmetic).
std::int32_t bottom_anchored_top(std::int32_t top, std::int32_t old_height,
                                 std::int32_t new_height);

// Where the recalled orb goes: a 200 × 180 window centred on the primary monitor,
// (800, 400) without one.
std::pair<std::int32_t, std::int32_t> recall_target(const std::optional<PhysicalMonitor>& primary);

// Where the orb first shows, before the user has moved it: a 200 × 180 window
// in the bottom right corner of the work area (the screen without panels),
// clear of a centred main window; (100, 100) when the work area is unknown.
std::pair<std::int32_t, std::int32_t> default_orb_position(
    const std::optional<MonitorRect>& workarea);

// The bounds reported for the screen: the monitor divided by its scale, truncated;
// 0, 0, 1920, 1080 without one.
MonitorRect screen_bounds(const std::optional<PhysicalMonitor>& monitor);

// Truncates toward zero into 32 bits; beyond the range saturates, NaN gives 0.
std::int32_t truncate_to_i32(double value);

// Rounds to the nearest integer into 32 bits, saturating.
std::int32_t round_to_i32(double value);

}  // namespace zorvi::orb
