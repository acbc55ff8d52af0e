#pragma once
// The camera as the script layer mounts it: owns the camera side of the app (session and
// device control, photo capture, the film-look engine, the live viewfinder, hardware buttons,
// memory pressure, location and motion), turns the settings the script sets into device
// configuration, and reports what happens as events.
//
// Threads: properties, exported actions, layout, taps, motion readings and timers run on the
// main thread. Session notifications arrive on the session's thread, photos and capture
// errors on the capture thread, memory events on a global queue, volume presses on the audio
// thread; development runs on the view's serial render queue. State read across threads is
// atomic or guarded (settings, events, the pending photos).
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "camera/CameraController.h"
#include "camera/CaptureController.h"
#include "camera/MetalViewFinderLink.h"
#include "camera/PendingPhotos.h"
#include "engine/Develop.h"
#include "engine/FilterController.h"
#include "inputs/MemoryMonitor.h"
#include "inputs/VolumeButtonHandler.h"
#include "platform/capture/CapturePhoto.h"
#include "platform/device/Device.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Value.h"
#include "platform/location/LocationManager.h"
#include "platform/motion/MotionManager.h"
#include "platform/ui/CaptureEventInteraction.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/ImpactFeedbackGenerator.h"
#include "platform/ui/View.h"
#include "viewfinder/MetalViewFinder/PreviewMetalView.h"
#include "viewfinder/MetalViewFinderController.h"

namespace orvo {

using platform::foundation::Dict;

// The view's events, in the order the script layer declares them.
enum class CameraEvent {
    PhotoCapture,
    VolumeButtonPressed,
    PhotoSave,
    Focus,
    Ready,
    CameraSessionStatusChange,
    MemoryStateChange,
    CameraControlChange,
};
inline constexpr std::array<const char*, 8> kCameraEventNames = {
    "onPhotoCapture", "onVolumeButtonPressed",       "onPhotoSave",         "onFocus",
    "onReady",        "onCameraSessionStatusChange", "onMemoryStateChange", "onCameraControlChange"};

// Image orientation codes stamped on photos.
enum class ImageOrientation { Up = 0, Down = 1, Left = 2, Right = 3 };
// "PORTRAIT", "PORTRAIT-UPSIDEDOWN", "LANDSCAPE-LEFT", "LANDSCAPE-RIGHT"; none for anything else.
std::optional<ImageOrientation> imageOrientationFor(const std::string& deviceOrientation);

// Everything one development gets, taken on the render queue.
struct DevelopRequest {
    std::shared_ptr<const platform::capture::CapturePhoto> photo;
    platform::foundation::Bytes data;         // this delivery's own file data
    platform::foundation::Bytes developData;  // the RAW twin's data, or the same as data
    std::string format;                       // "ProRAW" or "JPEG": the kind of developData
    int orientation = 0;
    double focusX = 0.5, focusY = 0.5;
    float resolution = 4032;
    Dict preferences;
    Dict metadata;
    std::optional<PhotoLocation> location;
    Dict presetExtraData;
    bool protectSkinTones = false;
};
// Develops and saves one photo on the calling (render) queue; `done` runs once every copy
// has been saved or has failed.
using DevelopPhoto = std::function<void(const DevelopRequest&, DevelopCompletion done)>;

// Runs `work` on the main queue after `seconds`.
using MainAfter = std::function<void(double seconds, std::function<void()> work)>;

class CameraView : public platform::ui::View {
    struct Key {};

public:
    using EventCallback = std::function<void(const Dict&)>;

    // What a view can be given instead of the running phone's own parts (tests, tools).
    struct Environment {
        std::optional<platform::device::DeviceProfile> phone;            // default: the current profile
        DevelopPhoto develop;                                            // default: the engine's development
        MainAfter mainAfter;                                             // default: the main queue
        std::optional<platform::foundation::DispatchQueue> memoryQueue;  // default: a global queue
    };

    static constexpr double kShutterWarmUpSeconds = 0.3;
    static constexpr double kLensSwitchAfterMilliseconds = 30000;
    static constexpr double kTorchSeconds = 0.3;
    static constexpr double kReadyPollSeconds = 0.05;
    static constexpr double kMotionThreshold = 0.1;
    static constexpr float kQualityResolution = 4032;

    // Built and set up on the main thread. Callbacks hold the view weakly, so it is shared.
    static std::shared_ptr<CameraView> make(platform::ui::Rect frame, Environment environment = {});
    CameraView(Key, platform::ui::Rect frame, Environment environment);
    ~CameraView() override;

    // ---- script properties (main thread); each runs its effect every time it is set
    void setFilterSettings(const Dict& filterSettings);
    void setUserPreferences(const Dict& userPreferences);
    void setPresetExtraData(const Dict& presetExtraData);
    void setPaused(const std::string& paused);
    void setDeviceOrientation(const std::string& deviceOrientation);
    void setEvent(CameraEvent event, EventCallback callback);

    // ---- exported actions (main thread)
    void takePhoto();
    void flashTorch();
    void scheduleLensSwitch(const std::string& lens);

    // ---- capture road
    void handleCapturedPhoto(const platform::capture::CapturePhoto& photo, const std::string& photoType);
    void handleCaptureError(const platform::foundation::Error& error, const std::string& photoType,
                            std::int64_t requestID);
    void processCapturedPhoto(const std::shared_ptr<const platform::capture::CapturePhoto>& photo,
                              const std::string& photoType, double jobStart);

    // ---- focus, reset and torch (main thread)
    void tapToFocus(platform::ui::Point location);
    // View point → device point of interest; none while the view has no size.
    std::optional<platform::ui::Point> devicePointOfInterest(platform::ui::Point point) const;
    void handleAcceleration(const platform::motion::Acceleration& reading);
    void resetFocusAndExposure();
    void turnTorchOff();

    // ---- lifecycle handlers
    void sessionDidStartRunning();
    void sessionDidStopRunning();
    void handleCaptureSessionRuntimeError();
    void didEnterBackground();
    void willEnterForeground();
    void handleMemoryPressure(platform::device::MemoryPressureEvent event);
    void logError(const platform::foundation::Notification& notification);

    void layoutSubviews() override;

    // ---- state, for the manager and tests
    const std::shared_ptr<CameraController>& cameraController() const { return cameraController_; }
    const std::shared_ptr<CaptureController>& captureController() const { return captureController_; }
    const FilterController& filterController() const { return *filterController_; }
    const std::shared_ptr<VolumeButtonHandler>& volumeHandler() const { return volumeHandler_; }
    const std::shared_ptr<MemoryMonitor>& memoryMonitor() const { return memoryPressureMonitor_; }
    const std::shared_ptr<PreviewMetalView>& metalViewFinder() const { return metalViewFinder_; }
    const std::shared_ptr<platform::ui::VisualEffectView>& blurEffectView() const { return blurEffectView_; }
    const platform::location::LocationManager& locationManager() const { return locationManager_; }
    const std::shared_ptr<platform::ui::CaptureEventInteraction>& captureEventInteraction() const {
        return captureInteraction_;
    }
    const platform::foundation::DispatchQueue& renderQueue() const { return renderQueue_; }
    const PendingPhotos& pendingPhotos() const { return pending_; }
    ImageOrientation currentOrientation() const { return static_cast<ImageOrientation>(currentOrientation_.load()); }
    const std::string& deviceOrientation() const { return deviceOrientation_; }
    const std::string& paused() const { return paused_; }
    Dict userPreferences() const;
    Dict presetExtraData() const;
    const Dict& filterSettings() const { return filterSettings_; }
    bool sessionIsActive() const { return sessionIsActive_.load(); }
    double sessionStartedAt() const { return sessionStartedAt_.load(); }
    bool isTrackingLocation() const { return isTrackingLocation_.load(); }
    platform::ui::Point focusPoint() const { return focusPoint_; }
    const std::string& switchToLensOnActive() const { return switchToLensOnActive_; }
    double inactiveAt() const { return inactiveAt_; }
    double ramGiB() const { return ram_; }
    const platform::foundation::Array& availableLenses() const { return availableLenses_; }
    bool readyTimerRunning() const { return onReadyTimer_ && onReadyTimer_->isValid(); }

private:
    void setUp();
    void setUpView();
    void publishAvailableLenses();
    void setUpHardwareButtons();
    void startMotionUpdates();
    void observeNotifications();
    void startLocationTracking();
    void stopLocationTracking();
    void pollReady();
    void send(CameraEvent event, const Dict& body) const;
    void developed(const std::vector<SavedCopy>& copies);
    void runOnMainAfter(double seconds, std::function<void()> work) const;
    std::weak_ptr<CameraView> weakSelf();
    std::optional<PhotoLocation> photoLocation() const;

    Environment environment_;
    std::shared_ptr<CameraController> cameraController_;
    std::unique_ptr<FilterController> filterController_;
    std::shared_ptr<CaptureController> captureController_;
    std::shared_ptr<VolumeButtonHandler> volumeHandler_;
    platform::location::LocationManager locationManager_;
    std::shared_ptr<MetalViewFinderController> viewFinderController_;
    std::shared_ptr<PreviewMetalView> metalViewFinder_;
    std::atomic<int> currentOrientation_{0};
    platform::motion::MotionManager motionManager_;
    std::optional<platform::motion::Acceleration> startAcceleration_;  // main thread
    std::atomic<double> sessionStartedAt_{0};
    std::atomic<bool> sessionIsActive_{false};
    std::atomic<bool> isTrackingLocation_{false};
    std::shared_ptr<platform::foundation::Timer> onReadyTimer_;
    platform::ui::Point focusPoint_{0, 0};  // main thread
    std::shared_ptr<platform::ui::VisualEffectView> blurEffectView_;
    std::string switchToLensOnActive_;  // main thread
    double inactiveAt_ = 0;             // main thread
    std::shared_ptr<MemoryMonitor> memoryPressureMonitor_;
    platform::ui::ImpactFeedbackGenerator impactFeedbackGenerator_{
        platform::ui::ImpactFeedbackGenerator::Style::Medium};
    std::shared_ptr<platform::ui::CaptureEventInteraction> captureInteraction_;
    PendingPhotos pending_;
    platform::foundation::DispatchQueue renderQueue_;
    std::vector<platform::foundation::ObserverRegistration> observers_;

    // Computed once, when the view is set up.
    platform::foundation::Array availableLenses_;
    double ram_ = 0;

    mutable std::mutex eventsMutex_;
    std::array<EventCallback, kCameraEventNames.size()> events_;

    mutable std::mutex settingsMutex_;  // the two the render queue reads
    Dict userPreferences_;
    Dict presetExtraData_;

    // Main thread only.
    Dict filterSettings_;
    std::string paused_ = "false";
    std::string deviceOrientation_;
};

}  // namespace orvo
