#pragma once
#include <array>

#include "platform/graphics/Bitmap.h"

// The decoder's pixels are RGBAf, linear sRGB primaries, opaque (alpha 1), or, for processed
// pictures that need no resampling in linear light, their opaque 8-bit sRGB levels as decoded:
// a quarter of the memory, made linear by the develop stage as it reads them.
namespace platform::raw::detail {

using graphics::Bitmap;

Bitmap makeLinear(int width, int height);

// Whether `picture` holds opaque 8-bit sRGB levels (RGBA8) rather than linear floats.
bool holdsLevels(const Bitmap& picture);
// The linear value of each 8-bit sRGB level, exactly as the image engine reads such pictures.
const std::array<float, 256>& linearLevels();
// The picture as linear RGBAf: itself when it already is; invalid when out of memory.
Bitmap linearPixels(const Bitmap& picture);

// The film-like base curve on linear values (f(0) = 0, f(1) ≈ 1, rising, an S in log space).
// Inline so the boost loop vectorises.
inline float baseCurve(float x) {
    if (!(x > 0)) return 0;
    // A rational filmic curve scaled so that 1 stays 1 and middle grey is lifted a little.
    auto f = [](float v) {
        constexpr float a = 0.22f, bb = 0.30f, c = 0.10f, d = 0.20f, e = 0.01f, ff = 0.30f;
        return ((v * (a * v + c * bb) + d * e) / (v * (a * v + bb) + d * ff)) - e / ff;
    };
    constexpr float kIn = 4.0f;  // linear 1 maps to f(kIn)
    const float white = f(kIn);
    return f(x * kIn) / white;
}


}  // namespace platform::raw::detail
