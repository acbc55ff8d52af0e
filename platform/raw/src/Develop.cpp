// The decoder's base tone curve and its linear pixel buffers.
#include "Develop.h"

namespace platform::raw::detail {

float baseCurve(float x) {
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

Bitmap makeLinear(int width, int height) {
    Bitmap b = Bitmap::allocateUninitialized(width, height, graphics::PixelFormat::RGBAf,
                                             graphics::ColorSpace::extendedLinearSRGB());
    return b;
}

}  // namespace platform::raw::detail
