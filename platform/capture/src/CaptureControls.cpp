// The hardware camera control: the session's controls, their delegate and the system sliders.
#include <algorithm>
#include <cmath>
#include <sstream>
#include <typeinfo>

#include "platform/capture/CaptureSession.h"
#include "platform/foundation/Log.h"

namespace platform::capture {

using foundation::dlog;

namespace {
constexpr int kMaxControls = 6;
}  // namespace

bool CaptureSession::supportsControls() const {
    return profile_.modelIdentifier().find("iPhone17") != std::string::npos && profile_.systemVersionAtLeast(18);
}

int CaptureSession::maxControlsCount() const { return supportsControls() ? kMaxControls : 0; }

std::vector<std::shared_ptr<CaptureControl>> CaptureSession::controls() const {
    std::lock_guard lock(controlsMutex_);
    return controls_;
}

bool CaptureSession::canAddControl(const std::shared_ptr<CaptureControl>& control) const {
    if (!control || !supportsControls() || control->session_ != nullptr) return false;
    std::lock_guard lock(controlsMutex_);
    // At most six controls and at most one of each dynamic type, so a second zoom slider is
    // refused even when it drives another device.
    if (int(controls_.size()) >= kMaxControls) return false;
    return std::none_of(controls_.begin(), controls_.end(),
                        [&](const auto& c) { return typeid(*c) == typeid(*control); });
}

bool CaptureSession::addControl(const std::shared_ptr<CaptureControl>& control) {
    if (!canAddControl(control)) return false;
    std::lock_guard lock(controlsMutex_);
    const CaptureSession* none = nullptr;
    // The compare-exchange claims the control for this session in one step; if another session
    // claimed it since canAddControl, this add fails rather than sharing it.
    if (!control->session_.compare_exchange_strong(none, this)) return false;
    controls_.push_back(control);
    return true;
}

void CaptureSession::removeControl(const std::shared_ptr<CaptureControl>& control) {
    std::lock_guard lock(controlsMutex_);
    auto it = std::find(controls_.begin(), controls_.end(), control);
    if (it == controls_.end()) return;
    (*it)->session_ = nullptr;
    controls_.erase(it);
}

void CaptureSession::setControlsDelegate(const std::shared_ptr<SessionControlsDelegate>& delegate,
                                         foundation::DispatchQueue queue) {
    std::lock_guard lock(controlsMutex_);
    controlsDelegate_ = delegate;
    controlsQueue_ = std::move(queue);
}

std::shared_ptr<SessionControlsDelegate> CaptureSession::controlsDelegate() const {
    std::lock_guard lock(controlsMutex_);
    return controlsDelegate_.lock();
}

bool CaptureSession::dispatchToControlsQueue(std::function<void()> work) const {
    std::optional<foundation::DispatchQueue> queue;
    {
        std::lock_guard lock(controlsMutex_);
        queue = controlsQueue_;
    }
    // The queue is copied under the lock and dispatched after the lock is released, so the mutex
    // is not held while work is queued.
    if (!queue) return false;
    queue->async(std::move(work));
    return true;
}

bool CaptureSession::simulateControlsActivation(bool active) {
    std::shared_ptr<SessionControlsDelegate> delegate;
    std::optional<foundation::DispatchQueue> queue;
    {
        std::lock_guard lock(controlsMutex_);
        if (controls_.empty()) return false;
        delegate = controlsDelegate_.lock();
        queue = controlsQueue_;
    }
    if (!delegate || !queue) return false;
    // Captures this, so the session must outlive the queued callbacks; they run in the order
    // became active then entering fullscreen, or leaving fullscreen then became inactive.
    queue->async([this, delegate, active] {
        if (active) {
            delegate->sessionControlsDidBecomeActive(*this);
            delegate->sessionControlsWillEnterFullscreenAppearance(*this);
        } else {
            delegate->sessionControlsWillExitFullscreenAppearance(*this);
            delegate->sessionControlsDidBecomeInactive(*this);
        }
    });
    return true;
}

namespace {

// The system moves the device itself; a refused lock leaves the device as it was.
template <class Set>
void applyToDevice(CaptureDevice& device, Set&& set) {
    // A refused lock is logged and nothing changes; unlock is skipped because no lock is held.
    if (auto s = device.lockForConfiguration(); !s) {
        dlog("system slider: ", s.error().message());
        return;
    }
    // A failed setter is only logged, and the unlock still runs because the lock was taken.
    if (auto s = set(); !s) dlog("system slider: ", s.error().message());
    device.unlockForConfiguration();
}

template <class Slider, class Apply>
bool simulate(const Slider& slider, const CaptureSession* s, double value, Apply&& apply) {
    // Nothing is applied without a session, on a model without controls, with the slider disabled,
    // or with no live delegate.
    if (!s || !s->supportsControls() || !slider.isEnabled() || !s->controlsDelegate()) return false;
    // The result only reports that the change was queued; clamping and the device change happen
    // later on the controls queue.
    return s->dispatchToControlsQueue([value, apply = std::forward<Apply>(apply)] { apply(value); });
}

std::string describe(const char* kind, const CaptureDevice* device) {
    std::ostringstream s;
    s << "<" << kind << " for " << (device ? device->localizedName() : std::string("no device")) << ">";
    return s.str();
}

}  // namespace

std::shared_ptr<SystemZoomSlider> SystemZoomSlider::make(std::shared_ptr<CaptureDevice> device, Action action) {
    return std::shared_ptr<SystemZoomSlider>(new SystemZoomSlider(std::move(device), std::move(action)));
}

std::string SystemZoomSlider::description() const { return describe("SystemZoomSlider", device_.get()); }

bool SystemZoomSlider::simulateUserChange(double zoomFactor) {
    if (!device_ || !std::isfinite(zoomFactor)) return false;
    auto device = device_;
    auto action = action_;
    // The device and action are captured by value, so the queued work still has them if the slider
    // is released before it runs.
    return simulate(*this, owningSession(), zoomFactor, [device, action](double z) {
        // With a range of 1 to 15, a request of 20 sets 15; the action receives the factor the
        // device reports afterwards, which is the old one if the lock or set was refused.
        z = std::clamp(z, device->minAvailableVideoZoomFactor(), device->maxAvailableVideoZoomFactor());
        applyToDevice(*device, [&] { return device->setVideoZoomFactor(z); });
        if (action) action(device->videoZoomFactor());
    });
}

std::shared_ptr<SystemExposureBiasSlider> SystemExposureBiasSlider::make(std::shared_ptr<CaptureDevice> device,
                                                                         Action action) {
    return std::shared_ptr<SystemExposureBiasSlider>(new SystemExposureBiasSlider(std::move(device), std::move(action)));
}

std::string SystemExposureBiasSlider::description() const {
    return describe("SystemExposureBiasSlider", device_.get());
}

bool SystemExposureBiasSlider::simulateUserChange(double bias) {
    if (!device_ || !std::isfinite(bias)) return false;
    auto device = device_;
    auto action = action_;
    return simulate(*this, owningSession(), bias, [device, action](double b) {
        // Clamped like zoom, e.g. 10 with a range of -8 to 8 sets 8; the action gets the bias the
        // device holds after the attempt.
        b = std::clamp(b, device->minExposureTargetBias(), device->maxExposureTargetBias());
        applyToDevice(*device, [&] { return device->setExposureTargetBias(b); });
        if (action) action(device->exposureTargetBias());
    });
}

}  // namespace platform::capture
