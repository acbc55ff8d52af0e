#pragma once
// A box-blurred copy of a picture combined with the picture in the blur's own pass, while the
// blurred rows are still in cache.
#include <cstddef>
#include <functional>
#include <optional>

#include "platform/image/Image.h"

namespace platform::image {

// Combines n pixels (premultiplied RGBA working values): the blurred copy's, the picture's
// (clear outside its extent) and the result's. Two clear pixels must give a clear one.
using BoxBlend = std::function<void(const float* blurred, const float* picture, float* out, std::size_t n)>;

// blend(CIBoxBlur of the picture at `radius`, picture) over the blurred copy's extent: the
// blur's own bits, without a tile of it ever being stored. None for a radius the blur leaves
// the picture alone at (0 or less, NaN) or one so wide (8 or more) that the blur is computed
// once per render instead.
std::optional<Image> boxBlurBlended(const Image& picture, double radius, BoxBlend blend);

}  // namespace platform::image
