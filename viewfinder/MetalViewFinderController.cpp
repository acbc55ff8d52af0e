/*
 * Sets up the capture session's video and optional depth outputs and turns each synchronised
 * delivery into an image for the preview view. configureOutputs first drops the old synchronizer
 * and device, then adds the outputs and fixes the frame rate; on full success it records the
 * device and attaches a synchronizer whose callbacks arrive on the serial data queue, and when
 * depth output is refused it attaches a video-only one. Each callback shows the plain frame when
 * no depth came with it, or runs DepthEffectPreview with the device's focus point, zoom and
 * aperture when it did. The synchronizer, capture device and view are read and written under one
 * mutex.
 */
#include "viewfinder/MetalViewFinderController.h"

#include <sstream>
#include <variant>

#include "platform/device/Device.h"
#include "platform/foundation/Log.h"
#include "viewfinder/FrameImages.h"

namespace orvo {

namespace {

using platform::capture::CaptureOutput;
using platform::capture::DepthDataFormat;
using platform::capture::MediaType;
using platform::foundation::dlog;

// The widest 32-bit float depth format; the first of equal widths.
std::optional<DepthDataFormat> widestFloatDepthFormat(const platform::capture::CaptureDevice& device) {
    std::optional<DepthDataFormat> chosen;
    for (const auto& format : device.activeFormat().supportedDepthDataFormats()) {
        if (format.mediaSubType() != platform::capture::kDepthFloat32) continue;
        // Strict > keeps the first of equally wide formats; non-float formats are skipped, so none
        // is returned when the device lists no float format.
        if (!chosen || format.width() > chosen->width()) chosen = format;
    }
    return chosen;
}

void logDepthZoomRanges(const platform::capture::CaptureDevice& device) {
    std::ostringstream ranges;
    for (const auto& r : device.activeFormat().supportedVideoZoomRangesForDepthDataDelivery())
        ranges << " [" << r.min << ", " << r.max << "]";
    dlog("Zoom ranges supporting depth:", ranges.str());
}

}  // namespace

float depthZoomFactor(float zoomFactor, const std::vector<double>& switchOvers, bool widePrimary) {
    // Fewer than two switch-over factors gives 1 whatever the zoom.
    if (switchOvers.size() < 2) return 1.0f;
    const float m = zoomFactor;
    const float last = static_cast<float>(switchOvers.back());
    // Below 4 the factor rises by half per zoom step: m = 2 gives 1, m = 3 gives 1.5, and m = 1
    // gives 0.5.
    if (m < 4) return (m - 2) * 0.5f + 1;
    // With a wide primary, m = 12 gives (12 − 10) × 0.5 + 1 = 2.
    if (m >= 10 && widePrimary) return (m - 10) * 0.5f + 1;
    // With a wide primary between 4 and 10, m = 6 gives (6 − 4) × 0.25 + 1 = 1.5.
    if (widePrimary) return (m - 4) * 0.25f + 1;
    // Guards the division below when the last switch-over is exactly 10.
    if (10 - last == 0) return 1.0f;
    // With a last switch-over of 6, m = 8 gives (8 − 6)/(10 − 6) + 1 = 1.5.
    return (m - last) / (10 - last) + 1;
}

// The two outputs are made once and reused by every configureOutputs call.
MetalViewFinderController::MetalViewFinderController()
    : dataOutputQueue_(platform::foundation::DispatchQueue::serial("video data queue",
                                                                    platform::foundation::QoS::UserInitiated)),
      videoDataOutput_(platform::capture::VideoDataOutput::make()),
      depthDataOutput_(platform::capture::DepthDataOutput::make()) {}

std::shared_ptr<MetalViewFinderController> MetalViewFinderController::make() {
    return std::make_shared<MetalViewFinderController>();
}

void MetalViewFinderController::setPreviewView(std::shared_ptr<PreviewMetalView> view) {
    std::lock_guard lock(mutex_);
    metalView_ = std::move(view);
}

// Each getter copies the pointer under the lock, so the caller keeps its own reference even if
// configureOutputs clears the field.
std::shared_ptr<platform::capture::DataOutputSynchronizer> MetalViewFinderController::outputSynchronizer() const {
    std::lock_guard lock(mutex_);
    return outputSynchronizer_;
}

std::shared_ptr<platform::capture::CaptureDevice> MetalViewFinderController::captureDevice() const {
    std::lock_guard lock(mutex_);
    return captureDevice_;
}

std::shared_ptr<PreviewMetalView> MetalViewFinderController::metalView() const {
    std::lock_guard lock(mutex_);
    return metalView_;
}

void MetalViewFinderController::attachSynchronizer(std::vector<std::shared_ptr<CaptureOutput>> outputs) {
    auto synchronizer = platform::capture::DataOutputSynchronizer::make(std::move(outputs));
    // The delegate is held weakly, so the synchronizer does not keep the controller alive;
    // callbacks run one at a time on the serial data queue.
    synchronizer->setDelegate(weak_from_this(), dataOutputQueue_);
    std::lock_guard lock(mutex_);
    // Published only after its delegate is set.
    outputSynchronizer_ = std::move(synchronizer);
}

ViewFinderConfiguration MetalViewFinderController::configureOutputs(
    platform::capture::CaptureSession& session, const std::shared_ptr<platform::capture::CaptureDevice>& device,
    bool depthEnabled) {
    // Whatever fails below, no frames of the previous configuration follow.
    {
        std::lock_guard lock(mutex_);
        // With the device cleared, depthImage shows any frame still in flight without the effect.
        outputSynchronizer_.reset();
        captureDevice_.reset();
    }

    // The 420f format asked for here is the only one imageFromPixelBuffer accepts.
    if (session.canAddOutput(videoDataOutput_)) {
        session.addOutput(videoDataOutput_);
        platform::foundation::Dict settings;
        settings.set(platform::capture::kPixelBufferPixelFormatTypeKey,
                     static_cast<std::int64_t>(platform::capture::kPixelFormat420f));
        if (auto status = videoDataOutput_->setVideoSettings(settings); !status)
            dlog("viewfinder: ", status.error().description);
    }
    if (auto connection = videoDataOutput_->connection(MediaType::Video);
        connection && connection->isVideoStabilizationSupported())
        connection->setPreferredVideoStabilizationMode(platform::capture::VideoStabilizationMode::Standard);

    std::optional<DepthDataFormat> depthFormat;
    double rate = kFrameRate;
    if (depthEnabled) {
        if (!session.canAddOutput(depthDataOutput_)) {
            dlog("No depth data output to the session");
            // Each error return commits the session's configuration here; the Configured return
            // does not.
            session.commitConfiguration();
            // The viewfinder still shows the frames, without the depth effect.
            attachSynchronizer({videoDataOutput_});
            return ViewFinderConfiguration::DepthRefused;
        }
        session.addOutput(depthDataOutput_);
        depthDataOutput_->setFilteringEnabled(true);
        depthDataOutput_->setAlwaysDiscardsLateDepthData(true);
        if (auto connection = depthDataOutput_->connection(MediaType::DepthData))
            connection->setEnabled(true);
        else
            dlog("No AVDepthData");
        depthFormat = widestFloatDepthFormat(*device);
        if (!depthFormat) {
            dlog("Device does not support Float32 depth format");
            session.commitConfiguration();
            // No synchronizer is attached on this return, so no frames arrive until a later
            // configuration succeeds; the depth output stays added.
            return ViewFinderConfiguration::NoFloatDepth;
        }
        rate = kDepthFrameRate;
    }

    if (auto status = device->lockForConfiguration(); !status) {
        dlog("Could not lock device for configuration: ", status.error().description);
        session.commitConfiguration();
        // As with NoFloatDepth, nothing is attached, so no frames are delivered.
        return ViewFinderConfiguration::DeviceLockFailed;
    }
    const auto duration = platform::capture::frameDuration(rate);
    // Equal minimum and maximum durations pin the video to exactly `rate`; a failing setter is
    // logged and the others still run.
    for (auto status : {device->setActiveVideoMaxFrameDuration(duration), device->setActiveVideoMinFrameDuration(duration)})
        if (!status) dlog("viewfinder: ", status.error().description);
    if (depthFormat) {
        // The depth minimum uses the same duration, so depth comes no faster than the video.
        for (auto status : {device->setActiveDepthDataFormat(depthFormat), device->setActiveDepthDataMinFrameDuration(duration)})
            if (!status) dlog("viewfinder: ", status.error().description);
    }
    if (platform::device::current().systemVersionAtLeast(17, 2)) logDepthZoomRanges(*device);
    device->unlockForConfiguration();
    {
        std::lock_guard lock(mutex_);
        // Recorded before the synchronizer is attached, so the first delivered frame already finds
        // the device in depthImage.
        captureDevice_ = device;
    }
    if (depthFormat)
        attachSynchronizer({videoDataOutput_, depthDataOutput_});
    else
        attachSynchronizer({videoDataOutput_});
    return ViewFinderConfiguration::Configured;
}

void MetalViewFinderController::dataOutputSynchronizerDidOutput(platform::capture::DataOutputSynchronizer&,
                                                                platform::capture::SynchronizedDataCollection& collection) {
    // Runs on the data queue, once per synchronised delivery.
    const auto* videoData = collection.synchronizedData(*videoDataOutput_);
    const auto* video = videoData ? std::get_if<platform::capture::SynchronizedSampleBufferData>(videoData) : nullptr;
    if (!video) {
        dlog("no synced data");
        return;
    }
    if (!video->sampleBuffer) return;
    const auto& pixels = video->sampleBuffer->imageBuffer();
    const auto& format = video->sampleBuffer->formatDescription();
    if (!pixels || !format) return;

    auto* depthData = collection.synchronizedData(*depthDataOutput_);
    auto* depth = depthData ? std::get_if<platform::capture::SynchronizedDepthData>(depthData) : nullptr;
    if (!depth || !depth->depthData) {
        // Without depth the frame is shown as it is, also when depth was configured but did not
        // come with this frame.
        if (auto image = imageFromPixelBuffer(pixels)) displayImage(*image);
        return;
    }
    // A failed depth image is only logged; the view keeps showing its previous image.
    if (auto image = depthImage(pixels, *format, depth->depthData))
        displayImage(*image);
    else
        dlog("Unable to filter video buffer");
}

std::optional<platform::image::Image> MetalViewFinderController::depthImage(
    const std::shared_ptr<platform::capture::PixelBuffer>& pixels,
    const platform::capture::VideoFormatDescription& format, const std::shared_ptr<platform::imageio::DepthData>& depth) {
    // Prepared lazily from the first depth frame's format; prepare does not use the hint 3.
    if (!depthEffectPreview_.isPrepared()) depthEffectPreview_.prepare(format, 3);
    auto device = captureDevice();
    // Depth of a configuration that has since failed: the frame is shown as it is.
    if (!device) return imageFromPixelBuffer(pixels);
    const platform::capture::Point focus = device->focusPointOfInterest();
    const auto primary = device->activePrimaryConstituentDevice();
    // Wide is false when there is no primary constituent device.
    const bool wide = primary && primary->deviceType() == platform::capture::DeviceType::Wide;
    const float zoomFactor = depthZoomFactor(static_cast<float>(device->videoZoomFactor()),
                                             device->virtualDeviceSwitchOverVideoZoomFactors(), wide);
    // The focal length passed is zoomLevel × kMillimetresPerZoomLevel; render also overwrites
    // `depth` with blur amounts, so the delivered depth data is changed in place.
    return depthEffectPreview_.render(pixels, depth, focus.x, focus.y, aperture(),
                                      zoomLevel() * kMillimetresPerZoomLevel, kBlurRadius, kBlurScale, zoomFactor);
}

void MetalViewFinderController::displayImage(const platform::image::Image& image) {
    auto view = metalView();
    if (!view) return;
    // The view draws only on an explicit draw(), so each displayed frame is drawn once, from here.
    view->setInternalImage(image);
    view->draw();
}

}  // namespace orvo
