#pragma once
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Value.h"

namespace platform::widgetkit {

using foundation::Date;

// The system clock as an extension reads it. The host may set the time it runs the
// extension at (tests, `--at`); everything else reads the real clock.
class SystemClock {
public:
    static Date now();

    // Holds the clock at a fixed time (or a function of its own) for its lifetime.
    class Override {
    public:
        explicit Override(Date fixed);
        explicit Override(std::function<Date()> source);
        ~Override();
        Override(const Override&) = delete;
        Override& operator=(const Override&) = delete;

    private:
        std::function<Date()> previous_;
    };
};

enum class CalendarComponent { second, minute, hour };

// Wall-clock fields of a date in the calendar's time zone.
struct LocalDateTime {
    int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
    int utcOffsetSeconds = 0;  // of this moment (daylight saving included)
};

// The user's current calendar: Gregorian in the process's time zone (TZ, else the system's).
// Adding hours, minutes or seconds moves the moment by that duration, so a daylight-saving
// change shifts the wall clock instead of the interval.
class Calendar {
public:
    static Calendar current() { return Calendar(); }

    Date date(CalendarComponent component, int value, Date to) const;
    LocalDateTime components(Date date) const;
    // The moment these wall-clock fields name (offset ignored); none for fields that are out
    // of range or a wall-clock time the time zone skips.
    std::optional<Date> date(const LocalDateTime& fields) const;

    // ISO 8601 with the local offset: "2026-03-29T10:17:00+02:00".
    std::string iso8601(Date date) const;
    // "YYYY-MM-DDTHH:MM[:SS]" (local), the same with "Z" or "±HH:MM", or "HH:MM[:SS]" (today,
    // local, with `today` taken from `reference`). None for anything else.
    std::optional<Date> parse(std::string_view text, Date reference) const;
};

}  // namespace platform::widgetkit
