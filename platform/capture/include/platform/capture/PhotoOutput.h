#pragma once
// Still photos from the session's device: a processed HEIC and, where the camera has them, RAW
// photos (Apple ProRAW as a linear DNG), with depth and mattes for portraits. What the output
// supports follows the connected camera's profile and the phone's system version; it supports
// nothing while it is not in a session with an input.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/capture/CaptureOutput.h"
#include "platform/capture/CapturePhoto.h"
#include "platform/capture/PhotoFile.h"
#include "platform/capture/PhotoSettings.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Error.h"

namespace platform::capture {

class CaptureDevice;
class PhotoOutput;

// Told of each photo of a request, on the output's own capture thread (never the caller's),
// the RAW photo of a pair before the processed one. A failed photo comes with its error and a
// photo that has no file data; a request whose settings the output refuses fails as one photo.
class PhotoCaptureDelegate {
public:
    virtual ~PhotoCaptureDelegate() = default;
    virtual void didFinishProcessingPhoto(PhotoOutput& output, const CapturePhoto& photo,
                                          const std::optional<foundation::Error>& error) = 0;
    // Deferred delivery hands a proxy for a photo processed later; this output processes every
    // photo at once, so it calls this only for outputs with deferred delivery on (none here).
    virtual void didFinishCapturingDeferredPhotoProxy(PhotoOutput&, const std::optional<CapturePhoto>& /*proxy*/,
                                                      const std::optional<foundation::Error>& /*error*/) {}
    // After the last photo of the request.
    virtual void didFinishCapture(PhotoOutput&, std::int64_t /*uniqueID*/,
                                  const std::optional<foundation::Error>& /*error*/) {}
};

class PhotoRenderer;

class PhotoOutput : public CaptureOutput, public std::enable_shared_from_this<PhotoOutput> {
public:
    static std::shared_ptr<PhotoOutput> make() { return std::shared_ptr<PhotoOutput>(new PhotoOutput); }
    ~PhotoOutput() override;

    // RAW formats in the camera profile's order: its Bayer formats, and its ProRAW formats
    // while Apple ProRAW is enabled.
    std::vector<FourCharCode> availableRawPhotoPixelFormatTypes() const;
    bool isAppleProRAWSupported() const;
    bool isAppleProRAWEnabled() const;
    foundation::Status setAppleProRAWEnabled(bool on);  // an error when unsupported
    std::vector<std::string> availablePhotoCodecTypes() const;  // HEVC

    bool isDepthDataDeliverySupported() const;  // a camera with depth, the photo preset
    bool isDepthDataDeliveryEnabled() const;
    foundation::Status setDepthDataDeliveryEnabled(bool on);
    bool isPortraitEffectsMatteDeliverySupported() const;  // needs depth delivery on
    bool isPortraitEffectsMatteDeliveryEnabled() const;
    foundation::Status setPortraitEffectsMatteDeliveryEnabled(bool on);
    std::vector<std::string> availableSemanticSegmentationMatteTypes() const;  // needs depth delivery on
    std::vector<std::string> enabledSemanticSegmentationMatteTypes() const;
    foundation::Status setEnabledSemanticSegmentationMatteTypes(std::vector<std::string> types);

    bool isLivePhotoCaptureSupported() const { return false; }
    bool isLivePhotoCaptureEnabled() const { return false; }
    foundation::Status setLivePhotoCaptureEnabled(bool on);

    // The largest photo a request may ask for; one of the active format's supported
    // dimensions. Until set, the smallest of them.
    device::Dimensions maxPhotoDimensions() const;
    foundation::Status setMaxPhotoDimensions(device::Dimensions dimensions);
    QualityPrioritization maxPhotoQualityPrioritization() const;
    void setMaxPhotoQualityPrioritization(QualityPrioritization q);

    // From system 17 where the camera has them; responsive capture needs zero shutter lag on,
    // fast capture prioritisation needs responsive capture on.
    bool isZeroShutterLagSupported() const;
    bool isZeroShutterLagEnabled() const;
    foundation::Status setZeroShutterLagEnabled(bool on);
    bool isResponsiveCaptureSupported() const;
    bool isResponsiveCaptureEnabled() const;
    foundation::Status setResponsiveCaptureEnabled(bool on);
    bool isFastCapturePrioritizationSupported() const;
    bool isFastCapturePrioritizationEnabled() const;
    foundation::Status setFastCapturePrioritizationEnabled(bool on);
    // From system 18 where the phone allows it.
    bool isShutterSoundSuppressionSupported() const;

    std::vector<FlashMode> supportedFlashModes() const;

    // Settings the next captures will use, prepared ahead; the completion (if any) runs on the
    // capture thread with whether they were accepted.
    void setPreparedPhotoSettingsArray(std::vector<PhotoSettings> settings,
                                       std::function<void(bool, std::optional<foundation::Error>)> completion = {});
    std::vector<PhotoSettings> preparedPhotoSettingsArray() const;

    // Takes a photo of the scene the session films, at the device's zoom, exposure and the
    // settings' size, and reports each photo of the request to `delegate` (held until the
    // request is done). Settings the output cannot honour (a flash mode it lacks, a RAW format
    // it does not offer, a size above maxPhotoDimensions, depth or mattes it does not deliver)
    // and a session that is not running fail the request through the delegate.
    void capturePhoto(const PhotoSettings& settings, std::shared_ptr<PhotoCaptureDelegate> delegate);

    // Test hooks. The error hook is asked once per photo (raw tells which of a pair) and a
    // photo it answers an error for is delivered failed; the file maker replaces the photo-file
    // writer (default makeCapturePhoto).
    using ErrorInjector = std::function<std::optional<foundation::Error>(const PhotoSettings&, bool raw)>;
    using PhotoMaker = std::function<foundation::Result<CapturePhoto>(const PhotoFileRequest&, bool raw)>;
    void setCaptureErrorForTesting(ErrorInjector injector);
    void setPhotoMakerForTesting(PhotoMaker maker);
    // The capture thread's queue, to wait for outstanding requests.
    const foundation::DispatchQueue& captureQueue() const { return queue_; }

private:
    PhotoOutput();
    std::shared_ptr<CaptureDevice> device() const;
    bool systemAtLeast(int major, int minor = 0) const;
    std::optional<foundation::Error> validate(const PhotoSettings& settings, const CaptureDevice& device) const;

    mutable std::mutex mutex_;
    bool proRAW_ = false;
    bool depth_ = false;
    bool portraitMatte_ = false;
    std::vector<std::string> segmentation_;
    std::optional<device::Dimensions> maxDimensions_;
    QualityPrioritization maxQuality_ = QualityPrioritization::Balanced;
    bool zeroShutterLag_ = false, responsive_ = false, fastCapture_ = false;
    std::vector<PhotoSettings> prepared_;
    ErrorInjector injectError_;
    PhotoMaker makePhoto_;
    std::shared_ptr<PhotoRenderer> renderer_;  // used on the capture queue only
    foundation::DispatchQueue queue_;
};

}  // namespace platform::capture
