// Tap to focus, the return to continuous automatic focus once the phone moves, and the torch.
#include <algorithm>
#include <cmath>

#include "camera/CameraView.h"
#include "platform/foundation/Log.h"

namespace orvo {

namespace capture = platform::capture;
namespace ui = platform::ui;
using platform::foundation::dlog;

// Example: in a 300 by 600 view, a tap at (75, 150) maps to (150/600, 1 − 75/300) = (0.25, 0.75).
// The negated comparison also rejects NaN sizes, and clamping pulls taps outside the bounds into 0
// to 1.
std::optional<ui::Point> CameraView::devicePointOfInterest(ui::Point point) const {
    const double w = bounds().width, h = bounds().height;
    dlog(w, " ", h, " ", point.x, " ", point.y);
    if (!(w > 0) || !(h > 0)) return std::nullopt;
    // The sensor lies in landscape: the view's y runs along its x, the view's x against its y.
    return ui::Point{std::clamp(point.y / h, 0.0, 1.0), std::clamp(1.0 - point.x / w, 0.0, 1.0)};
}

void CameraView::tapToFocus(ui::Point location) {
    auto camera = cameraController_->camera();
    if (!camera) return;
    const auto point = devicePointOfInterest(location);
    if (!point) return;  // not laid out yet
    // Without the configuration lock nothing is changed, not even focusPoint_.
    if (!camera->lockForConfiguration()) return;
    focusPoint_ = *point;
    const capture::Point devicePoint{focusPoint_.x, focusPoint_.y};
    if (camera->isFocusPointOfInterestSupported()) {
        camera->setFocusPointOfInterest(devicePoint);
        camera->setFocusMode(capture::FocusMode::AutoFocus);
    }
    if (camera->isExposurePointOfInterestSupported()) {
        camera->setExposurePointOfInterest(devicePoint);
        camera->setExposureMode(capture::ExposureMode::AutoExpose);
    }
    camera->unlockForConfiguration();
    // Clearing the reference makes the next accelerometer reading the new start, so motion is
    // measured from the tap.
    startAcceleration_.reset();
    send(CameraEvent::Focus, Dict{{"auto", 0}, {"x", focusPoint_.x}, {"y", focusPoint_.y}});
}

void CameraView::handleAcceleration(const platform::motion::Acceleration& reading) {
    // The reference is kept after a reset. Further motion calls resetFocusAndExposure again, which
    // returns early once both modes are continuous.
    if (!startAcceleration_) {
        startAcceleration_ = reading;
        return;
    }
    const auto& start = *startAcceleration_;
    // Example: a change of more than kMotionThreshold on any single axis is enough to reset.
    if (std::abs(reading.x - start.x) > kMotionThreshold || std::abs(reading.y - start.y) > kMotionThreshold ||
        std::abs(reading.z - start.z) > kMotionThreshold)
        resetFocusAndExposure();
}

void CameraView::resetFocusAndExposure() {
    // The centre is stored even when the method then returns early for the front camera.
    focusPoint_ = {0.5, 0.5};
    auto camera = cameraController_->camera();
    if (camera) {
        // The front camera gets no mode change and no Focus event.
        if (camera->position() == capture::DevicePosition::Front) return;
        if (camera->focusMode() == capture::FocusMode::ContinuousAutoFocus &&
            camera->exposureMode() == capture::ExposureMode::ContinuousAutoExposure)
            return;
    }
    dlog("resetting expore and focus mode to auto");
    if (camera) {
        // A failed lock skips the event as well. With no camera at all, the event is still sent.
        if (!camera->lockForConfiguration()) return;
        if (camera->isFocusModeSupported(capture::FocusMode::ContinuousAutoFocus))
            camera->setFocusMode(capture::FocusMode::ContinuousAutoFocus);
        if (camera->isExposureModeSupported(capture::ExposureMode::ContinuousAutoExposure))
            camera->setExposureMode(capture::ExposureMode::ContinuousAutoExposure);
        camera->unlockForConfiguration();
    }
    send(CameraEvent::Focus, Dict{{"auto", 1}, {"x", 0}, {"y", 0}});
}

void CameraView::flashTorch() {
    auto camera = cameraController_->camera();
    if (!camera || !camera->hasTorch()) return;
    if (!camera->lockForConfiguration()) return dlog("Torch could not be used");
    camera->setTorchMode(capture::TorchMode::On);
    camera->unlockForConfiguration();
    // kTorchSeconds later, the torch is switched off on the main thread unless the view has gone.
    // turnTorchOff fetches the camera again rather than reusing this one.
    runOnMainAfter(kTorchSeconds, [weak = weakSelf()] {
        if (auto self = weak.lock()) self->turnTorchOff();
    });
}

void CameraView::turnTorchOff() {
    auto camera = cameraController_->camera();
    if (!camera || !camera->hasTorch()) return;
    if (!camera->lockForConfiguration()) return dlog("Torch could not be used");
    camera->setTorchMode(capture::TorchMode::Off);
    camera->unlockForConfiguration();
}

}  // namespace orvo
