/*
 * Checks Calendar arithmetic and parsing across daylight-saving changes, with ScopedTimeZone
 * setting a POSIX zone rule for the process. It also checks that SystemClock::Override holds the
 * time it is given and that the real clock returns after it. The utc helper parses a Z-suffixed
 * string against an empty reference date and falls back to that date on failure.
 */
#include <gtest/gtest.h>

#include "TimeZone.h"
#include "platform/widgetkit/Calendar.h"

using namespace platform::widgetkit;
using namespace std::chrono;

namespace {
Date utc(const char* iso) {
    auto d = Calendar::current().parse(iso, Date{});
    EXPECT_TRUE(d) << iso;
    return d.value_or(Date{});
}
}  // namespace

TEST(Calendar, AddingHoursAcrossSpringForwardMovesTheMomentNotTheWallClock) {
    ScopedTimeZone berlin(kBerlin);
    const auto cal = Calendar::current();
    // 29 March 2026: 02:00 local becomes 03:00.
    auto start = cal.date(LocalDateTime{2026, 3, 29, 1, 17, 0});
    ASSERT_TRUE(start);
    // Adding one hour component adds one hour of elapsed time, so the wall clock jumps from 01:17
    // to 03:17.
    auto later = cal.date(CalendarComponent::hour, 1, *start);
    EXPECT_EQ(later - *start, hours(1));
    EXPECT_EQ(cal.iso8601(*start), "2026-03-29T01:17:00+01:00");
    EXPECT_EQ(cal.iso8601(later), "2026-03-29T03:17:00+02:00");
}

TEST(Calendar, AddingHoursAcrossFallBackRepeatsTheWallClockHour) {
    ScopedTimeZone berlin(kBerlin);
    const auto cal = Calendar::current();
    auto start = utc("2026-10-25T00:30:00Z");  // 02:30 summer time, the last before the change
    auto later = cal.date(CalendarComponent::hour, 1, start);
    EXPECT_EQ(cal.iso8601(start), "2026-10-25T02:30:00+02:00");
    // One hour later, the wall clock reads the same 02:30 again, and only the offset changes from
    // +02:00 to +01:00.
    EXPECT_EQ(cal.iso8601(later), "2026-10-25T02:30:00+01:00");
}

TEST(Calendar, ParsesLocalZonedAndTodayTimes) {
    ScopedTimeZone newYork(kNewYork);
    const auto cal = Calendar::current();
    const Date reference = utc("2026-07-04T15:00:00Z");  // 11:00 in New York
    struct Case {
        const char* text;
        const char* expected;  // in New York time
    };
    // Text with no zone is read as New York local time, while Z and explicit offsets are
    // converted. A bare time takes the reference's date, and a winter date gets the −05:00 offset.
    const Case cases[] = {
        {"2026-07-04T10:17", "2026-07-04T10:17:00-04:00"},
        {"2026-07-04T10:17:45", "2026-07-04T10:17:45-04:00"},
        {"2026-07-04T10:17:00Z", "2026-07-04T06:17:00-04:00"},
        {"2026-07-04T10:17:00+02:00", "2026-07-04T04:17:00-04:00"},
        {"10:17", "2026-07-04T10:17:00-04:00"},
        {"2026-01-15T10:17", "2026-01-15T10:17:00-05:00"},
    };
    for (const auto& c : cases) {
        auto d = cal.parse(c.text, reference);
        ASSERT_TRUE(d) << c.text;
        EXPECT_EQ(cal.iso8601(*d), c.expected) << c.text;
    }
}

TEST(Calendar, RejectsWhatIsNotATime) {
    ScopedTimeZone berlin(kBerlin);
    const auto cal = Calendar::current();
    // Rejects out-of-range fields, a missing T, an incomplete offset, trailing text, and a local
    // time that does not exist on the clock-change day.
    for (const char* text : {"", "10", "10:7", "24:00", "10:60", "2026-02-30T10:00", "2026-13-01T10:00",
                             "2026-03-29 10:17", "2026-03-29T10:17+2", "2026-03-29T10:17:00+02:00x", "tomorrow",
                             "2026-03-29T02:30"})  // the last is skipped by the clock change
        EXPECT_FALSE(cal.parse(text, Date{})) << text;
}

TEST(SystemClock, OverrideHoldsTheTimeAndRestoresTheRealClock) {
    const Date fixed = utc("2026-03-29T10:17:00Z");
    {
        // Inside this scope, now() returns exactly the held date.
        SystemClock::Override hold(fixed);
        EXPECT_EQ(SystemClock::now(), fixed);
    }
    // Once the override is gone, now() must be within five seconds of the system clock.
    EXPECT_LT(abs(SystemClock::now() - system_clock::now()), seconds(5));
}
