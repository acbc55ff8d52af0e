// Wide Gaussians and blooms are computed on a reduced copy: their 8-bit results must stay
// within one level of the exact blur, and still not depend on how a render is tiled.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "Bloom.h"
#include "Spatial.h"
#include "TestUtil.h"
#include "platform/image/Filter.h"

using namespace imgtest;
using platform::image::makeFilter;
namespace detail = platform::image::detail;

namespace {

// Noise, hard-edged bright blocks and smooth waves: the hardest content for a reduced blur.
Bitmap hardTexture(int w, int h) {
    return floatBitmap(w, h, [](int x, int y) {
        const unsigned v = (unsigned(x) * 73856093u) ^ (unsigned(y) * 19349663u);
        const float noise = float(v % 1000) / 1000.0f;
        const bool block = (x / 37 + y / 29) % 3 == 0;
        return Px{block ? 1.0f : noise, block ? 0.95f : 0.5f + 0.45f * std::sin(x * 0.31f),
                  block ? 0.0f : noise * noise, 1};
    });
}

int level(float v) { return static_cast<int>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255)); }

int worstLevelDifference(const Bitmap& a, const Bitmap& b) {
    int worst = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width() * 4; ++x)
            worst = std::max(worst, std::abs(level(a.rowAs<float>(y)[x]) - level(b.rowAs<float>(y)[x])));
    return worst;
}

Image filtered(const char* name, const Image& in, double radius, double intensity = -1) {
    auto f = makeFilter(name);
    EXPECT_TRUE(f);
    f->setValue("inputImage", in);
    f->setValue("inputRadius", radius);
    if (intensity >= 0) f->setValue("inputIntensity", intensity);
    return f->outputImage().value_or(Image{});
}

}  // namespace

TEST(LargeBlur, GaussianStaysWithinOneLevelOfTheExactOne) {
    const Image picture = Image::fromBitmap(hardTexture(300, 220));
    for (double sigma : {8.0, 11.3, 20.0, 37.5, 90.0}) {
        const Image exact = detail::gaussianBlur(picture, sigma);
        const Image fast = filtered("CIGaussianBlur", picture, sigma);
        EXPECT_FALSE(dynamic_cast<const detail::GaussianNode*>(fast.node().get())) << sigma << ": not reduced";
        ASSERT_EQ(fast.extent(), exact.extent()) << sigma;
        const Rect r = exact.extent();
        EXPECT_LE(worstLevelDifference(renderLinear(fast, r), renderLinear(exact, r)), 1) << sigma;
        ContextOptions small;
        small.tileWidth = 48, small.tileHeight = 40;
        EXPECT_TRUE(sameBytes(renderLinear(fast, r), renderLinear(fast, r, small))) << sigma;
    }
}

TEST(LargeBlur, BloomStaysWithinOneLevelOfTheExactOne) {
    const Bitmap bitmap = hardTexture(260, 200);
    const Image picture = Image::fromBitmap(bitmap);
    const Rect r = picture.extent();
    const Bitmap blur = renderLinear(detail::gaussianBlur(picture.clampedToExtent(), 18.75), r);
    const Bitmap bloom = renderLinear(filtered("CIBloom", picture, 18.75, 1.0), r);
    int worst = 0;
    for (int y = 0; y < bloom.height(); ++y)
        for (int x = 0; x < bloom.width() * 4; ++x) {
            const float o = bitmap.rowAs<float>(y)[x];
            const float want = o + std::max(0.0f, blur.rowAs<float>(y)[x] - o);
            worst = std::max(worst, std::abs(level(want) - level(bloom.rowAs<float>(y)[x])));
        }
    EXPECT_LE(worst, 1);
}

TEST(LargeBlur, ReducedGridComputedWholeOrPerAreaGivesTheSameBits) {
    // A render stores the blurred reduced grid once; an area asked for outside a render
    // computes the cells it needs itself. Both must agree, also at odd offsets.
    const Image picture = Image::fromBitmap(hardTexture(170, 130)).clampedToExtent();
    for (double sigma : {11.3, 37.5}) {
        SCOPED_TRACE(sigma);
        const Image blur = detail::wideGaussianBlur(picture, sigma);
        const detail::IRect area{-13, 7, 151, 121};
        std::vector<float> alone(area.area() * 4), stored(area.area() * 4);
        detail::Eval direct;
        detail::evaluateCached(direct, detail::nodeOf(blur), area, alone.data());
        detail::Eval prepared;
        ASSERT_TRUE(detail::prepare(prepared, detail::nodeOf(blur), area));
        EXPECT_FALSE(prepared.cache.empty());
        detail::evaluateCached(prepared, detail::nodeOf(blur), area, stored.data());
        EXPECT_EQ(std::memcmp(alone.data(), stored.data(), alone.size() * sizeof(float)), 0);
    }
}

TEST(LargeBlur, BloomIsThePictureRaisedTowardsItsBlurBitForBit) {
    // o + k·max(0, blur − o) on every channel, clear outside the picture, the blur that of the
    // clamped picture; from a bitmap, from a stored intermediate (read where it lies),
    // translucent, and cut at fractions of a pixel; reductions 1, 2 and 8. The engine's own
    // values: a render's output would limit alphas above 1.
    const Image plain = Image::fromBitmap(hardTexture(131, 97));
    auto stored = makeFilter("CIMorphologyMaximum");
    stored->setValue("inputImage", plain);
    stored->setValue("inputRadius", 9.0);
    const Image spread = stored->outputImage()->cropped(plain.extent());
    const Image translucent = Image::fromBitmap(floatBitmap(77, 53, [](int x, int y) {
        const float a = float((x + y) % 5) / 4.0f;
        return Px{a * float(x % 7) / 6.0f, a * 0.5f, a * float(y % 3), a};
    }));
    auto pixels = [](const Image& img, const detail::IRect& area, int tileW, int tileH) {
        detail::Eval ev;
        EXPECT_TRUE(detail::prepare(ev, detail::nodeOf(img), area));
        std::vector<float> out(area.area() * 4);
        detail::evaluateTiled(ev, detail::nodeOf(img), area, out.data(), tileW, tileH);
        return out;
    };
    const Image cut = plain.cropped(Rect{3.5, 2.25, 100, 70});  // edges at fractions of a pixel
    for (const Image& picture : {plain, spread, translucent, cut})
        for (double radius : {5.0, 10.0, 40.0}) {
            SCOPED_TRACE(radius);
            const detail::IRect inside = detail::pixelsInside(picture.extent());
            const detail::IRect area = inside.outset(5, 3);
            const std::vector<float> o = pixels(picture, area, 0, 0);
            const std::vector<float> blur =
                pixels(detail::wideGaussianBlur(picture.clampedToExtent(), radius), area, 0, 0);
            for (const auto& [tileW, tileH] : {std::pair{0, 0}, std::pair{37, 11}}) {
                const std::vector<float> bloom = pixels(filtered("CIBloom", picture, radius, 0.3), area, tileW, tileH);
                int wrong = 0;
                for (int y = area.y0; y < area.y1; ++y)
                    for (int x = area.x0; x < area.x1; ++x) {
                        const bool in = x >= inside.x0 && x < inside.x1 && y >= inside.y0 && y < inside.y1;
                        const std::size_t i =
                            (std::size_t(y - area.y0) * std::size_t(area.width()) + std::size_t(x - area.x0)) * 4;
                        for (std::size_t c = 0; c < 4; ++c) {
                            const float v = o[i + c], want = in ? v + 0.3f * std::max(0.0f, blur[i + c] - v) : 0.0f;
                            wrong += std::memcmp(&want, &bloom[i + c], sizeof want) != 0;
                        }
                    }
                EXPECT_EQ(wrong, 0) << tileW;
            }
        }
}

TEST(LargeBlur, BloomRedAndAlphaAloneAreThoseOfItsPixels) {
    // What the highlight glow reads of a bloom: the same bits as the bloom's pixels, with and
    // without a render's stored grid, at odd offsets and beyond the picture.
    const Image picture = Image::fromBitmap(hardTexture(149, 91));
    for (double radius : {5.0, 10.0, 40.0}) {
        SCOPED_TRACE(radius);
        const Image bloom = filtered("CIBloom", picture, radius, 0.45);
        const detail::Node& node = detail::nodeOf(bloom);
        for (const detail::IRect area :
             {detail::IRect{0, 0, 149, 91}, detail::IRect{-31, -7, 180, 60}, detail::IRect{13, 29, 22, 34}}) {
            for (bool prepared : {false, true}) {
                detail::Eval ev;
                if (prepared) {
                    ASSERT_TRUE(detail::prepare(ev, node, area));
                }
                std::vector<float> full(area.area() * 4), red(area.area(), -1), alpha(area.area(), -1);
                detail::evaluateCached(ev, node, area, full.data());
                ASSERT_TRUE(detail::bloomRedAlpha(ev, node, area, red.data(), alpha.data()));
                int wrong = 0;
                for (std::size_t i = 0; i < area.area(); ++i)
                    wrong +=
                        std::memcmp(&red[i], &full[i * 4], 4) != 0 || std::memcmp(&alpha[i], &full[i * 4 + 3], 4) != 0;
                EXPECT_EQ(wrong, 0) << area.x0 << "," << area.y0 << (prepared ? " prepared" : "");
            }
        }
    }
    float red = 0, alpha = 0;
    detail::Eval ev;
    EXPECT_FALSE(detail::bloomRedAlpha(ev, detail::nodeOf(picture), detail::IRect{0, 0, 1, 1}, &red, &alpha));
}
