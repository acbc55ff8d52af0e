#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/audio/AudioSession.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/VolumeView.h"

namespace orvo {

// Turns presses of the hardware volume buttons into two callbacks. It watches the audio
// session's output volume and reads each change as one press; optionally it undoes every
// press, setting the volume back to where it rests. It never rests at the ends of the range.
//
// Made and started on the main thread. Volume changes and notifications (and so upBlock
// and downBlock) run on the thread that delivers them. The deferred set-up and the
// observers hold the handler weakly: nothing reaches it once its owner has let it go.
class VolumeButtonHandler : public std::enable_shared_from_this<VolumeButtonHandler> {
    struct Key {};

public:
    using Block = std::function<void()>;

    static constexpr float kVolumeStep = 0.0625f;
    static constexpr double kMaxStartVolume = 0.99999;
    static constexpr double kMinStartVolume = 0.00001;

    static std::shared_ptr<VolumeButtonHandler> make();
    explicit VolumeButtonHandler(Key);
    ~VolumeButtonHandler();
    VolumeButtonHandler(const VolumeButtonHandler&) = delete;
    VolumeButtonHandler& operator=(const VolumeButtonHandler&) = delete;

    void startHandler(bool disableSystemVolumeHandler);
    void stopHandler();
    void setupSession();
    void useExactJumpsOnly(bool enabled);
    void audioSessionInterrupedWithNotification(const platform::foundation::Notification& notification);
    void setInitialVolume();
    void applicationDidChangeActiveWithNotification(const platform::foundation::Notification& notification);
    void setSystemVolume(double volume);
    // The observation of the session's "outputVolume" (change holds "new" and "old").
    void observeValue(const std::string& keyPath, const platform::foundation::Dict& change);

    void setUpBlock(Block block);
    void setDownBlock(Block block);
    // Category and options used by the next set-up.
    void setSessionCategory(std::string category, unsigned options);

    double initialVolume() const { return initialVolume_.load(); }
    float currentVolume() const { return currentVolume_.load(); }
    bool isStarted() const { return isStarted_.load(); }
    bool appIsActive() const { return appIsActive_.load(); }
    bool isAdjustingInitialVolume() const { return isAdjustingInitialVolume_.load(); }
    bool disablesSystemVolumeHandler() const { return disableSystemVolumeHandler_.load(); }
    const std::shared_ptr<platform::ui::VolumeView>& volumeView() const { return volumeView_; }

private:
    void callBlock(bool up);

    std::atomic<double> initialVolume_{0};
    std::atomic<platform::audio::AudioSession*> session_{nullptr};
    std::shared_ptr<platform::ui::VolumeView> volumeView_;
    std::atomic<bool> appIsActive_{true};
    std::atomic<bool> isStarted_{false};
    std::atomic<bool> disableSystemVolumeHandler_{false};
    std::atomic<bool> isAdjustingInitialVolume_{false};
    std::atomic<bool> exactJumpsOnly_{false};
    std::atomic<float> currentVolume_{0};

    mutable std::mutex mutex_;  // guards what follows
    unsigned sessionOptions_ = platform::audio::kCategoryOptionMixWithOthers;
    std::string sessionCategory_ = platform::audio::kCategoryPlayback;
    platform::audio::AudioSession::Token volumeObservation_ = 0;
    std::vector<platform::foundation::NotificationCenter::Token> notificationObservers_;
    Block upBlock_, downBlock_;
};

}  // namespace orvo
