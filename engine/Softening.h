#pragma once
// The film look's softening: a box-blurred copy laid over the picture with an opacity in the
// darken blend mode, the fade and the blend worked out in one pass over each tile.
#include "platform/image/Image.h"

namespace orvo {

// Darken of `blurred` faded to `alpha` over `image`: the same sums as fading the copy with a
// colour matrix and laying it over with CIDarkenBlendMode. Its extent is the union of both.
platform::image::Image darkenFadedOver(const platform::image::Image& blurred, const platform::image::Image& image,
                                       double alpha);

}  // namespace orvo
