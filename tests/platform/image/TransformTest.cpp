// Scales and quarter turns of scales take a separable path; it must give what the general
// bilinear path gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "TestUtil.h"

namespace imgtest {
namespace {

using platform::image::Affine;

// Renders `image` over `rect` as straight floats in the linear working space.
std::vector<float> renderFloats(const Image& image, const Rect& rect, int tile) {
    ContextOptions o;
    o.tileWidth = tile, o.tileHeight = tile;
    auto bmp = Context(o).render(image, rect, PixelFormat::RGBAf, ColorSpace::extendedLinearSRGB());
    EXPECT_TRUE(bmp.ok());
    std::vector<float> v;
    for (int y = 0; y < bmp->height(); ++y) {
        const float* row = bmp->rowAs<float>(y);
        v.insert(v.end(), row, row + bmp->width() * 4);
    }
    return v;
}

TEST(Transform, ScalesAndQuarterTurnsMatchTheGeneralPath) {
    // Varied values, some transparency, at an origin off zero.
    const Image picture =
        Image::fromBitmap(floatBitmap(37, 23, [](int x, int y) {
            const float a = (x + y) % 5 == 0 ? 0.5f : 1.0f;
            return Px{a * std::sin(0.3f * x) * 0.5f + 0.5f, a * float((x * 7 + y * 3) % 11) / 10, a * y / 22.0f, a};
        })).transformed(Affine::translation(3, -2));
    const Image frame = Image::fromBitmap(floatBitmap(64, 48, [](int x, int y) {
        return Px{float(x) / 63, float(y) / 47, float((x ^ y) & 7) / 7, 1};
    }));
    struct Case {
        const char* what;
        Image image;
        Affine transform;
    };
    const Case cases[] = {
        {"enlarge", picture, Affine::scale(2.37, 1.5).concatenating(Affine::translation(0.3, -4.7))},
        {"reduce", picture, Affine::scale(0.41, 0.77).concatenating(Affine::translation(-1.25, 2.5))},
        {"mirror and scale", picture, Affine{-1.6, 0, 0, 0.9, 80.4, 3.2}},
        {"the viewfinder's fill", frame,
         Image::orientationTransform(6, frame.extent())
             .concatenating(Affine::scale(1.31875, 1.31875))
             .concatenating(Affine::translation(-12.5, 0))},
        {"front camera's fill", frame,
         Image::orientationTransform(5, frame.extent()).concatenating(Affine::scale(0.7, 0.7))},
        {"left turn, reduced", picture,
         Image::orientationTransform(8, picture.extent()).concatenating(Affine::scale(0.5, 0.45))},
        {"half a pixel both ways", picture, Affine::scale(2, 2).concatenating(Affine::translation(0.5, 0.5))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Affine general = c.transform;
        general.a += 1e-12, general.b += 1e-12;  // a turn too small to see keeps the general path
        const Rect bounds = c.image.transformed(c.transform).extent().insetBy(-3, -3).integral();
        for (int tile : {16, 512}) {
            const auto fast = renderFloats(c.image.transformed(c.transform), bounds, tile);
            const auto slow = renderFloats(c.image.transformed(general), bounds, tile);
            ASSERT_EQ(fast.size(), slow.size());
            float worst = 0;
            for (std::size_t i = 0; i < fast.size(); ++i) worst = std::max(worst, std::abs(fast[i] - slow[i]));
            EXPECT_LT(worst, 1e-5f) << "tiles of " << tile;
        }
    }
}

TEST(Transform, AQuarterTurnWithScaleLandsWhereTheGeneralPathPutsIt) {
    // A single bright pixel, turned and doubled: its light ends up in one 2 × 2 block area.
    const Image dot = Image::fromBitmap(floatBitmap(8, 6, [](int x, int y) {
        return x == 1 && y == 4 ? Px{1, 1, 1, 1} : Px{0, 0, 0, 1};
    }));
    const Affine t = Image::orientationTransform(6, dot.extent()).concatenating(Affine::scale(2, 2));
    const Rect e = dot.transformed(t).extent();
    EXPECT_EQ(e, (Rect{0, 0, 12, 16}));
    const auto px = renderFloats(dot.transformed(t), e, 512);
    // Orientation 6 turns the picture a quarter to the right: bitmap column 1, row 4 goes to
    // row 1, column 6 − 1 − 4 = 1; doubled, the block at rows 2–3, columns 2–3.
    float total = 0;
    for (int row = 0; row < 16; ++row)
        for (int col = 0; col < 12; ++col) {
            const float v = px[(static_cast<std::size_t>(row) * 12 + col) * 4];
            total += v;
            if (v > 0.2f) {
                EXPECT_GE(row, 1);
                EXPECT_LE(row, 4);
                EXPECT_GE(col, 1);
                EXPECT_LE(col, 4);
            }
        }
    EXPECT_NEAR(total, 4, 0.01);  // bilinear enlargement keeps the light
}

}  // namespace
}  // namespace imgtest
