/*
 * Watches the system memory-pressure level through a platform source and passes each change on to
 * the owner. start installs and resumes the source. On each event, handleEvent reads the source's
 * level and both of the owner's callbacks under the mutex, then runs them outside the lock: on a
 * critical level the cache release runs first, then the change callback. The mutex guards the
 * source and both callbacks, since the setters and the events may run on different threads.
 */
#include "inputs/MemoryMonitor.h"

#include <utility>

namespace orvo {

namespace device = platform::device;

// Only one recognised level gets a name; a value with several flags, or with none, falls to the
// default.
std::optional<std::string> memoryStateName(device::MemoryPressureEvent event) {
    switch (event) {
        case device::kMemoryPressureNormal:
            return "normal";
        case device::kMemoryPressureWarning:
            return "warning";
        case device::kMemoryPressureCritical:
            return "critical";
        default:
            return std::nullopt;
    }
}

std::shared_ptr<MemoryMonitor> MemoryMonitor::make(std::optional<platform::foundation::DispatchQueue> queue) {
    // The private Key lets only make construct a monitor, so one is always owned by a shared_ptr
    // and weak_from_this in start has an owner to track.
    return std::make_shared<MemoryMonitor>(Key{}, std::move(queue));
}

void MemoryMonitor::start() {
    auto source = device::MemoryPressureSource::make(device::kMemoryPressureNormal | device::kMemoryPressureWarning |
                                                     device::kMemoryPressureCritical,
                                                 queue_);
    source->setEventHandler([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->handleEvent();
    });
    // The swap is done under the lock, and the old source is cancelled afterwards, outside it.
    std::shared_ptr<device::MemoryPressureSource> previous;
    {
        std::lock_guard lock(mutex_);
        previous = std::exchange(memoryPressureSource_, source);
    }
    if (previous) previous->cancel();  // one source at a time, or every event would arrive twice
    source->resume();
}

void MemoryMonitor::handleEvent() {
    // Stays 0 when no source is installed; 0 is neither critical nor any named level.
    device::MemoryPressureEvent event = 0;
    Callback callback;
    std::function<void()> release;
    {
        std::lock_guard lock(mutex_);
        if (memoryPressureSource_) event = memoryPressureSource_->data();
        callback = onMemoryPressureChanged_;
        release = releaseCaches_;
    }
    // Copies of the callbacks run outside the lock, so a callback may call the setters without
    // deadlocking on the non-recursive mutex.
    if (event == device::kMemoryPressureCritical && release) release();
    if (callback) callback(event);
}

void MemoryMonitor::setOnMemoryPressureChanged(Callback callback) {
    std::lock_guard lock(mutex_);
    onMemoryPressureChanged_ = std::move(callback);
}

MemoryMonitor::Callback MemoryMonitor::onMemoryPressureChanged() const {
    std::lock_guard lock(mutex_);
    return onMemoryPressureChanged_;
}

void MemoryMonitor::setReleaseCaches(std::function<void()> release) {
    std::lock_guard lock(mutex_);
    releaseCaches_ = std::move(release);
}

}  // namespace orvo
