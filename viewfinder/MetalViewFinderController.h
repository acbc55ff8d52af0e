#pragma once
// Feeds the live viewfinder: adds the video (and, in portrait mode, depth) data outputs to the
// capture session, receives every frame with its depth map through a synchronizer on the
// "video data queue" and hands one image per frame to the view: the frame as it is, or with
// the depth effect.
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/capture/CaptureDevice.h"
#include "platform/capture/CaptureSession.h"
#include "platform/capture/DataOutputSynchronizer.h"
#include "platform/capture/DepthDataOutput.h"
#include "platform/capture/VideoDataOutput.h"
#include "platform/foundation/Dispatch.h"
#include "platform/image/Image.h"
#include "viewfinder/DepthEffectPreview.h"
#include "viewfinder/MetalViewFinder/PreviewMetalView.h"

namespace orvo {

// How much narrower the video's field of view is than the depth map's, from the device's zoom
// factor, its switch-over zoom factors and whether the wide-angle camera is the active primary.
float depthZoomFactor(float zoomFactor, const std::vector<double>& switchOvers, bool widePrimary);

// What configureOutputs did. On every outcome but Configured the session's configuration has
// been committed and no synchronizer delivers depth.
enum class ViewFinderConfiguration {
    Configured,        // open for the caller to commit
    DepthRefused,      // the session took no depth output: frames arrive without depth
    NoFloatDepth,      // the device has no 32-bit float depth format: no frames
    DeviceLockFailed,  // the device could not be locked: no frames
};

class MetalViewFinderController : public platform::capture::DataOutputSynchronizerDelegate,
                                  public std::enable_shared_from_this<MetalViewFinderController> {
public:
    static constexpr double kDepthFrameRate = 24;
    static constexpr double kFrameRate = 30;
    static constexpr float kBlurRadius = 5.0f;
    static constexpr float kBlurScale = 2000.0f;
    static constexpr float kMillimetresPerZoomLevel = 25.0f;

    // The synchronizer holds its delegate weakly, so the controller is always shared.
    static std::shared_ptr<MetalViewFinderController> make();

    // Inside an open configuration block of `session`, with the device just made its input.
    ViewFinderConfiguration configureOutputs(platform::capture::CaptureSession& session,
                                             const std::shared_ptr<platform::capture::CaptureDevice>& device,
                                             bool depthEnabled);
    void setPreviewView(std::shared_ptr<PreviewMetalView> view);

    // Written by the camera controller, read for every depth frame.
    float aperture() const { return aperture_.load(); }
    void setAperture(float aperture) { aperture_.store(aperture); }
    float zoomLevel() const { return zoomLevel_.load(); }
    void setZoomLevel(float zoomLevel) { zoomLevel_.store(zoomLevel); }

    void dataOutputSynchronizerDidOutput(platform::capture::DataOutputSynchronizer& synchronizer,
                                         platform::capture::SynchronizedDataCollection& collection) override;
    void displayImage(const platform::image::Image& image);

    std::shared_ptr<platform::capture::DataOutputSynchronizer> outputSynchronizer() const;
    std::shared_ptr<platform::capture::CaptureDevice> captureDevice() const;
    std::shared_ptr<PreviewMetalView> metalView() const;
    const platform::foundation::DispatchQueue& dataOutputQueue() const { return dataOutputQueue_; }
    const std::shared_ptr<platform::capture::VideoDataOutput>& videoDataOutput() const { return videoDataOutput_; }
    const std::shared_ptr<platform::capture::DepthDataOutput>& depthDataOutput() const { return depthDataOutput_; }
    // Touched only on the data-output queue.
    DepthEffectPreview& depthEffectPreview() { return depthEffectPreview_; }

    MetalViewFinderController();

private:
    void attachSynchronizer(std::vector<std::shared_ptr<platform::capture::CaptureOutput>> outputs);
    std::optional<platform::image::Image> depthImage(const std::shared_ptr<platform::capture::PixelBuffer>& pixels,
                                                     const platform::capture::VideoFormatDescription& format,
                                                     const std::shared_ptr<platform::imageio::DepthData>& depth);

    platform::foundation::DispatchQueue dataOutputQueue_;
    std::shared_ptr<platform::capture::VideoDataOutput> videoDataOutput_;
    std::shared_ptr<platform::capture::DepthDataOutput> depthDataOutput_;
    DepthEffectPreview depthEffectPreview_;
    std::atomic<float> aperture_{4.0f};
    std::atomic<float> zoomLevel_{1.0f};
    mutable std::mutex mutex_;  // synchronizer, device, view
    std::shared_ptr<platform::capture::DataOutputSynchronizer> outputSynchronizer_;
    std::shared_ptr<platform::capture::CaptureDevice> captureDevice_;
    std::shared_ptr<PreviewMetalView> metalView_;
};

}  // namespace orvo
