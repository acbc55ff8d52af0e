/*
 * Simulates a camera device's configurable state. Each CaptureDeviceFormat wraps one camera format
 * with its depth formats and the camera's ISO range. CaptureDevice holds the active format, frame
 * durations, depth format, zoom, focus, exposure and torch behind mutex_. Its configuration
 * setters first check that lockForConfiguration calls outnumber unlocks, then validate the value
 * against the camera description or active format, and refuse with a negative-coded Status
 * otherwise. The zoom factor selects the active constituent through the camera's switch-over
 * points, and frameState takes one snapshot of all of this under the lock for rendering a frame.
 */
#include "platform/capture/CaptureDevice.h"

#include <algorithm>
#include <cmath>

#include "platform/foundation/Dispatch.h"

namespace platform::capture {

using foundation::Error;
using foundation::Status;

namespace {

// Wraps a code and message in an Error of the capture domain; every refusal in this file is built
// through it.
Error deviceError(int code, std::string what) { return Error{kCaptureErrorDomain, code, std::move(what)}; }

// Looked up by the integer value of a VideoStabilizationMode, so each entry's position must match
// the value of the mode it names.
constexpr const char* kStabilisationNames[] = {"off", "standard", "cinematic", "cinematicExtended"};

// How much narrower the video's field of view is than the depth stream's. Depth comes from
// a fixed pair of constituents, so its view stops following the zoom once the video moves
// onto another camera; the factors are the ones these phones report.
double depthFieldRatio(double zoom, const std::vector<double>& switchOvers, bool wideIsPrimary) {
    // With fewer than two switch-over points the ratio is 1, so the depth zoom equals the video
    // zoom.
    if (switchOvers.size() < 2) return 1;
    const float m = float(zoom), last = float(switchOvers.back());
    // Below 4× the ratio rises by half per unit of zoom from 1 at 2×: zoom 3 gives 1.5, and zoom 1
    // gives 0.5.
    if (m < 4) return (m - 2.0f) * 0.5f + 1.0f;
    // From 10× with a wide primary constituent the ratio restarts at 1 and again rises by half per
    // unit: zoom 12 gives 2.
    if (m >= 10 && wideIsPrimary) return (m - 10.0f) * 0.5f + 1.0f;
    // Between 4× and 10× with a wide primary constituent it rises by a quarter per unit: zoom 8
    // gives 2.
    if (wideIsPrimary) return (m - 4.0f) * 0.25f + 1.0f;
    // Avoids dividing by zero below when the last switch-over point is exactly 10.
    if (10.0f - last == 0) return 1;
    // Otherwise linear from 1 at the last switch-over to 2 at 10×: with a last switch-over of 6,
    // zoom 8 gives (8−6)/(10−6)+1 = 1.5.
    return (m - last) / (10.0f - last) + 1.0f;
}

// The automatic exposure: the lowest ISO whose exposure time stays within one frame, the
// time shortened in bright light. From N²/t = 2^EV · S/100 at f-number N.
ExposureSettings autoExposure(double sceneEV, double bias, double fNumber, const device::ValueRange& iso,
                              MediaTime longest) {
    // Light after the bias: a bias of +1 halves the assumed light, which doubles the exposure the
    // formula asks for.
    const double light = std::exp2(sceneEV - bias);
    const double n2 = fNumber * fNumber;
    // The longest time comes from a frame duration in nanoseconds, e.g. 33,333,333 ns gives 0.0333
    // s, with a floor of 1 ms.
    const double maxSeconds = std::max(1e-3, double(longest.count()) * 1e-9);
    double s = iso.min;
    // Solves for the time at the lowest ISO: EV 10, bias 0, f/1.8 (N² = 3.24) and ISO 25 give t =
    // 324/(1024·25) ≈ 0.0127 s.
    double t = 100 * n2 / (light * s);
    // If one frame is too short, the time is fixed at the frame length and ISO rises to make up
    // the difference, but only as far as the camera's ISO maximum.
    if (t > maxSeconds) {
        t = maxSeconds;
        s = std::clamp(100 * n2 / (light * t), iso.min, iso.max);
    }
    // In bright light the time floors at 1/8000 s, while ISO stays at its minimum.
    t = std::max(t, 1.0 / 8000);
    // The time is truncated to whole nanoseconds.
    return {s, MediaTime(static_cast<std::int64_t>(t * 1e9))};
}

// Points are normalised, with both ends of 0…1 accepted; a NaN coordinate fails every comparison
// and is refused.
bool validPoint(Point p) { return p.x >= 0 && p.x <= 1 && p.y >= 0 && p.y <= 1; }

}  // namespace

// Depth formats are wrapped once here, keeping the order of the camera format's list.
CaptureDeviceFormat::CaptureDeviceFormat(device::CameraFormat f, device::ValueRange iso) : f_(std::move(f)), iso_(iso) {
    for (const auto& d : f_.depthFormats) depth_.emplace_back(d);
}

bool CaptureDeviceFormat::isVideoStabilizationModeSupported(VideoStabilizationMode mode) const {
    if (mode == VideoStabilizationMode::Off) return true;
    // Auto counts as supported whenever the format lists any stabilisation mode at all.
    if (mode == VideoStabilizationMode::Auto) return !f_.stabilisationModes.empty();
    // Every other mode is matched by its name in the format's list of stabilisation modes.
    const char* name = kStabilisationNames[static_cast<int>(mode)];
    return std::find(f_.stabilisationModes.begin(), f_.stabilisationModes.end(), name) != f_.stabilisationModes.end();
}

CaptureDevice::CaptureDevice(device::Camera camera, std::vector<std::shared_ptr<CaptureDevice>> constituents)
    : camera_(std::move(camera)), constituents_(std::move(constituents)) {
    // One format per camera format, each sharing the camera's ISO range.
    for (const auto& f : camera_.formats) formats_.emplace_back(f, camera_.iso);
    // Like the phones, a camera starts at 30 frames per second where its format allows it.
    const auto& rate = camera_.formats.at(0).frameRate;
    // Clamping 30 into the first format's range: a 1–24 range gives 24, a 60–120 range gives 60;
    // at() throws if the camera lists no formats.
    const double fps = std::clamp(30.0, rate.min, rate.max);
    // Video min, video max and depth min all start equal, so the video runs at one fixed rate
    // until changed.
    videoMin_ = videoMax_ = depthMin_ = frameDuration(fps);
    // Zoom starts at 1× unless the camera's minimum zoom is higher.
    zoom_ = std::max(1.0, camera_.zoom.min);
}

bool CaptureDevice::hasMediaType(MediaType type) const {
    // Video is always reported; any other media type counts only when some format offers depth.
    return type == MediaType::Video || supportsDepthDataDelivery();
}

bool CaptureDevice::supportsDepthDataDelivery() const {
    return std::any_of(formats_.begin(), formats_.end(),
                       [](const CaptureDeviceFormat& f) { return !f.supportedDepthDataFormats().empty(); });
}

std::size_t CaptureDevice::constituentIndexLocked() const {
    // Counts the switch-over points at or below the zoom: with {2, 6}, zoom 1.5 gives 0, zoom 2
    // gives 1, zoom 7 gives 2. The count is capped at the last constituent, or 0 with none. Reads
    // zoom_ unlocked, so callers hold mutex_.
    std::size_t i = 0;
    while (i < camera_.switchOvers.size() && zoom_ >= camera_.switchOvers[i]) ++i;
    return std::min(i, constituents_.empty() ? 0 : constituents_.size() - 1);
}

std::shared_ptr<CaptureDevice> CaptureDevice::activePrimaryConstituentDevice() const {
    // A device without constituents has no primary constituent and returns null.
    if (constituents_.empty()) return nullptr;
    std::lock_guard lock(mutex_);
    return constituents_[constituentIndexLocked()];
}

// Takes the index under the lock through activeFormatIndex, then indexes formats_ after releasing
// it.
const CaptureDeviceFormat& CaptureDevice::activeFormat() const { return formats_[activeFormatIndex()]; }

std::size_t CaptureDevice::activeFormatIndex() const {
    std::lock_guard lock(mutex_);
    return activeFormat_;
}

Status CaptureDevice::lockForConfiguration() {
    // Configuration locks nest, and each success must be matched by one unlockForConfiguration;
    // lockFails_ makes every attempt fail with an error instead.
    if (lockFails_) return deviceError(-11817, "The device could not be locked for configuration.");
    std::lock_guard lock(mutex_);
    ++configLocks_;
    return {};
}

void CaptureDevice::unlockForConfiguration() {
    std::lock_guard lock(mutex_);
    // Extra unlocks are ignored, so the count never goes below zero.
    if (configLocks_ > 0) --configLocks_;
}

bool CaptureDevice::isLockedForConfiguration() const {
    std::lock_guard lock(mutex_);
    return configLocks_ > 0;
}

Status CaptureDevice::requireLock(const char* what) const {
    // Reads configLocks_ without locking; every caller already holds mutex_.
    if (configLocks_ > 0) return {};
    return deviceError(-11818, std::string(what) + " needs the device locked for configuration");
}

Status CaptureDevice::setActiveFormat(std::size_t index) {
    std::lock_guard lock(mutex_);
    if (auto s = requireLock("setting the active format"); !s) return s;
    if (index >= formats_.size()) return deviceError(-11819, "no such format");
    // A new format drops the chosen depth format, which belonged to the old format, and resets all
    // three durations as the constructor does; re-selecting the current index keeps everything.
    if (index != activeFormat_) {
        activeFormat_ = index;
        depthFormat_.reset();
        const auto& rate = formats_[index].videoSupportedFrameRateRange();
        videoMin_ = videoMax_ = depthMin_ = frameDuration(std::clamp(30.0, rate.min, rate.max));
    }
    return {};
}

MediaTime CaptureDevice::activeVideoMinFrameDuration() const {
    std::lock_guard lock(mutex_);
    return videoMin_;
}

MediaTime CaptureDevice::activeVideoMaxFrameDuration() const {
    std::lock_guard lock(mutex_);
    return videoMax_;
}

namespace {
// A frame duration the format's frame rates allow (a little slack for the rounding of 1/rate).
bool durationAllowed(MediaTime d, const device::ValueRange& rate) {
    // Zero or negative durations are refused before they would be divided into.
    if (d.count() <= 0) return false;
    const double fps = 1e9 / double(d.count());
    // Relative slack of 1e-6: 1/30 s rounded to 33,333,333 ns gives 30.0000003 fps, still inside a
    // 30 fps maximum.
    return fps >= rate.min * (1 - 1e-6) && fps <= rate.max * (1 + 1e-6);
}
}  // namespace

Status CaptureDevice::setActiveVideoMinFrameDuration(MediaTime d) {
    std::lock_guard lock(mutex_);
    if (auto s = requireLock("setting the frame duration"); !s) return s;
    if (!durationAllowed(d, formats_[activeFormat_].videoSupportedFrameRateRange()))
        return deviceError(-11820, "frame duration outside the active format's frame rates");
    videoMin_ = d;
    // Raising the minimum past the maximum drags the maximum up with it, so min ≤ max holds.
    if (videoMax_ < d) videoMax_ = d;
    return {};
}

Status CaptureDevice::setActiveVideoMaxFrameDuration(MediaTime d) {
    std::lock_guard lock(mutex_);
    if (auto s = requireLock("setting the frame duration"); !s) return s;
    if (!durationAllowed(d, formats_[activeFormat_].videoSupportedFrameRateRange()))
        return deviceError(-11820, "frame duration outside the active format's frame rates");
    videoMax_ = d;
    // Lowering the maximum below the minimum drags the minimum down with it.
    if (videoMin_ > d) videoMin_ = d;
    return {};
}

std::optional<DepthDataFormat> CaptureDevice::activeDepthDataFormat() const {
    std::lock_guard lock(mutex_);
    return depthFormat_;
}

Status CaptureDevice::setActiveDepthDataFormat(std::optional<DepthDataFormat> format) {
    std::lock_guard lock(mutex_);
    if (auto s = requireLock("setting the depth format"); !s) return s;
    // nullopt is always accepted and clears the depth format; any other value must be one the
    // active format offers.
    if (format) {
        const auto& offered = formats_[activeFormat_].supportedDepthDataFormats();
        if (std::find(offered.begin(), offered.end(), *format) == offered.end())
            return deviceError(-11821, "the active format does not offer that depth format");
    }
    depthFormat_ = std::move(format);
    return {};
}

MediaTime CaptureDevice::activeDepthDataMinFrameDuration() const {
    std::lock_guard lock(mutex_);
    return depthMin_;
}

Status CaptureDevice::setActiveDepthDataMinFrameDuration(MediaTime d) {
    std::lock_guard lock(mutex_);
    if (auto s = requireLock("setting the depth frame duration"); !s) return s;
    if (d.count() <= 0) return deviceError(-11820, "depth frame duration must be positive");
    // Refuses a depth rate above the chosen depth format's maximum; without a chosen depth format
    // any positive duration passes.
    if (depthFormat_ && 1e9 / double(d.count()) > depthFormat_->maxFrameRate() * (1 + 1e-6))
        return deviceError(-11820, "depth frame duration below the depth format's shortest");
    depthMin_ = d;
    return {};
}

double CaptureDevice::videoZoomFactor() const {
    std::lock_guard lock(mutex_);
    return zoom_;
}

Status CaptureDevice::setVideoZoomFactor(double factor) {
    std::lock_guard lock(mutex_);
    if (auto s = requireLock("setting the zoom factor"); !s) return s;
    // isfinite rejects NaN and infinities before the range check.
    if (!std::isfinite(factor) || !camera_.zoom.contains(factor))
        return deviceError(-11822, "zoom factor " + std::to_string(factor) + " outside " +
                                       std::to_string(camera_.zoom.min) + "…" + std::to_string(camera_.zoom.max));
    // A new zoom can also change which constituent constituentIndexLocked picks.
    zoom_ = factor;
    return {};
}

Point CaptureDevice::focusPointOfInterest() const {
    std::lock_guard lock(mutex_);
    return focus_;
}

Status CaptureDevice::setFocusPointOfInterest(Point p) {
    std::lock_guard lock(mutex_);
    if (auto s = requireLock("setting the focus point"); !s) return s;
    // Checks run in order: lock, capability, then range, so an unlocked device reports the lock
    // error even for an invalid point.
    if (!camera_.focusPointOfInterest) return deviceError(-11823, "this camera has no focus point of interest");
    if (!validPoint(p)) return deviceError(-11824, "focus point outside (0,0)…(1,1)");
    focus_ = p;
    return {};
}

bool CaptureDevice::isFocusModeSupported(FocusMode mode) const {
    // Locked focus is always supported; every other mode needs autofocus.
    return mode == FocusMode::Locked || camera_.autoFocus;
}

FocusMode CaptureDevice::focusMode() const {
    std::lock_guard lock(mutex_);
    return focusMode_;
}

Status CaptureDevice::setFocusMode(FocusMode mode) {
    std::lock_guard lock(mutex_);
    if (auto s = requireLock("setting the focus mode"); !s) return s;
    if (!isFocusModeSupported(mode)) return deviceError(-11830, "this camera does not support that focus mode");
    focusMode_ = mode;
    return {};
}

bool CaptureDevice::isExposureModeSupported(ExposureMode) const { return true; }

ExposureMode CaptureDevice::exposureMode() const {
    std::lock_guard lock(mutex_);
    return exposureMode_;
}

Status CaptureDevice::setExposureMode(ExposureMode mode) {
    std::lock_guard lock(mutex_);
    if (auto s = requireLock("setting the exposure mode"); !s) return s;
    // Entering Locked freezes the exposure that would be computed now from the scene EV, bias and
    // longest frame duration. Setting Locked again keeps the earlier frozen value, and any other
    // mode drops it.
    if (mode == ExposureMode::Locked && exposureMode_ != ExposureMode::Locked)
        lockedExposure_ = autoExposure(sceneEV_, bias_, camera_.aperture, camera_.iso, videoMax_);
    if (mode != ExposureMode::Locked) lockedExposure_.reset();
    exposureMode_ = mode;
    return {};
}

Point CaptureDevice::exposurePointOfInterest() const {
    std::lock_guard lock(mutex_);
    return exposurePoint_;
}

Status CaptureDevice::setExposurePointOfInterest(Point p) {
    std::lock_guard lock(mutex_);
    if (auto s = requireLock("setting the exposure point"); !s) return s;
    if (!camera_.exposurePointOfInterest) return deviceError(-11823, "this camera has no exposure point of interest");
    if (!validPoint(p)) return deviceError(-11824, "exposure point outside (0,0)…(1,1)");
    exposurePoint_ = p;
    return {};
}

double CaptureDevice::exposureTargetBias() const {
    std::lock_guard lock(mutex_);
    return bias_;
}

Status CaptureDevice::setExposureTargetBias(double bias, std::function<void()> completion) {
    {
        std::lock_guard lock(mutex_);
        if (auto s = requireLock("setting the exposure target bias"); !s) return s;
        if (!std::isfinite(bias) || !camera_.exposureBias.contains(bias))
            return deviceError(-11831, "exposure target bias " + std::to_string(bias) + " outside " +
                                           std::to_string(camera_.exposureBias.min) + "…" +
                                           std::to_string(camera_.exposureBias.max));
        // A locked exposure keeps its frozen values; the new bias only shows in exposure() once
        // the mode leaves Locked.
        bias_ = bias;
    }
    // The completion runs on the global queue after mutex_ is released, and only for an accepted
    // bias.
    if (completion) foundation::DispatchQueue::global().async(std::move(completion));
    return {};
}

ExposureSettings CaptureDevice::exposure() const {
    std::lock_guard lock(mutex_);
    if (lockedExposure_) return *lockedExposure_;
    // The longest frame duration, videoMax_, bounds the exposure time.
    return autoExposure(sceneEV_, bias_, camera_.aperture, camera_.iso, videoMax_);
}

void CaptureDevice::setSceneExposureValue(double ev) {
    // A non-finite value is ignored and the previous scene EV kept.
    if (std::isfinite(ev)) sceneEV_ = ev;
}

TorchMode CaptureDevice::torchMode() const {
    std::lock_guard lock(mutex_);
    return torchMode_;
}

float CaptureDevice::torchLevel() const {
    std::lock_guard lock(mutex_);
    return torchLevel_;
}

Status CaptureDevice::setTorchMode(TorchMode mode) {
    // On goes through setTorchModeOnWithLevel at full level; other modes are checked with
    // isTorchModeSupported and set the level to 0.
    if (mode == TorchMode::On) return setTorchModeOnWithLevel(1.0f);
    std::lock_guard lock(mutex_);
    if (auto s = requireLock("setting the torch mode"); !s) return s;
    if (!isTorchModeSupported(mode)) return deviceError(-11832, "this camera has no torch");
    torchMode_ = mode;
    torchLevel_ = 0;
    return {};
}

Status CaptureDevice::setTorchModeOnWithLevel(float level) {
    std::lock_guard lock(mutex_);
    if (auto s = requireLock("setting the torch mode"); !s) return s;
    if (!camera_.torch) return deviceError(-11832, "this camera has no torch");
    if (!isTorchAvailable()) return deviceError(-11833, "the torch is not available now");
    // Written as a negation so a NaN level is refused too; 0 is refused, 1 accepted.
    if (!(level > 0 && level <= 1)) return deviceError(-11834, "torch level outside (0, 1]");
    torchMode_ = TorchMode::On;
    torchLevel_ = level;
    return {};
}

DeviceFrameState CaptureDevice::frameState() const {
    std::lock_guard lock(mutex_);
    DeviceFrameState s;
    const auto& f = formats_[activeFormat_];
    s.formatWidth = f.width();
    s.formatHeight = f.height();
    s.videoFrameDuration = videoMin_;
    // Depth never runs faster than video: the longer of the two durations is used.
    s.depthFrameDuration = std::max(depthMin_, videoMin_);
    s.depthFormat = depthFormat_;
    // Without a chosen depth format, the active format's first offered depth format is reported,
    // if it offers any.
    if (!s.depthFormat && !f.supportedDepthDataFormats().empty()) s.depthFormat = f.supportedDepthDataFormats().front();
    s.zoomFactor = zoom_;
    // Whether the constituent at the current zoom is Wide selects depthFieldRatio's branch.
    const bool wide =
        !constituents_.empty() && constituents_[constituentIndexLocked()]->deviceType() == DeviceType::Wide;
    const double ratio = depthFieldRatio(zoom_, camera_.switchOvers, wide);
    // Zoom 3 with ratio 1.5 gives a depth zoom of 2; a ratio at or below 0 leaves the depth zoom
    // equal to the video zoom.
    s.depthZoomFactor = ratio > 0 ? zoom_ / ratio : zoom_;
    s.position = camera_.position;
    return s;
}

}  // namespace platform::capture
