#pragma once
// The phone's hardware camera control and the system sliders a session installs on it. The
// control exists only on phones that have the button (see CaptureSession::supportsControls);
// the user's touches are simulated through the session and the sliders.
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "platform/capture/CaptureDevice.h"

namespace platform::capture {

class CaptureSession;

class CaptureControl {
public:
    virtual ~CaptureControl() = default;
    // What the system shows for the control ("System zoom slider", …).
    virtual std::string description() const = 0;
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool on) { enabled_ = on; }

protected:
    CaptureControl() = default;
    const CaptureSession* owningSession() const { return session_; }

private:
    friend class CaptureSession;
    std::atomic<const CaptureSession*> session_{nullptr};
    std::atomic<bool> enabled_{true};
};

// The system's zoom slider for a device: moving it sets the device's zoom factor, then calls
// the action with that factor, on the session's controls queue.
class SystemZoomSlider : public CaptureControl {
public:
    using Action = std::function<void(double zoomFactor)>;
    static std::shared_ptr<SystemZoomSlider> make(std::shared_ptr<CaptureDevice> device, Action action);
    std::string description() const override;
    const std::shared_ptr<CaptureDevice>& device() const { return device_; }

    // The user moves the slider to `zoomFactor` (clamped to the device's range). False when the
    // slider is not in a session with controls, or the session has no controls delegate yet.
    bool simulateUserChange(double zoomFactor);

private:
    SystemZoomSlider(std::shared_ptr<CaptureDevice> device, Action action)
        : device_(std::move(device)), action_(std::move(action)) {}
    std::shared_ptr<CaptureDevice> device_;
    Action action_;
};

// The system's exposure-bias slider: sets the device's exposure target bias (EV), then calls
// the action with it, on the session's controls queue.
class SystemExposureBiasSlider : public CaptureControl {
public:
    using Action = std::function<void(double bias)>;
    static std::shared_ptr<SystemExposureBiasSlider> make(std::shared_ptr<CaptureDevice> device, Action action);
    std::string description() const override;
    const std::shared_ptr<CaptureDevice>& device() const { return device_; }

    // As SystemZoomSlider::simulateUserChange, for a bias clamped to the device's range.
    bool simulateUserChange(double bias);

private:
    SystemExposureBiasSlider(std::shared_ptr<CaptureDevice> device, Action action)
        : device_(std::move(device)), action_(std::move(action)) {}
    std::shared_ptr<CaptureDevice> device_;
    Action action_;
};

// Told when the control's overlay appears and goes, on the queue given with it.
class SessionControlsDelegate {
public:
    virtual ~SessionControlsDelegate() = default;
    virtual void sessionControlsDidBecomeActive(CaptureSession& session) = 0;
    virtual void sessionControlsDidBecomeInactive(CaptureSession& session) = 0;
    virtual void sessionControlsWillEnterFullscreenAppearance(CaptureSession&) {}
    virtual void sessionControlsWillExitFullscreenAppearance(CaptureSession&) {}
};

}  // namespace platform::capture
