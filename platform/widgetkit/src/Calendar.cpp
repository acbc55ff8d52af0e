/*
 * Provides a process-wide clock that can be overridden, plus Gregorian calendar arithmetic and
 * parsing over the C library's local time zone. SystemClock::now reads one shared function slot
 * under a mutex. Each Override swaps its own source into that slot and puts the previous one back
 * when it is destroyed, so nested overrides must end in reverse order of creation. Calendar
 * converts between Date and wall-clock fields with localtime_r, mktime and timegm. Its parser uses
 * small cursor helpers that move the shared position only when they succeed.
 */
#include "platform/widgetkit/Calendar.h"

#include <cstdio>
#include <ctime>
#include <mutex>

namespace platform::widgetkit {

namespace {

// Function-local statics are created on first use, so a now() call during static initialisation of
// another file still finds a valid mutex and slot.
std::mutex& clockMutex() {
    static std::mutex m;
    return m;
}
std::function<Date()>& clockSource() {
    static std::function<Date()> source;
    return source;
}

// floor rounds toward negative infinity, so a moment half a second before the epoch maps to -1,
// not 0.
std::time_t toTimeT(Date d) {
    return static_cast<std::time_t>(std::chrono::floor<std::chrono::seconds>(d.time_since_epoch()).count());
}

// Reads a fixed number of digits at `pos`.
std::optional<int> digits(std::string_view s, std::size_t& pos, std::size_t count) {
    // On too few characters or any non-digit, this returns none and leaves pos where it was. For
    // example, "2026-03" with count 4 gives 2026 and pos 4.
    if (pos + count > s.size()) return std::nullopt;
    int v = 0;
    for (std::size_t i = 0; i < count; ++i) {
        char c = s[pos + i];
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    pos += count;
    return v;
}

bool expect(std::string_view s, std::size_t& pos, char c) {
    if (pos < s.size() && s[pos] == c) {
        ++pos;
        return true;
    }
    return false;
}

// "HH:MM[:SS]" at pos.
bool readTime(std::string_view s, std::size_t& pos, LocalDateTime& f) {
    auto h = digits(s, pos, 2);
    if (!h || !expect(s, pos, ':')) return false;
    auto m = digits(s, pos, 2);
    if (!m) return false;
    f.hour = *h;
    f.minute = *m;
    f.second = 0;
    if (expect(s, pos, ':')) {
        auto sec = digits(s, pos, 2);
        if (!sec) return false;
        f.second = *sec;
    }
    // The ranges are checked only after parsing, so "24:00" and "12:60" are read fully and then
    // rejected.
    return f.hour < 24 && f.minute < 60 && f.second < 60;
}

bool validDate(const LocalDateTime& f) {
    // February allows 29 here, and the leap test below rejects the 29th in other years: 2000 is a
    // leap year, 1900 is not, because it is divisible by 100 but not by 400.
    static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (f.month < 1 || f.month > 12 || f.day < 1 || f.day > kDays[f.month - 1]) return false;
    bool leap = (f.year % 4 == 0 && f.year % 100 != 0) || f.year % 400 == 0;
    return !(f.month == 2 && f.day == 29 && !leap);
}

}  // namespace

Date SystemClock::now() {
    std::lock_guard lock(clockMutex());
    // The source runs while the lock is held, so it must not call now() or construct an Override
    // itself.
    if (clockSource()) return clockSource()();
    return std::chrono::system_clock::now();
}

SystemClock::Override::Override(Date fixed) : Override(std::function<Date()>([fixed] { return fixed; })) {}

SystemClock::Override::Override(std::function<Date()> source) {
    std::lock_guard lock(clockMutex());
    // previous_ may be empty. Restoring it in the destructor then returns now() to the real clock.
    previous_ = std::exchange(clockSource(), std::move(source));
}

SystemClock::Override::~Override() {
    std::lock_guard lock(clockMutex());
    clockSource() = std::move(previous_);
}

// Adds a fixed duration, not a wall-clock field. One hour after 01:30 on a night that jumps from
// 02:00 to 03:00 reads 03:30.
Date Calendar::date(CalendarComponent component, int value, Date to) const {
    using namespace std::chrono;
    switch (component) {
        case CalendarComponent::second:
            return to + seconds(value);
        case CalendarComponent::minute:
            return to + minutes(value);
        case CalendarComponent::hour:
            return to + hours(value);
    }
    return to;
}

LocalDateTime Calendar::components(Date date) const {
    std::time_t t = toTimeT(date);
    std::tm tm{};
    // tm_gmtoff already includes any daylight-saving shift in effect at that moment.
    localtime_r(&t, &tm);
    return {
        tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(tm.tm_gmtoff)};
}

std::optional<Date> Calendar::date(const LocalDateTime& f) const {
    if (!validDate(f) || f.hour < 0 || f.hour > 23 || f.minute < 0 || f.minute > 59 || f.second < 0 || f.second > 59)
        return std::nullopt;
    std::tm tm{};
    tm.tm_year = f.year - 1900;
    tm.tm_mon = f.month - 1;
    tm.tm_mday = f.day;
    tm.tm_hour = f.hour;
    tm.tm_min = f.minute;
    tm.tm_sec = f.second;
    // A value of -1 lets mktime decide whether daylight saving applies to these fields.
    tm.tm_isdst = -1;
    std::time_t t = mktime(&tm);
    Date d = std::chrono::system_clock::from_time_t(t);
    // mktime moves a skipped wall-clock time (the hour lost to daylight saving) silently.
    auto back = components(d);
    // On a spring-forward night, 02:30 comes back as 03:30 and is rejected. A repeated fall-back
    // hour passes the check with whichever of the two moments mktime picked.
    if (back.year != f.year || back.month != f.month || back.day != f.day || back.hour != f.hour ||
        back.minute != f.minute || back.second != f.second)
        return std::nullopt;
    return d;
}

std::string Calendar::iso8601(Date date) const {
    auto f = components(date);
    int off = f.utcOffsetSeconds;
    // An offset of -12600 seconds prints as "-03:30": the sign comes first, then the absolute
    // value is split into hours and minutes.
    char sign = off < 0 ? '-' : '+';
    off = off < 0 ? -off : off;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", f.year, f.month, f.day, f.hour, f.minute,
                  f.second, sign, off / 3600, off / 60 % 60);
    return buf;
}

std::optional<Date> Calendar::parse(std::string_view s, Date reference) const {
    LocalDateTime f;
    std::size_t pos = 0;
    // A colon at index 2 selects the time-only form. For example, "09:15" takes its date from the
    // reference's local day and then goes through the same skipped-time check.
    if (s.size() >= 5 && s[2] == ':') {
        auto today = components(reference);
        f.year = today.year;
        f.month = today.month;
        f.day = today.day;
        if (!readTime(s, pos, f) || pos != s.size()) return std::nullopt;
        return date(f);
    }
    auto y = digits(s, pos, 4);
    if (!y || !expect(s, pos, '-')) return std::nullopt;
    auto mo = digits(s, pos, 2);
    if (!mo || !expect(s, pos, '-')) return std::nullopt;
    auto d = digits(s, pos, 2);
    if (!d || !expect(s, pos, 'T')) return std::nullopt;
    f.year = *y;
    f.month = *mo;
    f.day = *d;
    if (!readTime(s, pos, f)) return std::nullopt;
    // Without a suffix, the fields are local wall-clock time, so a time the zone skips yields
    // none.
    if (pos == s.size()) return date(f);

    // An explicit offset names the moment itself, whatever the local time zone.
    int offset = 0;
    if (expect(s, pos, 'Z')) {
        offset = 0;
    } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
        int sign = s[pos++] == '-' ? -1 : 1;
        auto oh = digits(s, pos, 2);
        if (!oh || !expect(s, pos, ':')) return std::nullopt;
        auto om = digits(s, pos, 2);
        if (!om || *oh > 23 || *om > 59) return std::nullopt;
        offset = sign * (*oh * 3600 + *om * 60);
    } else {
        return std::nullopt;
    }
    // validDate is checked here because the offset path never goes through date(f); readTime has
    // already range-checked the time.
    if (pos != s.size() || !validDate(f)) return std::nullopt;
    std::tm tm{};
    tm.tm_year = f.year - 1900;
    tm.tm_mon = f.month - 1;
    tm.tm_mday = f.day;
    tm.tm_hour = f.hour;
    tm.tm_min = f.minute;
    tm.tm_sec = f.second;
    // timegm reads the fields as UTC, and subtracting the offset gives the moment. For
    // "2026-03-29T10:17:00+02:00", 10:17 UTC minus 7200 seconds is 08:17 UTC.
    std::time_t utc = timegm(&tm);
    return std::chrono::system_clock::from_time_t(utc - offset);
}

}  // namespace platform::widgetkit
