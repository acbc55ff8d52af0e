#pragma once
// The film look's softening: a box-blurred copy laid over the picture with an opacity in the
// darken blend mode, the fade and the blend worked out in one pass over each tile.
#include <optional>

#include "platform/image/Image.h"

namespace orvo {

// Darken of `blurred` faded to `alpha` over `image`: the same sums as fading the copy with a
// colour matrix and laying it over with CIDarkenBlendMode. Its extent is the union of both.
platform::image::Image darkenFadedOver(const platform::image::Image& blurred, const platform::image::Image& image,
                                       double alpha);

// The same with the copy blurred by CIBoxBlur of `radius`, blurred and blended in one pass
// (the same bits); none where that blur would not be computed tile by tile (a radius of 0 or
// less, or of 8 or more).
std::optional<platform::image::Image> darkenBoxBlurredOver(const platform::image::Image& image, double radius,
                                                           double alpha);

}  // namespace orvo
