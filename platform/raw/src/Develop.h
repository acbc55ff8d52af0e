#pragma once
#include "platform/graphics/Bitmap.h"
#include "platform/raw/RawSettings.h"

// The decoder's pixel stages. Pixels are RGBAf, linear sRGB primaries, opaque (alpha 1).
namespace platform::raw::detail {

using graphics::Bitmap;

Bitmap makeLinear(int width, int height);
// Applies every adjustment in order. Settings a processed (non-RAW) source does not support
// (noise and moiré reduction, local tone map, boost, gamut mapping) apply to RAW sources only.
void develop(Bitmap& pixels, const RawSettings& settings, bool rawSource);

// The film-like base curve on linear values (f(0) = 0, f(1) ≈ 1, rising, an S in log space).
float baseCurve(float x);

}  // namespace platform::raw::detail
