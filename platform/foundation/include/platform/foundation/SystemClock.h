#pragma once
#include <chrono>

#include "platform/foundation/Value.h"

namespace platform::foundation {

// The wall clock ("now since 1970") as the system reads it. Tests may hold it at a time of
// their own and move it by hand, so rules of the form "30 s after" run without waiting.
class SystemClock {
public:
    static Date now();
    static double secondsSince1970();
    static double millisecondsSince1970() { return secondsSince1970() * 1000.0; }

    // While alive, now() answers this clock's time; it starts at `start` and moves only
    // when told. Any thread may read it; hold one at a time.
    class Manual {
    public:
        explicit Manual(Date start = std::chrono::system_clock::now());
        ~Manual();
        Manual(const Manual&) = delete;
        Manual& operator=(const Manual&) = delete;

        void set(Date time);
        void advance(std::chrono::duration<double> by);
    };
};

}  // namespace platform::foundation
