#pragma once
// An image context bound to a command queue: renders recipes into textures as work of the
// queue's command buffers.
#include <memory>

#include "platform/foundation/Error.h"
#include "platform/graphics/ColorSpace.h"
#include "platform/gpu/CommandQueue.h"
#include "platform/gpu/Texture.h"
#include "platform/image/Context.h"
#include "platform/image/Geometry.h"
#include "platform/image/Image.h"

namespace platform::gpu {

class RenderContext {
public:
    // With an 8-bit working format and the default working space, the context works on
    // sRGB-encoded values (extended sRGB), as 8-bit intermediates hold them.
    RenderContext(std::shared_ptr<CommandQueue> queue, image::ContextOptions options = {});

    const std::shared_ptr<CommandQueue>& commandQueue() const { return queue_; }
    const image::ContextOptions& options() const { return context_->options(); }

    // Encodes the render of `bounds` (recipe space, rounded outward to whole pixels) into
    // `texture`, the top-left of `bounds` at the texture's top-left and whatever lies past
    // the texture's edges cut off; the texture's pixels are tagged with `colorSpace`. With no
    // command buffer the work goes into a new buffer of this context's queue, committed at
    // once. Refused (an error, nothing encoded) for a missing texture, empty or infinite
    // bounds, or a buffer already committed.
    foundation::Status render(const image::Image& image, const std::shared_ptr<Texture>& texture,
                              CommandBuffer* commandBuffer, const image::Rect& bounds,
                              const graphics::ColorSpace& colorSpace) const;

private:
    std::shared_ptr<CommandQueue> queue_;
    std::shared_ptr<const image::Context> context_;
};

}  // namespace platform::gpu
