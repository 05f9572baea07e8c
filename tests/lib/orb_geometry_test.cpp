/*
 * Checks the orb window's arithmetic with plain numbers, so no window or monitor is needed. A
 * table of points pins down where the cursor passes through, and that same function then serves as
 * the measure for the rectangles that make up the window's shape. The other tests cover size,
 * position and conversion to logical pixels, with the fallbacks for a missing monitor and values
 * at the ends of the 32-bit range.
 */
#include "lib/orb_geometry.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <thread>
#include <tuple>
#include <vector>

namespace zorvi::orb {
namespace {

struct CursorCase {
    const char* name;
    double x, y, w, h;
    bool has_bubble;
    bool passes;
};

TEST(OrbGeometry, CursorRegions) {
    // Disc centre of a 200 × 180 window: (100, 84), radius 76.
    const double edge = 84 - 76;
    // Edges belong to their region, so the cases come in pairs just on and just past an edge. The
    // bubble band ends 168 above the window's bottom: 180 - 168 = 12, and 360 - 168 = 192 once the
    // window has grown.
    const std::vector<CursorCase> cases = {
        {"disc centre", 100, 84, 200, 180, false, false},
        {"exactly 76 from the centre", 100, edge, 200, 180, false, false},
        {"76.01 from the centre", 100, edge - 0.01, 200, 180, false, true},
        {"transparent corner", 2, 2, 200, 180, false, true},
        {"outside the window", -1, 90, 200, 180, false, true},
        {"beyond the bottom", 100, 180.5, 200, 180, false, true},
        {"name strip", 100 + 58, 180 - 32, 200, 180, false, false},
        {"beside the name strip", 100 + 58.5, 179, 200, 180, false, true},
        {"bubble band, no bubble", 100, 7, 200, 180, false, true},
        {"bubble band 6..12 at height 180", 100, 12, 200, 180, true, false},
        {"below the bubble band", 20, 12.5, 200, 180, true, true},
        {"bubble box left edge", 12, 9, 200, 180, true, false},
        {"left of the bubble box", 11.9, 9, 200, 180, true, true},
        {"tall bubble 6..192 after resize", 20, 192, 200, 360, true, false},
        {"below the tall bubble", 20, 192.5, 200, 360, true, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cursor_passes_through(c.x, c.y, c.w, c.h, c.has_bubble), c.passes) << c.name;
    }
}

// The shown pixels are exactly the ones that take the cursor, each covered once.
TEST(OrbGeometry, InteractiveSpansCoverWhatTakesTheCursor) {
    // The sizes include odd widths and windows smaller than the 152-pixel disc, where regions are
    // cut off by the window's edges.
    for (const auto& [w, h, bubble] :
         {std::tuple{200, 180, false}, std::tuple{200, 180, true}, std::tuple{200, 320, true},
          std::tuple{150, 90, false}, std::tuple{151, 401, true}, std::tuple{17, 500, true},
          std::tuple{400, 181, true}, std::tuple{3, 3, true}, std::tuple{201, 175, true},
          std::tuple{1000, 700, false}}) {
        const auto spans = interactive_spans(w, h, bubble, false);
        std::vector<int> cover(static_cast<std::size_t>(w * h), 0);
        for (const auto& s : spans) {
            // Must come before the counting below: a rectangle reaching outside the window would
            // write past the end of cover.
            ASSERT_TRUE(s.x >= 0 && s.y >= 0 && s.x + s.width <= w && s.y + s.height <= h);
            for (int y = s.y; y < s.y + s.height; ++y)
                for (int x = s.x; x < s.x + s.width; ++x) cover[y * w + x] += 1;
        }
        int mismatches = 0;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                // A pixel is judged at its centre, hence the 0.5. Comparing with exactly 1 also
                // catches overlaps, which would count 2.
                const int expected = cursor_passes_through(x + 0.5, y + 0.5, w, h, bubble) ? 0 : 1;
                mismatches += cover[y * w + x] != expected;
            }
        }
        EXPECT_EQ(mismatches, 0) << w << "x" << h << (bubble ? " with bubble" : "");
    }
    // With the last flag set the whole window takes the cursor, as one rectangle.
    const auto menu = interactive_spans(200, 180, false, true);
    ASSERT_EQ(menu.size(), 1u);
    EXPECT_EQ(std::tuple(menu[0].x, menu[0].y, menu[0].width, menu[0].height),
              std::tuple(0, 0, 200, 180));
    EXPECT_TRUE(interactive_spans(0, 180, false, false).empty());
}

// The shape follows from the regions' extents, not from every pixel: a window
// of any size is cut in a few rectangles at once.
TEST(OrbGeometry, InteractiveSpansOfAHugeWindowAreFew) {
    constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
    // Shared with the worker, which a failing test leaves behind.
    const auto count = std::make_shared<std::atomic<long>>(-1);
    // Detached, because joining would block the test for as long as a slow computation runs. The
    // copied pointer keeps the counter alive after the test has returned; -1 means not finished,
    // since a sum of sizes is never negative.
    std::thread([count] {
        *count = static_cast<long>(interactive_spans(kMax, kMax, true, false).size() +
                                   interactive_spans(20000, 20000, false, false).size());
    }).detach();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (*count < 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_GE(count->load(), 0) << "the shape of a huge window is still being computed";
    EXPECT_LE(count->load(), 800);
}

TEST(OrbGeometry, OrbSizeIsKeptWithinTheLargestMonitor) {
    const std::vector<MonitorRect> two = {{0, 0, 1920, 1080}, {1920, 0, 1280, 1440}};
    EXPECT_EQ(clamp_orb_size(200, 360, two), std::pair(200, 360));
    // Width and height are limited separately: 1920 comes from the first monitor and 1440 from the
    // second, though neither has both.
    EXPECT_EQ(clamp_orb_size(20000, 20000, two), std::pair(1920, 1440));
    // Without monitors the limit is that of a 1920 × 1080 screen; the height of 5 is already below
    // it.
    EXPECT_EQ(clamp_orb_size(std::numeric_limits<std::int32_t>::max(), 5, {}), std::pair(1920, 5));
}

TEST(OrbGeometry, ClampToSingleMonitor) {
    const std::vector<MonitorRect> screen = {{0, 0, 1920, 1080}};
    EXPECT_EQ(clamp_to_monitor(-500, -500, 200, 180, screen), std::pair(0, 0));
    // The far limit is the monitor's size less the window's: 1920 - 200 = 1720 and 1080 - 180 =
    // 900.
    EXPECT_EQ(clamp_to_monitor(5000, 5000, 200, 180, screen), std::pair(1720, 900));
    EXPECT_EQ(clamp_to_monitor(100, 320, 200, 360, screen), std::pair(100, 320));
    // A window larger than the monitor sticks to its top-left corner.
    EXPECT_EQ(clamp_to_monitor(300, 300, 4000, 2000, screen), std::pair(0, 0));
}

TEST(OrbGeometry, ClampPicksTheNearestMonitorFirstOnTies) {
    // A gap of 1000 lies between the two, so a window can be centred on no monitor at all. The
    // choice goes by the window's centre, and the window is then moved fully inside the chosen
    // one: 1000 - 200 = 800 for the first, 2000 for the second.
    const std::vector<MonitorRect> two = {{0, 0, 1000, 1000}, {2000, 0, 1000, 1000}};
    // Centre at (1500, 500): 500 from both; the first listed wins.
    EXPECT_EQ(clamp_to_monitor(1400, 410, 200, 180, two), std::pair(800, 410));
    // Centre nearer the second monitor.
    EXPECT_EQ(clamp_to_monitor(1700, 410, 200, 180, two), std::pair(2000, 410));
    // No monitor known: a 1920 × 1080 screen at the origin.
    EXPECT_EQ(clamp_to_monitor(5000, -20, 200, 180, {}), std::pair(1720, 0));
}

TEST(OrbGeometry, ResizeKeepsTheBottomEdge) {
    // (100, 500) at height 180, grown to 360 and back.
    EXPECT_EQ(bottom_anchored_top(500, 180, 360), 320);
    // The new top is top + old height - new height, here 320 + 360 - 180 = 500; the bottom stays
    // at 680.
    EXPECT_EQ(bottom_anchored_top(320, 360, 180), 500);
    constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
    // The exact result, kMax - 10 + 180, does not fit 32 bits; it must stop at the limit rather
    // than wrap to the far side of the screen.
    EXPECT_EQ(bottom_anchored_top(kMax - 10, 180, 0), kMax);
    EXPECT_EQ(bottom_anchored_top(kMin + 10, 0, kMax), kMin);
}

TEST(OrbGeometry, RecallCentresOnThePrimaryMonitor) {
    // Half the logical screen less half the 200 × 180 orb: 960 - 100 = 860 and 540 - 90 = 450. A
    // scale of 2 halves 3840 × 2160 to the same screen, and a scale of 0 counts as 1 instead of
    // dividing by zero.
    EXPECT_EQ(recall_target(PhysicalMonitor{0, 0, 1920, 1080, 1.0}), std::pair(860, 450));
    EXPECT_EQ(recall_target(PhysicalMonitor{0, 0, 3840, 2160, 2.0}), std::pair(860, 450));
    EXPECT_EQ(recall_target(PhysicalMonitor{0, 0, 1920, 1080, 0.0}), std::pair(860, 450));
    EXPECT_EQ(recall_target(std::nullopt), std::pair(800, 400));
}

TEST(OrbGeometry, FirstPlaceIsTheWorkAreasBottomRightCorner) {
    struct Case {
        std::optional<MonitorRect> workarea;
        std::pair<std::int32_t, std::int32_t> place;
    };
    // A margin of 16 is kept from the corner: 1920 - 200 - 16 = 1704 and 1040 - 180 - 16 = 844.
    // The area's own origin is added, so the second case gives 1920 + 1600 - 216 = 3304. An empty
    // area is treated like a missing one.
    for (const auto& c : {
             Case{MonitorRect{0, 0, 1920, 1040}, {1704, 844}},     // a panel at the bottom
             Case{MonitorRect{1920, 32, 1600, 968}, {3304, 804}},  // a second monitor, top panel
             Case{MonitorRect{0, 0, 150, 100}, {0, 0}},            // smaller than the orb
             Case{MonitorRect{0, 0, 0, 0}, {100, 100}},
             Case{std::nullopt, {100, 100}},
         }) {
        EXPECT_EQ(default_orb_position(c.workarea), c.place);
    }
}

TEST(OrbGeometry, ConversionsSaturateAndTruncate) {
    EXPECT_EQ(truncate_to_i32(-2.9), -2);
    // Casting a double outside the 32-bit range, or NaN, is undefined in C++, so these inputs need
    // defined results of their own.
    EXPECT_EQ(truncate_to_i32(1e20), std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(truncate_to_i32(-1e20), std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(truncate_to_i32(std::nan("")), 0);
    EXPECT_EQ(round_to_i32(2.5), 3);
    const auto bounds = screen_bounds(PhysicalMonitor{-1921, 0, 2561, 1441, 1.5});
    // screen_bounds drops the fraction towards zero: -1921 / 1.5 = -1280.67 becomes -1280, and
    // 1441 / 1.5 = 960.67 becomes 960.
    EXPECT_EQ(bounds.x, -1280);
    EXPECT_EQ(bounds.width, 1707);
    EXPECT_EQ(bounds.height, 960);
    const auto none = screen_bounds(std::nullopt);
    EXPECT_EQ(std::tuple(none.x, none.y, none.width, none.height), std::tuple(0, 0, 1920, 1080));
    const auto rect = logical_rect(PhysicalMonitor{1921, 0, 2561, 1441, 1.5});
    // logical_rect rounds instead: 1921 / 1.5 = 1280.67 becomes 1281. The two are not
    // interchangeable, as they can differ by a pixel for the same monitor.
    EXPECT_EQ(rect.x, 1281);
    EXPECT_EQ(rect.width, 1707);
}

}  // namespace
}  // namespace zorvi::orb
