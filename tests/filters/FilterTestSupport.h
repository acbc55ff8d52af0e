#pragma once
// Small float images in the linear working space and reading back what a filter produced.
#include <cstring>
#include <functional>

#include "platform/graphics/Bitmap.h"
#include "platform/image/Context.h"
#include "platform/image/Image.h"

namespace filtertest {

using platform::graphics::Bitmap;
using platform::graphics::ColorSpace;
using platform::graphics::PixelFormat;
using platform::image::Image;
using platform::image::Rect;

struct Px {
    float r, g, b, a;
};

// A premultiplied RGBAf image w × h whose pixel (col, row) comes from f; row 0 is the top row.
inline Image makeImage(int w, int h, const std::function<Px(int col, int row)>& f) {
    Bitmap b = Bitmap::allocate(w, h, PixelFormat::RGBAf, ColorSpace::extendedLinearSRGB());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const Px p = f(x, y);
            std::memcpy(b.rowAs<float>(y) + x * 4, &p, 16);
        }
    return Image::fromBitmap(b);
}
inline Image uniformImage(int w, int h, Px p) {
    return makeImage(w, h, [p](int, int) { return p; });
}

// The working values over `r` (row 0 the top row).
inline Bitmap render(const Image& img, const Rect& r, platform::image::ContextOptions o = {}) {
    platform::image::Context ctx(o);
    auto out = ctx.render(img, r, PixelFormat::RGBAf, ColorSpace::extendedLinearSRGB());
    return out ? *out : Bitmap{};
}
inline Bitmap render(const Image& img) { return render(img, img.extent()); }

inline Px at(const Bitmap& b, int col, int row) {
    Px p;
    std::memcpy(&p, b.rowAs<float>(row) + col * 4, 16);
    return p;
}

}  // namespace filtertest
