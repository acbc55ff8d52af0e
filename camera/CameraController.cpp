/*
 * Owns one capture session and moves it between cameras: configureCamera stops the session, swaps
 * its input and photo output for the device found by lens type and position, lets an attached view
 * finder add its own outputs, installs hardware zoom and exposure sliders where supported,
 * commits, and then starts the session again on a background queue. mutex_ guards the current
 * device, input, output, view-finder link, change callback and the lens, position and mode
 * strings. A separate atomic flag, set under startMutex_, allows one reconfiguration at a time and
 * stops a queued start from running the session during one. applyUserPreferences drives a switch,
 * then applies zoom and exposure bias; both are skipped while the hardware control overlay is
 * active, and slider moves reach the host through the change callback.
 */
#include "camera/CameraController.h"

#include <algorithm>

#include "camera/LensCatalogue.h"
#include "camera/LensTypes.h"
#include "engine/Settings.h"
#include "platform/foundation/Log.h"

namespace orvo {

using namespace platform::capture;
using platform::foundation::Array;
using platform::foundation::Dict;
using platform::foundation::DispatchQueue;
using platform::foundation::dlog;
using platform::foundation::QoS;

std::shared_ptr<CameraController> CameraController::make() { return make(platform::device::current()); }

std::shared_ptr<CameraController> CameraController::make(platform::device::DeviceProfile phone) {
    // Ownership must go through a shared_ptr, because weak_from_this and shared_from_this are used
    // later to start the session and to install the controls.
    return std::shared_ptr<CameraController>(new CameraController(std::move(phone)));
}

// discovery_ and the session are built from phone_, the moved-in member, not from the parameter,
// which has already been moved from.
CameraController::CameraController(platform::device::DeviceProfile phone)
    : phone_(std::move(phone)),
      discovery_(phone_),
      captureSession_(std::make_unique<CaptureSession>(phone_)),
      controlsQueue_(DispatchQueue::serial("CaptureButtonQueue")) {}

CameraController::~CameraController() { captureSession_->stopRunning(); }

// Stored under mutex_; report copies it out so that the callback runs without the lock held.
void CameraController::setCaptureControlDidChange(ControlChange callback) {
    std::lock_guard lock(mutex_);
    captureControlDidChange_ = std::move(callback);
}

void CameraController::setViewFinder(std::shared_ptr<ViewFinderLink> viewFinder) {
    std::lock_guard lock(mutex_);
    viewFinder_ = std::move(viewFinder);
}

// These getters return copies of the pointers under the lock, so a caller keeps its object alive
// even after a reconfiguration replaces it.
std::shared_ptr<CaptureDevice> CameraController::camera() const {
    std::lock_guard lock(mutex_);
    return camera_;
}
std::shared_ptr<CaptureDeviceInput> CameraController::input() const {
    std::lock_guard lock(mutex_);
    return input_;
}
std::shared_ptr<PhotoOutput> CameraController::output() const {
    std::lock_guard lock(mutex_);
    return output_;
}
std::string CameraController::currentCameraPosition() const {
    std::lock_guard lock(mutex_);
    return currentCameraPosition_;
}
std::string CameraController::selectedLens() const {
    std::lock_guard lock(mutex_);
    return selectedLens_;
}
std::string CameraController::currentShootingMode() const {
    std::lock_guard lock(mutex_);
    return currentShootingMode_;
}

void CameraController::setConfiguration(std::shared_ptr<CaptureDevice> camera, std::shared_ptr<CaptureDeviceInput> input,
                                        std::shared_ptr<PhotoOutput> output) {
    std::lock_guard lock(mutex_);
    camera_ = std::move(camera);
    input_ = std::move(input);
    output_ = std::move(output);
}

// An unknown lens type gives null; any position other than exactly "back", such as "Back" or an
// empty string, selects the front camera.
std::shared_ptr<CaptureDevice> CameraController::findDevice(const std::string& lensType,
                                                            const std::string& position) const {
    const auto type = deviceTypeForLensType(lensType);
    if (!type) return nullptr;
    const auto side = position == "back" ? DevicePosition::Back : DevicePosition::Front;
    return discovery_.defaultDevice(*type, MediaType::Video, side);
}

bool CameraController::switchCamera(const std::string& lens, const std::string& position, const std::string& mode) {
    {
        std::lock_guard lock(mutex_);
        // Returns false without reconfiguring when lens, position and mode all match the current
        // ones; note that configureCamera takes mode before position.
        if (lens == selectedLens_ && position == currentCameraPosition_ && mode == currentShootingMode_) return false;
    }
    return configureCamera(lens, mode, position);
}

bool CameraController::configureCamera(const std::string& lens, const std::string& mode, const std::string& position) {
    {
        // A reconfiguration in progress wins; this request is dropped.
        std::lock_guard lock(startMutex_);
        bool expected = false;
        // Only the caller that flips the flag from false to true proceeds; every return below
        // clears it again.
        if (!configuringCamera_.compare_exchange_strong(expected, true)) return false;
    }
    auto device = findDevice(lens, position);
    if (!device) {
        dlog("Error could not find camera");
        configuringCamera_ = false;
        return false;
    }

    auto& session = *captureSession_;
    // The session is stopped before its configuration changes and is started again only at the
    // end.
    session.stopRunning();
    session.beginConfiguration();
    session.setSessionPreset(SessionPreset::Photo);
    if (auto old = input()) session.removeInput(old);
    // Every output is removed, including any the view finder added, which is why the view finder
    // configures its outputs again below.
    for (const auto& o : session.outputs()) session.removeOutput(o);
    // Until the new input and output exist, nothing may read the removed ones.
    setConfiguration(device, nullptr, nullptr);

    // On failure, the session is committed with its input and outputs removed; camera() then
    // returns the new device with no input or output, while the lens, position and mode strings
    // keep their old values.
    if (!device->lockForConfiguration()) {
        dlog("Unable to lock exposure the camera!");
        session.commitConfiguration();
        configuringCamera_ = false;
        return false;
    }
    device->setExposureMode(ExposureMode::ContinuousAutoExposure);
    device->unlockForConfiguration();

    const bool portrait = mode == "portrait";
    auto newInput = CaptureDeviceInput::make(device);
    // A failed input is only logged: the session is still committed with no input, the controls
    // are cleared, the strings are updated and the session is started.
    if (!newInput) {
        dlog("Error: ", newInput.error().description);
    } else {
        if (session.canAddInput(*newInput)) session.addInput(*newInput);
        auto newOutput = PhotoOutput::make();
        if (session.canAddOutput(newOutput)) session.addOutput(newOutput);
        // The output is configured even when the session refused to add it.
        configureOutput(*newOutput, *device, portrait);
        setConfiguration(device, *newInput, newOutput);
        std::shared_ptr<ViewFinderLink> viewFinder;
        {
            std::lock_guard lock(mutex_);
            viewFinder = viewFinder_;
        }
        // The view-finder pointer is copied out under the lock so that this call runs without
        // mutex_ held.
        if (viewFinder) viewFinder->configureOutputs(session, device, portrait);
    }
    // This runs after setConfiguration, so input() already sees the new input, and before the
    // commit, so the control changes land in the same configuration.
    setUpCaptureControls();
    session.commitConfiguration();

    std::shared_ptr<ViewFinderLink> viewFinder;
    {
        std::lock_guard lock(mutex_);
        currentCameraPosition_ = position;
        selectedLens_ = lens;
        currentShootingMode_ = mode;
        viewFinder = viewFinder_;
    }
    // Cleared before the start is queued: a start task that saw the flag still set would skip
    // startRunning.
    configuringCamera_ = false;
    // Mirrored for the camera that faces the user, whatever the position string was.
    if (viewFinder)
        viewFinder->setImageOrientation(device->position() == DevicePosition::Front ? kFrontOrientation
                                                                                   : kBackOrientation);
    startRunningCameraSession();
    return true;
}

void CameraController::configureOutput(PhotoOutput& output, const CaptureDevice& device, bool portrait) const {
    // ProRAW is enabled only when supported and never in portrait mode; the depth and matte
    // settings below apply only in portrait mode.
    const bool proRAW = output.isAppleProRAWSupported() && !portrait;
    output.setAppleProRAWEnabled(proRAW);
    dlog(proRAW ? "Apple ProRAW is available on this camera." : "Apple ProRAW is not available on this camera.");

    if (portrait && output.isDepthDataDeliverySupported()) {
        output.setDepthDataDeliveryEnabled(true);
        if (output.isPortraitEffectsMatteDeliverySupported()) output.setPortraitEffectsMatteDeliveryEnabled(true);
        output.setEnabledSemanticSegmentationMatteTypes(output.availableSemanticSegmentationMatteTypes());
    }

    output.setLivePhotoCaptureEnabled(false);
    output.setMaxPhotoQualityPrioritization(QualityPrioritization::Quality);

    const auto& dimensions = device.activeFormat().supportedMaxPhotoDimensions();
    // An empty list leaves the output's maximum unchanged; from 4032 x 3024 and 8064 x 6048, the
    // second is chosen.
    if (!dimensions.empty()) {
        // Widest first; the first of equal widths.
        auto widest = std::max_element(dimensions.begin(), dimensions.end(),
                                       [](const auto& a, const auto& b) { return a.width < b.width; });
        output.setMaxPhotoDimensions(*widest);
    }

    // These three capture options are turned on only on system version 17 or later, each only when
    // supported.
    if (phone_.systemVersionAtLeast(17)) {
        if (output.isZeroShutterLagSupported()) output.setZeroShutterLagEnabled(true);
        if (output.isResponsiveCaptureSupported()) output.setResponsiveCaptureEnabled(true);
        if (output.isFastCapturePrioritizationSupported()) output.setFastCapturePrioritizationEnabled(true);
    }
}

void CameraController::startRunningCameraSession() {
    dlog("startRunningCameraSession");
    std::weak_ptr<CameraController> weak = weak_from_this();
    // The weak capture means a queued start never keeps the controller alive; waitForSessionStarts
    // waits on the same starts_ with a timeout.
    starts_.async(DispatchQueue::global(QoS::Background), [weak] {
        auto self = weak.lock();
        if (!self) return;
        // Holding startMutex_ while checking the flag and starting makes a concurrent
        // configureCamera wait at its flag check until the start is done.
        std::lock_guard lock(self->startMutex_);
        if (!self->configuringCamera_) self->captureSession_->startRunning();
    });
}

bool CameraController::waitForSessionStarts(std::chrono::milliseconds timeout) const { return starts_.wait(timeout); }

void CameraController::applyUserPreferences(const Dict& preferences) {
    const Dict& defaults = defaultUserPreferences();
    // Flash is on only for the integer 1; an absent value or one of another kind means off.
    useFlash_ = static_cast<int>(preferences.get("flashEnabled").integer().value_or(0));

    const auto positionValue = preferences.get("cameraPosition");
    // A missing or non-string position means back, and a missing or non-string mode means auto.
    const std::string position = positionValue.isString() ? *positionValue.string() : "back";
    const auto modeValue = preferences.get("shootingMode");
    const std::string mode = modeValue.isString() ? *modeValue.string() : "auto";
    const float zoomLevel = settingNumber(preferences, "zoomLevel", defaults);
    const float nativeZoom = nativeZoomLevel(preferences);
    const std::string lens = settingString(preferences, "selectedLensType", defaults);

    // The result is ignored: zoom and bias below are applied even when the switch was dropped or
    // was a no-op.
    switchCamera(lens, position, mode);

    // While the hardware control's overlay is active, its slider owns zoom and bias.
    applyZoom(nativeZoom);
    applyExposureBias(settingNumber(preferences, "exposureBias", defaults));

    std::shared_ptr<ViewFinderLink> viewFinder;
    {
        std::lock_guard lock(mutex_);
        viewFinder = viewFinder_;
    }
    if (viewFinder) {
        // A missing or non-numeric aperture is sent as 0.
        viewFinder->setAperture(static_cast<float>(preferences.get("aperture").number().value_or(0)));
        viewFinder->setZoomLevel(zoomLevel);
    }
}

// Values outside the device's range are clamped: the device refuses them.
void CameraController::applyZoom(double nativeZoom) {
    auto device = camera();
    if (!device || captureControlTouched_) return;
    // With a range of 1 to 20, a request of 0.5 becomes 1 and 25 becomes 20.
    const double target = std::clamp(std::max(nativeZoom, device->minAvailableVideoZoomFactor()),
                                     device->minAvailableVideoZoomFactor(), device->maxAvailableVideoZoomFactor());
    // An unchanged value skips the configuration lock entirely.
    if (device->videoZoomFactor() == target) return;
    if (!device->lockForConfiguration()) return;
    device->setVideoZoomFactor(target);
    device->unlockForConfiguration();
}

void CameraController::applyExposureBias(double bias) {
    auto device = camera();
    if (!device || captureControlTouched_) return;
    // With a range of -8 to 8, a bias of 10 becomes 8.
    const double target = std::clamp(bias, device->minExposureTargetBias(), device->maxExposureTargetBias());
    if (device->exposureTargetBias() == target) return;
    if (!device->lockForConfiguration()) return;
    device->setExposureTargetBias(target);
    device->unlockForConfiguration();
}

void CameraController::setUpCaptureControls() {
    auto& session = *captureSession_;
    // Controls are installed only on system version 18 or later, on a model identifier passing
    // this check, and on a session that supports controls; otherwise existing controls are left as
    // they are.
    if (!phone_.systemVersionAtLeast(18) || phone_.modelIdentifier().find("iPhone17") == std::string::npos ||
        !session.supportsControls())
        return;
    auto device = input() ? input()->device() : nullptr;
    if (!device) {
        // Sliders need a device; the old ones would drive a camera that left the session.
        for (const auto& c : session.controls()) session.removeControl(c);
        return;
    }
    std::weak_ptr<CameraController> weak = weak_from_this();
    std::weak_ptr<CaptureDevice> weakDevice = device;
    // The slider reports the factor times the device's display multiplier: factor 2 with
    // multiplier 0.5 is reported as 1. Both captures are weak, so the slider keeps neither the
    // controller nor the device alive.
    auto zoom = SystemZoomSlider::make(device, [weak, weakDevice](double zoomFactor) {
        auto self = weak.lock();
        auto d = weakDevice.lock();
        if (self && d) self->report("zoom", static_cast<float>(zoomFactor * d->displayVideoZoomFactorMultiplier()));
    });
    auto exposure = SystemExposureBiasSlider::make(device, [weak](double bias) {
        if (auto self = weak.lock()) self->report("exposure", static_cast<float>(bias));
    });

    // The old sliders are removed before the new ones are added; one that cannot be added is only
    // logged.
    for (const auto& c : session.controls()) session.removeControl(c);
    for (const std::shared_ptr<CaptureControl>& control : {std::shared_ptr<CaptureControl>(zoom),
                                                           std::shared_ptr<CaptureControl>(exposure)}) {
        if (session.canAddControl(control))
            session.addControl(control);
        else
            dlog("Unable to add control ", control->description());
    }
    // Overlay activity calls come on controlsQueue_ to this controller.
    session.setControlsDelegate(shared_from_this(), controlsQueue_);
}

void CameraController::sessionControlsDidBecomeActive(CaptureSession&) {
    // While this flag is set, applyZoom and applyExposureBias do nothing; the host is told with
    // "touched" 1, and 0 when the overlay goes inactive.
    captureControlTouched_ = true;
    report("touched", 1);
}

void CameraController::sessionControlsDidBecomeInactive(CaptureSession&) {
    captureControlTouched_ = false;
    report("touched", 0);
}

void CameraController::report(const std::string& type, float value) const {
    ControlChange callback;
    {
        std::lock_guard lock(mutex_);
        callback = captureControlDidChange_;
    }
    if (callback) callback(type, value);
}

Array CameraController::listAvailableLenses() const { return orvo::listAvailableLenses(discovery_, phone_); }

}  // namespace orvo
