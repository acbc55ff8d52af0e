// The decoder's linear pixel buffers.
#include "Develop.h"

namespace platform::raw::detail {

Bitmap makeLinear(int width, int height) {
    Bitmap b = Bitmap::allocateUninitialized(width, height, graphics::PixelFormat::RGBAf,
                                             graphics::ColorSpace::extendedLinearSRGB());
    return b;
}

}  // namespace platform::raw::detail
