// Wide Gaussians and blooms are computed on a reduced copy: their 8-bit results must stay
// within one level of the exact blur, and still not depend on how a render is tiled.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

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
