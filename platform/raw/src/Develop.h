#pragma once
#include "platform/graphics/Bitmap.h"

// The decoder's pixels are RGBAf, linear sRGB primaries, opaque (alpha 1).
namespace platform::raw::detail {

using graphics::Bitmap;

Bitmap makeLinear(int width, int height);

// The film-like base curve on linear values (f(0) = 0, f(1) ≈ 1, rising, an S in log space).
float baseCurve(float x);

}  // namespace platform::raw::detail
