#pragma once
// The halation's highlight glow as one stage.
#include "platform/image/Image.h"

namespace platform::image {

// The picture's highlights (CIColorThreshold at `threshold`), tinted pure red
// (CIMultiplyCompositing), multiplied by the picture (CIMultiplyBlendMode) and box-blurred
// (CIBoxBlur of `radius`): the same pixels as that chain, computed from the one colour
// channel that can glow instead of four.
Image highlightGlow(const Image& picture, double threshold, double radius);

}  // namespace platform::image
