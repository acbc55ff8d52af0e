// The decoder's pixel buffers: linear floats, or 8-bit sRGB levels read through a table.
#include "Develop.h"

#include <cmath>

#include "platform/image/Context.h"
#include "platform/image/Image.h"

namespace platform::raw::detail {

namespace {

const image::Context& linearContext() {
    static const image::Context context(image::ContextOptions{});
    return context;
}

}  // namespace

Bitmap makeLinear(int width, int height) {
    Bitmap b = Bitmap::allocateUninitialized(width, height, graphics::PixelFormat::RGBAf,
                                             graphics::ColorSpace::extendedLinearSRGB());
    return b;
}

bool holdsLevels(const Bitmap& picture) {
    return picture.valid() && picture.format() == graphics::PixelFormat::RGBA8 &&
           picture.alphaMode() == graphics::AlphaMode::Opaque &&
           picture.colorSpace().name() == graphics::ColorSpace::Name::SRGB;
}

const std::array<float, 256>& linearLevels() {
    // Rendered by the engine itself, so a picture read through the table has the very values
    // the engine's own conversion gives.
    static const std::array<float, 256> table = [] {
        std::array<float, 256> t{};
        Bitmap levels = Bitmap::allocate(256, 1, graphics::PixelFormat::RGBA8, graphics::ColorSpace::sRGB(),
                                         graphics::AlphaMode::Opaque);
        for (int v = 0; v < 256; ++v)
            for (int c = 0; c < 4; ++c) levels.row(0)[4 * v + c] = static_cast<std::uint8_t>(v);
        auto img = image::Image::fromBitmap(levels);
        auto out = linearContext().render(img, img.extent(), graphics::PixelFormat::RGBAf,
                                          graphics::ColorSpace::extendedLinearSRGB());
        for (int v = 0; v < 256; ++v) {
            // The sRGB curve itself should the render ever fail.
            const double x = v / 255.0;
            t[static_cast<std::size_t>(v)] =
                out ? out->rowAs<float>(0)[4 * v]
                    : static_cast<float>(x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4));
        }
        return t;
    }();
    return table;
}

Bitmap linearPixels(const Bitmap& picture) {
    if (!picture.valid() || picture.format() == graphics::PixelFormat::RGBAf) return picture;
    auto img = image::Image::fromBitmap(picture);
    auto out = linearContext().render(img, img.extent(), graphics::PixelFormat::RGBAf,
                                      graphics::ColorSpace::extendedLinearSRGB());
    return out ? std::move(out.value()) : Bitmap{};
}

}  // namespace platform::raw::detail
