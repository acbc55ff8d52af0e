// The fast paths of the colour and compositing stages against their general forms: the same
// bits where the fast path only reads its input another way.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "Color.h"
#include "TestUtil.h"
#include "platform/image/Filter.h"

using namespace imgtest;
using platform::image::makeFilter;

namespace {

// Every kind of background pixel a blend meets: levels on both sides of 0.25 and 0.5, values
// past 0 and 1 (extended range), translucent and fully transparent pixels, in odd-sized rows.
Bitmap awkwardBackground(int w, int h) {
    return floatBitmap(
        w, h,
        [&](int x, int y) -> Px {
            const float v = float(x) / float(w - 1), u = float(y) / float(h - 1);
            switch ((x + 3 * y) % 11) {
                case 0:
                    return {0.3f * v, 0.3f * u, 0.3f, 0.7f};
                case 1:
                    return {0, 0, 0, 0};
                case 2:
                    return {1.4f * v, -0.2f, 1.1f, 1};
                default:
                    return {v, u, 1 - v, 1};
            }
        },
        ColorSpace::extendedSRGB(), AlphaMode::Premultiplied);
}

// An opaque 8-bit layer (a grain texture's kind) over every level, with the given byte order.
Bitmap levelsLayer(int w, int h, PixelFormat format) {
    Bitmap b = Bitmap::allocate(w, h, format, ColorSpace::sRGB(), AlphaMode::Opaque);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = b.row(y) + x * 4;
            p[0] = std::uint8_t(x * 7 + y * 13), p[1] = std::uint8_t(x * 31 + y), p[2] = std::uint8_t(255 - x - y);
            p[3] = std::uint8_t(x * 3);  // ignored: the layer is opaque
        }
    return b;
}

// The same layer as floats already in the working space: read through the general path, it
// gives the general blend the same working values.
Bitmap asFloats(const Bitmap& layer, bool linear) {
    namespace d = platform::image::detail;
    const float* level = d::decodeTable8(d::describe(ColorSpace::sRGB()), d::Working{linear});
    const bool bgra = layer.format() == PixelFormat::BGRA8;
    return floatBitmap(
        layer.width(), layer.height(),
        [&](int x, int y) -> Px {
            const std::uint8_t* p = layer.row(y) + x * 4;
            return {level[p[bgra ? 2 : 0]], level[p[1]], level[p[bgra ? 0 : 2]], 1};
        },
        linear ? ColorSpace::linearSRGB() : ColorSpace::sRGB(), AlphaMode::Straight);
}

Image softLight(const Image& layer, const Image& background) {
    auto f = makeFilter("CISoftLightBlendMode");
    f->setValue("inputImage", layer);
    f->setValue("inputBackgroundImage", background);
    return *f->outputImage();
}

}  // namespace

TEST(FastPaths, SoftLightOfAnEightBitLayerHasTheGeneralBlendsBits) {
    // A background wider and taller than the layer: outside it the layer is clear.
    const Image background = Image::fromBitmap(awkwardBackground(45, 23));
    for (const PixelFormat format : {PixelFormat::RGBA8, PixelFormat::BGRA8})
        for (const bool linear : {false, true}) {
            SCOPED_TRACE(::testing::Message() << (format == PixelFormat::BGRA8 ? "BGRA8" : "RGBA8")
                                              << (linear ? " linear" : " sRGB-encoded") << " working values");
            const Bitmap layer = levelsLayer(37, 19, format);
            ContextOptions o;
            o.workingColorSpace = linear ? ColorSpace::extendedLinearSRGB() : ColorSpace::extendedSRGB();
            o.tileWidth = 16, o.tileHeight = 8;  // tiles that straddle the layer's edge
            const Context ctx(o);
            const Rect all{0, 0, 45, 23};
            auto fast = ctx.render(softLight(Image::fromBitmap(layer), background), all, PixelFormat::RGBAf,
                                   o.workingColorSpace);
            auto general = ctx.render(softLight(Image::fromBitmap(asFloats(layer, linear)), background), all,
                                      PixelFormat::RGBAf, o.workingColorSpace);
            ASSERT_TRUE(fast && general);
            EXPECT_TRUE(sameBytes(*fast, *general));
        }
}

// Grain's mix: the soft light faded to a strength and laid back over the picture. Over an
// 8-bit layer the three stages run as one; the bits must be those of the stages one by one.
TEST(FastPaths, FadedSoftLightLaidOverItsBackgroundHasTheStagesBits) {
    const Image background = Image::fromBitmap(awkwardBackground(45, 23));
    auto fadedOver = [&](const Image& layer, double strength) {
        auto fade = makeFilter("CIColorMatrix");
        fade->setValue("inputImage", softLight(layer, background));
        fade->setValue("inputAVector", platform::image::Vector{0, 0, 0, strength});
        auto over = makeFilter("CISourceOverCompositing");
        over->setValue("inputImage", *fade->outputImage());
        over->setValue("inputBackgroundImage", background);
        return *over->outputImage();
    };
    for (const double strength : {0.0, 0.3, 1.0})
        for (const bool linear : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "strength " << strength << (linear ? " linear" : " sRGB-encoded"));
            const Bitmap layer = levelsLayer(37, 19, PixelFormat::RGBA8);
            ContextOptions o;
            o.workingColorSpace = linear ? ColorSpace::extendedLinearSRGB() : ColorSpace::extendedSRGB();
            o.tileWidth = 16, o.tileHeight = 8;  // tiles that straddle the layer's edge
            const Context ctx(o);
            const Rect all{0, 0, 45, 23};
            auto fast = ctx.render(fadedOver(Image::fromBitmap(layer), strength), all, PixelFormat::RGBAf,
                                   o.workingColorSpace);
            auto general = ctx.render(fadedOver(Image::fromBitmap(asFloats(layer, linear)), strength), all,
                                      PixelFormat::RGBAf, o.workingColorSpace);
            ASSERT_TRUE(fast && general);
            EXPECT_TRUE(sameBytes(*fast, *general));
        }
}

namespace {

// Renders image whole (its tiles' pixels go through the stages' vector paths) and pixel by
// pixel (each pixel on its own through the per-pixel paths): the bits must agree.
void expectSameAsPixelByPixel(const Image& image, int w, int h) {
    ContextOptions o;
    o.workingColorSpace = ColorSpace::extendedSRGB();
    const Context ctx(o);
    auto whole = ctx.render(image, Rect{0, 0, double(w), double(h)}, PixelFormat::RGBAf, o.workingColorSpace);
    ASSERT_TRUE(whole);
    int differing = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            auto one =
                ctx.render(image, Rect{double(x), double(h - 1 - y), 1, 1}, PixelFormat::RGBAf, o.workingColorSpace);
            ASSERT_TRUE(one);
            if (std::memcmp(one->row(0), whole->row(y) + x * 16, 16) != 0) ++differing;
        }
    EXPECT_EQ(differing, 0);
}

}  // namespace

TEST(FastPaths, ToneCurveGivesEveryPixelTheBitsItGetsAlone) {
    auto curve = makeFilter("CIToneCurve");
    curve->setValue("inputImage", Image::fromBitmap(awkwardBackground(45, 23)));
    curve->setValue("inputPoint1", platform::image::Vector{0.25, 0.31});
    curve->setValue("inputPoint3", platform::image::Vector{0.75, 0.7});
    expectSameAsPixelByPixel(*curve->outputImage(), 45, 23);
}

TEST(FastPaths, WhiteBalanceGivesEveryPixelTheBitsItGetsAlone) {
    // Warm and cool shifts: each pushes some channels past 0 or 1 after the matrix.
    for (const double temperature : {3200.0, 9500.0}) {
        SCOPED_TRACE(temperature);
        auto wb = makeFilter("CITemperatureAndTint");
        wb->setValue("inputImage", Image::fromBitmap(awkwardBackground(45, 23)));
        wb->setValue("inputNeutral", platform::image::Vector{temperature, 30});
        expectSameAsPixelByPixel(*wb->outputImage(), 45, 23);
    }
}

TEST(FastPaths, CubeOfLevelsGivesEveryPixelTheBitsItGetsAlone) {
    // A cube of 8-bit levels (as every stock's), uneven so that neighbouring cells differ.
    constexpr int n = 9;
    std::vector<float> levels(std::size_t(n) * n * n * 4);
    for (std::size_t i = 0; i < levels.size(); ++i)
        levels[i] = i % 4 == 3 ? 1.0f : float((i * 7919) % 256) / 255.0f;
    platform::image::Bytes data(levels.size() * 4);
    std::memcpy(data.data(), levels.data(), data.size());
    auto cube = makeFilter("CIColorCube");
    cube->setValue("inputImage", Image::fromBitmap(awkwardBackground(45, 23)));
    cube->setValue("inputCubeDimension", n);
    cube->setValue("inputCubeData", data);
    expectSameAsPixelByPixel(*cube->outputImage(), 45, 23);
}

TEST(FastPaths, ColoursLaidOverOneAnotherInOnePassHaveTheLayersBits) {
    // A wash then a darker veil; the second laid once straight on the first (one pass) and
    // once on a cut of it (two stages), over translucent, clear and out-of-range pixels.
    const Image background = Image::fromBitmap(awkwardBackground(45, 23));
    const Rect all{0, 0, 45, 23};
    auto over = [](const Image& top, const Image& under) {
        auto f = makeFilter("CISourceOverCompositing");
        f->setValue("inputImage", top);
        f->setValue("inputBackgroundImage", under);
        return *f->outputImage();
    };
    const Image wash = Image::constantColor(platform::image::Color{1, 0.9, 0.8, 0.12, ColorSpace::sRGB()});
    const Image veil = Image::constantColor(platform::image::Color{0, 0, 0.1, 0.3, ColorSpace::sRGB()});
    ContextOptions o;
    o.workingColorSpace = ColorSpace::extendedSRGB();
    const Context ctx(o);
    auto onePass = ctx.render(over(veil, over(wash, background)).cropped(all), all, PixelFormat::RGBAf,
                              o.workingColorSpace);
    auto twoStages = ctx.render(over(veil, over(wash, background).cropped(all)).cropped(all), all, PixelFormat::RGBAf,
                                o.workingColorSpace);
    ASSERT_TRUE(onePass && twoStages);
    EXPECT_TRUE(sameBytes(*onePass, *twoStages));
}
