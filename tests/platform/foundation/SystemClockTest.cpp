/*
 * Checks that a SystemClock::Manual in scope replaces the time SystemClock reports and moves only
 * through advance or set. When the Manual is destroyed, the real clock must come back.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "platform/foundation/SystemClock.h"

using namespace std::chrono_literals;
using platform::foundation::SystemClock;

TEST(SystemClock, AManualClockMovesOnlyWhenToldAndHandsBackTheRealOne) {
    const auto start = std::chrono::system_clock::time_point(1'700'000'000s);
    {
        SystemClock::Manual clock(start);
        EXPECT_EQ(SystemClock::secondsSince1970(), 1'700'000'000.0);
        clock.advance(0.3s);
        EXPECT_NEAR(SystemClock::secondsSince1970() - 1'700'000'000.0, 0.3, 1e-6);
        clock.advance(std::chrono::duration<double>(29.7));
        // 0.3 s + 29.7 s = 30 s, which is 30000 ms past the start.
        EXPECT_NEAR(SystemClock::millisecondsSince1970() - 1'700'000'000'000.0, 30000, 1e-3);
        clock.set(start);
        EXPECT_EQ(SystemClock::now(), start);
    }
    // The Manual is destroyed, so now() must be close to the real clock again.
    auto real = std::chrono::system_clock::now();
    EXPECT_LT(std::chrono::abs(SystemClock::now() - real), 5s);
}
