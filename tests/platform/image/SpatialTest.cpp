#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "TestUtil.h"
#include "platform/image/Filter.h"

using namespace imgtest;
using platform::image::Affine;
using platform::image::Color;
using platform::image::FilterValue;
using platform::image::makeFilter;
using platform::image::Vector;

namespace {

using Params = std::vector<std::pair<std::string, FilterValue>>;

Image run(const std::string& name, const Image& in, Params params = {}) {
    auto f = makeFilter(name);
    EXPECT_TRUE(f) << name;
    f->setValue("inputImage", in);
    for (auto& [k, v] : params) f->setValue(k, v);
    auto out = f->outputImage();
    EXPECT_TRUE(out) << name;
    return out.value_or(Image{});
}

Image mask(int w, int h, float g) { return uniform(w, h, {0, g, 0, 1}); }

// Deterministic pseudo-random texture with a smooth part.
Bitmap texture(int w, int h) {
    return floatBitmap(w, h, [](int x, int y) {
        const unsigned v = (unsigned(x) * 73856093u) ^ (unsigned(y) * 19349663u);
        const float n = float(v % 1000) / 1000.0f;
        return Px{n, 0.5f + 0.4f * std::sin(x * 0.15f), 0.5f + 0.4f * std::cos(y * 0.2f), 1};
    });
}

struct Named {
    const char* what;
    Image image;
};

}  // namespace

TEST(Spatial, ExtentsGrowAsDeclared) {
    const Image img = uniform(20, 10, {0.5f, 0.5f, 0.5f, 1});
    EXPECT_EQ(run("CIBoxBlur", img, {{"inputRadius", 3.0}}).extent(), (Rect{-3, -3, 26, 16}));
    EXPECT_EQ(run("CIGaussianBlur", img, {{"inputRadius", 2.0}}).extent(), (Rect{-6, -6, 32, 22}));
    EXPECT_EQ(run("CIMorphologyMaximum", img, {{"inputRadius", 2.5}}).extent(), (Rect{-2.5, -2.5, 25, 15}));
    EXPECT_EQ(run("CIBloom", img, {{"inputRadius", 4.0}}).extent(), img.extent());
    EXPECT_EQ(run("CIMaskedVariableBlur", img, {{"inputMask", mask(20, 10, 1)}, {"inputRadius", 2.0}}).extent(),
              (Rect{-6, -6, 32, 22}));
    EXPECT_EQ(run("CIHighlightShadowAdjust", img, {{"inputRadius", 5.0}, {"inputShadowAmount", 0.5}}).extent(),
              img.extent());
    const Image big = Image::constantColor({}).cropped({0, 0, 4032, 3024});
    EXPECT_EQ(run("CILanczosScaleTransform", big, {{"inputScale", 0.5}}).extent(), (Rect{0, 0, 2016, 1512}));
    EXPECT_EQ(run("CILanczosScaleTransform", uniform(335, 10, {}), {{"inputScale", 1.0 / 3}}).extent().width, 112);
}

TEST(Spatial, ClampedConstantStaysConstantUnderEveryBlur) {
    const Px c{0.3f, 0.6f, 0.9f, 1};
    const Image flat = uniform(20, 20, c).clampedToExtent();
    const Named cases[] = {
        {"box 3", run("CIBoxBlur", flat, {{"inputRadius", 3.0}})},
        {"box 2.5", run("CIBoxBlur", flat, {{"inputRadius", 2.5}})},
        {"gaussian 4", run("CIGaussianBlur", flat, {{"inputRadius", 4.0}})},
        {"maximum 3", run("CIMorphologyMaximum", flat, {{"inputRadius", 3.0}})},
        {"bloom", run("CIBloom", uniform(20, 20, c), {{"inputRadius", 5.0}, {"inputIntensity", 1.0}})},
        {"bloom of a clamped image", run("CIBloom", flat, {{"inputRadius", 5.0}, {"inputIntensity", 1.0}})},
        {"masked variable", run("CIMaskedVariableBlur", flat, {{"inputMask", mask(20, 20, 1)}, {"inputRadius", 6.0}})},
        {"lanczos", run("CILanczosScaleTransform", flat, {{"inputScale", 0.5}})},
        {"highlight shadow local",
         run("CIHighlightShadowAdjust", uniform(20, 20, c), {{"inputRadius", 3.0}, {"inputHighlightAmount", 1.0}})},
    };
    for (const Named& k : cases) {
        SCOPED_TRACE(k.what);
        const Bitmap b = renderLinear(k.image, {0, 0, 10, 10});
        ASSERT_TRUE(b.valid());
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 10; ++x) {
                const Px p = at(b, x, y);
                ASSERT_NEAR(p.r, c.r, 2e-5) << x << "," << y;
                ASSERT_NEAR(p.g, c.g, 2e-5);
                ASSERT_NEAR(p.a, 1, 2e-5);
            }
    }
}

// A clamped (infinite) picture still glows: its light spreads into the darker surroundings.
TEST(Spatial, BloomSpreadsLightOfAnInfiniteImage) {
    const Image spot = Image::fromBitmap(floatBitmap(21, 21, [](int x, int y) {
                           return x == 10 && y == 10 ? Px{1, 1, 1, 1} : Px{0, 0, 0, 1};
                       })).clampedToExtent();
    const Image bloomed = run("CIBloom", spot, {{"inputRadius", 3.0}, {"inputIntensity", 1.0}});
    EXPECT_TRUE(bloomed.extent().isInfinite());
    const Bitmap b = renderLinear(bloomed, {0, 0, 21, 21});
    ASSERT_TRUE(b.valid());
    EXPECT_GT(at(b, 12, 10).r, 0.01f);
    EXPECT_NEAR(at(b, 10, 10).r, 1.0f, 1e-5);
    EXPECT_NEAR(at(b, 0, 0).r, 0.0f, 1e-4);
}

TEST(Spatial, BoxAndGaussianWeights) {
    // One white pixel: the output holds the kernel.
    const Image dot = Image::fromBitmap(floatBitmap(1, 1, [](int, int) { return Px{1, 1, 1, 1}; }));
    const Bitmap box = renderLinear(run("CIBoxBlur", dot, {{"inputRadius", 1.0}}), {-2, -2, 5, 5});
    EXPECT_NEAR(at(box, 2, 2).r, 1.0 / 9, 1e-6);
    EXPECT_NEAR(at(box, 1, 1).r, 1.0 / 9, 1e-6);
    EXPECT_EQ(at(box, 0, 2).r, 0);
    // Fractional radius 1.5: taps ½,1,1,1,½ over 4 per axis.
    const Bitmap frac = renderLinear(run("CIBoxBlur", dot, {{"inputRadius", 1.5}}), {-2, -2, 5, 5});
    EXPECT_NEAR(at(frac, 2, 2).r, 1.0 / 16, 1e-6);
    EXPECT_NEAR(at(frac, 0, 2).r, 0.5 / 16, 1e-6);
    EXPECT_NEAR(at(frac, 0, 0).r, 0.25 / 16, 1e-6);
    // Gaussian: symmetric, sums to one, peak 1/(2πσ²).
    const Bitmap g = renderLinear(run("CIGaussianBlur", dot, {{"inputRadius", 2.0}}), {-6, -6, 13, 13});
    double sum = 0;
    for (int y = 0; y < 13; ++y)
        for (int x = 0; x < 13; ++x) sum += at(g, x, y).r;
    EXPECT_NEAR(sum, 1.0, 1e-5);
    EXPECT_NEAR(at(g, 6, 6).r, 1 / (2 * M_PI * 4), 2e-3);
    EXPECT_FLOAT_EQ(at(g, 4, 6).r, at(g, 8, 6).r);
    EXPECT_FLOAT_EQ(at(g, 6, 4).r, at(g, 6, 8).r);
}

// Long rows with hard edges, highlights above 1 and negative values: every output is the
// plain mean of its window (end taps weighted by the fraction), wherever the row is cut up.
TEST(Spatial, BoxEqualsTheDirectMeanOnLongRows) {
    const int w = 700, h = 40;
    auto value = [](int x, int y, int c) -> double {
        if (x < 0 || y < 0 || x >= w || y >= h) return 0;
        const unsigned v = (unsigned(x) * 73856093u) ^ (unsigned(y + 7 * c) * 19349663u);
        if (x % 97 < 3) return 40.0;            // thin highlights
        if ((x / 50 + y / 9) % 2) return -0.25;  // hard-edged blocks below 0
        return double(v % 1000) / 1000.0;
    };
    const Image img = Image::fromBitmap(floatBitmap(w, h, [&](int x, int y) {
        return Px{float(value(x, y, 0)), float(value(x, y, 1)), float(value(x, y, 2)), 1};
    }));
    for (const double radius : {1.0, 2.0, 3.0, 2.5, 7.25}) {
        SCOPED_TRACE(radius);
        const int r0 = int(radius), m = r0 + (radius > r0 ? 1 : 0);
        auto weight = [&](int k) { return std::abs(k) <= r0 ? 1.0 : radius - r0; };
        const Bitmap b = renderLinear(run("CIBoxBlur", img, {{"inputRadius", radius}}), {0, 0, double(w), double(h)});
        ASSERT_TRUE(b.valid());
        double worst = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c) {
                    double sum = 0;
                    for (int j = -m; j <= m; ++j)
                        for (int i = -m; i <= m; ++i) sum += weight(i) * weight(j) * value(x + i, y + j, c);
                    const Px p = at(b, x, y);
                    const float got = c == 0 ? p.r : c == 1 ? p.g : p.b;
                    worst = std::max(worst, std::abs(got - sum / ((2 * radius + 1) * (2 * radius + 1))));
                }
        EXPECT_LT(worst, 1e-5);
    }
}

// The box's sums are exact in 24-bit fixed point whatever the size of the values: rows in a
// small range, a bright band that leaves it part-way through an area, values just inside the
// range for the widest small radius, infinities and NaN all give the bits of the plain
// fixed-point arithmetic, in any tiling.
TEST(Spatial, BoxSumsAreTheExactFixedPointSumsInAnyRange) {
    const int w = 90, h = 60;
    auto value = [](int x, int y, int c) -> float {
        if (y >= 20 && y < 23 && x % 7 < 2) return 40.0f;                            // a bright band
        if (x >= 60 && x < 75 && y >= 35 && y < 50) return c == 1 ? -7.05f : 7.05f;  // near the range's edge
        if (x == 44 && y == 52) return c == 0 ? 1e30f : NAN;
        if (x == 10 && y == 45) return 13.3f;
        const unsigned v = (unsigned(x) * 73856093u) ^ (unsigned(y + 11 * c) * 19349663u);
        return float(v % 2000) / 800.0f - 1.0f;
    };
    const Image img = Image::fromBitmap(floatBitmap(w, h, [&](int x, int y) {
        return Px{value(x, y, 0), value(x, y, 1), value(x, y, 2), 1};
    }));
    auto fix = [](float v) -> double {
        if (std::isnan(v)) return 0;
        v = std::clamp(v, -65536.0f, 65536.0f);
        return std::trunc(double(v) * 16777216.0);
    };
    for (const double radius : {0.5, 1.0, 2.0, 2.5, 3.0, 7.0, 7.25}) {
        SCOPED_TRACE(radius);
        const int r0 = int(radius), m = r0 + (radius > r0 ? 1 : 0);
        const double frac = radius - r0, norm = 1.0 / ((2 * radius + 1) * 16777216.0);
        auto in = [&](int x, int y, int c) {
            if (x < 0 || y < 0 || x >= w || y >= h) return 0.0;
            return fix(c == 3 ? 1.0f : value(x, y, c));
        };
        // Horizontal means in fixed point, then the vertical means, as exact sums.
        auto across = [&](int x, int y, int c) {
            double sum = 0;
            for (int k = -r0; k <= r0; ++k) sum += in(x + k, y, c);
            if (frac > 0) sum += frac * (in(x - r0 - 1, y, c) + in(x + r0 + 1, y, c));
            return fix(static_cast<float>(sum * norm));
        };
        // Where the windows lie inside the picture, so alpha stays 1 and the colour is
        // written as it is.
        const Rect area{double(m), double(m), double(w - 2 * m), double(h - 2 * m)};
        std::vector<float> want;
        for (int y = m; y < h - m; ++y)
            for (int x = m; x < w - m; ++x)
                for (int c = 0; c < 4; ++c) {
                    double sum = 0;
                    for (int k = -r0; k <= r0; ++k) sum += across(x, y + k, c);
                    if (frac > 0) sum += frac * (across(x, y - r0 - 1, c) + across(x, y + r0 + 1, c));
                    want.push_back(static_cast<float>(sum * norm));
                }
        const Image blurred = run("CIBoxBlur", img, {{"inputRadius", radius}});
        for (const auto& [tw, th] : {std::pair{0, 0}, {13, 7}, {w - 2 * m, 5}, {31, 64}}) {
            SCOPED_TRACE(testing::Message() << tw << "x" << th);
            ContextOptions o;
            if (tw) o.tileWidth = tw, o.tileHeight = th;
            const Bitmap got = renderLinear(blurred, area, o);
            ASSERT_TRUE(got.valid());
            for (int y = 0; y < got.height(); ++y)
                ASSERT_EQ(std::memcmp(got.row(y), want.data() + std::size_t(y) * std::size_t(got.width()) * 4,
                                      std::size_t(got.width()) * 16),
                          0)
                    << "row " << y;
        }
    }
}

TEST(Spatial, MaximumTurnsABrightPixelIntoADisk) {
    const Image dot = Image::fromBitmap(floatBitmap(11, 11, [](int x, int y) {
        return x == 5 && y == 5 ? Px{1, 1, 1, 1} : Px{0, 0, 0, 1};
    }));
    for (double r : {3.0, 4.6}) {
        SCOPED_TRACE(r);
        const Bitmap b = renderLinear(run("CIMorphologyMaximum", dot, {{"inputRadius", r}}), {0, 0, 11, 11});
        for (int y = 0; y < 11; ++y)
            for (int x = 0; x < 11; ++x) {
                const bool inside = (x - 5) * (x - 5) + (y - 5) * (y - 5) <= r * r;
                EXPECT_EQ(at(b, x, y).r, inside ? 1.0f : 0.0f) << x << "," << y;
            }
    }
    // Radius below ½ is the identity.
    const Image same = run("CIMorphologyMaximum", dot, {{"inputRadius", 0.4}});
    EXPECT_EQ(same.extent(), dot.extent());
}

TEST(Spatial, LanczosKeepsFlatAreasAndHalvesDetail) {
    // A 2-pixel period stripe pattern is above the new Nyquist limit: it averages to grey.
    const Image stripes = Image::fromBitmap(floatBitmap(64, 64, [](int x, int) {
        return x % 2 ? Px{1, 1, 1, 1} : Px{0, 0, 0, 1};
    }));
    const Bitmap b = renderLinear(
        run("CILanczosScaleTransform", stripes.clampedToExtent().cropped(stripes.extent()), {{"inputScale", 0.5}}),
        {8, 8, 16, 16});
    for (int x = 0; x < 16; ++x) EXPECT_NEAR(at(b, x, 5).r, 0.5, 0.02);
}

// Lanczos-3 weights along one axis, straight from the definition, in double precision.
std::vector<std::pair<int, double>> lanczosWeights(int o, double s) {
    const double k = std::min(s, 1.0), support = 3 / k, c = (o + 0.5) / s;
    std::vector<std::pair<int, double>> w;
    double sum = 0;
    for (int i = int(std::floor(c - support)); i <= int(std::ceil(c + support)); ++i) {
        const double t = std::fabs((i + 0.5 - c) * k);
        const double v = t < 1e-9 ? 1 : t >= 3 ? 0 : 3 * std::sin(M_PI * t) * std::sin(M_PI * t / 3) / (M_PI * M_PI * t * t);
        w.emplace_back(i, v);
        sum += v;
    }
    for (auto& [i, v] : w) v /= sum;
    return w;
}

TEST(Spatial, LanczosMatchesTheDirectSumWhenShrinkingAndEnlarging) {
    const int W = 61, H = 52;
    const Bitmap src = texture(W, H);
    const struct {
        double scale, aspect;
    } cases[] = {{0.5, 1}, {0.37, 1}, {0.5, 0.6}, {1.7, 1.3}, {2, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scale);
        SCOPED_TRACE(c.aspect);
        const Image out = run("CILanczosScaleTransform", Image::fromBitmap(src),
                              {{"inputScale", c.scale}, {"inputAspectRatio", c.aspect}});
        const Rect e = out.extent();
        const Bitmap b = renderLinear(out, e);
        const int ow = int(e.width), oh = int(e.height);
        double worst = 0;
        int checked = 0;
        for (int oy = 0; oy < oh; ++oy) {  // y up
            const auto wy = lanczosWeights(oy, c.scale);
            for (int ox = 0; ox < ow; ++ox) {
                const auto wx = lanczosWeights(ox, c.scale * c.aspect);
                // Only pixels whose taps all lie inside: at the edges the clear outside and the
                // lobes make alpha overshoot, which the render limits.
                if (wx.front().first < 0 || wx.back().first >= W || wy.front().first < 0 || wy.back().first >= H)
                    continue;
                double want[3] = {};
                for (auto [j, vy] : wy)
                    for (auto [i, vx] : wx) {
                        const Px p = at(src, i, H - 1 - j);
                        want[0] += vy * vx * p.r, want[1] += vy * vx * p.g, want[2] += vy * vx * p.b;
                    }
                ++checked;
                const Px got = at(b, ox, oh - 1 - oy);
                worst = std::max({worst, std::fabs(want[0] - got.r), std::fabs(want[1] - got.g),
                                  std::fabs(want[2] - got.b)});
            }
        }
        EXPECT_GT(checked, 0);
        EXPECT_LT(worst, 1e-5);
    }
}

TEST(Spatial, LanczosIsClearOutsideItsExtent) {
    // Rendered over more than its extent (as a blend over a larger picture reads it), the
    // scaled image stays clear there: its taps would still reach the pixels inside.
    const Image img = Image::fromBitmap(texture(40, 30));
    for (double scale : {0.5, 2.0}) {
        SCOPED_TRACE(scale);
        const Image out = run("CILanczosScaleTransform", img, {{"inputScale", scale}});
        const Rect e = out.extent();
        const Bitmap b = renderLinear(out, {e.x - 4, e.y - 4, e.width + 8, e.height + 8});
        int outside = 0, inside = 0;
        for (int y = 0; y < b.height(); ++y)
            for (int x = 0; x < b.width(); ++x) {
                const bool in = x >= 4 && x < b.width() - 4 && y >= 4 && y < b.height() - 4;
                (in ? inside : outside) += at(b, x, y).a != 0;
            }
        EXPECT_EQ(outside, 0);
        EXPECT_EQ(inside, int(e.width * e.height));
    }
}

TEST(Spatial, MaskedVariableBlurEndpoints) {
    const Image img = Image::fromBitmap(texture(48, 40));
    // All-zero mask: the input, exactly.
    const Bitmap none = renderLinear(
        run("CIMaskedVariableBlur", img, {{"inputMask", mask(48, 40, 0)}, {"inputRadius", 6.0}}), {0, 0, 48, 40});
    const Bitmap orig = renderLinear(img, {0, 0, 48, 40});
    EXPECT_TRUE(sameBytes(none, orig));
    // All-one mask: the Gaussian of that radius.
    const Image clamped = img.clampedToExtent();
    const Bitmap full = renderLinear(
        run("CIMaskedVariableBlur", clamped, {{"inputMask", mask(48, 40, 1).clampedToExtent()}, {"inputRadius", 6.0}}),
        {0, 0, 48, 40});
    const Bitmap gauss = renderLinear(run("CIGaussianBlur", clamped, {{"inputRadius", 6.0}}), {0, 0, 48, 40});
    EXPECT_TRUE(sameBytes(full, gauss));
    // Half the mask: between the two, and blurred less than the full radius.
    const Bitmap half = renderLinear(run("CIMaskedVariableBlur", clamped,
                                         {{"inputMask", mask(48, 40, 0.5f).clampedToExtent()}, {"inputRadius", 6.0}}),
                                     {0, 0, 48, 40});
    const Bitmap gauss3 = renderLinear(run("CIGaussianBlur", clamped, {{"inputRadius", 3.0}}), {0, 0, 48, 40});
    double err = 0, spread = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 48; ++x) {
            err += std::fabs(at(half, x, y).g - at(gauss3, x, y).g);
            spread += std::fabs(at(orig, x, y).g - at(gauss, x, y).g);
        }
    EXPECT_LT(err, spread * 0.1);  // the pyramid approximates σ = 3 on the smooth channel
}

TEST(Spatial, TiledEqualsWholeForRadiiLargerThanATile) {
    const Image img = Image::fromBitmap(texture(41, 33)).transformed(Affine::translation(-3, 2));
    const Named cases[] = {
        {"box", run("CIBoxBlur", img, {{"inputRadius", 12.5}})},
        {"gaussian", run("CIGaussianBlur", img, {{"inputRadius", 5.0}})},
        {"maximum", run("CIMorphologyMaximum", img, {{"inputRadius", 9.0}})},
        {"bloom", run("CIBloom", img, {{"inputRadius", 6.0}})},
        {"lanczos", run("CILanczosScaleTransform", img, {{"inputScale", 0.37}})},
        {"lanczos up", run("CILanczosScaleTransform", img, {{"inputScale", 1.7}, {"inputAspectRatio", 1.3}})},
        {"masked variable",
         run("CIMaskedVariableBlur", img, {{"inputMask", Image::fromBitmap(texture(41, 33))}, {"inputRadius", 10.0}})},
        {"highlight shadow", run("CIHighlightShadowAdjust", img, {{"inputRadius", 8.0}, {"inputShadowAmount", 0.6}})},
    };
    for (const Named& k : cases) {
        SCOPED_TRACE(k.what);
        ContextOptions whole, tiny;
        whole.tileWidth = whole.tileHeight = 4096;
        tiny.tileWidth = 7;
        tiny.tileHeight = 5;
        const Rect area{-20, -20, 80, 70};
        const Bitmap a = renderLinear(k.image, area, whole), b = renderLinear(k.image, area, tiny);
        EXPECT_TRUE(sameBytes(a, b));
        // A part rendered on its own matches the same pixels of the whole.
        const Bitmap part = renderLinear(k.image, {5, 3, 17, 11}, tiny);
        bool same = true;
        for (int y = 0; y < 11; ++y)
            same = same && std::memcmp(part.row(y), a.row(70 - 1 - (3 + (10 - y)) - 20) + (5 + 20) * 16, 17 * 16) == 0;
        EXPECT_TRUE(same);
    }
}

// Without tile options the render computes a wide-margin filter in its own tall tiles
// instead of materialising it; both must give the same bits, edges of those tiles included.
TEST(Spatial, RenderTilesAgreeWithMaterialisedFilters) {
    const Image img = Image::fromBitmap(texture(260, 200));
    const Image mask = Image::fromBitmap(floatBitmap(260, 200, [](int x, int) { return Px{0, float(x) / 260, 0, 1}; }));
    const Named cases[] = {
        {"box", run("CIBoxBlur", img.clampedToExtent(), {{"inputRadius", 9.5}}).cropped(img.extent())},
        {"gaussian", run("CIGaussianBlur", img, {{"inputRadius", 3.0}})},
        {"maximum", run("CIMorphologyMaximum", img, {{"inputRadius", 8.0}})},
        {"masked variable",
         run("CIMaskedVariableBlur", img.clampedToExtent(), {{"inputMask", mask}, {"inputRadius", 4.0}})
             .cropped(img.extent())},
    };
    for (const Named& k : cases) {
        SCOPED_TRACE(k.what);
        ContextOptions own, materialised;
        materialised.tileWidth = 37;
        materialised.tileHeight = 23;
        const Rect area{-12, -12, 284, 224};
        EXPECT_TRUE(sameBytes(renderLinear(k.image, area, own), renderLinear(k.image, area, materialised)));
    }
}

TEST(Spatial, BadRadiiAndMasksGiveDefinedResults) {
    const Image img = Image::fromBitmap(texture(16, 16));
    const Bitmap orig = renderLinear(img, {0, 0, 16, 16});
    for (double bad : {-5.0, double(NAN), 0.0}) {
        SCOPED_TRACE(bad);
        for (const char* name : {"CIBoxBlur", "CIGaussianBlur", "CIMorphologyMaximum", "CIMaskedVariableBlur"}) {
            Params p{{"inputRadius", bad}, {"inputMask", mask(16, 16, 1)}};
            const Image out = run(name, img, p);
            // NaN reads as the default radius; negative and zero radii blur nothing.
            if (!std::isnan(bad))
                EXPECT_TRUE(sameBytes(renderLinear(out, {0, 0, 16, 16}), orig)) << name;
            else
                EXPECT_TRUE(renderLinear(out, {0, 0, 16, 16}).valid()) << name;
        }
    }
    // An empty mask, or none, blurs nothing.
    EXPECT_TRUE(
        sameBytes(renderLinear(run("CIMaskedVariableBlur", img, {{"inputMask", Image()}}), {0, 0, 16, 16}), orig));
    EXPECT_TRUE(sameBytes(renderLinear(run("CIMaskedVariableBlur", img), {0, 0, 16, 16}), orig));
    // Unusable Lanczos scales give an empty image.
    for (double s : {0.0, -1.0}) EXPECT_TRUE(run("CILanczosScaleTransform", img, {{"inputScale", s}}).isEmpty());
    // A huge radius is limited, not a crash.
    EXPECT_TRUE(renderLinear(run("CIBoxBlur", img, {{"inputRadius", 1e12}}), {0, 0, 4, 4}).valid());
}

TEST(Spatial, HighlightShadowCurve) {
    auto one = [](float v, Params p) {
        return at(renderLinear(run("CIHighlightShadowAdjust", uniform(1, 1, {v, v, v, 1}), p), {0, 0, 1, 1}), 0, 0).r;
    };
    EXPECT_EQ(one(0.2f, {}), 0.2f);
    EXPECT_GT(one(0.15f, {{"inputShadowAmount", 1.0}}), 0.2f);
    EXPECT_LT(one(0.15f, {{"inputShadowAmount", -1.0}}), 0.15f);
    EXPECT_LT(one(0.9f, {{"inputHighlightAmount", 0.0}}), 0.8f);
    EXPECT_FLOAT_EQ(one(0.5f, {{"inputHighlightAmount", 0.0}, {"inputShadowAmount", 1.0}}), 0.5f);
    // Local: a uniform area behaves as the global curve (no detail to add back).
    const float global = one(0.15f, {{"inputShadowAmount", 1.0}});
    const Bitmap local = renderLinear(run("CIHighlightShadowAdjust", uniform(9, 9, {0.15f, 0.15f, 0.15f, 1}),
                                          {{"inputShadowAmount", 1.0}, {"inputRadius", 2.0}}),
                                      {0, 0, 9, 9});
    EXPECT_NEAR(at(local, 4, 4).r, global, 1e-5);
}

namespace {
// Variance of red across a column band: high for sharp stripes, low once blurred.
double bandVariance(const Bitmap& b, int x0, int x1) {
    double s = 0, s2 = 0;
    int n = 0;
    for (int y = 4; y < b.height() - 4; ++y)
        for (int x = x0; x < x1; ++x) {
            const double v = at(b, x, y).r;
            s += v, s2 += v * v, ++n;
        }
    return s2 / n - (s / n) * (s / n);
}
}  // namespace

TEST(DepthBlur, FocusPlaneSharpFarDisparitiesBlurMore) {
    const int W = 96, H = 48;
    const Image img = Image::fromBitmap(floatBitmap(W, H, [](int x, int y) {
        return (x / 2 + y / 2) % 2 ? Px{1, 1, 1, 1} : Px{0, 0, 0, 1};
    }));
    // A small disparity map (stretched over the picture): focus plane 1.0 on the left third,
    // near-focus 0.8 in the middle, far 0.3 on the right.
    const Bitmap dispBmp = floatBitmap(
        6, 3,
        [](int x, int) {
            const float d = x < 2 ? 1.0f : (x < 4 ? 0.8f : 0.3f);
            return Px{d, d, d, 1};
        },
        ColorSpace::extendedLinearSRGB());
    const Image disparity = Image::fromBitmap(dispBmp);
    Context ctx;
    auto f = ctx.depthBlurEffectFilter(img, disparity, std::nullopt, std::nullopt, 6);
    ASSERT_TRUE(f);
    f->setDefaults();
    f->setValue("inputAperture", 2.0);
    f->setValue("inputFocusRect", Vector{0.1, 0.4, 0.05, 0.05});
    f->setValue("inputScale", 1.0);
    const Image out = *f->outputImage();
    EXPECT_EQ(out.extent(), img.extent());
    const Bitmap b = renderLinear(out, img.extent());
    const Bitmap o = renderLinear(img, img.extent());
    const double sharp = bandVariance(b, 2, 20), near = bandVariance(b, 38, 58), far = bandVariance(b, 76, 94);
    EXPECT_NEAR(sharp, bandVariance(o, 2, 20), 1e-3);
    EXPECT_LT(near, sharp * 0.8);
    EXPECT_LT(far, near * 0.7);

    // A portrait matte over the far part keeps it sharp.
    const Image matte = Image::fromBitmap(floatBitmap(
        W, H,
        [](int x, int) {
            return x >= 64 ? Px{1, 1, 1, 1} : Px{0, 0, 0, 1};
        },
        ColorSpace::extendedLinearSRGB()));
    auto g = ctx.depthBlurEffectFilter(img, disparity, matte, std::nullopt, 6);
    g->setValue("inputAperture", 2.0);
    g->setValue("inputFocusRect", Vector{0.1, 0.4, 0.05, 0.05});
    const Bitmap m = renderLinear(*g->outputImage(), img.extent());
    EXPECT_NEAR(bandVariance(m, 76, 94), bandVariance(o, 76, 94), 1e-3);

    // No disparity, an empty picture: defined results.
    auto h = ctx.depthBlurEffectFilter(img, Image(), std::nullopt, std::nullopt, 1);
    h->setValue("inputAperture", 2.0);
    EXPECT_TRUE(sameBytes(renderLinear(*h->outputImage(), img.extent()), o));
    EXPECT_FALSE(ctx.depthBlurEffectFilter(Image(), disparity, std::nullopt, std::nullopt, 1));
}

// The aperture reads like an f-number: at the system's scale a smaller aperture blurs the far
// plane more, a very small or zero one stays bounded, and an unusable one changes nothing.
TEST(DepthBlur, SmallerApertureBlursMore) {
    const int W = 240, H = 160;
    const Image img = Image::fromBitmap(floatBitmap(W, H, [](int x, int y) {
        return (x / 2 + y / 2) % 2 ? Px{1, 1, 1, 1} : Px{0, 0, 0, 1};
    }));
    // Focus plane on the left half, far on the right half.
    const Image disparity = Image::fromBitmap(floatBitmap(
        8, 1,
        [](int x, int) {
            return x < 4 ? Px{1, 1, 1, 1} : Px{0.2f, 0.2f, 0.2f, 1};
        },
        ColorSpace::extendedLinearSRGB()));
    Context ctx;
    const Bitmap o = renderLinear(img, img.extent());
    auto farVariance = [&](double aperture) {
        auto f = ctx.depthBlurEffectFilter(img, disparity, std::nullopt, std::nullopt, 1);
        f->setValue("inputAperture", aperture);
        f->setValue("inputFocusRect", Vector{0.1, 0.4, 0.05, 0.05});
        f->setValue("inputScale", 0.1);
        const Bitmap b = renderLinear(*f->outputImage(), img.extent());
        EXPECT_NEAR(bandVariance(b, 4, 96), bandVariance(o, 4, 96), 1e-3) << "focus plane at aperture " << aperture;
        return bandVariance(b, 150, 236);
    };
    const double sharp = bandVariance(o, 150, 236);
    // f/16 (15): radius 0.3 px, barely touched; f/4 (3): 1.1 px; f/2.8 (1.8): 1.8 px.
    const double f16 = farVariance(15), f4 = farVariance(3), f28 = farVariance(1.8);
    EXPECT_GT(f16, sharp * 0.9);
    EXPECT_LT(f4, f16 * 0.7);
    EXPECT_LT(f28, f4 * 0.9);
    // Zero and negative apertures blur the most, yet no more than the cap allows.
    const double zero = farVariance(0), negative = farVariance(-3);
    EXPECT_LT(zero, f28);
    EXPECT_DOUBLE_EQ(zero, negative);
    EXPECT_GT(zero, 0.0);
    // NaN falls back to the default aperture, 0.
    EXPECT_DOUBLE_EQ(farVariance(std::nan("")), zero);
}
