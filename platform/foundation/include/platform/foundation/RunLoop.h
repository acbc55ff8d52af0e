#pragma once
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

#include "platform/foundation/Dispatch.h"

namespace platform::foundation {

class Timer;

// The main thread's run loop: posted work and timers, run on the thread that runs it.
// The program's main() calls run(); tests call runUntil().
class RunLoop {
public:
    static RunLoop& main();

    void post(Work work);
    void postAt(Clock::time_point when, Work work);

    // Runs until stop() is called.
    void run();
    void stop();
    // Runs until the predicate holds or the timeout passes; answers the predicate's last value.
    bool runUntil(const std::function<bool()>& predicate, Clock::duration timeout);
    // Runs everything already due, then returns.
    void runPending();

    struct Impl;

private:
    RunLoop();
    std::unique_ptr<Impl> impl_;
    friend class Timer;
};

// A timer on the main run loop. Repeating timers repeat until invalidated.
class Timer {
public:
    static std::shared_ptr<Timer> scheduled(Clock::duration interval, bool repeats, std::function<void(Timer&)> block);
    void invalidate();
    bool isValid() const { return valid_.load(); }
    Clock::duration interval() const { return interval_; }

private:
    Timer(Clock::duration interval, bool repeats, std::function<void(Timer&)> block);
    void schedule(Clock::time_point when);

    Clock::duration interval_;
    bool repeats_;
    std::function<void(Timer&)> block_;
    std::atomic<bool> valid_{true};
    std::weak_ptr<Timer> self_;
};

}  // namespace platform::foundation
