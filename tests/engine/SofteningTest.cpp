#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "engine/Softening.h"
#include "platform/graphics/Bitmap.h"
#include "platform/image/Context.h"
#include "platform/image/Filter.h"

namespace {

using platform::graphics::AlphaMode;
using platform::graphics::Bitmap;
using platform::graphics::ColorSpace;
using platform::graphics::PixelFormat;
using platform::image::Context;
using platform::image::ContextOptions;
using platform::image::Image;
using platform::image::Rect;
using platform::image::Vector;

// Hard edges, highlights far above 1, colour below 0, and clear, half-clear and opaque pixels.
Image picture(int w, int h) {
    Bitmap b = Bitmap::allocate(w, h, PixelFormat::RGBAf, ColorSpace::extendedLinearSRGB(), AlphaMode::Premultiplied);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float a = x % 17 == 3 ? 0.0f : (y % 7 == 2 ? 0.5f : 1.0f);
            const float v = (x / 6 + y / 4) % 2 ? 0.15f : 0.85f;
            const float px[4] = {x % 11 == 0 ? 9.0f * a : v * a, (1 - v) * a, (float(x % 5) / 4 - 0.2f) * a, a};
            std::memcpy(b.rowAs<float>(y) + x * 4, px, sizeof px);
        }
    return Image::fromBitmap(b);
}

Image filtered(const char* name, const Image& in, const Image* background, const char* key, const Vector* v) {
    auto f = platform::image::makeFilter(name);
    f->setValue("inputImage", in);
    if (background) f->setValue("inputBackgroundImage", *background);
    if (key) f->setValue(key, *v);
    return *f->outputImage();
}

Bitmap render(const Image& img, const Rect& r, int tileW = 0, int tileH = 0) {
    ContextOptions o;
    o.workingColorSpace = ColorSpace::extendedSRGB();
    if (tileW) o.tileWidth = tileW, o.tileHeight = tileH;
    auto out = Context(o).render(img, r, PixelFormat::RGBAf, ColorSpace::extendedLinearSRGB());
    return out ? *out : Bitmap{};
}

}  // namespace

// The one-pass fade and darken gives the bits of a colour-matrix fade laid over the picture
// with the darken blend, for every opacity (none, partial, full, beyond, nonsense), over the
// whole union of both extents and in tiles of any size.
TEST(Softening, SameBitsAsAFadeAndADarkenBlend) {
    const Image image = picture(67, 23);
    auto box = platform::image::makeFilter("CIBoxBlur");
    box->setValue("inputImage", image);
    box->setValue("inputRadius", 2.5);
    const Image blurred = *box->outputImage();
    const Rect area{-4, -4, 75, 31};
    for (const double alpha : {0.3, 0.0, 1.0, 1.5, -0.2, std::numeric_limits<double>::quiet_NaN()}) {
        SCOPED_TRACE(alpha);
        Image faded = blurred;
        if (!(alpha >= 1)) {
            const Vector fade{0, 0, 0, alpha > 0 ? alpha : 0};
            faded = filtered("CIColorMatrix", blurred, nullptr, "inputAVector", &fade);
        }
        const Bitmap want = render(filtered("CIDarkenBlendMode", faded, &image, nullptr, nullptr), area);
        const Image ours = orvo::darkenFadedOver(blurred, image, alpha);
        EXPECT_EQ(ours.extent(), blurred.extent().unionWith(image.extent()));
        for (const Bitmap& got : {render(ours, area), render(ours, area, 7, 5), render(ours, area, 10, 3)}) {
            ASSERT_TRUE(got.valid() && want.valid());
            for (int y = 0; y < want.height(); ++y)
                ASSERT_EQ(std::memcmp(got.row(y), want.row(y), std::size_t(want.width()) * 16), 0) << "row " << y;
        }
    }
}

// Blurring and blending in one pass gives the bits of the box blur followed by the blend, for
// narrow and wide radii, fractional ones, rows too bright for the narrow sums, and
// translucent pictures, over an area reaching past both extents and in tiles of any size.
TEST(Softening, OnePassBlurAndBlendGivesTheChainsBits) {
    const Image whole = picture(67, 23);
    // Also cut at fractions of a pixel, so that edge pixels are partly covered.
    for (const Image& image : {whole, whole.cropped(Rect{3.5, 2.25, 50, 15})})
        for (const double radius : {0.5, 2.5, 3.0, 6.5, 7.0}) {
            auto box = platform::image::makeFilter("CIBoxBlur");
            box->setValue("inputImage", image);
            box->setValue("inputRadius", radius);
            const Image blurred = *box->outputImage();
            const Rect area{-10, -10, 87, 43};
            for (const double alpha : {0.3, 1.0, -0.2, std::numeric_limits<double>::quiet_NaN()}) {
                SCOPED_TRACE(testing::Message() << image.extent().x << ": radius " << radius << ", alpha " << alpha);
                const Image chain = orvo::darkenFadedOver(blurred, image, alpha);
                const auto ours = orvo::darkenBoxBlurredOver(image, radius, alpha);
                ASSERT_TRUE(ours);
                EXPECT_EQ(ours->extent(), chain.extent());
                const Bitmap want = render(chain, area);
                for (const Bitmap& got : {render(*ours, area), render(*ours, area, 7, 5), render(*ours, area, 90, 3)}) {
                    ASSERT_TRUE(got.valid() && want.valid());
                    for (int y = 0; y < want.height(); ++y)
                        ASSERT_EQ(std::memcmp(got.row(y), want.row(y), std::size_t(want.width()) * 16), 0)
                            << "row " << y;
                }
            }
        }
    // Radii the one pass does not take: none blurs nothing, a wide one is computed once per render.
    for (const double radius : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN(), 8.0, 40.0})
        EXPECT_FALSE(orvo::darkenBoxBlurredOver(whole, radius, 0.3)) << radius;
}
