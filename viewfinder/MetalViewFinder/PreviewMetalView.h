#pragma once
// The on-screen viewfinder: shows the latest camera image turned upright and scaled to fill the
// view, and every tenth drawn frame can look for a face in it.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Error.h"
#include "platform/gpu/CommandQueue.h"
#include "platform/gpu/Device.h"
#include "platform/gpu/RenderContext.h"
#include "platform/image/Geometry.h"
#include "platform/image/Image.h"
#include "platform/ui/RenderView.h"
#include "platform/vision/FaceRectanglesRequest.h"

namespace orvo {

// How an image of `extent` turned by `orientation` fills a drawable of dW × dH: scaled by
// `scale` (aspect fill for quarter turns) and moved by (tx, ty) so that it is centred.
struct AspectFill {
    double scale = 1;
    double tx = 0, ty = 0;
    platform::image::Affine transform;  // orientation, scale and centring in one
};
AspectFill aspectFill(const platform::image::Rect& extent, int orientation, double drawableWidth,
                      double drawableHeight);

class PreviewMetalView : public platform::ui::RenderView {
public:
    using FaceDetector = std::function<platform::foundation::Result<std::vector<platform::vision::FaceObservation>>(
        const platform::image::Image& image, int orientation)>;

    // The view with its settings and render context; null without a device or a command
    // queue (the view cannot be built).
    static std::shared_ptr<PreviewMetalView> make(platform::ui::Rect frame,
                                                  std::shared_ptr<platform::gpu::Device> device);
    // The view as an archive would make it: initial values only, no view settings and no
    // render context, so it draws nothing.
    static std::shared_ptr<PreviewMetalView> makeFromArchive(platform::ui::Rect frame);

    bool doRender() const { return doRender_.load(); }
    void setDoRender(bool on) { doRender_.store(on); }
    bool faceDetected() const { return faceDetected_.load(); }
    bool isFaceDetectionEnabled() const { return faceDetectionEnabled_.load(); }
    void setFaceDetectionEnabled(bool on) { faceDetectionEnabled_.store(on); }
    int frameNumber() const { return frameNumber_.load(); }
    int imageOrientation() const { return imageOrientation_.load(); }
    void setImageOrientation(int orientation) { imageOrientation_.store(orientation); }
    std::optional<platform::image::Image> internalImage() const;
    void setInternalImage(std::optional<platform::image::Image> image);

    const std::shared_ptr<platform::gpu::CommandQueue>& commandQueue() const { return commandQueue_; }
    const std::shared_ptr<platform::gpu::RenderContext>& ciContext() const { return ciContext_; }
    const platform::foundation::DispatchQueue& queue() const { return queue_; }

    // Creates the command queue and the render context; false when the device gives no queue.
    bool setUpRenderContext();

    void drawRect(platform::ui::Rect rect) override;

    // Sets faceDetected from the first face found in `image` (main thread).
    void detectFace(const platform::image::Image& image);
    // Replaces the detector (tests); by default the platform's face-rectangle request.
    void setFaceDetector(FaceDetector detector);

    // Waits until the GPU work of every frame drawn so far has been issued and has completed.
    void waitUntilFramesComplete();

    // The orientation face detection reads the unturned image with.
    static constexpr int kFaceDetectionOrientation = 4;
    static constexpr double kFaceConfidence = 0.5;
    static constexpr int kFaceDetectionInterval = 10;

    explicit PreviewMetalView(platform::ui::Rect frame, std::shared_ptr<platform::gpu::Device> device);

private:
    void applyViewSettings();
    void detectFaceIfDue(const platform::image::Image& image, int frameNumber);

    std::atomic<bool> doRender_{true};
    std::atomic<bool> faceDetected_{false};
    std::atomic<bool> faceDetectionEnabled_{true};
    std::atomic<int> frameNumber_{0};
    std::atomic<int> imageOrientation_{6};
    mutable std::mutex mutex_;  // internal image, detector, last command buffer
    std::optional<platform::image::Image> internalImage_;
    FaceDetector detector_;
    std::shared_ptr<platform::gpu::CommandBuffer> lastCommandBuffer_;
    std::shared_ptr<platform::gpu::CommandQueue> commandQueue_;
    std::shared_ptr<platform::gpu::RenderContext> ciContext_;
    platform::foundation::DispatchQueue queue_;
};

}  // namespace orvo
