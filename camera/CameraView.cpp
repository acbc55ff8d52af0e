/*
 * Builds the camera view and connects its parts to the script's events. The constructor creates
 * the camera, filter and capture controllers, the viewfinder and the render queue. make() then
 * runs setUp, which wires hardware buttons, capture callbacks, session notifications and memory
 * pressure through weak references, so none of them keeps the view alive. Each kind of event has
 * one callback slot behind a mutex; send copies the callback out of the lock and calls it there.
 * Session start and stop notifications fade the blur veil and keep the idle timer off while the
 * session runs. Backgrounding stops the session, and foregrounding either switches lens or
 * restarts it.
 */
#include "camera/CameraView.h"

#include <cctype>
#include <chrono>

#include "engine/ImageCache.h"
#include "engine/Settings.h"
#include "platform/capture/Types.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/SystemClock.h"
#include "platform/gpu/Device.h"
#include "platform/ui/Application.h"

namespace orvo {

namespace capture = platform::capture;
namespace ui = platform::ui;
using platform::foundation::DispatchQueue;
using platform::foundation::dlog;
using platform::foundation::NotificationCenter;
using platform::foundation::ObserverRegistration;
using platform::foundation::QoS;
using platform::foundation::SystemClock;
using platform::foundation::Timer;

// Matches exactly and is case-sensitive, so "portrait" yields none and the caller keeps its
// previous orientation code.
std::optional<ImageOrientation> imageOrientationFor(const std::string& deviceOrientation) {
    if (deviceOrientation == "PORTRAIT") return ImageOrientation::Up;
    if (deviceOrientation == "PORTRAIT-UPSIDEDOWN") return ImageOrientation::Down;
    if (deviceOrientation == "LANDSCAPE-LEFT") return ImageOrientation::Left;
    if (deviceOrientation == "LANDSCAPE-RIGHT") return ImageOrientation::Right;
    return std::nullopt;
}

namespace {

// The injected phone wins over the running device's profile; both controllers are built from this
// one profile, so they always agree.
platform::device::DeviceProfile phoneOf(const CameraView::Environment& environment) {
    return environment.phone ? *environment.phone : platform::device::current();
}

// Only the queue label depends on the system version (17 and up); both queues have the same
// user-initiated priority.
DispatchQueue makeRenderQueue(const platform::device::DeviceProfile& phone) {
    // Both are serial: photos develop one at a time, in delivery order.
    return DispatchQueue::serial(phone.systemVersionAtLeast(17) ? "SerialRenderQueue" : "RenderQueue",
                                 QoS::UserInitiated);
}

// If there is no GPU device, falls back to a view built from the archive, so metalViewFinder_ is
// never null.
std::shared_ptr<PreviewMetalView> makeViewFinder(ui::Rect frame) {
    if (auto view = PreviewMetalView::make(frame, platform::gpu::Device::systemDefault())) return view;
    // Without a device the view still exists (operations rely on it); it draws nothing.
    dlog("Viewfinder: no render device, the preview stays dark");
    return PreviewMetalView::makeFromArchive(frame);
}

// Multiplying a byte count by this gives GiB: 6442450944 bytes gives 6.0.
constexpr double kGiB = 1.0 / (1024.0 * 1024.0 * 1024.0);

}  // namespace

// setUp cannot run inside the constructor, because weakSelf needs shared_from_this, which only
// works once make_shared has returned an owner.
std::shared_ptr<CameraView> CameraView::make(ui::Rect frame, Environment environment) {
    auto view = std::make_shared<CameraView>(Key{}, frame, std::move(environment));
    view->setUp();
    return view;
}

// Members are initialised in declaration order. cameraController_ reads environment_ (not the
// moved-from parameter), and filterController_ and renderQueue_ read cameraController_, which is
// declared before them.
CameraView::CameraView(Key, ui::Rect frame, Environment environment)
    : ui::View(frame),
      environment_(std::move(environment)),
      cameraController_(CameraController::make(phoneOf(environment_))),
      filterController_(std::make_unique<FilterController>(cameraController_->phone())),
      captureController_(CaptureController::make()),
      volumeHandler_(VolumeButtonHandler::make()),
      viewFinderController_(MetalViewFinderController::make()),
      metalViewFinder_(makeViewFinder(frame)),
      blurEffectView_(std::make_shared<ui::VisualEffectView>(ui::BlurStyle::Dark)),
      memoryPressureMonitor_(MemoryMonitor::make(environment_.memoryQueue)),
      renderQueue_(makeRenderQueue(cameraController_->phone())),
      filterSettings_(defaultFilterSettings()),
      paused_("false") {
    {
        // Written under the lock because the render queue reads the preferences from another
        // thread.
        std::lock_guard lock(settingsMutex_);
        userPreferences_ = defaultUserPreferences();
    }
    viewFinderController_->setPreviewView(metalViewFinder_);
    // The controller reaches the viewfinder only through this link; the preview view itself was
    // handed to the view-finder controller on the line above.
    cameraController_->setViewFinder(std::make_shared<MetalViewFinderLink>(viewFinderController_));
    blurEffectView_->setAlpha(0);
    // An empty orientation matches no code, so currentOrientation_ stays at 0, which is Up.
    deviceOrientation_ = "";
}

// Notification registrations are dropped first. Location is stopped only when the tracking flag
// says it was started.
CameraView::~CameraView() {
    observers_.clear();
    if (onReadyTimer_) onReadyTimer_->invalidate();
    if (captureInteraction_) captureInteraction_->detach();
    motionManager_.stopAccelerometerUpdates();
    if (isTrackingLocation_) locationManager_.stopUpdatingLocation();
    volumeHandler_->setUpBlock({});
    volumeHandler_->setDownBlock({});
    volumeHandler_->stopHandler();
}

// The cast is needed because shared_from_this comes from the ui::View base. It works only for
// views created through make.
std::weak_ptr<CameraView> CameraView::weakSelf() { return std::static_pointer_cast<CameraView>(shared_from_this()); }

void CameraView::setUp() {
    // setUpView must come first: it publishes the lenses and starts the ready poll that later
    // reports them.
    setUpView();
    startMotionUpdates();
    setUpHardwareButtons();

    auto weak = weakSelf();
    // Up and down presses send the same event, with an empty body.
    auto pressed = [weak] {
        if (auto self = weak.lock()) self->send(CameraEvent::VolumeButtonPressed, Dict());
    };
    volumeHandler_->setUpBlock(pressed);
    volumeHandler_->setDownBlock(pressed);

    // The controller calls this on its capture-button queue, so CameraControlChange reaches the
    // script off the main thread.
    cameraController_->setCaptureControlDidChange([weak](const std::string& type, float value) {
        if (auto self = weak.lock())
            self->send(CameraEvent::CameraControlChange, Dict{{"type", type}, {"value", static_cast<double>(value)}});
    });
    captureController_->setOnDidFinishProcessing([weak](const capture::CapturePhoto& photo, const std::string& type) {
        if (auto self = weak.lock()) self->handleCapturedPhoto(photo, type);
    });
    captureController_->setOnCaptureError(
        [weak](const platform::foundation::Error& error, const std::string& type, std::int64_t requestID) {
            if (auto self = weak.lock()) self->handleCaptureError(error, type, requestID);
        });

    observeNotifications();

    // Critical pressure empties the engine's process-wide caches (the image cache among them).
    memoryPressureMonitor_->setReleaseCaches(
        [] { platform::foundation::NotificationCenter::defaultCenter().post(kMemoryPressureNotification); });
    // Memory events arrive on the monitor's queue, which is a global queue unless the environment
    // supplies one.
    memoryPressureMonitor_->setOnMemoryPressureChanged([weak](platform::device::MemoryPressureEvent event) {
        if (auto self = weak.lock()) self->handleMemoryPressure(event);
    });
    // Started only after both callbacks are set, so the first pressure change is not lost.
    memoryPressureMonitor_->start();
}

void CameraView::setUpView() {
    setBackgroundColor(ui::Color::black());
    setUserInteractionEnabled(true);
    publishAvailableLenses();
    setBackgroundColor(ui::Color{32.0 / 255, 32.0 / 255, 32.0 / 255, 1});
    setClipsToBounds(true);
    // Drawn beneath whatever the script places in the view and never hit by a touch, as
    // layers of the view would be: taps reach the view's own recogniser.
    metalViewFinder_->setUserInteractionEnabled(false);
    blurEffectView_->setUserInteractionEnabled(false);
    // Index 0 keeps the picture beneath everything; the veil sits right above it, and script
    // subviews go on top.
    insertSubview(metalViewFinder_, 0);
    insertSubview(blurEffectView_, 1);
    impactFeedbackGenerator_.prepare();
    auto weak = weakSelf();
    addGestureRecognizer(std::make_shared<ui::TapGestureRecognizer>([weak](ui::GestureRecognizer& recognizer) {
        if (auto self = weak.lock()) self->tapToFocus(recognizer.location());
    }));
}

// The lenses and RAM are taken once here. Ready cannot fire until the script registers its
// callback, so a timer polls for it.
void CameraView::publishAvailableLenses() {
    availableLenses_ = cameraController_->listAvailableLenses();
    ram_ = static_cast<double>(cameraController_->phone().physicalMemory()) * kGiB;
    DispatchQueue::main().async([weak = weakSelf()] {
        auto self = weak.lock();
        if (!self) return;
        // Repeats every kReadyPollSeconds (0.05 s, 20 times a second). The block invalidates its
        // own timer if the view is gone.
        self->onReadyTimer_ = Timer::scheduled(std::chrono::duration_cast<platform::foundation::Clock::duration>(
                                                   std::chrono::duration<double>(kReadyPollSeconds)),
                                               true, [weak](Timer& timer) {
                                                   auto view = weak.lock();
                                                   if (!view) return timer.invalidate();
                                                   view->pollReady();
                                               });
    });
}

// The callback is copied under the lock and called outside it, so the callback may call setEvent
// without deadlocking. Ready fires once, because the timer is invalidated before the call.
void CameraView::pollReady() {
    EventCallback ready;
    {
        std::lock_guard lock(eventsMutex_);
        ready = events_[static_cast<std::size_t>(CameraEvent::Ready)];
    }
    if (!ready) return;
    if (onReadyTimer_) onReadyTimer_->invalidate();
    ready(Dict{{"availableLenses", availableLenses_}, {"ram", ram_}});
}

void CameraView::setUpHardwareButtons() {
    // From system 17.2 the capture event interaction takes the hardware buttons; on older systems
    // the volume handler does.
    if (cameraController_->phone().systemVersionAtLeast(17, 2)) {
        auto weak = weakSelf();
        captureInteraction_ = ui::CaptureEventInteraction::make([weak](const ui::CaptureEvent& event) {
            // Only the Began phase counts, so one press sends one event.
            if (event.phase != ui::CaptureEventPhase::Began) return;
            if (auto self = weak.lock()) self->send(CameraEvent::VolumeButtonPressed, Dict());
        });
        captureInteraction_->setEnabled(true);
        captureInteraction_->attach(*this);
    } else {
        volumeHandler_->startHandler(true);
    }
}

void CameraView::observeNotifications() {
    auto& center = NotificationCenter::defaultCenter();
    auto weak = weakSelf();
    // The pointer is compared by identity, so notifications from another session are ignored when
    // ownSessionOnly is set.
    const void* session = &cameraController_->captureSession();
    // Captures by reference; this is safe only because observe is called within this function.
    auto observe = [&](const std::string& name,
                       std::function<void(CameraView&, const platform::foundation::Notification&)> f,
                       bool ownSessionOnly) {
        observers_.emplace_back(center, center.addObserver(name, [weak, f, session, ownSessionOnly](const auto& n) {
            if (ownSessionOnly && n.object != session) return;
            if (auto self = weak.lock()) f(*self, n);
        }));
    };
    observe(
        "logError", [](CameraView& v, const auto& n) { v.logError(n); }, false);
    observe(
        ui::kDidEnterBackgroundNotification, [](CameraView& v, const auto&) { v.didEnterBackground(); }, false);
    observe(
        ui::kWillEnterForegroundNotification, [](CameraView& v, const auto&) { v.willEnterForeground(); }, false);
    observe(
        capture::kSessionDidStartRunningNotification, [](CameraView& v, const auto&) { v.sessionDidStartRunning(); },
        true);
    observe(
        capture::kSessionDidStopRunningNotification, [](CameraView& v, const auto&) { v.sessionDidStopRunning(); },
        true);
    observe(
        capture::kSessionRuntimeErrorNotification,
        [](CameraView& v, const auto&) { v.handleCaptureSessionRuntimeError(); }, true);
}

void CameraView::startMotionUpdates() {
    if (!motionManager_.isAccelerometerAvailable()) return;
    // One reading per second is fed to handleAcceleration on the main queue.
    motionManager_.setAccelerometerUpdateInterval(1.0);
    motionManager_.startAccelerometerUpdates(
        DispatchQueue::main(), [weak = weakSelf()](const std::optional<platform::motion::AccelerometerData>& data,
                                                   const std::optional<platform::foundation::Error>&) {
            auto self = weak.lock();
            // Errors are ignored, and readings without data are dropped.
            if (self && data) self->handleAcceleration(data->acceleration);
        });
}

// ---- events

void CameraView::setEvent(CameraEvent event, EventCallback callback) {
    std::lock_guard lock(eventsMutex_);
    // The slot is replaced, not appended, so each event has at most one callback.
    events_[static_cast<std::size_t>(event)] = std::move(callback);
}

void CameraView::send(CameraEvent event, const Dict& body) const {
    EventCallback callback;
    {
        std::lock_guard lock(eventsMutex_);
        callback = events_[static_cast<std::size_t>(event)];
    }
    if (callback) callback(body);
}

// ---- properties

void CameraView::setFilterSettings(const Dict& filterSettings) {
    // The deep copy stops later changes to the script's dictionary from reaching the stored
    // settings or the filter controller.
    filterSettings_ = filterSettings.deepCopy();
    filterController_->updateFilterSettings(filterSettings_);
}

void CameraView::setUserPreferences(const Dict& userPreferences) {
    // The render queue and the controller both receive this one copy.
    const Dict stored = userPreferences.deepCopy();
    {
        std::lock_guard lock(settingsMutex_);
        userPreferences_ = stored;
    }
    cameraController_->applyUserPreferences(stored);
    const Dict& defaults = defaultUserPreferences();
    // Missing keys fall back to the defaults. Location tracking runs only when the value is
    // exactly 1.0; any other value stops it.
    if (settingNumber(stored, "locationEnabled", defaults) == 1.0f)
        startLocationTracking();
    else
        stopLocationTracking();
    // Face detection is on only when the value is exactly 0.5; any other value turns it off.
    metalViewFinder_->setFaceDetectionEnabled(settingNumber(stored, "protectSkinTones", defaults) == 0.5f);
}

void CameraView::setPresetExtraData(const Dict& presetExtraData) {
    std::lock_guard lock(settingsMutex_);
    presetExtraData_ = presetExtraData.deepCopy();
}

void CameraView::setPaused(const std::string& paused) {
    paused_ = paused;
    // Any value other than the exact string "true" keeps rendering on.
    metalViewFinder_->setDoRender(paused_ != "true");
}

void CameraView::setDeviceOrientation(const std::string& deviceOrientation) {
    deviceOrientation_ = deviceOrientation;
    // An unknown string is still stored, but the orientation code keeps its last value.
    if (auto o = imageOrientationFor(deviceOrientation_)) currentOrientation_ = static_cast<int>(*o);
}

Dict CameraView::userPreferences() const {
    std::lock_guard lock(settingsMutex_);
    return userPreferences_;
}

Dict CameraView::presetExtraData() const {
    std::lock_guard lock(settingsMutex_);
    return presetExtraData_;
}

void CameraView::scheduleLensSwitch(const std::string& lens) {
    // Remembers when the switch was asked for; willEnterForeground acts on it only after
    // kLensSwitchAfterMilliseconds.
    inactiveAt_ = SystemClock::millisecondsSince1970();
    switchToLensOnActive_ = lens;
}

// ---- location

void CameraView::startLocationTracking() {
    // Calling again is harmless. If location services are off, the flag stays false, so a later
    // call tries again.
    if (isTrackingLocation_) return;
    if (!platform::location::LocationManager::locationServicesEnabled()) return;
    locationManager_.setDesiredAccuracy(platform::location::kAccuracyNearestTenMeters);
    locationManager_.startUpdatingLocation();
    isTrackingLocation_ = true;
}

void CameraView::stopLocationTracking() {
    if (!isTrackingLocation_) return;
    locationManager_.stopUpdatingLocation();
    isTrackingLocation_ = false;
}

std::optional<PhotoLocation> CameraView::photoLocation() const {
    auto fix = locationManager_.location();
    if (!fix) return std::nullopt;
    return PhotoLocation{fix->latitude, fix->longitude, fix->altitude};
}

// ---- lifecycle

void CameraView::runOnMainAfter(double seconds, std::function<void()> work) const {
    // Tests can inject their own scheduler; otherwise the work goes on the main queue after the
    // delay.
    if (environment_.mainAfter) return environment_.mainAfter(seconds, std::move(work));
    DispatchQueue::main().asyncAfter(
        std::chrono::duration_cast<platform::foundation::Clock::duration>(std::chrono::duration<double>(seconds)),
        std::move(work));
}

void CameraView::sessionDidStartRunning() {
    dlog("SESSION RUNNING");
    // Stored in seconds, while inactiveAt_ is in milliseconds.
    sessionStartedAt_ = SystemClock::secondsSince1970();
    sessionIsActive_ = true;
    // This notification arrives on the session's thread, so UI work is sent to the main queue. The
    // idle timer stays off while running, and the veil fades out over 0.2 s.
    DispatchQueue::main().async([weak = weakSelf()] {
        auto self = weak.lock();
        if (!self) return;
        if (auto* app = ui::Application::shared()) app->setIdleTimerDisabled(true);
        ui::View::animate(0.2, [&] { self->blurEffectView_->setAlpha(0); });
        self->metalViewFinder_->setFrame(self->bounds());
    });
    // Sent right away on the session's thread, without waiting for the main-queue block.
    send(CameraEvent::CameraSessionStatusChange, Dict{{"status", "ok"}});
}

void CameraView::sessionDidStopRunning() {
    dlog("SESSION STOPPED");
    sessionIsActive_ = false;
    DispatchQueue::main().async([weak = weakSelf()] {
        auto self = weak.lock();
        if (!self) return;
        if (auto* app = ui::Application::shared()) app->setIdleTimerDisabled(false);
        ui::View::animate(0.2, [&] { self->blurEffectView_->setAlpha(1); });
    });
}

void CameraView::handleCaptureSessionRuntimeError() {
    // A stop sends no status event; only a runtime error reports "sessionError".
    send(CameraEvent::CameraSessionStatusChange, Dict{{"status", "sessionError"}});
}

void CameraView::didEnterBackground() {
    blurEffectView_->setAlpha(1);
    // Stops the session only when it is recorded as active.
    if (sessionIsActive_) cameraController_->captureSession().stopRunning();
}

void CameraView::willEnterForeground() {
    const double now = SystemClock::millisecondsSince1970();
    // Example: requested at 1,000,000 ms and foregrounded at 1,031,000 ms, the 31,000 ms gap is
    // over 30,000, so the back camera switches in auto mode. At 1,020,000 ms the session just
    // restarts.
    if (!switchToLensOnActive_.empty() && now - inactiveAt_ > kLensSwitchAfterMilliseconds) {
        // On success the photo settings are prepared for the new configuration and the plain
        // restart is skipped. A false result (same setup, missing camera, lock failure, busy)
        // falls through to the restart.
        if (cameraController_->switchCamera(switchToLensOnActive_, "back", "auto")) {
            captureController_->preparePhotoSettings(*cameraController_);
            return;
        }
    }
    cameraController_->startRunningCameraSession();
}

void CameraView::handleMemoryPressure(platform::device::MemoryPressureEvent event) {
    const auto state = memoryStateName(event);
    // Events without a state name send nothing.
    if (!state) return;
    std::string upper = *state;
    // The upper-case form is only for the log; the event carries the original name.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    dlog("MEMORY ", upper);
    send(CameraEvent::MemoryStateChange, Dict{{"state", *state}});
}

void CameraView::logError(const platform::foundation::Notification& notification) {
    const platform::foundation::Value value = notification.userInfo.get("error");
    const std::string* error = value.string();
    // Logs only when userInfo's "error" is a string.
    if (!error) return;
    dlog("ERROR: ", *error);
}

void CameraView::layoutSubviews() {
    // The two fill the view; the veil and the picture move together.
    const ui::Rect target = bounds();
    // Both frames animate together over 0.15 s, so the veil always covers the picture.
    ui::View::animate(0.15, [&] {
        blurEffectView_->setFrame(target);
        metalViewFinder_->setFrame(target);
    });
}

}  // namespace orvo
