/*
 * Runs jobs one at a time on a serial dispatch queue, keeping only the newest waiting job.
 * submit() and drain() share one mutex-guarded State, and at most one drain item is scheduled at a
 * time. State is held by shared_ptr, so a drain item still running keeps it alive.
 */
#include "preview/NewestOnlyQueue.h"

namespace orvo {

NewestOnlyQueue::NewestOnlyQueue(std::string label, platform::foundation::QoS qos)
    : queue_(platform::foundation::DispatchQueue::serial(std::move(label), qos)) {}

bool NewestOnlyQueue::submit(std::function<void()> job) {
    bool replaced = false;
    bool start = false;
    {
        std::lock_guard lock(state_->mutex);
        // Submitting A, then B while A runs, then C gives false, false and true; A and C run, B
        // never runs.
        replaced = static_cast<bool>(state_->waiting);
        state_->waiting = std::move(job);
        // The flag is set under the lock, so two threads submitting at once schedule only one
        // drain item.
        if (!state_->draining) state_->draining = start = true;
    }
    // One drain item at a time; it picks up whatever is waiting when the previous job ends.
    if (start) queue_.async([state = state_] { drain(state); });
    return replaced;
}

int NewestOnlyQueue::ranCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->ran;
}

void NewestOnlyQueue::drain(const std::shared_ptr<State>& state) {
    for (;;) {
        std::function<void()> job;
        {
            std::lock_guard lock(state->mutex);
            if (!state->waiting) {
                // Cleared under the same lock as submit reads it, so a job that arrives just after
                // is picked up by a newly scheduled drain item.
                state->draining = false;
                return;
            }
            job = std::move(state->waiting);
            // A moved-from std::function is left in an unspecified state, so it is emptied
            // explicitly before the next check.
            state->waiting = nullptr;
            ++state->ran;
        }
        // Runs outside the lock, so submit can replace the waiting job while this one runs.
        job();
    }
}

}  // namespace orvo
