#pragma once
// Filters that read neighbours, shared with the depth-blur effect.
#include "Nodes.h"

namespace platform::image::detail {

// Gaussian of standard deviation sigma; the extent grows by ceil(3σ).
Image gaussianBlur(const Image& in, double sigma);
// Per-pixel blur radius mask.green × radius, by blending levels of a Gaussian pyramid.
Image maskedVariableBlur(const Image& in, const Image& mask, double radius);

}  // namespace platform::image::detail
