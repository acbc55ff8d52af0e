#pragma once
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/device/MemoryPressure.h"

namespace orvo {

// The state names the script layer receives for the levels: "normal", "warning",
// "critical"; none for anything else (the empty set, several flags at once).
std::optional<std::string> memoryStateName(platform::device::MemoryPressureEvent event);

// Tells its owner when the system's memory-pressure level changes. The callback runs on
// the default global queue. Events that arrive after the monitor is gone do nothing.
class MemoryMonitor : public std::enable_shared_from_this<MemoryMonitor> {
    struct Key {};

public:
    using Callback = std::function<void(platform::device::MemoryPressureEvent)>;

    // Events arrive on the default global queue unless `queue` names another (tests).
    static std::shared_ptr<MemoryMonitor> make(std::optional<platform::foundation::DispatchQueue> queue = std::nullopt);
    MemoryMonitor(Key, std::optional<platform::foundation::DispatchQueue> queue) : queue_(std::move(queue)) {}

    // Creates and resumes the source; a second call replaces (and cancels) the first one.
    void start();

    void setOnMemoryPressureChanged(Callback callback);
    Callback onMemoryPressureChanged() const;
    // Run on every critical event before the callback: the owner hands in what empties its
    // caches (the image cache), so this folder needs nothing of the engine.
    void setReleaseCaches(std::function<void()> release);

private:
    void handleEvent();

    const std::optional<platform::foundation::DispatchQueue> queue_;
    mutable std::mutex mutex_;
    std::shared_ptr<platform::device::MemoryPressureSource> memoryPressureSource_;
    Callback onMemoryPressureChanged_;
    std::function<void()> releaseCaches_;
};

}  // namespace orvo
