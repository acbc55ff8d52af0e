#pragma once
// Turns one accepted shutter press into one capture request on the session's photo output and
// hands every finished photo, labelled "ProRAW" or "JPEG", to its owner.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "camera/CameraController.h"
#include "platform/capture/PhotoOutput.h"
#include "platform/foundation/Error.h"

namespace orvo {

class CaptureController : public platform::capture::PhotoCaptureDelegate,
                          public std::enable_shared_from_this<CaptureController> {
public:
    using PhotoCallback = std::function<void(const platform::capture::CapturePhoto& photo, const std::string& photoType)>;
    // A capture that was started but failed: its error, the type of the photo it was to be and
    // the unique id of its request (0 when the failure names no photo).
    using ErrorCallback = std::function<void(const platform::foundation::Error& error, const std::string& photoType,
                                             std::int64_t requestUniqueID)>;

    static constexpr float kReferenceResolution = 4032;
    static constexpr double kLowLightISO = 1000;

    // The photo output keeps its delegate for a request's life, so the controller is shared.
    static std::shared_ptr<CaptureController> make();

    // Both are called on the capture system's thread; the receiver must not block.
    void setOnDidFinishProcessing(PhotoCallback callback);
    void setOnCaptureError(ErrorCallback callback);

    // Prepares the output for the settings the next capture will use; false without a photo output.
    bool preparePhotoSettings(CameraController& cameraController);
    // qualityPrioritization: 1 speed, 2 balanced, 3 quality. False when no capture was asked
    // for: no photo output first in the session, or no camera input.
    bool startCapture(CameraController& cameraController, int qualityPrioritization, float photoResolution);

    // Seconds since 1970 of the latest startCapture (construction time before the first).
    double startT() const { return startT_.load(); }

    void didFinishProcessingPhoto(platform::capture::PhotoOutput& output, const platform::capture::CapturePhoto& photo,
                                  const std::optional<platform::foundation::Error>& error) override;
    void didFinishCapturingDeferredPhotoProxy(platform::capture::PhotoOutput& output,
                                              const std::optional<platform::capture::CapturePhoto>& proxy,
                                              const std::optional<platform::foundation::Error>& error) override;

private:
    CaptureController();
    void finish(const platform::capture::CapturePhoto* photo, const std::optional<platform::foundation::Error>& error);

    std::atomic<double> startT_;
    mutable std::mutex mutex_;
    PhotoCallback onDidFinishProcessing_;
    ErrorCallback onCaptureError_;
};

// The photo output that is the session's first output; none when there is no such output.
std::shared_ptr<platform::capture::PhotoOutput> sessionPhotoOutput(const platform::capture::CaptureSession& session);
// Settings by the RAW format choice: the last Apple ProRAW format the output offers with the
// HEVC processed format, else the HEVC processed format alone.
platform::capture::PhotoSettings photoSettingsFor(const platform::capture::PhotoOutput& output);

}  // namespace orvo
