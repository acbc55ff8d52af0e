/*
 * Helpers shared by the image tests: floatBitmap fills an RGBAf bitmap pixel by pixel from a
 * callback, uniform wraps a constant one as an Image, renderLinear renders through a fresh Context
 * into RGBAf extended linear sRGB, at reads one pixel back, and sameBytes compares two bitmaps. Px
 * must hold exactly four packed floats, because each pixel is copied in and out as 16 bytes.
 */
#pragma once
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/graphics/Bitmap.h"
#include "platform/image/Context.h"
#include "platform/image/Image.h"

namespace imgtest {

using platform::graphics::AlphaMode;
using platform::graphics::Bitmap;
using platform::graphics::ColorSpace;
using platform::graphics::PixelFormat;
using platform::image::Context;
using platform::image::ContextOptions;
using platform::image::Image;
using platform::image::Rect;

struct Px {
    float r, g, b, a;
};

// An RGBAf bitmap (straight alpha unless said otherwise) from a function of (col, row).
template <class F>
Bitmap floatBitmap(int w, int h, F f, ColorSpace cs = ColorSpace::extendedLinearSRGB(),
                   AlphaMode am = AlphaMode::Premultiplied) {
    Bitmap b = Bitmap::allocate(w, h, PixelFormat::RGBAf, cs, am);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            Px p = f(x, y);
            // Column x starts at float x × 4 of its row, so column 3 begins at float 12.
            std::memcpy(b.rowAs<float>(y) + x * 4, &p, 16);
        }
    return b;
}

inline Image uniform(int w, int h, Px p) {
    return Image::fromBitmap(floatBitmap(w, h, [&](int, int) { return p; }));
}

// Renders as premultiplied linear floats (no clipping) so tests see the working values.
inline Bitmap renderLinear(const Image& img, const Rect& r, ContextOptions o = {}) {
    Context ctx(o);
    auto res = ctx.render(img, r, PixelFormat::RGBAf, ColorSpace::extendedLinearSRGB());
    return res ? *res : Bitmap{};
}

inline Px at(const Bitmap& b, int col, int row) {
    Px p;
    std::memcpy(&p, b.rowAs<float>(row) + col * 4, 16);
    return p;
}

inline bool sameBytes(const Bitmap& a, const Bitmap& b) {
    if (a.width() != b.width() || a.height() != b.height() || a.format() != b.format()) return false;
    // Only the pixel bytes of each row are compared, so row padding never counts.
    const std::size_t rowBytes = platform::graphics::bytesPerPixel(a.format()) * static_cast<std::size_t>(a.width());
    for (int y = 0; y < a.height(); ++y)
        if (std::memcmp(a.row(y), b.row(y), rowBytes) != 0) return false;
    return true;
}

}  // namespace imgtest
