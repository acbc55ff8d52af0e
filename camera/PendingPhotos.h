#pragma once
// What the shutter leaves for the development road: the orientation of each accepted press,
// first in first out, and the RAW file data of a press waiting for its processed twin.
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

#include "platform/foundation/Value.h"

namespace orvo {

class PendingPhotos {
public:
    // Runs `start` under the lock and queues `orientation` when it answers true, so a photo
    // delivered before the shutter call returns still finds its orientation.
    template <class Start>
    bool startShot(int orientation, Start&& start) {
        std::lock_guard lock(mutex_);
        if (!start()) return false;
        orientations_.push_back(orientation);
        return true;
    }
    void pushOrientation(int orientation);
    // The oldest press's orientation, removed; up (0) when none is queued.
    int popOrientation();
    std::size_t queuedOrientations() const;

    // Parks the RAW data of request `requestID`, replacing any parked before.
    void parkRaw(std::int64_t requestID, platform::foundation::Bytes data);
    // The RAW data parked for `requestID`, taken out of the slot. RAW data of another request
    // is stale (its own press failed) and is dropped.
    std::optional<platform::foundation::Bytes> takeRaw(std::int64_t requestID);
    // Drops the RAW data of `requestID` if it is the one parked; answers whether it was.
    bool dropRaw(std::int64_t requestID);
    bool hasParkedRaw() const;

private:
    mutable std::mutex mutex_;
    std::deque<int> orientations_;
    std::optional<std::int64_t> rawRequest_;
    platform::foundation::Bytes raw_;
};

}  // namespace orvo
