/*
 * Queues work for the thread that runs the loop: immediate items go in a FIFO and timed items are
 * keyed by deadline, with one mutex and one condition variable for both. next() is the only place
 * items are taken, and run, runUntil and runPending differ only in how long it may wait. Timers
 * post themselves to the main loop and post again after each firing.
 */
#include "platform/foundation/RunLoop.h"

#include <deque>
#include <map>
#include <mutex>

namespace platform::foundation {

struct RunLoop::Impl {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<Work> posted;
    std::multimap<Clock::time_point, Work> timed;  // equal deadlines keep posting order
    bool stopRequested = false;

    // Takes one runnable item, waiting at most until `until`.
    Work next(Clock::time_point until) {
        std::unique_lock lock(mutex);
        for (;;) {
            // Posted items always go before timed ones, even overdue timed ones, so a steady
            // stream of posts can delay timers.
            if (!posted.empty()) {
                Work w = std::move(posted.front());
                posted.pop_front();
                return w;
            }
            auto now = Clock::now();
            if (!timed.empty() && timed.begin()->first <= now) {
                Work w = std::move(timed.begin()->second);
                timed.erase(timed.begin());
                return w;
            }
            // A stop ends the wait only once nothing is runnable, so items already posted still
            // run before run() returns.
            if (stopRequested || now >= until) return nullptr;
            auto wake = until;
            if (!timed.empty() && timed.begin()->first < wake) wake = timed.begin()->first;
            cv.wait_until(lock, wake);
        }
    }
};

RunLoop::RunLoop() : impl_(std::make_unique<Impl>()) {}

RunLoop& RunLoop::main() {
    static auto* loop = new RunLoop();  // never destroyed: work may be posted during exit
    return *loop;
}

void RunLoop::post(Work work) {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->posted.push_back(std::move(work));
    }
    impl_->cv.notify_all();
}

void RunLoop::postAt(Clock::time_point when, Work work) {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->timed.emplace(when, std::move(work));
    }
    impl_->cv.notify_all();
}

void RunLoop::run() {
    {
        std::lock_guard lock(impl_->mutex);
        // Because this flag is cleared here, a stop() issued before run() starts has no effect.
        impl_->stopRequested = false;
    }
    for (;;) {
        Work w = impl_->next(Clock::time_point::max());
        if (!w) break;
        w();
    }
}

void RunLoop::stop() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopRequested = true;
    }
    impl_->cv.notify_all();
}

bool RunLoop::runUntil(const std::function<bool()>& predicate, Clock::duration timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (predicate()) return true;
        auto now = Clock::now();
        if (now >= deadline) return predicate();
        // Wake now and then: the predicate may depend on other threads that post nothing.
        auto slice = std::min(deadline, now + std::chrono::milliseconds(2));
        if (Work w = impl_->next(slice)) w();
    }
}

void RunLoop::runPending() {
    while (Work w = impl_->next(Clock::now())) w();
}

// ---- Timer

Timer::Timer(Clock::duration interval, bool repeats, std::function<void(Timer&)> block)
    : interval_(interval), repeats_(repeats), block_(std::move(block)) {}

std::shared_ptr<Timer> Timer::scheduled(Clock::duration interval, bool repeats, std::function<void(Timer&)> block) {
    if (interval < Clock::duration::zero()) interval = Clock::duration::zero();
    std::shared_ptr<Timer> t(new Timer(interval, repeats, std::move(block)));
    // self_ is weak; only the pending closure owns the timer, so a timer that the caller drops and
    // that is not scheduled is freed.
    t->self_ = t;
    t->schedule(Clock::now() + interval);
    return t;
}

void Timer::schedule(Clock::time_point when) {
    // The run loop keeps the timer alive while it is scheduled, as a real run loop does.
    RunLoop::main().postAt(when, [self = self_.lock(), when] {
        // Once invalid, the next firing returns without posting again, which releases the loop's
        // last reference.
        if (!self->valid_) return;
        self->block_(*self);
        if (!self->repeats_) {
            self->valid_ = false;
            return;
        }
        if (!self->valid_) return;
        // A zero interval would spin; keep a floor so other work still runs.
        auto step = std::max(self->interval_, Clock::duration(std::chrono::microseconds(100)));
        auto next = when + step;
        auto now = Clock::now();
        // Missed ticks are not replayed. With a 10 ms interval, a firing due at 0 that ran at 35
        // ms schedules the next one at 35 ms, not at 10 ms.
        if (next < now) next = now;
        self->schedule(next);
    });
}

void Timer::invalidate() { valid_ = false; }

}  // namespace platform::foundation
