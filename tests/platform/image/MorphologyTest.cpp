#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "TestUtil.h"
#include "platform/image/Filter.h"

using namespace imgtest;

namespace {

// Rough values of both signs, so the maximum is not just the brightest neighbour everywhere.
Bitmap signedTexture(int w, int h) {
    return floatBitmap(w, h, [](int x, int y) {
        const unsigned v = (unsigned(x) * 73856093u) ^ (unsigned(y) * 19349663u);
        const float n = float(v % 1000) / 1000.0f - 0.5f;
        return Px{n, -n * 0.7f, float((v >> 10) % 97) / 97.0f - 0.9f, 1};
    });
}

// Grey pixels (a mask), which take a single colour channel's way, with zeros of both signs and,
// with `alphas`, alphas below 1; with `green`, the same red, blue and alpha but a different
// green, which takes the four channels' way.
Bitmap greyTexture(int w, int h, bool alphas = false, bool green = false) {
    return floatBitmap(w, h, [=](int x, int y) {
        const unsigned v = (unsigned(x) * 73856093u) ^ (unsigned(y) * 19349663u);
        const float n = v % 7 == 0 ? (v % 2 ? 0.0f : -0.0f) : float(v % 1000) / 1000.0f - 0.5f;
        const float a = !alphas || v % 5 > 1 ? 1.0f : (v % 5 == 0 ? 0.99999994f : 0.5f);
        return Px{n, green ? 0.25f - n : n, n, a};
    });
}

TEST(Morphology, MaximumMatchesABruteForceDisk) {
    // Colour, and grey (a mask, which takes a single colour channel's way).
    for (const Image& img : {Image::fromBitmap(signedTexture(23, 17)), Image::fromBitmap(greyTexture(23, 17))}) {
        // Small radii, the glow's 18.75, and one wide enough to take the other way of computing.
        const double radii[] = {0.7, 1.5, 3.0, 4.6, 9.5, 18.75, 70.0};
        for (double r : radii) {
            SCOPED_TRACE(r);
            const int R = static_cast<int>(r), pad = R + 12;
            const Rect area{double(-pad), double(-pad), double(23 + 2 * pad), double(17 + 2 * pad)};
            const int W = 23 + 2 * pad, H = 17 + 2 * pad;
            const Bitmap src = renderLinear(img, area);
            auto f = platform::image::makeFilter("CIMorphologyMaximum");
            ASSERT_TRUE(f);
            f->setValue("inputImage", img);
            f->setValue("inputRadius", r);
            const Image out = f->outputImage().value_or(Image{});
            ContextOptions tiny;
            tiny.tileWidth = 7;
            tiny.tileHeight = 5;
            for (const ContextOptions& o : {ContextOptions{}, tiny}) {
                const Bitmap got = renderLinear(out, area, o);
                ASSERT_EQ(got.width(), W);
                int wrong = 0;
                for (int y = R; y < H - R; ++y)
                    for (int x = R; x < W - R; ++x) {
                        float want[4] = {-INFINITY, -INFINITY, -INFINITY, -INFINITY};
                        for (int dy = -R; dy <= R; ++dy) {
                            const int half = static_cast<int>(std::floor(std::sqrt(r * r - double(dy) * dy) + 1e-9));
                            for (int dx = -half; dx <= half; ++dx) {
                                const Px p = at(src, x + dx, y + dy);
                                const float v[4] = {p.r, p.g, p.b, p.a};
                                for (int c = 0; c < 4; ++c) want[c] = std::max(want[c], v[c]);
                            }
                        }
                        const Px g = at(got, x, y);
                        if (g.r != want[0] || g.g != want[1] || g.b != want[2] || g.a != want[3]) ++wrong;
                    }
                EXPECT_EQ(wrong, 0);
            }
        }
    }
}

TEST(Morphology, GreyMaskGivesTheBitsOfTheFourChannelWay) {
    for (double r : {2.5, 18.75}) {
        SCOPED_TRACE(r);
        const Rect area{-25, -25, 90, 80};
        Bitmap outs[2];
        for (int k = 0; k < 2; ++k) {
            auto f = platform::image::makeFilter("CIMorphologyMaximum");
            f->setValue("inputImage", Image::fromBitmap(greyTexture(40, 30, true, k == 1)).clampedToExtent());
            f->setValue("inputRadius", r);
            outs[k] = renderLinear(f->outputImage().value_or(Image{}), area);
        }
        int wrong = 0;
        for (int y = 0; y < outs[0].height(); ++y)
            for (int x = 0; x < outs[0].width(); ++x) {
                const Px grey = at(outs[0], x, y), colour = at(outs[1], x, y);
                const float want[4] = {colour.r, colour.r, colour.b, colour.a};
                if (std::memcmp(&grey, want, sizeof want) != 0) ++wrong;
            }
        EXPECT_EQ(wrong, 0);
    }
}

}  // namespace
