// The masked variable blur takes its full radius from the wide Gaussian (a reduced copy for
// large radii): its 8-bit results must stay within one level of the same blur built on the
// exact Gaussian, whatever the mask, and still not depend on how a render is tiled.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "Spatial.h"
#include "TestUtil.h"

using namespace imgtest;
namespace detail = platform::image::detail;

namespace {

// Noise, hard-edged bright blocks and smooth waves.
Bitmap hardTexture(int w, int h) {
    return floatBitmap(w, h, [](int x, int y) {
        const unsigned v = (unsigned(x) * 73856093u) ^ (unsigned(y) * 19349663u);
        const float noise = float(v % 1000) / 1000.0f;
        const bool block = (x / 23 + y / 19) % 3 == 0;
        return Px{block ? 1.0f : noise, block ? 0.9f : 0.5f + 0.45f * std::sin(x * 0.27f), block ? 0.0f : noise * noise,
                  1};
    });
}

// 8-bit sRGB bytes, as a picture is finally written.
Bitmap render8(const Image& img, const Rect& r, ContextOptions o = {}) {
    auto b = Context(o).render(img, r, PixelFormat::RGBA8, ColorSpace::sRGB());
    return b ? *b : Bitmap{};
}

int worstByteDifference(const Bitmap& a, const Bitmap& b) {
    int worst = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width() * 4; ++x) worst = std::max(worst, std::abs(int(a.row(y)[x]) - int(b.row(y)[x])));
    return worst;
}

}  // namespace

TEST(VariableBlur, WideTopStaysWithinOneLevelOfTheExactOne) {
    const Bitmap bitmap = hardTexture(240, 180);
    const Image picture = Image::fromBitmap(bitmap).clampedToExtent();
    const Rect r{0, 0, 240, 180};
    // A ramp reaches every level of the pyramid and the top; a full mask is the top alone.
    const Image ramp = Image::fromBitmap(floatBitmap(240, 180, [](int x, int) { return Px{0, float(x) / 239, 0, 1}; }));
    const Image full = uniform(240, 180, {0, 1, 0, 1});
    struct Case {
        double radius;
        const Image* mask;
    };
    const Case cases[] = {{12, &ramp}, {24, &ramp}, {34, &ramp}, {34, &full}, {60, &full}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.radius);
        const Image mask = c.mask->clampedToExtent();
        const Image fast = detail::maskedVariableBlur(picture, mask, c.radius);
        const Image exact = detail::maskedVariableBlur(picture, mask, c.radius, true);
        const Bitmap f = render8(fast, r);
        EXPECT_LE(worstByteDifference(f, render8(exact, r)), 1);
        ContextOptions small;
        small.tileWidth = 37, small.tileHeight = 29;
        EXPECT_TRUE(sameBytes(f, render8(fast, r, small)));
    }
}
