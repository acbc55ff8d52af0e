/*
 * Two clocks give media time to capture threads: a real one that counts steady-clock time from its
 * creation, and a virtual one that moves only when advance is called. Both let a thread sleep
 * until a deadline and return early on cancellation or wakeAll, which bumps a generation counter
 * so every current waiter returns. The virtual clock tracks attached threads and their pending
 * deadlines, so advance blocks until as many deadlines as attached threads are pending and none is
 * due.
 */
#include "platform/capture/CaptureClock.h"

namespace platform::capture {

namespace {

class RealClock : public CaptureClock {
public:
    MediaTime now() const override {
        return std::chrono::duration_cast<MediaTime>(std::chrono::steady_clock::now() - start_);
    }
    void waitUntil(MediaTime deadline, const std::atomic<bool>& cancelled) override {
        std::unique_lock lock(mutex_);
        const auto generation = generation_;
        // The wait ends on timeout, cancellation, or a generation different from the one read
        // under the lock, so a wakeAll during the wait ends it even before the deadline.
        changed_.wait_until(lock, start_ + deadline,
                            [&] { return cancelled.load() || generation != generation_ || now() >= deadline; });
    }
    void wakeAll() override {
        {
            std::lock_guard lock(mutex_);
            ++generation_;
        }
        changed_.notify_all();
    }

private:
    const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t generation_ = 0;
};

}  // namespace

std::shared_ptr<CaptureClock> CaptureClock::realTime() {
    // One process-wide real clock shared by every caller; its time zero is the moment it was first
    // requested.
    static const auto clock = std::make_shared<RealClock>();
    return clock;
}

MediaTime VirtualClock::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

void VirtualClock::waitUntil(MediaTime deadline, const std::atomic<bool>& cancelled) {
    std::unique_lock lock(mutex_);
    // A past deadline or a cancelled wait returns without registering a deadline, so advance never
    // counts this thread as waiting.
    if (now_ >= deadline || cancelled) return;
    const auto generation = wakeGeneration_;
    // idleLocked counts the registered deadline; it is erased after waking, so advance keeps
    // blocking until this thread registers its next one.
    auto it = deadlines_.insert(deadline.count());
    changed_.notify_all();  // an advance may be waiting for this thread to settle
    changed_.wait(lock, [&] { return cancelled.load() || generation != wakeGeneration_ || now_ >= deadline; });
    deadlines_.erase(it);
    changed_.notify_all();
}

void VirtualClock::wakeAll() {
    {
        std::lock_guard lock(mutex_);
        ++wakeGeneration_;
    }
    changed_.notify_all();
}

void VirtualClock::attach() {
    std::lock_guard lock(mutex_);
    ++attached_;
}

void VirtualClock::detach() {
    {
        std::lock_guard lock(mutex_);
        --attached_;
    }
    changed_.notify_all();
}

bool VirtualClock::idleLocked() const {
    // Example: two attached threads waiting on 33 ms and 66 ms with now at 40 ms is not idle,
    // because the 33 ms waiter must first run and wait again.
    return int(deadlines_.size()) >= attached_ && (deadlines_.empty() || *deadlines_.begin() > now_.count());
}

void VirtualClock::advance(MediaTime by) {
    std::unique_lock lock(mutex_);
    now_ += by;
    changed_.notify_all();
    changed_.wait(lock, [&] { return idleLocked(); });
}

}  // namespace platform::capture
