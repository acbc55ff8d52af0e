#pragma once
// The time that paces frame delivery. The real clock follows the steady clock; the virtual
// clock only moves when a test advances it, so frames arrive as fast as they can be made.
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>

#include "platform/capture/Types.h"

namespace platform::capture {

class CaptureClock {
public:
    virtual ~CaptureClock() = default;
    virtual MediaTime now() const = 0;
    // Blocks until now() ≥ deadline, `cancelled` is set or wakeAll() is called.
    virtual void waitUntil(MediaTime deadline, const std::atomic<bool>& cancelled) = 0;
    virtual void wakeAll() = 0;
    // A thread that waits on the clock announces itself for as long as it runs, so that a
    // virtual clock can tell when every waiter has caught up.
    virtual void attach() {}
    virtual void detach() {}
    // A virtual clock delivers every frame due; a real one skips frames it fell behind on.
    virtual bool isVirtual() const { return false; }

    // The process's real clock.
    static std::shared_ptr<CaptureClock> realTime();
};

class VirtualClock : public CaptureClock {
public:
    MediaTime now() const override;
    void waitUntil(MediaTime deadline, const std::atomic<bool>& cancelled) override;
    void wakeAll() override;
    void attach() override;
    void detach() override;
    bool isVirtual() const override { return true; }

    // Moves time on and returns once every attached thread is waiting for a later time (the
    // work due until then is done or handed to its queues).
    void advance(MediaTime by);

private:
    bool idleLocked() const;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    MediaTime now_{0};
    std::multiset<MediaTime::rep> deadlines_;
    int attached_ = 0;
    std::uint64_t wakeGeneration_ = 0;
};

}  // namespace platform::capture
