// The highlight glow must give exactly the pixels of the filter chain it stands for, on hard
// edges, fractional radii, any tiling, and pictures that are not an opaque rectangle.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "TestUtil.h"
#include "platform/image/Filter.h"
#include "platform/image/Glow.h"

using namespace imgtest;
using platform::image::Color;
using platform::image::makeFilter;

namespace {

// Hard-edged lamps just above and far above the threshold, a gradient across it, noise and a
// red-only patch, on a dark ground; `alpha` for every pixel.
Bitmap lamps(int w, int h, float alpha = 1) {
    return floatBitmap(w, h, [=](int x, int y) {
        const unsigned v = (unsigned(x) * 73856093u) ^ (unsigned(y) * 19349663u);
        const float noise = float(v % 1000) / 1000.0f;
        Px p{0.02f, 0.03f, 0.05f, alpha};
        if ((x / 9 + y / 7) % 5 == 0) p.r = p.g = p.b = (x + y) % 2 ? 0.81f : 3.5f;  // lamps
        if (y > h / 2) p.r = float(x) / float(w);                                    // a gradient
        if (x < w / 6) p.r = noise;
        if (x > w - 6 && y < 8) p = {1, 0, 0, alpha};
        p.r *= alpha, p.g *= alpha, p.b *= alpha;
        return p;
    });
}

// A wide maximum: computed once per render, and opaque where the picture is.
Image spread(const Image& picture) {
    auto f = makeFilter("CIMorphologyMaximum");
    f->setValue("inputImage", picture);
    f->setValue("inputRadius", 9.0);
    return f->outputImage()->cropped(picture.extent());
}

// The chain the glow stands for, filter by filter.
Image chain(const Image& picture, double threshold, double radius) {
    auto threshold_ = makeFilter("CIColorThreshold");
    threshold_->setValue("inputImage", picture);
    threshold_->setValue("inputThreshold", threshold);
    auto tint = makeFilter("CIMultiplyCompositing");
    tint->setValue("inputImage", *threshold_->outputImage());
    tint->setValue("inputBackgroundImage", Image::constantColor(Color{1, 0, 0, 1, {}}));
    auto blend = makeFilter("CIMultiplyBlendMode");
    blend->setValue("inputImage", *tint->outputImage());
    blend->setValue("inputBackgroundImage", picture);
    auto blur = makeFilter("CIBoxBlur");
    blur->setValue("inputImage", *blend->outputImage());
    blur->setValue("inputRadius", radius);
    return *blur->outputImage();
}

}  // namespace

TEST(HighlightGlow, SamePixelsAsTheFilterChain) {
    const Image opaque = Image::fromBitmap(lamps(157, 83));
    const struct {
        std::string name;
        Image picture;
        double radius;
    } cases[] = {
        {"wide", opaque, 25},
        {"fractional", opaque, 9.4},
        {"narrow", opaque, 2},
        {"below one", opaque, 0.6},
        {"clamped", opaque.clampedToExtent(), 12.5},
        {"moved", opaque.transformed(platform::image::Affine::translation(-37, 11)), 7},
        // A picture with a stage computed once per render before the glow.
        {"spread", spread(opaque), 18},
        // Not an opaque rectangle: translucent, and cut at fractions of a pixel.
        {"translucent", Image::fromBitmap(lamps(97, 61, 0.5f)), 11},
        {"fractional crop", opaque.cropped(Rect{3.5, 2.25, 120, 70}), 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Image fast = platform::image::highlightGlow(c.picture, 0.8, c.radius);
        const Image exact = chain(c.picture, 0.8, c.radius);
        ASSERT_EQ(fast.extent(), exact.extent());
        const Rect r = c.picture.extent().isInfinite() ? Rect{-40, -30, 240, 150} : exact.extent().insetBy(-3, -3);
        const Bitmap want = renderLinear(exact, r);
        EXPECT_TRUE(sameBytes(renderLinear(fast, r), want));
        ContextOptions small;
        small.tileWidth = 21, small.tileHeight = 13;
        EXPECT_TRUE(sameBytes(renderLinear(fast, r, small), want));
        // Part of the picture only: the areas prepared for the render are smaller.
        const Rect part{20, 10, 61, 37};
        EXPECT_TRUE(sameBytes(renderLinear(fast, part, small), renderLinear(exact, part)));
    }
}

TEST(HighlightGlow, NumbersTheFiltersIgnoreGiveTheChain) {
    const Image picture = Image::fromBitmap(lamps(40, 30));
    for (double radius : {0.0, -3.0, double(NAN), double(INFINITY)}) {
        const Rect r{-20, -20, 80, 70};
        EXPECT_TRUE(sameBytes(renderLinear(platform::image::highlightGlow(picture, 0.8, radius), r),
                              renderLinear(chain(picture, 0.8, radius), r)))
            << radius;
    }
    EXPECT_TRUE(sameBytes(renderLinear(platform::image::highlightGlow(picture, NAN, 4), picture.extent()),
                          renderLinear(chain(picture, NAN, 4), picture.extent())));
}

TEST(HighlightGlow, ScreenedOverThePictureAsTheFiltersDoIt) {
    const Image opaque = Image::fromBitmap(lamps(131, 77));
    const Image translucent = Image::fromBitmap(lamps(61, 45, 0.4f));
    for (const Image& picture : {opaque, translucent})
        for (double opacity : {1.0, 0.6, 0.0}) {
            SCOPED_TRACE(opacity);
            const double radius = 14.5;
            auto fade = makeFilter("CIColorMatrix");
            fade->setValue("inputImage", chain(picture, 0.8, radius));
            fade->setValue("inputAVector", platform::image::Vector{0, 0, 0, opacity});
            auto screen = makeFilter("CIScreenBlendMode");
            screen->setValue("inputImage", opacity == 1 ? chain(picture, 0.8, radius) : *fade->outputImage());
            screen->setValue("inputBackgroundImage", picture);
            const Image exact = *screen->outputImage();
            const Image fast = platform::image::screenedHighlightGlow(picture, 0.8, radius, opacity);
            ASSERT_EQ(fast.extent(), exact.extent());
            const Rect r = exact.extent().insetBy(-2, -2);
            EXPECT_TRUE(sameBytes(renderLinear(fast, r), renderLinear(exact, r)));
        }
    EXPECT_TRUE(platform::image::screenedHighlightGlow(opaque, 0.8, 5, NAN).isEmpty());
}

TEST(HighlightGlow, OverABloomScreenedAsTheFiltersDoIt) {
    // The glow reads only a bloom's red and alpha and the screen runs eight pixels a step: the
    // filters' pixels still, in either working space, any tiling, and where the glow gives up
    // (translucent) or the bloom has no reduced copy (small radius).
    auto bloom = [](const Image& in, double radius) {
        auto f = makeFilter("CIBloom");
        f->setValue("inputImage", in);
        f->setValue("inputRadius", radius);
        f->setValue("inputIntensity", 0.3);
        return *f->outputImage();
    };
    auto screened = [](const Image& picture, double radius, double opacity) {
        auto fade = makeFilter("CIColorMatrix");
        fade->setValue("inputImage", chain(picture, 0.8, radius));
        fade->setValue("inputAVector", platform::image::Vector{0, 0, 0, opacity});
        auto screen = makeFilter("CIScreenBlendMode");
        screen->setValue("inputImage", *fade->outputImage());
        screen->setValue("inputBackgroundImage", picture);
        return *screen->outputImage();
    };
    const Image opaque = Image::fromBitmap(lamps(157, 83));
    const struct {
        std::string name;
        Image picture;
        double radius, opacity;
    } cases[] = {
        {"wide", bloom(opaque, 10), 25, 0.5},
        {"fractional", bloom(opaque, 13.7), 9.4, 0.8},
        {"stored picture", bloom(spread(opaque), 10), 12, 0.5},
        {"much reduced", bloom(opaque, 40), 6, 0.3},
        {"small bloom", bloom(opaque, 3), 7, 0.5},
        {"translucent", bloom(Image::fromBitmap(lamps(97, 61, 0.5f)), 10), 11, 0.5},
    };
    ContextOptions encoded;
    encoded.workingColorSpace = platform::graphics::ColorSpace::extendedSRGB();
    ContextOptions smallTiles = encoded;
    smallTiles.tileWidth = 21, smallTiles.tileHeight = 13;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Image fast = platform::image::screenedHighlightGlow(c.picture, 0.8, c.radius, c.opacity);
        const Image exact = screened(c.picture, c.radius, c.opacity);
        ASSERT_EQ(fast.extent(), exact.extent());
        const Rect r = exact.extent().insetBy(-2, -2);
        EXPECT_TRUE(sameBytes(renderLinear(fast, r), renderLinear(exact, r)));
        const Bitmap want = renderLinear(exact, r, encoded);
        EXPECT_TRUE(sameBytes(renderLinear(fast, r, encoded), want));
        EXPECT_TRUE(sameBytes(renderLinear(fast, r, smallTiles), want));
    }
}
