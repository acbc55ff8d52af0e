#pragma once
// A camera of the simulated phone, physical or virtual, as its profile describes it. Its
// settings change only while it is locked for configuration; every member is safe to call
// from any thread.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/capture/Types.h"
#include "platform/device/Cameras.h"
#include "platform/foundation/Error.h"

namespace platform::capture {

struct Point {
    double x = 0, y = 0;
    bool operator==(const Point&) const = default;
};

// A depth stream offered beside a video format.
class DepthDataFormat {
public:
    explicit DepthDataFormat(device::DepthFormat f) : f_(std::move(f)) {}
    FourCharCode mediaSubType() const { return fourCharCode(f_.pixelFormat); }
    int width() const { return f_.size.width; }
    int height() const { return f_.size.height; }
    double maxFrameRate() const { return f_.maxFrameRate; }
    bool operator==(const DepthDataFormat& o) const {
        return f_.pixelFormat == o.f_.pixelFormat && f_.size == o.f_.size;
    }

private:
    device::DepthFormat f_;
};

class CaptureDeviceFormat {
public:
    explicit CaptureDeviceFormat(device::CameraFormat f, device::ValueRange iso = {50, 3200});
    FourCharCode mediaSubType() const { return fourCharCode(f_.pixelFormat); }
    int width() const { return f_.size.width; }
    int height() const { return f_.size.height; }
    const device::ValueRange& videoSupportedFrameRateRange() const { return f_.frameRate; }
    const std::vector<DepthDataFormat>& supportedDepthDataFormats() const { return depth_; }
    const std::vector<device::ValueRange>& supportedVideoZoomRangesForDepthDataDelivery() const {
        return f_.depthZoomRanges;
    }
    const std::vector<device::Dimensions>& supportedMaxPhotoDimensions() const { return f_.photoDimensions; }
    double minISO() const { return iso_.min; }
    double maxISO() const { return iso_.max; }
    bool isVideoStabilizationModeSupported(VideoStabilizationMode mode) const;
    const device::CameraFormat& profile() const { return f_; }

private:
    device::CameraFormat f_;
    device::ValueRange iso_;
    std::vector<DepthDataFormat> depth_;
};

enum class FocusMode { Locked = 0, AutoFocus = 1, ContinuousAutoFocus = 2 };
enum class ExposureMode { Locked = 0, AutoExpose = 1, ContinuousAutoExposure = 2 };
enum class TorchMode { Off = 0, On = 1, Auto = 2 };

// The exposure the automatic exposure chooses for a scene.
struct ExposureSettings {
    double iso = 100;
    MediaTime duration{0};
};

// What a frame needs to know of the device, read at once.
struct DeviceFrameState {
    int formatWidth = 0, formatHeight = 0;
    MediaTime videoFrameDuration{0};
    MediaTime depthFrameDuration{0};
    std::optional<DepthDataFormat> depthFormat;  // the active one, else the format's first
    double zoomFactor = 1;
    double depthZoomFactor = 1;  // the zoom of the depth stream's field of view
    DevicePosition position = DevicePosition::Back;
};

class CaptureDevice {
public:
    explicit CaptureDevice(device::Camera camera, std::vector<std::shared_ptr<CaptureDevice>> constituents = {});

    const std::string& uniqueID() const { return camera_.id; }
    const std::string& localizedName() const { return camera_.name; }
    DeviceType deviceType() const { return camera_.type; }
    DevicePosition position() const { return camera_.position; }
    bool hasMediaType(MediaType type) const;
    // True when a format offers depth (such a device takes a depth data output).
    bool supportsDepthDataDelivery() const;
    const device::Camera& profile() const { return camera_; }

    // Virtual devices and their physical constituents.
    bool isVirtualDevice() const { return camera_.isVirtual(); }
    const std::vector<std::shared_ptr<CaptureDevice>>& constituentDevices() const { return constituents_; }
    const std::vector<double>& virtualDeviceSwitchOverVideoZoomFactors() const { return camera_.switchOvers; }
    // The constituent that feeds the current zoom factor; none for a physical device.
    std::shared_ptr<CaptureDevice> activePrimaryConstituentDevice() const;

    const std::vector<CaptureDeviceFormat>& formats() const { return formats_; }
    const CaptureDeviceFormat& activeFormat() const;
    std::size_t activeFormatIndex() const;

    // Configuration lock. Setters below fail with an error unless the device is locked.
    foundation::Status lockForConfiguration();
    void unlockForConfiguration();
    bool isLockedForConfiguration() const;
    // Test hooks: lockForConfiguration fails, or making a device input of this device fails,
    // while set.
    void setLockFailsForTesting(bool fails) { lockFails_ = fails; }
    void setInputCreationFailsForTesting(bool fails) { inputFails_ = fails; }
    bool inputCreationFailsForTesting() const { return inputFails_; }

    foundation::Status setActiveFormat(std::size_t index);

    MediaTime activeVideoMinFrameDuration() const;
    MediaTime activeVideoMaxFrameDuration() const;
    // Each must lie within the active format's frame rates.
    foundation::Status setActiveVideoMinFrameDuration(MediaTime d);
    foundation::Status setActiveVideoMaxFrameDuration(MediaTime d);

    std::optional<DepthDataFormat> activeDepthDataFormat() const;
    // One of the active format's depth formats, or none.
    foundation::Status setActiveDepthDataFormat(std::optional<DepthDataFormat> format);
    MediaTime activeDepthDataMinFrameDuration() const;
    foundation::Status setActiveDepthDataMinFrameDuration(MediaTime d);

    double videoZoomFactor() const;
    double minAvailableVideoZoomFactor() const { return camera_.zoom.min; }
    double maxAvailableVideoZoomFactor() const { return camera_.zoom.max; }
    double displayVideoZoomFactorMultiplier() const { return camera_.displayZoomMultiplier; }
    // Within [minAvailable, maxAvailable], else an error.
    foundation::Status setVideoZoomFactor(double factor);

    bool isFocusPointOfInterestSupported() const { return camera_.focusPointOfInterest; }
    // Normalised, (0,0) top left to (1,1) bottom right of the sensor's landscape picture.
    Point focusPointOfInterest() const;
    foundation::Status setFocusPointOfInterest(Point p);
    // Continuous automatic focus and exposure from the start.
    bool isFocusModeSupported(FocusMode mode) const;
    FocusMode focusMode() const;
    foundation::Status setFocusMode(FocusMode mode);

    bool isExposureModeSupported(ExposureMode mode) const;
    ExposureMode exposureMode() const;
    foundation::Status setExposureMode(ExposureMode mode);
    bool isExposurePointOfInterestSupported() const { return camera_.exposurePointOfInterest; }
    Point exposurePointOfInterest() const;
    foundation::Status setExposurePointOfInterest(Point p);
    // In EV; the automatic exposure aims this much brighter than the scene's middle grey.
    double minExposureTargetBias() const { return camera_.exposureBias.min; }
    double maxExposureTargetBias() const { return camera_.exposureBias.max; }
    double exposureTargetBias() const;
    // Within [min, max], else an error. The completion, if any, runs on a thread of its own
    // once the bias applies (at once here).
    foundation::Status setExposureTargetBias(double bias, std::function<void()> completion = {});

    // What the automatic exposure chose for the light of the scene the device films (frozen
    // while the exposure mode is locked): the ISO within [minISO, maxISO] of the active format
    // and the exposure time.
    double iso() const { return exposure().iso; }
    MediaTime exposureDuration() const { return exposure().duration; }
    ExposureSettings exposure() const;
    double lensAperture() const { return camera_.aperture; }
    // The light of the scene in EV at ISO 100; the session sets it from the scene it films.
    void setSceneExposureValue(double ev);
    double sceneExposureValue() const { return sceneEV_; }

    bool hasTorch() const { return camera_.torch; }
    bool hasFlash() const { return camera_.photo.flash; }
    // False while the test hook says the torch is unavailable (as when the phone runs hot).
    bool isTorchAvailable() const { return camera_.torch && !torchUnavailable_; }
    void setTorchUnavailableForTesting(bool unavailable) { torchUnavailable_ = unavailable; }
    bool isTorchModeSupported(TorchMode mode) const { return mode == TorchMode::Off || camera_.torch; }
    TorchMode torchMode() const;
    bool isTorchActive() const { return torchMode() == TorchMode::On; }
    float torchLevel() const;  // 0 off, up to 1
    foundation::Status setTorchMode(TorchMode mode);
    // Level in (0, 1].
    foundation::Status setTorchModeOnWithLevel(float level);

    DeviceFrameState frameState() const;

private:
    foundation::Status requireLock(const char* what) const;
    std::size_t constituentIndexLocked() const;

    device::Camera camera_;
    std::vector<std::shared_ptr<CaptureDevice>> constituents_;
    std::vector<CaptureDeviceFormat> formats_;
    std::atomic<bool> lockFails_{false};
    std::atomic<bool> inputFails_{false};
    std::atomic<bool> torchUnavailable_{false};
    std::atomic<double> sceneEV_{9};

    mutable std::mutex mutex_;
    int configLocks_ = 0;
    std::size_t activeFormat_ = 0;
    MediaTime videoMin_, videoMax_, depthMin_;
    std::optional<DepthDataFormat> depthFormat_;
    double zoom_ = 1;
    Point focus_{0.5, 0.5};
    Point exposurePoint_{0.5, 0.5};
    FocusMode focusMode_ = FocusMode::ContinuousAutoFocus;
    ExposureMode exposureMode_ = ExposureMode::ContinuousAutoExposure;
    double bias_ = 0;
    std::optional<ExposureSettings> lockedExposure_;
    TorchMode torchMode_ = TorchMode::Off;
    float torchLevel_ = 0;
};

}  // namespace platform::capture
