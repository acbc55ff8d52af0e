#pragma once
// Image recipes over live frame memory. The recipes read the memory when they are rendered,
// which may be on another queue after the frame handler returned, so each keeps its buffer.
#include <memory>
#include <optional>

#include "platform/capture/PixelBuffer.h"
#include "platform/gpu/ResampledPicture.h"
#include "platform/image/Image.h"
#include "platform/imageio/DepthData.h"

namespace orvo {

// A "420f" camera frame; the buffer stays locked for as long as a recipe reads it.
std::optional<platform::image::Image> imageFromPixelBuffer(const std::shared_ptr<platform::capture::PixelBuffer>& buffer);

// The same frame at half size, as the frame scaled by ½ would be (made without the full size).
std::optional<platform::image::Image> imageFromPixelBufferAtHalfSize(
    const std::shared_ptr<platform::capture::PixelBuffer>& buffer);

// A float depth (or disparity) map, the value in red, green and blue. None for an empty map.
std::optional<platform::image::Image> imageFromDepthData(const std::shared_ptr<const platform::imageio::DepthData>& depth);

// Live-frame images keep, beside their recipe, how they can be drawn in one pass: the frame's
// pixels and the resamplings they go through. Answers that for an image made here (or noted
// with notePicture) while it lives, none for any other image.
std::optional<platform::gpu::ResampledPicture> resampledPictureOf(const platform::image::Image& image);
// Notes that `image` is `picture` (whose source the image keeps alive).
void notePicture(const platform::image::Image& image, const platform::gpu::ResampledPicture& picture);

}  // namespace orvo
