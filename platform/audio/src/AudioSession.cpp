/*
 * Keeps the app's audio session state in process. A mutex guards the category, options,
 * interruption flag, one-shot injected failures and the observer map, while the active flag and
 * the volume are atomics that getters read without the lock. A volume change snapshots the
 * observers under the lock and calls them after releasing it. An injected failure is consumed by
 * the next matching call before any validation. An interruption clears the active flag and then
 * posts its notification outside the lock.
 */
#include "platform/audio/AudioSession.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/foundation/NotificationCenter.h"

namespace platform::audio {

AudioSession& AudioSession::shared() {
    // The object is never destroyed, so it stays usable from other static destructors at exit.
    static auto* session = new AudioSession();  // lives as long as the process
    return *session;
}

Status AudioSession::setCategory(const std::string& category, unsigned options) {
    // Exactly these five names are accepted, compared by string content.
    static const char* const known[] = {kCategoryAmbient, kCategorySoloAmbient, kCategoryPlayback, kCategoryRecord,
                                        kCategoryPlayAndRecord};
    std::lock_guard lock(mutex_);
    // An injected failure wins even for a valid category and leaves the state unchanged; exchange
    // clears it, so only one call fails.
    if (categoryFailure_) return std::exchange(categoryFailure_, std::nullopt).value();
    if (std::none_of(std::begin(known), std::end(known), [&](const char* k) { return category == k; }))
        return Error{kErrorDomain, kErrorBadParameter, "unknown audio session category \"" + category + "\""};
    category_ = category;
    options_ = options;
    return {};
}

std::string AudioSession::category() const {
    std::lock_guard lock(mutex_);
    return category_;
}

unsigned AudioSession::categoryOptions() const {
    std::lock_guard lock(mutex_);
    return options_;
}

// Deactivating never fails, even while interrupted; a pending activation failure stays for the
// next activation.
Status AudioSession::setActive(bool active, unsigned /*options*/) {
    std::lock_guard lock(mutex_);
    if (active) {
        if (activationFailure_) return std::exchange(activationFailure_, std::nullopt).value();
        if (interrupted_)
            return Error{kErrorDomain, kErrorInsufficientPriority,
                         "the audio session cannot be activated while another app holds the audio hardware"};
    }
    active_ = active;
    return {};
}

AudioSession::Token AudioSession::addObserver(const std::string& keyPath, unsigned options, Observer observer) {
    // 0 is never issued as a real token because nextToken_ starts at 1.
    if (keyPath != kOutputVolumeKeyPath || !observer) return 0;
    std::lock_guard lock(mutex_);
    Token t = nextToken_++;
    observers_.emplace(t, Registration{options, std::make_shared<Observer>(std::move(observer))});
    return t;
}

void AudioSession::removeObserver(Token token) {
    std::lock_guard lock(mutex_);
    // An unknown token, or 0, erases nothing.
    observers_.erase(token);
}

void AudioSession::changeOutputVolume(float volume) { updateVolume(volume, false); }
void AudioSession::adjustOutputVolume(float delta) { updateVolume(delta, true); }

void AudioSession::updateVolume(float value, bool relative) {
    // The copies share each observer through its shared_ptr, so a removal during the callbacks
    // does not destroy a function that is running.
    std::vector<Registration> targets;
    float old, volume;
    {
        std::lock_guard lock(mutex_);
        old = volume_.load();
        // Example: old 0.95 with relative 0.0625 gives 1.0125, which is clamped to 1.0. Observers
        // are still called when the value did not move.
        volume = std::clamp(relative ? old + value : value, 0.0f, 1.0f);
        volume_ = volume;
        for (const auto& [token, r] : observers_) targets.push_back(r);
    }
    // Calling outside the lock lets an observer call back into the session without deadlock; one
    // removed after the snapshot still gets this change.
    for (const auto& r : targets) {
        Dict change;
        if (r.options & kObservingOptionNew) change.set(kChangeNewKey, volume);
        if (r.options & kObservingOptionOld) change.set(kChangeOldKey, old);
        (*r.observer)(kOutputVolumeKeyPath, change);
    }
}

void AudioSession::interrupt(InterruptionType type) {
    {
        std::lock_guard lock(mutex_);
        // Ended clears the flag but does not reactivate; the caller must call setActive(true)
        // again.
        interrupted_ = type == InterruptionType::Began;
        if (interrupted_) active_ = false;
    }
    foundation::Dict info{{kInterruptionTypeKey, static_cast<long long>(type)}};
    foundation::NotificationCenter::defaultCenter().post(kInterruptionNotification, info, this);
}

void AudioSession::failNextSetCategory(Error error) {
    std::lock_guard lock(mutex_);
    categoryFailure_ = std::move(error);
}

void AudioSession::failNextActivation(Error error) {
    std::lock_guard lock(mutex_);
    activationFailure_ = std::move(error);
}

// nextToken_ is kept, so tokens issued before a reset never match observers added after it.
void AudioSession::resetForTesting() {
    std::lock_guard lock(mutex_);
    category_ = kCategorySoloAmbient;
    options_ = 0;
    interrupted_ = false;
    categoryFailure_.reset();
    activationFailure_.reset();
    observers_.clear();
    active_ = false;
    volume_ = 0.5f;
}

}  // namespace platform::audio
