/*
 * now() reads the system clock unless a Manual scope is alive. In that case it returns a shared,
 * atomically stored time that set and advance change.
 */
#include "platform/foundation/SystemClock.h"

#include <atomic>
#include <cstdint>

namespace platform::foundation {

namespace {
using Ticks = std::chrono::system_clock::duration;
// This is a count and not a flag so that Manual scopes can nest. When an inner scope ends, the
// clock keeps that scope's last time.
std::atomic<int> gManualDepth{0};
std::atomic<Ticks::rep> gManualTicks{0};

void store(Date t) { gManualTicks.store(t.time_since_epoch().count()); }
}  // namespace

Date SystemClock::now() {
    if (gManualDepth.load() > 0) return Date(Ticks(gManualTicks.load()));
    return std::chrono::system_clock::now();
}

double SystemClock::secondsSince1970() {
    return std::chrono::duration<double>(now().time_since_epoch()).count();
}

SystemClock::Manual::Manual(Date start) {
    store(start);
    ++gManualDepth;
}

SystemClock::Manual::~Manual() { --gManualDepth; }

void SystemClock::Manual::set(Date time) { store(time); }

void SystemClock::Manual::advance(std::chrono::duration<double> by) {
    // Fractions of a tick are cut toward zero before the atomic add.
    auto step = std::chrono::duration_cast<Ticks>(by).count();
    gManualTicks.fetch_add(step);
}

}  // namespace platform::foundation
