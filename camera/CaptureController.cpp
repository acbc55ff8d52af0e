/*
 * Turns a shutter press into a capture request and routes the result back. startCapture reads the
 * session's first output and the camera device to build PhotoSettings, then asks the output to
 * capture with this controller as its delegate. The capture system answers on its own thread
 * through didFinishProcessingPhoto or didFinishCapturingDeferredPhotoProxy. Both lead into finish,
 * which calls either the error callback or the photo callback. The callbacks are set under mutex_
 * and copied out under it, so they run without the lock held. startT_ is atomic because the
 * pressing thread writes it and the capture thread reads it for timing logs.
 */
#include "camera/CaptureController.h"

#include <algorithm>
#include <chrono>

#include "platform/foundation/Log.h"

namespace orvo {

using namespace platform::capture;
using platform::foundation::Dict;
using platform::foundation::dlog;
using platform::foundation::Error;

namespace {

double secondsSince1970() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

const char* photoTypeOf(const CapturePhoto& photo) { return photo.isRawPhoto ? "ProRAW" : "JPEG"; }

// Example: 1, 2 or 3 pass through unchanged, while 0 or 7 become Balanced.
QualityPrioritization qualityFromRawValue(int raw) {
    // The capture system's raw values; anything else asks for the balance.
    return raw >= 1 && raw <= 3 ? static_cast<QualityPrioritization>(raw) : QualityPrioritization::Balanced;
}

}  // namespace

std::shared_ptr<PhotoOutput> sessionPhotoOutput(const CaptureSession& session) {
    const auto outputs = session.outputs();
    // Only the first output counts. A session whose photo output sits later in the list yields
    // null.
    if (outputs.empty() || outputs.front()->kind() != CaptureOutput::Kind::Photo) return nullptr;
    return std::dynamic_pointer_cast<PhotoOutput>(outputs.front());
}

PhotoSettings photoSettingsFor(const PhotoOutput& output) {
    const Dict hevc{{kVideoCodecKey, kVideoCodecTypeHEVC}};
    const auto formats = output.availableRawPhotoPixelFormatTypes();
    // Searching from the back picks the last ProRAW format in the output's list.
    auto proRAW = std::find_if(formats.rbegin(), formats.rend(), isAppleProRAWPixelFormat);
    if (proRAW != formats.rend()) return PhotoSettings::withRawPixelFormat(*proRAW, hevc);
    return PhotoSettings::withFormat(hevc);
}

// The constructor is private so every controller is shared-owned, which shared_from_this in
// startCapture requires.
std::shared_ptr<CaptureController> CaptureController::make() {
    return std::shared_ptr<CaptureController>(new CaptureController);
}

CaptureController::CaptureController() : startT_(secondsSince1970()) {}

void CaptureController::setOnDidFinishProcessing(PhotoCallback callback) {
    std::lock_guard lock(mutex_);
    onDidFinishProcessing_ = std::move(callback);
}

void CaptureController::setOnCaptureError(ErrorCallback callback) {
    std::lock_guard lock(mutex_);
    onCaptureError_ = std::move(callback);
}

bool CaptureController::preparePhotoSettings(CameraController& cameraController) {
    auto output = sessionPhotoOutput(cameraController.captureSession());
    if (!output) return false;
    // Uses the same photoSettingsFor choice as startCapture, so the prepared settings match the
    // ones later requested.
    output->setPreparedPhotoSettingsArray({photoSettingsFor(*output)});
    return true;
}

bool CaptureController::startCapture(CameraController& cameraController, int qualityPrioritization,
                                     float photoResolution) {
    dlog("capture pressed");
    startT_ = secondsSince1970();
    auto output = sessionPhotoOutput(cameraController.captureSession());
    if (!output) return false;
    // Without a camera there is no ISO or photo size to choose from.
    auto input = cameraController.input();
    if (!input || !input->device()) {
        dlog("Error capturing photo: no camera input");
        return false;
    }
    const CaptureDevice& device = *input->device();

    PhotoSettings settings = photoSettingsFor(*output);
    // Flash is on only when useFlash() returns exactly 1. Any other value turns it off.
    settings.flashMode = cameraController.useFlash() == 1 ? FlashMode::On : FlashMode::Off;

    const double iso = device.iso();
    // Above ISO 1000 the requested prioritization is ignored and the smallest photo size is used.
    // Example: ISO 1250 with a request of 2 gives Quality and minimum dimensions.
    const bool lowLight = iso > kLowLightISO;
    settings.photoQualityPrioritization =
        lowLight ? QualityPrioritization::Quality : qualityFromRawValue(qualityPrioritization);

    settings.depthDataDeliveryEnabled = output->isDepthDataDeliveryEnabled();
    // Portrait matte and segmentation mattes are only asked for when depth delivery is on.
    if (settings.depthDataDeliveryEnabled) {
        settings.portraitEffectsMatteDeliveryEnabled = output->isPortraitEffectsMatteDeliveryEnabled();
        auto mattes = output->availableSemanticSegmentationMatteTypes();
        if (!mattes.empty()) settings.enabledSemanticSegmentationMatteTypes = std::move(mattes);
    }

    if (cameraController.phone().systemVersionAtLeast(18) && output->isShutterSoundSuppressionSupported())
        settings.shutterSoundSuppressionEnabled = true;

    // More than the reference size only in good light; otherwise the smallest size. A format
    // that lists no sizes leaves the choice to the output (its smallest).
    if (photoResolution > kReferenceResolution && !lowLight) {
        // Example: a resolution of 8064 in good light takes the output's maximum. Exactly 4032 is
        // not above the reference, so it takes the smallest size. min_element compares widths
        // only.
        settings.maxPhotoDimensions = output->maxPhotoDimensions();
    } else {
        const auto& dimensions = device.activeFormat().supportedMaxPhotoDimensions();
        if (!dimensions.empty())
            settings.maxPhotoDimensions = *std::min_element(
                dimensions.begin(), dimensions.end(), [](const auto& a, const auto& b) { return a.width < b.width; });
    }

    dlog("start capture ", secondsSince1970() - startT_.load());
    // The output holds this shared controller as the delegate for the request's life.
    output->capturePhoto(settings, shared_from_this());
    return true;
}

void CaptureController::didFinishProcessingPhoto(PhotoOutput&, const CapturePhoto& photo,
                                                 const std::optional<Error>& error) {
    finish(&photo, error);
}

void CaptureController::didFinishCapturingDeferredPhotoProxy(PhotoOutput&, const std::optional<CapturePhoto>& proxy,
                                                             const std::optional<Error>& error) {
    finish(proxy ? &*proxy : nullptr, error);
}

void CaptureController::finish(const CapturePhoto* photo, const std::optional<Error>& error) {
    dlog("capture completed ", secondsSince1970() - startT_.load());
    // When the failure carries no photo, the type falls back to "JPEG" and the request id to 0.
    if (error) {
        dlog("Error capturing photo: ", error->description);
        ErrorCallback onError;
        {
            std::lock_guard lock(mutex_);
            onError = onCaptureError_;
        }
        if (onError) onError(*error, photo ? photoTypeOf(*photo) : "JPEG", photo ? photo->requestUniqueID : 0);
        return;
    }
    // A deferred proxy that arrives without a photo and without an error is dropped with no
    // callback.
    if (!photo) return;
    const std::string type = photoTypeOf(*photo);
    dlog("Captured type: ", type);
    PhotoCallback onPhoto;
    {
        std::lock_guard lock(mutex_);
        onPhoto = onDidFinishProcessing_;
    }
    if (onPhoto) onPhoto(*photo, type);
}

}  // namespace orvo
