#pragma once
// Where a command's time goes: with ORVO_TRACE set in the environment, each phase prints its
// wall time, CPU time (user + system), fresh-page faults and the peak resident size so far on
// standard error. Silent, and nearly free, otherwise.
#include <cstdio>
#include <string_view>

namespace orvo::cli {

class PhaseTrace {
public:
    explicit PhaseTrace(std::string_view command, std::FILE* out = stderr);
    // A trace that prints whether or not the environment asks for it (for tests).
    static PhaseTrace forced(std::string_view command, std::FILE* out);

    bool enabled() const { return enabled_; }
    // Ends the phase running since the last mark (or the start) under `name`.
    void mark(std::string_view name);
    // The whole process so far: CPU and faults since it started (loading included), wall time
    // since this trace began.
    void total();

private:
    struct Sample {
        double wall = 0, user = 0, system = 0;
        long minorFaults = 0, peakKB = 0;
    };
    PhaseTrace(std::string_view command, std::FILE* out, bool enabled);
    static Sample now();
    void print(std::string_view name, const Sample& from, const Sample& to) const;

    std::string_view command_;
    std::FILE* out_;
    bool enabled_;
    Sample start_{}, last_{};
};

}  // namespace orvo::cli
