#pragma once
// Blurs of single-channel float planes for code that works on whole pictures outside the
// recipe engine (the RAW decoder's luminance and chroma planes), on the engine's workers.
#include <cstddef>

namespace platform::image {

// `passes` box means of half-width `radius` along rows then columns (three passes come close
// to a Gaussian), edge samples repeated; cost independent of the radius. values holds width ×
// height floats, row after row; radius ≤ 0 leaves it unchanged.
void boxBlurPlane(float* values, int width, int height, int radius, int passes = 3);

}  // namespace platform::image
