/*
 * Guards the orientation queue and the single RAW slot with one mutex, so the shutter side and the
 * delivery callbacks can interleave. Presses push orientations at the back and deliveries pop from
 * the front. A RAW file waits under its request ID until the processed photo of the same request
 * takes it, or until dropRaw discards it.
 */
#include "camera/PendingPhotos.h"

#include <utility>

#include "platform/foundation/Log.h"

namespace orvo {

using platform::foundation::Bytes;
using platform::foundation::dlog;

void PendingPhotos::pushOrientation(int orientation) {
    std::lock_guard lock(mutex_);
    orientations_.push_back(orientation);
}

int PendingPhotos::popOrientation() {
    std::lock_guard lock(mutex_);
    // An empty queue answers 0 instead of failing, so a delivery with no recorded press still gets
    // an orientation.
    if (orientations_.empty()) return 0;
    const int o = orientations_.front();
    orientations_.pop_front();
    return o;
}

std::size_t PendingPhotos::queuedOrientations() const {
    std::lock_guard lock(mutex_);
    return orientations_.size();
}

void PendingPhotos::parkRaw(std::int64_t requestID, Bytes data) {
    std::lock_guard lock(mutex_);
    rawRequest_ = requestID;
    raw_ = std::move(data);
}

std::optional<Bytes> PendingPhotos::takeRaw(std::int64_t requestID) {
    std::lock_guard lock(mutex_);
    if (!rawRequest_) return std::nullopt;
    // The slot holds at most one file, so a different ID means that file's processed twin will
    // never claim it.
    const bool twin = *rawRequest_ == requestID;
    if (!twin) dlog("Dropping RAW data of capture ", *rawRequest_, " that has no processed photo");
    rawRequest_.reset();
    // The slot is emptied on a match and on a mismatch alike, and exchange leaves an empty Bytes
    // behind.
    Bytes data = std::exchange(raw_, Bytes());
    if (!twin) return std::nullopt;
    return data;
}

bool PendingPhotos::dropRaw(std::int64_t requestID) {
    std::lock_guard lock(mutex_);
    if (!rawRequest_ || *rawRequest_ != requestID) return false;
    rawRequest_.reset();
    raw_ = Bytes();
    return true;
}

bool PendingPhotos::hasParkedRaw() const {
    std::lock_guard lock(mutex_);
    return rawRequest_.has_value();
}

}  // namespace orvo
