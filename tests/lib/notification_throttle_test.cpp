/*
 * Feeds the throttle computed times instead of waiting, so its limits are checked to the exact
 * moment. offer() tells whether to show a notification at once; what it refuses is merged into
 * one, which take_due() hands out once the time in due_at() is reached.
 */
#include "lib/notification_throttle.hpp"

#include <gtest/gtest.h>

namespace zorvi {
namespace {

using namespace std::chrono_literals;
using Clock = NotificationThrottle::Clock;

TEST(NotificationThrottle, ABurstIsShownInPartAndTheRestCoalesced) {
    NotificationThrottle throttle(3, 2s);
    const auto t0 = Clock::now();
    std::size_t shown = 0;
    // The offers carry one and the same time, so no room comes back between them: 3 pass and 3000
    // - 3 = 2997 are held.
    for (int i = 0; i < 3000; ++i) {
        if (throttle.offer({.title = "t", .body = std::to_string(i)}, t0)) ++shown;
    }
    EXPECT_EQ(shown, 3u);
    ASSERT_TRUE(throttle.due_at().has_value());
    EXPECT_EQ(*throttle.due_at(), t0 + 2s);
    EXPECT_FALSE(throttle.take_due(t0 + 1s).has_value());

    // The latest stands for all that were held.
    const auto held = throttle.take_due(t0 + 2s);
    ASSERT_TRUE(held.has_value());
    EXPECT_EQ(held->body, "2999");
    EXPECT_EQ(held->count, 2997u);
    EXPECT_FALSE(throttle.due_at().has_value());
    EXPECT_FALSE(throttle.take_due(t0 + 10s).has_value());
}

TEST(NotificationThrottle, QuietTimeGivesTheBurstBack) {
    NotificationThrottle throttle(3, 2s);
    const auto t0 = Clock::now();
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(throttle.offer({.title = "a"}, t0 + 1ms * i));
    EXPECT_FALSE(throttle.offer({.title = "b"}, t0 + 10ms));
    ASSERT_TRUE(throttle.take_due(t0 + 3s).has_value());
    // Six seconds of quiet refill the whole burst.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(throttle.offer({.title = "c"}, t0 + 10s));
    // The seven seconds since the held one was taken make room for three at one per 2 s, not for a
    // fourth.
    EXPECT_FALSE(throttle.offer({.title = "d"}, t0 + 10s));
}

}  // namespace
}  // namespace zorvi
