/*
 * Draws the image last set on the view into its drawable, turned upright and scaled to cover it,
 * with the GPU work encoded and committed on a serial render queue. drawRect picks one of two
 * paths: a live frame noted by FrameImages is drawn in a single resampling pass straight from its
 * pixels, and any other image is transformed and rendered through the render context. The image,
 * the face detector and the last command buffer are shared across threads under one mutex, while
 * the flags and counters are atomics. Every tenth draw sends the unturned image to the main queue
 * for face detection.
 */
#include "viewfinder/MetalViewFinder/PreviewMetalView.h"

#include <algorithm>

#include "platform/device/Device.h"
#include "platform/foundation/Log.h"
#include "platform/gpu/ResampledPicture.h"
#include "viewfinder/FrameImages.h"

namespace orvo {

namespace {

using platform::foundation::dlog;
using platform::image::Affine;
using platform::image::Image;

const platform::graphics::ColorSpace& deviceRGBColorSpace() {
    // Built once and used by both drawing paths as the drawable's colour space.
    static const platform::graphics::ColorSpace space = platform::graphics::ColorSpace::deviceRGB();
    return space;
}

platform::image::ContextOptions viewFinderContextOptions() {
    platform::image::ContextOptions o;
    o.allowLowPower = true;
    // Premultiplied output is one of the two conditions drawsEncodedValues checks before the
    // one-pass drawing is allowed.
    o.outputPremultiplied = true;
    o.cacheIntermediates = false;
    o.useSoftwareRenderer = false;
    o.name = "MetalViewFinder";
    o.priorityRequestLow = false;
    o.workingFormat = platform::graphics::PixelFormat::BGRA8;
    return o;
}

PreviewMetalView::FaceDetector platformFaceDetector() {
    auto request = std::make_shared<platform::vision::FaceRectanglesRequest>();
    // One request object is captured and reused by every call of the returned detector.
    return [request](const Image& image, int orientation) { return request->perform(image, orientation); };
}

// The one-pass drawing writes working values as they are: right for a context that works on
// encoded values and writes premultiplied 8-bit pixels, as the viewfinder's does.
bool drawsEncodedValues(const platform::gpu::RenderContext& context) {
    const auto& o = context.options();
    // Both must hold; otherwise drawRect falls back to rendering through the context.
    return o.outputPremultiplied && o.workingColorSpace == platform::graphics::ColorSpace::extendedSRGB();
}

}  // namespace

AspectFill aspectFill(const platform::image::Rect& extent, int orientation, double dW, double dH) {
    AspectFill fill;
    const Affine upright = Image::orientationTransform(orientation, extent);
    const platform::image::Rect u = upright.apply(extent);
    // The unturned sides are crossed: both orientations in use are quarter turns.
    fill.scale = std::max(dW / extent.height, dH / extent.width);
    // Continuing the example: the upright 1080×1920 becomes 1424.25×2532, so tx = (1170 −
    // 1424.25)/2 = −127.125 and ty = 0, cutting the overflow equally from left and right.
    fill.tx = (dW - u.width * fill.scale) * 0.5;
    fill.ty = (dH - u.height * fill.scale) * 0.5;
    // One transform, so the frame is resampled once.
    fill.transform =
        upright.concatenating(Affine::scale(fill.scale, fill.scale)).concatenating(Affine::translation(fill.tx, fill.ty));
    return fill;
}

PreviewMetalView::PreviewMetalView(platform::ui::Rect frame, std::shared_ptr<platform::gpu::Device> device)
    : RenderView(frame, std::move(device)),
      detector_(platformFaceDetector()),
      queue_(platform::foundation::DispatchQueue::serial("Metal Render Queue",
                                                          platform::foundation::QoS::UserInitiated)) {}

std::shared_ptr<PreviewMetalView> PreviewMetalView::make(platform::ui::Rect frame,
                                                         std::shared_ptr<platform::gpu::Device> device) {
    if (!device) return nullptr;
    auto view = std::make_shared<PreviewMetalView>(frame, std::move(device));
    // Settings first, then the context; a missing command queue makes the whole view null.
    view->applyViewSettings();
    if (!view->setUpRenderContext()) return nullptr;
    return view;
}

std::shared_ptr<PreviewMetalView> PreviewMetalView::makeFromArchive(platform::ui::Rect frame) {
    return std::make_shared<PreviewMetalView>(frame, nullptr);
}

void PreviewMetalView::applyViewSettings() {
    // Not framebuffer-only: both paths write the drawable's texture, one of them through its
    // bitmap.
    setFramebufferOnly(false);
    setPreferredFramesPerSecond(1);
    setEnableSetNeedsDisplay(false);
    // Paused and without setNeedsDisplay, the view draws only when draw() is called, as the
    // controller does once per delivered frame.
    setPaused(true);
    setColorPixelFormat(platform::gpu::PixelFormat::BGRA8Unorm);
    setClearColor({0, 0, 0, 1});
}

bool PreviewMetalView::setUpRenderContext() {
    auto dev = device();
    if (!dev) return false;
    commandQueue_ = dev->makeCommandQueue("MetalViewFinder");
    if (!commandQueue_) return false;
    // The context draws on the view's own command queue.
    ciContext_ = std::make_shared<platform::gpu::RenderContext>(commandQueue_, viewFinderContextOptions());
    return true;
}

std::optional<Image> PreviewMetalView::internalImage() const {
    std::lock_guard lock(mutex_);
    return internalImage_;
}

void PreviewMetalView::setInternalImage(std::optional<Image> image) {
    std::lock_guard lock(mutex_);
    internalImage_ = std::move(image);
}

void PreviewMetalView::setFaceDetector(FaceDetector detector) {
    std::lock_guard lock(mutex_);
    detector_ = std::move(detector);
}

void PreviewMetalView::drawRect(platform::ui::Rect) {
    if (!doRender_.load()) return;
    // The counter cycles 0 to 9 and is advanced before any early return, so it counts draw calls
    // made while rendering is on, not frames actually drawn; detection is due when it wraps to 0.
    const int frameNumber = (frameNumber_.load() + 1) % kFaceDetectionInterval;
    frameNumber_.store(frameNumber);

    auto drawable = currentDrawable();
    if (!drawable) return;
    auto image = internalImage();
    if (!image) return;
    if (!commandQueue_ || !ciContext_) return;
    auto commandBuffer = commandQueue_->makeCommandBuffer();
    if (!commandBuffer) return;

    const auto [dW, dH] = drawableLayer()->drawableSize();
    const platform::image::Rect extent = image->extent();
    // A zero side would make the scale in aspectFill infinite or undefined, so nothing is queued.
    if (dW == 0 || dH == 0 || extent.width == 0 || extent.height == 0) return;

    const AspectFill fill = aspectFill(extent, imageOrientation_.load(), dW, dH);
    {
        std::lock_guard lock(mutex_);
        // Recorded before the work is queued, so waitUntilFramesComplete finds this buffer once
        // the render queue has drained.
        lastCommandBuffer_ = commandBuffer;
    }
    // A live frame goes straight from its 8-bit pixels to the drawable in one pass.
    auto picture = resampledPictureOf(*image);
    // When the image was not noted, the context fails drawsEncodedValues, or the picture cannot be
    // drawn with this transform, the general path below is used.
    if (picture && drawsEncodedValues(*ciContext_) && platform::gpu::canDrawResampled(*picture, fill.transform)) {
        queue_.async([picture = std::move(*picture), transform = fill.transform, drawable, commandBuffer, width = dW,
                      height = dH] {
            commandBuffer->encode([picture, transform, drawable, width, height]() -> platform::foundation::Status {
                auto& texture = *drawable->texture();
                // The texture's bitmap is tagged device RGB, the same space the general path
                // renders into.
                texture.bitmap().setColorSpace(deviceRGBColorSpace());
                return platform::gpu::drawResampled(picture, transform, texture, width, height);
            });
            commandBuffer->presentDrawable(drawable);
            commandBuffer->commit();
        });
        detectFaceIfDue(*image, frameNumber);
        return;
    }
    // The general path applies the same fill transform as part of the recipe and renders the whole
    // drawable rectangle.
    const Image placed = image->transformed(fill.transform);
    queue_.async([context = ciContext_, placed, drawable, commandBuffer, width = dW, height = dH] {
        auto status = context->render(placed, drawable->texture(), commandBuffer.get(),
                                      {0, 0, double(width), double(height)}, deviceRGBColorSpace());
        if (!status) dlog("viewfinder: ", status.error().description);
        // Presented and committed even when rendering failed, so the drawable is still handed on
        // and the buffer is submitted.
        commandBuffer->presentDrawable(drawable);
        commandBuffer->commit();
    });

    // Detection gets the unturned image; detectFace reads it with kFaceDetectionOrientation.
    detectFaceIfDue(*image, frameNumber);
}

void PreviewMetalView::detectFaceIfDue(const Image& image, int frameNumber) {
    if (faceDetectionEnabled_.load() && frameNumber == 0) {
        auto self = std::static_pointer_cast<PreviewMetalView>(shared_from_this());
        // Runs on the main queue; the captured shared pointer keeps the view alive until it has
        // run.
        platform::foundation::DispatchQueue::main().async([self, unturned = image] { self->detectFace(unturned); });
    }
}

void PreviewMetalView::detectFace(const Image& image) {
    // Before system version 18 no detection runs and a face is always reported.
    if (!platform::device::current().systemVersionAtLeast(18)) {
        faceDetected_.store(true);
        return;
    }
    FaceDetector detector;
    {
        std::lock_guard lock(mutex_);
        // Copied under the lock and called outside it, so a slow detection does not hold up
        // drawing or image updates.
        detector = detector_;
    }
    bool found = false;
    auto faces = detector(image, kFaceDetectionOrientation);
    if (!faces)
        dlog(faces.error().description);
    else
        found = !faces->empty() && faces->front().confidence > kFaceConfidence;
    faceDetected_.store(found);
}

void PreviewMetalView::waitUntilFramesComplete() {
    // An empty sync block on the serial render queue returns only after every block queued before
    // it, and so every commit, has run.
    queue_.sync([] {});
    std::shared_ptr<platform::gpu::CommandBuffer> last;
    {
        std::lock_guard lock(mutex_);
        last = lastCommandBuffer_;
    }
    // Then blocks until the last recorded command buffer has completed.
    if (last) last->waitUntilCompleted();
}

}  // namespace orvo
