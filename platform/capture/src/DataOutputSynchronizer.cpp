/*
 * Hands collections of per-output data to a delegate on a dispatch queue, trying to deliver one
 * collection at a time within a grace period. SynchronizedDataCollection is a small list keyed by
 * output address. make links each output back to the synchronizer under that output's own mutex.
 * deliver copies the delegate and queue under mutex_, waits up to the grace period for earlier
 * deliveries to finish, and counts itself in inFlight_. If an earlier delivery is still running,
 * the collection is late and each output's discard setting decides what survives. The queued task
 * calls the delegate, then decrements inFlight_ and wakes waiters.
 */
#include "platform/capture/DataOutputSynchronizer.h"

#include "platform/capture/DepthDataOutput.h"
#include "platform/capture/VideoDataOutput.h"

namespace platform::capture {

// Entries are matched by address, so setting the same output twice replaces its data instead of
// adding a second entry.
void SynchronizedDataCollection::set(const CaptureOutput& output, SynchronizedData data) {
    for (auto& [o, d] : entries_) {
        if (o == &output) {
            d = std::move(data);
            return;
        }
    }
    entries_.emplace_back(&output, std::move(data));
}

const SynchronizedData* SynchronizedDataCollection::synchronizedData(const CaptureOutput& output) const {
    for (const auto& [o, d] : entries_)
        if (o == &output) return &d;
    return nullptr;
}

SynchronizedData* SynchronizedDataCollection::synchronizedData(const CaptureOutput& output) {
    for (auto& [o, d] : entries_)
        if (o == &output) return &d;
    return nullptr;
}

std::shared_ptr<DataOutputSynchronizer> DataOutputSynchronizer::make(std::vector<std::shared_ptr<CaptureOutput>> outputs) {
    std::shared_ptr<DataOutputSynchronizer> s(new DataOutputSynchronizer(std::move(outputs)));
    for (const auto& o : s->outputs_) {
        if (!o) continue;
        std::lock_guard lock(o->mutex_);
        o->synchronizer_ = s;
    }
    return s;
}

void DataOutputSynchronizer::setDelegate(std::weak_ptr<DataOutputSynchronizerDelegate> delegate,
                                         foundation::DispatchQueue queue) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
    queue_ = std::move(queue);
}

std::optional<foundation::DispatchQueue> DataOutputSynchronizer::delegateCallbackQueue() const {
    std::lock_guard lock(mutex_);
    return queue_;
}

void DataOutputSynchronizer::deliver(SynchronizedDataCollection collection, std::chrono::milliseconds grace) {
    std::weak_ptr<DataOutputSynchronizerDelegate> delegate;
    std::optional<foundation::DispatchQueue> queue;
    bool late = false;
    {
        std::unique_lock lock(mutex_);
        delegate = delegate_;
        queue = queue_;
        // Without a queue or a live delegate, the collection is dropped before it is counted in
        // flight.
        if (!queue || delegate.expired()) return;
        // A grace of zero or less skips the wait, so any delivery still running makes this one
        // late.
        if (grace.count() > 0) idle_.wait_for(lock, grace, [&] { return inFlight_ == 0; });
        late = inFlight_ > 0;
        ++inFlight_;
    }
    // Undoes the increment for paths that return before queuing; the queued task does the same
    // itself.
    auto finished = [this] {
        {
            std::lock_guard lock(mutex_);
            --inFlight_;
        }
        idle_.notify_all();
    };

    if (late) {
        // The delegate is still busy with an earlier collection: this one is late.
        for (const auto& o : outputs_) {
            auto* data = o ? collection.synchronizedData(*o) : nullptr;
            if (!data) continue;
            // One video output that discards late frames drops the whole collection.
            if (o->kind() == CaptureOutput::Kind::VideoData &&
                static_cast<const VideoDataOutput&>(*o).alwaysDiscardsLateVideoFrames()) {
                ++dropped_;
                finished();
                return;
            }
            auto* depth = std::get_if<SynchronizedDepthData>(data);
            // Late depth is blanked and marked, but the collection is still delivered.
            if (depth && static_cast<const DepthDataOutput&>(*o).alwaysDiscardsLateDepthData()) {
                depth->depthData.reset();
                depth->depthDataWasDropped = true;
                depth->droppedReason = DataDroppedReason::LateData;
            }
        }
    }

    // The task holds a strong reference, so the synchronizer outlives the queued call.
    auto self = shared_from_this();
    queue->async([self, delegate, c = std::move(collection)]() mutable {
        if (auto d = delegate.lock()) {
            d->dataOutputSynchronizerDidOutput(*self, c);
            // Only calls that reached a live delegate are counted; inFlight_ drops either way.
            ++self->delivered_;
        }
        {
            std::lock_guard lock(self->mutex_);
            --self->inFlight_;
        }
        self->idle_.notify_all();
    });
}

}  // namespace platform::capture
