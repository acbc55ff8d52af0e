/*
 * Renders an image into a texture by queuing the work on a command buffer. The constructor fixes
 * the image context once, and for an 8-bit working format it swaps extended linear sRGB for
 * extended sRGB. render checks the texture and bounds, clips the bounds to the texture, and
 * encodes a closure that wraps the texture's pixels as a BGRA8 bitmap and renders into it.
 */
#include "platform/gpu/RenderContext.h"

#include <algorithm>

namespace platform::gpu {

namespace {

constexpr const char* kDomain = "platform.gpu";

foundation::Error refused(const char* why) { return {kDomain, 1, why}; }

// Intermediates of an 8-bit working format can only hold gamma-encoded values (linear ones
// would band in the shadows), so such a context works on encoded values unless told otherwise.
image::ContextOptions forWorkingFormat(image::ContextOptions options) {
    const bool eightBit = options.workingFormat == graphics::PixelFormat::BGRA8 ||
                          options.workingFormat == graphics::PixelFormat::RGBA8;
    if (eightBit && options.workingColorSpace == graphics::ColorSpace::extendedLinearSRGB())
        options.workingColorSpace = graphics::ColorSpace::extendedSRGB();
    return options;
}

}  // namespace

RenderContext::RenderContext(std::shared_ptr<CommandQueue> queue, image::ContextOptions options)
    : queue_(std::move(queue)),
      context_(std::make_shared<const image::Context>(forWorkingFormat(std::move(options)))) {}

foundation::Status RenderContext::render(const image::Image& image, const std::shared_ptr<Texture>& texture,
                                         CommandBuffer* commandBuffer, const image::Rect& bounds,
                                         const graphics::ColorSpace& colorSpace) const {
    if (!texture) return refused("no texture to render into");
    if (!bounds.isFinite() || bounds.isInfinite() || bounds.isEmpty())
        return refused("render bounds are empty or infinite");
    const image::Rect whole = bounds.integral();
    const int width = std::min(texture->width(), static_cast<int>(whole.width));
    // Clipped to the texture. For example, integral bounds at 0,0 sized 100×80 on a 64×64 texture
    // give 64×64, and rect y = 80 − 64 = 16, so the top rows of the bounds are kept.
    const int height = std::min(texture->height(), static_cast<int>(whole.height));
    // The part of the bounds that lands on the texture: its left and top edges.
    const image::Rect rect{whole.x, whole.maxY() - height, double(width), double(height)};

    std::shared_ptr<CommandBuffer> own;
    if (!commandBuffer) {
        if (!queue_) return refused("no command queue");
        own = queue_->makeCommandBuffer();
        commandBuffer = own.get();
    }
    // The closure captures everything by value so it can run after render returns; the shared
    // pointers keep the context and texture alive.
    auto work = [context = context_, image, texture, rect, colorSpace, width, height]() -> foundation::Status {
        auto& pixels = texture->bitmap();
        pixels.setColorSpace(colorSpace);
        auto target = graphics::Bitmap::wrap(pixels.data(), width, height, graphics::PixelFormat::BGRA8,
                                             pixels.bytesPerRow(), colorSpace,
                                             context->options().outputPremultiplied ? graphics::AlphaMode::Premultiplied
                                                                                    : graphics::AlphaMode::Straight);
        return context->render(image, rect, target);
    };
    // Encoding into a committed buffer fails. A buffer made here is committed only after encoding
    // succeeds, while a caller's buffer is left for the caller to commit.
    if (!commandBuffer->encode(std::move(work))) return refused("the command buffer is already committed");
    if (own) own->commit();
    return {};
}

}  // namespace platform::gpu
