#pragma once
// Owns the capture session and decides which camera feeds it: turns the capture preferences
// into a session configuration, rebuilds the session when lens, side or mode change, starts it,
// and on phones with the hardware camera control installs the system sliders and reports their use.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "camera/ViewFinderLink.h"
#include "platform/capture/CaptureControl.h"
#include "platform/capture/CaptureSession.h"
#include "platform/capture/DeviceDiscovery.h"
#include "platform/capture/PhotoOutput.h"
#include "platform/device/Device.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Value.h"

namespace orvo {

class CameraController : public platform::capture::SessionControlsDelegate,
                         public std::enable_shared_from_this<CameraController> {
public:
    using ControlChange = std::function<void(const std::string& type, float value)>;

    // The session's controls delegate and the background start hold the controller weakly, so
    // it is always shared. On the phone of the current device profile, or of `phone`.
    static std::shared_ptr<CameraController> make();
    static std::shared_ptr<CameraController> make(platform::device::DeviceProfile phone);
    ~CameraController() override;

    platform::capture::CaptureSession& captureSession() { return *captureSession_; }
    const platform::device::DeviceProfile& phone() const { return phone_; }

    // Set by the camera view; called on the "CaptureButtonQueue" queue.
    void setCaptureControlDidChange(ControlChange callback);
    void setViewFinder(std::shared_ptr<ViewFinderLink> viewFinder);

    // The default video device of the lens type at the position; none for an unknown name or a
    // camera the phone lacks. "back" is the back camera, every other string the front one.
    std::shared_ptr<platform::capture::CaptureDevice> findDevice(const std::string& lensType,
                                                                 const std::string& position) const;
    // True only when the session was really rebuilt: false when lens, position and mode are
    // those of the running configuration, when the camera is missing, its lock fails, or a
    // reconfiguration in progress drops the request.
    bool switchCamera(const std::string& lens, const std::string& position, const std::string& mode);
    // Rebuilds and restarts the session; the same answer as switchCamera.
    bool configureCamera(const std::string& lens, const std::string& mode, const std::string& position);
    // Starts the session on a background queue unless a reconfiguration is in progress.
    void startRunningCameraSession();
    // Waits for the background starts asked for so far; false on time-out.
    bool waitForSessionStarts(std::chrono::milliseconds timeout) const;
    void applyUserPreferences(const platform::foundation::Dict& preferences);
    void setUpCaptureControls();
    platform::foundation::Array listAvailableLenses() const;

    void sessionControlsDidBecomeActive(platform::capture::CaptureSession& session) override;
    void sessionControlsDidBecomeInactive(platform::capture::CaptureSession& session) override;

    // The device, input and photo output of the current configuration (read from any thread).
    std::shared_ptr<platform::capture::CaptureDevice> camera() const;
    std::shared_ptr<platform::capture::CaptureDeviceInput> input() const;
    std::shared_ptr<platform::capture::PhotoOutput> output() const;

    int useFlash() const { return useFlash_.load(); }
    bool configuringCamera() const { return configuringCamera_.load(); }
    bool captureControlTouched() const { return captureControlTouched_.load(); }
    std::string currentCameraPosition() const;
    std::string selectedLens() const;
    std::string currentShootingMode() const;

    static constexpr int kFrontOrientation = 5;  // left-mirrored
    static constexpr int kBackOrientation = 6;   // right

private:
    explicit CameraController(platform::device::DeviceProfile phone);
    void report(const std::string& type, float value) const;
    void configureOutput(platform::capture::PhotoOutput& output, const platform::capture::CaptureDevice& device,
                         bool portrait) const;
    void applyZoom(double nativeZoom);
    void applyExposureBias(double bias);
    void setConfiguration(std::shared_ptr<platform::capture::CaptureDevice> camera,
                          std::shared_ptr<platform::capture::CaptureDeviceInput> input,
                          std::shared_ptr<platform::capture::PhotoOutput> output);

    platform::device::DeviceProfile phone_;
    platform::capture::DeviceDiscovery discovery_;
    std::unique_ptr<platform::capture::CaptureSession> captureSession_;
    platform::foundation::DispatchQueue controlsQueue_;
    platform::foundation::DispatchGroup starts_;

    std::atomic<int> useFlash_{0};
    std::atomic<bool> configuringCamera_{false};
    std::atomic<bool> captureControlTouched_{false};
    // Held while a background start checks the flag and starts, and while a reconfiguration
    // claims the flag, so a start never lands inside a reconfiguration.
    std::mutex startMutex_;

    mutable std::mutex mutex_;  // everything below
    std::shared_ptr<platform::capture::CaptureDevice> camera_;
    std::shared_ptr<platform::capture::CaptureDeviceInput> input_;
    std::shared_ptr<platform::capture::PhotoOutput> output_;
    std::string currentCameraPosition_, selectedLens_, currentShootingMode_;
    ControlChange captureControlDidChange_;
    std::shared_ptr<ViewFinderLink> viewFinder_;
};

}  // namespace orvo
