#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace platform::audio {

using foundation::Dict;
using foundation::Error;
using foundation::Status;

inline constexpr const char* kCategoryAmbient = "AVAudioSessionCategoryAmbient";
inline constexpr const char* kCategorySoloAmbient = "AVAudioSessionCategorySoloAmbient";
inline constexpr const char* kCategoryPlayback = "AVAudioSessionCategoryPlayback";
inline constexpr const char* kCategoryRecord = "AVAudioSessionCategoryRecord";
inline constexpr const char* kCategoryPlayAndRecord = "AVAudioSessionCategoryPlayAndRecord";

// Category options (a bit set).
enum CategoryOption : unsigned {
    kCategoryOptionMixWithOthers = 1,
    kCategoryOptionDuckOthers = 2,
    kCategoryOptionAllowBluetooth = 4,
    kCategoryOptionDefaultToSpeaker = 8,
};

// Posted on the default notification center, object the session, user info holding
// kInterruptionTypeKey: an integer, 1 began, 0 ended.
inline constexpr const char* kInterruptionNotification = "AVAudioSessionInterruptionNotification";
inline constexpr const char* kInterruptionTypeKey = "AVAudioSessionInterruptionTypeKey";
enum class InterruptionType : std::uint64_t { Ended = 0, Began = 1 };

// Errors the session reports (domain, code as the platform numbers them).
inline constexpr const char* kErrorDomain = "NSOSStatusErrorDomain";
inline constexpr int kErrorBadParameter = -50;
inline constexpr int kErrorInsufficientPriority = 561017449;  // '!pri'

// Key-value observation of a property: the change dictionary holds "new" and "old" when
// asked for with the matching options.
inline constexpr const char* kOutputVolumeKeyPath = "outputVolume";
inline constexpr const char* kChangeNewKey = "new";
inline constexpr const char* kChangeOldKey = "old";
enum ObservingOption : unsigned { kObservingOptionNew = 1, kObservingOptionOld = 2 };

// The app's one audio session. The output volume is the device's: the hardware buttons and
// the system volume view move it. Every method may be called from any thread; observers are
// called on the thread that changed the value, outside any lock, once per change (also when
// the new value equals the old one, as the platform reports each button press).
class AudioSession {
public:
    using Observer = std::function<void(const std::string& keyPath, const Dict& change)>;
    using Token = std::uint64_t;

    static AudioSession& shared();

    Status setCategory(const std::string& category, unsigned options);
    std::string category() const;
    unsigned categoryOptions() const;
    Status setActive(bool active, unsigned options = 0);
    bool isActive() const { return active_.load(); }

    float outputVolume() const { return volume_.load(); }

    // Answers 0 (nothing observed) for a key path the session does not offer.
    Token addObserver(const std::string& keyPath, unsigned options, Observer observer);
    // A callback already under way on another thread may still finish after this returns.
    void removeObserver(Token token);

    // --- The device side (hardware, system volume view, tests).
    // The system moves the output volume; clamped to [0, 1].
    void changeOutputVolume(float volume);
    // Moves it by `delta` from where it is (one button press), clamped likewise.
    void adjustOutputVolume(float delta);
    // Another app or a call takes (began) or returns (ended) the audio hardware: posts the
    // interruption notification on the calling thread. While interrupted the session is
    // inactive and activation fails.
    void interrupt(InterruptionType type);
    // The next setCategory / setActive(true) fails with this error (once).
    void failNextSetCategory(Error error);
    void failNextActivation(Error error);
    // Back to a fresh device: volume 0.5, inactive, solo ambient, no observers, no failures.
    void resetForTesting();

private:
    AudioSession() = default;
    void updateVolume(float delta, bool relative);
    struct Registration {
        unsigned options;
        std::shared_ptr<Observer> observer;
    };

    mutable std::mutex mutex_;
    std::string category_ = kCategorySoloAmbient;
    unsigned options_ = 0;
    bool interrupted_ = false;
    std::optional<Error> categoryFailure_, activationFailure_;
    std::map<Token, Registration> observers_;
    Token nextToken_ = 1;
    std::atomic<bool> active_{false};
    std::atomic<float> volume_{0.5f};
};

}  // namespace platform::audio
