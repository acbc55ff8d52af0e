/*
 * Times the phases of a command and prints one line per phase to the chosen stream. Each sample
 * holds steady-clock wall time plus getrusage user and system time, minor page faults and peak
 * resident size. The constructor takes the first sample, each mark prints the change since the
 * previous mark and moves the baseline, and total prints against the start. Tracing is on when the
 * ORVO_TRACE variable is set, or always through forced. When off, nothing is sampled or printed.
 */
#include "PhaseTrace.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

namespace orvo::cli {
namespace {

bool traceWanted() {
    const char* v = std::getenv("ORVO_TRACE");
    // Unset, empty or "0" turns tracing off. Any other value, such as "1", turns it on.
    return v && *v && std::strcmp(v, "0") != 0;
}

double seconds(const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; }

}  // namespace

PhaseTrace::PhaseTrace(std::string_view command, std::FILE* out) : PhaseTrace(command, out, traceWanted()) {}

PhaseTrace PhaseTrace::forced(std::string_view command, std::FILE* out) { return PhaseTrace(command, out, true); }

PhaseTrace::PhaseTrace(std::string_view command, std::FILE* out, bool enabled)
    : command_(command), out_(out), enabled_(enabled) {
    // Start and last are sampled only when tracing is on, because mark and total return early
    // otherwise.
    if (enabled_) start_ = last_ = now();
}

PhaseTrace::Sample PhaseTrace::now() {
    Sample s;
    s.wall = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    rusage u{};
    // The usage fields are filled only when getrusage succeeds.
    if (getrusage(RUSAGE_SELF, &u) == 0) {
        s.user = seconds(u.ru_utime);
        s.system = seconds(u.ru_stime);
        s.minorFaults = u.ru_minflt;
        s.peakKB = u.ru_maxrss;
    }
    return s;
}

void PhaseTrace::print(std::string_view name, const Sample& from, const Sample& to) const {
    // Faults and times are differences between the two samples, but the peak is taken from the
    // later sample alone, as the highest value so far, divided by 1024.
    std::fprintf(out_, "%.*s: %-10.*s %6.3f s wall  %6.3f s user  %6.3f s sys  %7ld faults  peak %5ld MB\n",
                 int(command_.size()), command_.data(), int(name.size()), name.data(), to.wall - from.wall,
                 to.user - from.user, to.system - from.system, to.minorFaults - from.minorFaults, to.peakKB / 1024);
}

void PhaseTrace::mark(std::string_view name) {
    if (!enabled_) return;
    const Sample s = now();
    print(name, last_, s);
    last_ = s;
}

void PhaseTrace::total() {
    if (!enabled_) return;
    // Only the wall time is taken from the start. The other fields stay zero, so total's user, sys
    // and fault figures cover the whole process, not just the span since construction.
    Sample from{};
    from.wall = start_.wall;
    print("total", from, now());
}

}  // namespace orvo::cli
