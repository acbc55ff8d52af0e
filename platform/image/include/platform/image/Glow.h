#pragma once
// The halation's highlight glow as one stage.
#include "platform/image/Image.h"

namespace platform::image {

// The picture's highlights (CIColorThreshold at `threshold`), tinted pure red
// (CIMultiplyCompositing), multiplied by the picture (CIMultiplyBlendMode) and box-blurred
// (CIBoxBlur of `radius`): the same pixels as that chain, computed from the one colour
// channel that can glow instead of four.
Image highlightGlow(const Image& picture, double threshold, double radius);

// That glow with its alpha scaled by `opacity` (CIColorMatrix's alpha vector (0, 0, 0, opacity);
// 1 leaves it untouched) and screened over the picture (CIScreenBlendMode): the same pixels as
// those filters give, in one pass. Empty for a non-finite opacity.
Image screenedHighlightGlow(const Image& picture, double threshold, double radius, double opacity);

}  // namespace platform::image
