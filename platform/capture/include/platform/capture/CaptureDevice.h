#pragma once
// A camera of the simulated phone, physical or virtual, as its profile describes it. Its
// settings change only while it is locked for configuration; every member is safe to call
// from any thread.
#include <atomic>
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
    explicit CaptureDeviceFormat(device::CameraFormat f);
    FourCharCode mediaSubType() const { return fourCharCode(f_.pixelFormat); }
    int width() const { return f_.size.width; }
    int height() const { return f_.size.height; }
    const device::ValueRange& videoSupportedFrameRateRange() const { return f_.frameRate; }
    const std::vector<DepthDataFormat>& supportedDepthDataFormats() const { return depth_; }
    const std::vector<device::ValueRange>& supportedVideoZoomRangesForDepthDataDelivery() const {
        return f_.depthZoomRanges;
    }
    const std::vector<device::Dimensions>& supportedMaxPhotoDimensions() const { return f_.photoDimensions; }
    bool isVideoStabilizationModeSupported(VideoStabilizationMode mode) const;
    const device::CameraFormat& profile() const { return f_; }

private:
    device::CameraFormat f_;
    std::vector<DepthDataFormat> depth_;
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
    // Test hook: lockForConfiguration fails while set.
    void setLockFailsForTesting(bool fails) { lockFails_ = fails; }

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

    DeviceFrameState frameState() const;

private:
    foundation::Status requireLock(const char* what) const;
    std::size_t constituentIndexLocked() const;

    device::Camera camera_;
    std::vector<std::shared_ptr<CaptureDevice>> constituents_;
    std::vector<CaptureDeviceFormat> formats_;
    std::atomic<bool> lockFails_{false};

    mutable std::mutex mutex_;
    int configLocks_ = 0;
    std::size_t activeFormat_ = 0;
    MediaTime videoMin_, videoMax_, depthMin_;
    std::optional<DepthDataFormat> depthFormat_;
    double zoom_ = 1;
    Point focus_{0.5, 0.5};
};

}  // namespace platform::capture
