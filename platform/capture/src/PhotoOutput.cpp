/*
 * Exposes a photo output that checks capabilities against the session's first input device and its
 * profile, keeps the enabled options under one mutex, checks each PhotoSettings request against
 * them, and renders and delivers photos on a serial queue. The setters refuse to turn on a feature
 * whose support check fails, and turning off depth, zero shutter lag or responsive capture also
 * clears the options whose support depends on them. capturePhoto copies everything it needs into a
 * Shot on the caller's thread. The queue then renders the picture, depth and mattes through the
 * shared PhotoRenderer, makes the RAW and processed files through the PhotoMaker, and calls
 * didFinishProcessingPhoto per file before a single didFinishCapture.
 */
#include "platform/capture/PhotoOutput.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <sstream>
#include <thread>

#include "PhotoRenderer.h"
#include "platform/capture/CaptureSession.h"
#include "platform/foundation/Log.h"

namespace platform::capture {

using foundation::Error;
using foundation::Status;

namespace {

// Every error from this output carries kCaptureErrorDomain; only the code and the message vary.
Error photoError(int code, std::string what) { return Error{kCaptureErrorDomain, code, std::move(what)}; }

// Linear search that works for any container with begin and end whose elements compare with ==.
bool contains(const auto& list, const auto& item) { return std::find(list.begin(), list.end(), item) != list.end(); }

// The smallest (then first) of the active format's photo sizes.
std::optional<device::Dimensions> smallestDimensions(const CaptureDevice& device) {
    const auto& list = device.activeFormat().supportedMaxPhotoDimensions();
    if (list.empty()) return std::nullopt;
    // Only widths are compared, so of two sizes with equal width the earlier one wins, whatever
    // its height.
    return *std::min_element(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.width < b.width; });
}

std::string lower(std::string s) {
    // Passes each char through unsigned char because std::tolower on a negative char value is
    // undefined.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

std::string formatNumber(double v) {
    std::ostringstream s;
    // Three significant digits in the default float format, so 26.0 prints as "26", 1.5 as "1.5"
    // and 123.456 as "123".
    s.precision(3);
    s << v;
    return s.str();
}

// Everything a request needs, read on the caller's thread so the capture thread never looks
// at the session again.
struct Shot {
    PhotoSettings settings;
    std::shared_ptr<PhotoCaptureDelegate> delegate;
    std::shared_ptr<const Scene> scene;
    PhotoView view;
    // Set only when the request asks for depth and the active format offers a depth format; the
    // mattes are rendered only when this is set.
    std::optional<PhotoView> depthView;
    bool portraitMatte = false, hairMatte = false;
    PhotoFileRequest base;  // without the picture
};

}  // namespace

// Each completion and each capture this output posts goes to the one queue, so they run in the
// order they were posted.
PhotoOutput::PhotoOutput()
    : CaptureOutput(Kind::Photo), makePhoto_(makeCapturePhoto), renderer_(std::make_shared<PhotoRenderer>()),
      queue_(foundation::DispatchQueue::serial("photo capture queue", foundation::QoS::UserInitiated)) {}

PhotoOutput::~PhotoOutput() = default;

// Null when the output is outside a session or has no video connection; otherwise the first
// input's device, and any later inputs are ignored.
std::shared_ptr<CaptureDevice> PhotoOutput::device() const {
    const CaptureSession* s = session();
    if (!s || !connection(MediaType::Video)) return nullptr;
    auto inputs = s->inputs();
    return inputs.empty() ? nullptr : inputs.front()->device();
}

// False when there is no session, so every support check gated on a system version fails while the
// output is detached.
bool PhotoOutput::systemAtLeast(int major, int minor) const {
    const CaptureSession* s = session();
    return s && s->deviceProfile().systemVersionAtLeast(major, minor);
}

bool PhotoOutput::isAppleProRAWSupported() const {
    auto d = device();
    if (!d || !systemAtLeast(14, 3)) return false;
    const auto& formats = d->profile().photo.rawFormats;
    return std::any_of(formats.begin(), formats.end(), [](const auto& f) { return isAppleProRAWPixelFormat(fourCharCode(f)); });
}

bool PhotoOutput::isAppleProRAWEnabled() const {
    std::lock_guard lock(mutex_);
    return proRAW_;
}

Status PhotoOutput::setAppleProRAWEnabled(bool on) {
    // Only turning on is checked against support; turning off always succeeds.
    if (on && !isAppleProRAWSupported()) return photoError(-11860, "Apple ProRAW is not supported by this output");
    std::lock_guard lock(mutex_);
    proRAW_ = on;
    return {};
}

std::vector<FourCharCode> PhotoOutput::availableRawPhotoPixelFormatTypes() const {
    auto d = device();
    if (!d) return {};
    // Needs both the flag and current support, so a flag set earlier stops adding ProRAW formats
    // once support is gone.
    const bool proRAW = isAppleProRAWEnabled() && isAppleProRAWSupported();
    std::vector<FourCharCode> out;
    for (const auto& name : d->profile().photo.rawFormats) {
        const FourCharCode code = fourCharCode(name);
        // Bayer RAW formats are always listed; ProRAW formats only while ProRAW is enabled and
        // supported.
        if (isBayerRAWPixelFormat(code) || (proRAW && isAppleProRAWPixelFormat(code))) out.push_back(code);
    }
    return out;
}

std::vector<std::string> PhotoOutput::availablePhotoCodecTypes() const {
    if (!device()) return {};
    // HEVC is the only processed codec offered, and only while a device is present.
    return {kVideoCodecTypeHEVC};
}

bool PhotoOutput::isDepthDataDeliverySupported() const {
    const CaptureSession* s = session();
    auto d = device();
    // Depth also needs the Photo session preset, so changing the preset can withdraw support from
    // an output that has depth enabled.
    return s && d && d->supportsDepthDataDelivery() && s->sessionPreset() == SessionPreset::Photo;
}

bool PhotoOutput::isDepthDataDeliveryEnabled() const {
    std::lock_guard lock(mutex_);
    return depth_;
}

Status PhotoOutput::setDepthDataDeliveryEnabled(bool on) {
    if (on && !isDepthDataDeliverySupported()) return photoError(-11861, "depth data delivery is not supported");
    std::lock_guard lock(mutex_);
    depth_ = on;
    // Turning depth off clears the portrait matte flag and the segmentation types, because their
    // availability checks require depth to be enabled.
    if (!on) {
        portraitMatte_ = false;
        segmentation_.clear();
    }
    return {};
}

bool PhotoOutput::isPortraitEffectsMatteDeliverySupported() const {
    auto d = device();
    // Depends on depth already being enabled on this output, so setDepthDataDeliveryEnabled(true)
    // must come first.
    return d && isDepthDataDeliveryEnabled() && d->profile().photo.portraitEffectsMatte;
}

bool PhotoOutput::isPortraitEffectsMatteDeliveryEnabled() const {
    std::lock_guard lock(mutex_);
    return portraitMatte_;
}

Status PhotoOutput::setPortraitEffectsMatteDeliveryEnabled(bool on) {
    if (on && !isPortraitEffectsMatteDeliverySupported())
        return photoError(-11862, "portrait effects matte delivery is not supported");
    std::lock_guard lock(mutex_);
    portraitMatte_ = on;
    return {};
}

std::vector<std::string> PhotoOutput::availableSemanticSegmentationMatteTypes() const {
    auto d = device();
    if (!d || !isDepthDataDeliveryEnabled() || !d->profile().photo.hairMatte) return {};
    return {kSemanticSegmentationMatteTypeHair};
}

std::vector<std::string> PhotoOutput::enabledSemanticSegmentationMatteTypes() const {
    std::lock_guard lock(mutex_);
    return segmentation_;
}

Status PhotoOutput::setEnabledSemanticSegmentationMatteTypes(std::vector<std::string> types) {
    // Every requested type is checked before any is stored, so a rejected list leaves the previous
    // one in place; an empty list always passes and clears the types.
    const auto available = availableSemanticSegmentationMatteTypes();
    for (const auto& t : types)
        if (!contains(available, t)) return photoError(-11863, "semantic segmentation matte \"" + t + "\" is not available");
    std::lock_guard lock(mutex_);
    segmentation_ = std::move(types);
    return {};
}

Status PhotoOutput::setLivePhotoCaptureEnabled(bool on) {
    // Only "off" is accepted; asking for Live Photo capture always fails.
    if (on) return photoError(-11864, "Live Photo capture is not supported");
    return {};
}

device::Dimensions PhotoOutput::maxPhotoDimensions() const {
    {
        std::lock_guard lock(mutex_);
        // An explicitly set maximum wins; otherwise this falls back to the active format's
        // smallest size, and to zero dimensions when there is no device or the format lists no
        // sizes.
        if (maxDimensions_) return *maxDimensions_;
    }
    auto d = device();
    auto smallest = d ? smallestDimensions(*d) : std::nullopt;
    return smallest.value_or(device::Dimensions{});
}

Status PhotoOutput::setMaxPhotoDimensions(device::Dimensions dimensions) {
    auto d = device();
    // The size must exactly match an entry of the active format's list; a size between two listed
    // ones is rejected.
    if (!d || !contains(d->activeFormat().supportedMaxPhotoDimensions(), dimensions))
        return photoError(-11865, "photo dimensions " + std::to_string(dimensions.width) + " × " +
                                      std::to_string(dimensions.height) + " are not supported by the active format");
    std::lock_guard lock(mutex_);
    maxDimensions_ = dimensions;
    return {};
}

QualityPrioritization PhotoOutput::maxPhotoQualityPrioritization() const {
    std::lock_guard lock(mutex_);
    return maxQuality_;
}

void PhotoOutput::setMaxPhotoQualityPrioritization(QualityPrioritization q) {
    std::lock_guard lock(mutex_);
    maxQuality_ = q;
}

bool PhotoOutput::isZeroShutterLagSupported() const {
    auto d = device();
    // Passes only a major version; the minor comes from systemAtLeast's declaration.
    return d && systemAtLeast(17) && d->profile().photo.zeroShutterLag;
}

bool PhotoOutput::isZeroShutterLagEnabled() const {
    std::lock_guard lock(mutex_);
    return zeroShutterLag_;
}

Status PhotoOutput::setZeroShutterLagEnabled(bool on) {
    if (on && !isZeroShutterLagSupported()) return photoError(-11866, "zero shutter lag is not supported");
    std::lock_guard lock(mutex_);
    zeroShutterLag_ = on;
    // Turning off also clears responsive capture and fast capture, so each of the three stays on
    // only while the one before it is on.
    if (!on) responsive_ = fastCapture_ = false;
    return {};
}

bool PhotoOutput::isResponsiveCaptureSupported() const {
    auto d = device();
    // Also requires zero shutter lag to be enabled at the time of the call.
    return d && systemAtLeast(17) && d->profile().photo.responsiveCapture && isZeroShutterLagEnabled();
}

bool PhotoOutput::isResponsiveCaptureEnabled() const {
    std::lock_guard lock(mutex_);
    return responsive_;
}

Status PhotoOutput::setResponsiveCaptureEnabled(bool on) {
    if (on && !isResponsiveCaptureSupported()) return photoError(-11867, "responsive capture is not supported");
    std::lock_guard lock(mutex_);
    responsive_ = on;
    if (!on) fastCapture_ = false;
    return {};
}

bool PhotoOutput::isFastCapturePrioritizationSupported() const {
    auto d = device();
    return d && systemAtLeast(17) && d->profile().photo.fastCapture && isResponsiveCaptureEnabled();
}

bool PhotoOutput::isFastCapturePrioritizationEnabled() const {
    std::lock_guard lock(mutex_);
    return fastCapture_;
}

Status PhotoOutput::setFastCapturePrioritizationEnabled(bool on) {
    if (on && !isFastCapturePrioritizationSupported())
        return photoError(-11868, "fast capture prioritization is not supported");
    std::lock_guard lock(mutex_);
    fastCapture_ = on;
    return {};
}

bool PhotoOutput::isShutterSoundSuppressionSupported() const {
    auto d = device();
    return d && systemAtLeast(18) && d->profile().photo.shutterSoundSuppression;
}

std::vector<FlashMode> PhotoOutput::supportedFlashModes() const {
    auto d = device();
    if (!d) return {};
    // A camera without a flash offers only Off; with no device the list is empty.
    if (!d->hasFlash()) return {FlashMode::Off};
    return {FlashMode::Off, FlashMode::On, FlashMode::Auto};
}

// Runs the checks in a fixed order and returns the first failure, or nullopt when the request fits
// the output and the device.
std::optional<Error> PhotoOutput::validate(const PhotoSettings& s, const CaptureDevice& device) const {
    if (s.expectedPhotoCount() == 0) return photoError(-11870, "the settings ask for no photo");
    // A RAW type of zero means no RAW file is wanted, so the check is skipped.
    if (s.rawPhotoPixelFormatType() != 0 && !contains(availableRawPhotoPixelFormatTypes(), s.rawPhotoPixelFormatType()))
        return photoError(-11871, "RAW format \"" + fourCharString(s.rawPhotoPixelFormatType()) + "\" is not available");
    if (s.format() && !contains(availablePhotoCodecTypes(), s.processedCodec()))
        return photoError(-11872, "processed codec \"" + s.processedCodec() + "\" is not available");
    if (!contains(supportedFlashModes(), s.flashMode))
        return photoError(-11873, "flash mode " + std::to_string(int(s.flashMode)) + " is not supported by this camera");
    // The value must lie between 1 and 3 as an int and must not exceed the output's maximum in the
    // enum's order; with a maximum whose value is 2, a request whose value is 3 fails.
    if (int(s.photoQualityPrioritization) < 1 || int(s.photoQualityPrioritization) > 3 ||
        s.photoQualityPrioritization > maxPhotoQualityPrioritization())
        return photoError(-11874, "photo quality prioritization above the output's maximum");
    const auto max = maxPhotoDimensions();
    const auto& dims = s.maxPhotoDimensions;
    // A zero size makes the request use the format's smallest size, which therefore must exist.
    // Otherwise the size must be listed and fit within maxPhotoDimensions: if a format lists 4032
    // × 3024 and 1920 × 1440 and no maximum is set, the maximum is 1920 × 1440, so 4032 × 3024
    // fails until setMaxPhotoDimensions raises it.
    if (dims.width != 0 || dims.height != 0) {
        if (!contains(device.activeFormat().supportedMaxPhotoDimensions(), dims) || dims.width > max.width ||
            dims.height > max.height)
            return photoError(-11875, "photo dimensions " + std::to_string(dims.width) + " × " +
                                          std::to_string(dims.height) + " above the output's maximum or not supported");
    } else if (!smallestDimensions(device)) {
        return photoError(-11875, "the active format has no photo dimensions");
    }
    if (s.depthDataDeliveryEnabled && !isDepthDataDeliveryEnabled())
        return photoError(-11876, "depth data delivery is not enabled on the output");
    // The portrait matte needs depth turned on both in the request and on the output.
    if (s.portraitEffectsMatteDeliveryEnabled && (!s.depthDataDeliveryEnabled || !isPortraitEffectsMatteDeliveryEnabled()))
        return photoError(-11877, "portrait effects matte delivery is not enabled");
    const auto enabled = enabledSemanticSegmentationMatteTypes();
    // Each requested segmentation type also needs depth turned on in the request.
    for (const auto& t : s.enabledSemanticSegmentationMatteTypes)
        if (!s.depthDataDeliveryEnabled || !contains(enabled, t))
            return photoError(-11878, "semantic segmentation matte \"" + t + "\" is not enabled");
    if (s.shutterSoundSuppressionEnabled && !isShutterSoundSuppressionSupported())
        return photoError(-11879, "shutter sound suppression is not supported");
    return std::nullopt;
}

// Checks every entry against the current device and stops at the first error; the array replaces
// the stored one only when all entries pass.
void PhotoOutput::setPreparedPhotoSettingsArray(std::vector<PhotoSettings> settings,
                                                std::function<void(bool, std::optional<Error>)> completion) {
    std::optional<Error> error;
    auto d = device();
    for (const auto& s : settings) {
        // With no device the error is set before validate runs, so *d is never dereferenced; an
        // empty array runs no check and is stored even with no device.
        if (!d) error = photoError(-11869, "the photo output has no active video connection");
        if (!error) error = validate(s, *d);
        if (error) break;
    }
    if (!error) {
        std::lock_guard lock(mutex_);
        prepared_ = std::move(settings);
    }
    // The completion runs later on the queue, after any capture already queued, and receives
    // success together with the first error.
    if (completion) queue_.async([completion, error] { completion(!error, error); });
}

std::vector<PhotoSettings> PhotoOutput::preparedPhotoSettingsArray() const {
    std::lock_guard lock(mutex_);
    return prepared_;
}

void PhotoOutput::setCaptureErrorForTesting(ErrorInjector injector) {
    std::lock_guard lock(mutex_);
    injectError_ = std::move(injector);
}

void PhotoOutput::setPhotoMakerForTesting(PhotoMaker maker) {
    std::lock_guard lock(mutex_);
    // An empty maker restores the default makeCapturePhoto.
    makePhoto_ = maker ? std::move(maker) : PhotoMaker(makeCapturePhoto);
}

void PhotoOutput::capturePhoto(const PhotoSettings& settings, std::shared_ptr<PhotoCaptureDelegate> delegate) {
    // The queued work keeps the output alive through self; the output must already be owned by a
    // std::shared_ptr.
    auto self = shared_from_this();
    // Reports a rejected request on the queue with an empty photo that carries the request's ID,
    // followed by didFinishCapture, so failures reach the delegate in the same order as successes;
    // with a null delegate only the log line remains.
    auto fail = [&](Error error) {
        foundation::dlog("capturePhoto: ", error.message());
        queue_.async([self, delegate, id = settings.uniqueID(), error] {
            if (!delegate) return;
            CapturePhoto photo;
            photo.requestUniqueID = id;
            delegate->didFinishProcessingPhoto(*self, photo, error);
            delegate->didFinishCapture(*self, id, error);
        });
    };
    const CaptureSession* s = session();
    auto d = device();
    if (!s || !d) return fail(photoError(-11869, "the photo output has no active video connection"));
    if (!s->isRunning()) return fail(photoError(-11803, "the capture session is not running"));
    if (auto error = validate(settings, *d)) return fail(*error);
    auto scene = s->scene();
    if (!scene) return fail(scene.error());

    // Copies the settings and the scene pointer so the capture thread does not read the session.
    auto shot = std::make_shared<Shot>(Shot{settings, std::move(delegate), *scene, {}, {}, false, false, {}});
    // A zero requested width falls back to the active format's smallest size, which is chosen by
    // width as in maxPhotoDimensions.
    const auto dims = (settings.maxPhotoDimensions.width > 0) ? settings.maxPhotoDimensions : *smallestDimensions(*d);
    shot->view = PhotoView{dims.width, dims.height, d->videoZoomFactor(), d->position()};
    if (settings.depthDataDeliveryEnabled) {
        // The largest depth the active format offers, as a photo's depth.
        const auto& offered = d->activeFormat().supportedDepthDataFormats();
        auto largest = std::max_element(offered.begin(), offered.end(),
                                        [](const auto& a, const auto& b) { return a.width() < b.width(); });
        // A format that offers no depth formats leaves depthView empty, so no depth and no mattes
        // are made even though the request asked for them.
        if (largest != offered.end())
            shot->depthView = PhotoView{largest->width(), largest->height(), shot->view.zoom, shot->view.position};
        shot->portraitMatte = settings.portraitEffectsMatteDeliveryEnabled;
        shot->hairMatte = contains(settings.enabledSemanticSegmentationMatteTypes,
                                   std::string(kSemanticSegmentationMatteTypeHair));
    }

    // Optics of the camera that takes the picture: a virtual camera's active constituent.
    const auto optics = d->isVirtualDevice() && d->activePrimaryConstituentDevice() ? d->activePrimaryConstituentDevice() : d;
    const auto& profile = s->deviceProfile();
    const auto exposure = d->exposure();
    PhotoFileRequest& r = shot->base;
    r.exifOrientation = 6;  // sensor landscape, phone upright
    r.iso = std::round(exposure.iso);
    // Scales the duration's count by 1e-9: a count of 8,333,333 gives about 0.00833 s.
    r.exposureTime = double(exposure.duration.count()) * 1e-9;
    r.fNumber = optics->profile().aperture;
    r.focalLength = optics->profile().focalLength;
    // A focal length of 6.0 at zoom 2 gives lround(42.0) = 42.
    r.focalLengthIn35mmFilm = int(std::lround(r.focalLength * 3.5 * shot->view.zoom));
    r.make = r.lensMake = profile.make();
    r.model = profile.name();
    // Joins the profile name, the lower-cased device name and the optics at three significant
    // digits, so a device named "Back Camera" with 26.0 mm and f 1.5 ends in "back camera 26mm
    // f/1.5".
    r.lensModel = profile.name() + " " + lower(d->localizedName()) + " " + formatNumber(r.focalLength) + "mm f/" +
                  formatNumber(r.fNumber);
    r.software = profile.systemVersion();
    r.captureDate = std::chrono::system_clock::now();
    // Every prioritization other than Quality asks for fast encoding.
    r.fastEncode = settings.photoQualityPrioritization != QualityPrioritization::Quality;
    r.requestUniqueID = settings.uniqueID();

    // The hooks are copied under the lock so that a setter called later does not change a capture
    // that is already queued.
    ErrorInjector inject;
    PhotoMaker make;
    {
        std::lock_guard lock(mutex_);
        inject = injectError_;
        make = makePhoto_;
    }
    // Every renderer call in this file runs on this serial queue, which keeps the renderer's
    // cached sensor picture from being rebuilt by two captures at once.
    queue_.async([self, shot, inject, make, renderer = renderer_] {
        PhotoFileRequest request = shot->base;
        request.picture = renderer->renderPicture(shot->scene, shot->view);
        if (shot->depthView) {
            request.depth = renderer->renderDepth(*shot->scene, *shot->depthView, shot->view.width, shot->view.height,
                                                  request.focalLength);
            // Mattes at half the photo's size, as the phones make them.
            const PhotoView half{shot->view.width / 2, shot->view.height / 2, shot->view.zoom, shot->view.position};
            if (shot->portraitMatte) request.portraitEffectsMatte = renderer->renderPortraitMatte(*shot->scene, half);
            if (shot->hairMatte) request.hairSegmentationMatte = renderer->renderHairMatte(*shot->scene, half);
        }
        struct Made {
            CapturePhoto photo;
            std::optional<Error> error;
        };
        // The injected errors are asked here, on the capture thread, in delivery order.
        const bool wantsRaw = shot->settings.rawPhotoPixelFormatType() != 0, wantsProcessed = bool(shot->settings.format());
        std::optional<Error> rawError, processedError;
        // A picture that could not be rendered fails both kinds of file and skips the injector.
        if (!request.picture.valid()) rawError = processedError = photoError(-11880, "the photo could not be rendered");
        if (inject && !rawError) {
            // The injector is asked for RAW first and then for processed, and only for the kinds
            // the request wants.
            if (wantsRaw) rawError = inject(shot->settings, true);
            if (wantsProcessed) processedError = inject(shot->settings, false);
        }
        // Makes one file unless an error is already set, and a maker failure becomes the error; an
        // errored photo loses its fileData but keeps its kind and request ID.
        auto produce = [&](bool raw, std::optional<Error> error) {
            Made m;
            if (!error) {
                auto made = make(request, raw);
                if (made)
                    m.photo = std::move(*made);
                else
                    error = made.error();
            }
            m.photo.isRawPhoto = raw;
            m.photo.requestUniqueID = shot->settings.uniqueID();
            if (error) m.photo.fileData.reset();
            m.error = std::move(error);
            return m;
        };
        // Keeps the last error delivered, so when both files fail didFinishCapture reports the
        // processed file's error.
        std::optional<Error> last;
        auto deliver = [&](const Made& m) {
            if (m.error) last = m.error;
            if (shot->delegate) shot->delegate->didFinishProcessingPhoto(*self, m.photo, m.error);
        };
        if (wantsRaw && wantsProcessed) {
            // The two files are made side by side; the RAW photo is still handed on first.
            Made processed;
            // The maker is then called from two threads at once; the join comes before the
            // processed photo is delivered, so its result is complete.
            std::thread encoder([&] { processed = produce(false, processedError); });
            deliver(produce(true, rawError));
            encoder.join();
            deliver(processed);
        } else if (wantsRaw) {
            deliver(produce(true, rawError));
        } else {
            deliver(produce(false, processedError));
        }
        // Called once, after every file has been delivered.
        if (shot->delegate) shot->delegate->didFinishCapture(*self, shot->settings.uniqueID(), last);
    });
}

}  // namespace platform::capture
