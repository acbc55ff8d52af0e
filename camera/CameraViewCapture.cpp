// The shutter-to-saved-photo road of the camera view.
#include <string>

#include "camera/CameraView.h"
#include "engine/Settings.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/SystemClock.h"

namespace orvo {

namespace capture = platform::capture;
using platform::foundation::Bytes;
using platform::foundation::dlog;
using platform::foundation::SystemClock;

namespace {

// Both are raw quality prioritizations passed to startCapture, where 2 means balanced and 3 means
// quality.
constexpr int kBalancedQuality = 2;
constexpr int kQuality = 3;

// The onPhotoSave body: empty when every copy is in the album, else the failures named.
Dict photoSaveBody(const std::vector<SavedCopy>& copies) {
    // Failures join with "; ", each prefixed by its copy. Example: original saved and developed
    // failed with "disk full" gives "developed: disk full". Two failures give "original: a;
    // developed: b".
    std::string failures;
    for (const auto& copy : copies) {
        if (copy.saved) continue;
        if (!failures.empty()) failures += "; ";
        failures += (copy.isOriginal ? "original: " : "developed: ") + copy.failureReason;
    }
    // An empty list would otherwise read as success, so it is reported as a failure.
    if (copies.empty()) failures = "nothing was developed";
    if (failures.empty()) return Dict();
    return Dict{{"error", failures}};
}

}  // namespace

void CameraView::takePhoto() {
    const double now = SystemClock::secondsSince1970();
    if (!sessionIsActive_) return;
    if (now - sessionStartedAt_ < kShutterWarmUpSeconds) return;

    const Dict preferences = userPreferences();
    const float resolution = settingNumber(preferences, "photoResolution", defaultUserPreferences());
    const float sharpen = captureRawSharpenAmount(preferences);
    const int quality = sharpen > 1 && resolution == kQualityResolution ? kQuality : kBalancedQuality;

    const bool started = pending_.startShot(currentOrientation_.load(), [&] {
        return captureController_->startCapture(*cameraController_, quality, resolution);
    });
    // The haptic tap and the PhotoCapture event follow only an accepted shot. startCapture itself
    // returns false without a photo output or camera input.
    if (!started) return;
    impactFeedbackGenerator_.impactOccurred();
    send(CameraEvent::PhotoCapture, Dict());
}

void CameraView::handleCapturedPhoto(const capture::CapturePhoto& photo, const std::string& photoType) {
    // The shared copy lets the queued job own the photo after the caller's reference ends. The
    // weak pointer drops the job if the view is destroyed first.
    auto shared = std::make_shared<const capture::CapturePhoto>(photo);
    renderQueue_.async([weak = weakSelf(), shared, photoType] {
        const double jobStart = SystemClock::secondsSince1970();
        auto self = weak.lock();
        if (!self) return dlog("Photo dropped: the camera view is gone");
        self->processCapturedPhoto(shared, photoType, jobStart);
    });
}

void CameraView::handleCaptureError(const platform::foundation::Error& error, const std::string& photoType,
                                    std::int64_t requestID) {
    // On the render queue, so the photos delivered before this one take their orientations first.
    renderQueue_.async([weak = weakSelf(), description = error.description, photoType, requestID] {
        auto self = weak.lock();
        if (!self) return;
        // A RAW photo that failed leaves its press to the processed twin, developed alone.
        if (photoType == "ProRAW") return;
        // Popping keeps the orientation queue aligned with the photos that arrive later. Any RAW
        // parked under the same request id is discarded.
        self->pending_.popOrientation();
        if (self->pending_.dropRaw(requestID)) dlog("Dropping the RAW data of a failed capture");
        dlog("Capture ", requestID, " failed: ", description);
    });
}

void CameraView::processCapturedPhoto(const std::shared_ptr<const capture::CapturePhoto>& photo,
                                      const std::string& photoType, double jobStart) {
    if (!photo) return dlog("No Photo");
    const double t0 = SystemClock::secondsSince1970();
    const auto& data = photo->fileDataRepresentation();
    dlog("Start Processing ", SystemClock::secondsSince1970() - t0);

    // A processed photo without data gives up its orientation and parked RAW, and reports a save
    // error. A RAW photo without data does neither.
    if (!data) {
        dlog("Photo without file data skipped");
        if (photoType == "ProRAW") return;  // the processed twin develops alone
        pending_.dropRaw(photo->requestUniqueID);
        pending_.popOrientation();
        send(CameraEvent::PhotoSave, Dict{{"error", "the captured photo has no file data"}});
        return;
    }
    if (photoType == "ProRAW") {
        // The RAW is parked under its request id until the processed photo with the same id
        // arrives.
        pending_.parkRaw(photo->requestUniqueID, *data);
        return;
    }

    DevelopRequest request;
    request.photo = photo;
    request.data = *data;
    // If no RAW is parked under this id at this moment, the photo develops from its own data as
    // JPEG.
    if (auto raw = pending_.takeRaw(photo->requestUniqueID)) {
        request.developData = std::move(*raw);
        request.format = "ProRAW";
    } else {
        request.developData = *data;
        request.format = "JPEG";
    }
    request.metadata = photo->metadata;

    const Dict preferences = userPreferences();
    const Dict& defaults = defaultUserPreferences();
    // Location is attached only when locationEnabled is exactly 1.
    if (settingNumber(preferences, "locationEnabled", defaults) == 1.0f) request.location = photoLocation();
    request.resolution = settingNumber(preferences, "photoResolution", defaults);
    // Each processed photo consumes one orientation, the same as each failure path for a processed
    // photo.
    request.orientation = pending_.popOrientation();
    request.preferences = deepMutableCopy(preferences);

    auto input = cameraController_->input();
    // Without a camera input the focus falls back to the centre, 0.5 by 0.5.
    if (auto device = input ? input->device() : nullptr) {
        const auto focus = device->focusPointOfInterest();
        request.focusX = focus.x;
        request.focusY = focus.y;
    } else {
        dlog("No camera input at development: focus at the centre");
        request.focusX = request.focusY = 0.5;
    }

    const float protect = settingNumber(request.preferences, "protectSkinTones", defaults);
    // A value of 1 always protects skin tones, and 0.5 protects them only while a face is
    // detected. Any other value turns protection off.
    request.protectSkinTones = protect == 1.0f || (protect == 0.5f && metalViewFinder_->faceDetected());
    request.presetExtraData = presetExtraData().deepCopy();

    // The completion holds only a weak reference, so results for a view that has gone are dropped.
    DevelopCompletion done = [weak = weakSelf()](std::vector<SavedCopy> copies) {
        if (auto self = weak.lock()) self->developed(copies);
    };
    // A develop hook in the environment replaces developAndSavePhoto whenever it is set.
    if (environment_.develop) {
        environment_.develop(request, std::move(done));
    } else {
        developAndSavePhoto(*filterController_, *request.photo, request.data, request.developData, request.format,
                            request.orientation, request.focusX, request.focusY, request.resolution,
                            request.preferences, request.metadata, request.location, request.presetExtraData,
                            request.protectSkinTones, std::move(done));
    }
    // The time is measured when the develop call returns, counted from the job's start on the
    // render queue.
    dlog("Total processing and saving time ", SystemClock::secondsSince1970() - jobStart);
}

void CameraView::developed(const std::vector<SavedCopy>& copies) {
    for (const auto& copy : copies)
        if (!copy.saved) dlog("Photo not saved: ", copy.failureReason);
    send(CameraEvent::PhotoSave, photoSaveBody(copies));
}

}  // namespace orvo
