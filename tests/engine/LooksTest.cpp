// The looks the build bakes into the bundle: every stock loads, is smooth, safe and neutral
// where intended, the stocks differ, and the overlay, gradients and grain do their jobs.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "EngineTestUtil.h"
#include "engine/ColorCube.h"
#include "engine/FilterController.h"

using namespace enginetest;
using namespace orvo;

namespace {

// Eight stocks; each one's bundled picture is checked below as a 512×512 image of a 64-level cube.
const char* const kStocks[] = {"stock", "golden", "pastel", "slide", "tungsten", "faded", "noir", "mono"};

// The generated bundle sits next to the test executable; a build without it skips.
std::optional<Bitmap> bundled(const std::string& name) {
    auto b = ImageCache::loadBundlePNG(name, "png");
    return b ? packedRGBA8(*b) : std::nullopt;
}
// Declares var in the enclosing scope. GTEST_SKIP returns from the test body, so inside a loop a
// missing image skips the whole test, not just one pass.
#define REQUIRE_BUNDLED(var, name) \
    auto var = bundled(name);      \
    if (!var) GTEST_SKIP() << "no generated \"" << name << "\" in the bundle"

// Entries run red fastest, then green, then blue, wrapped into 512-pixel rows: index r + 64g +
// 4096b, x = index mod 512, y = index / 512. For r 5, g 10, b 1, x is 5 + 128 = 133 and y is 8 + 1
// = 9.
RGBA cubeEntry(const Bitmap& stock, int r, int g, int b) {
    const int x = r + 64 * (g % 8), y = 8 * b + g / 8;
    return pixel(stock, x, y);
}
// Weighted sum of the 8-bit channels, green heaviest, so the result stays on the 0–255 scale.
double luma(RGBA p) { return 0.2125 * p[0] + 0.7154 * p[1] + 0.0721 * p[2]; }

}  // namespace

TEST(Looks, EveryStockLoadsThroughTheEngine) {
    REQUIRE_BUNDLED(skin, "skinTones");
    // Evicting first makes each stock load come from the bundle rather than from images cached by
    // earlier tests.
    TestBundle::evictCaches();
    FilterController engine;
    for (const char* name : kStocks) {
        Dict settings = defaultFilterSettings().copy();
        settings.set("filmStock", name);
        engine.updateFilterSettings(settings);
        EXPECT_EQ(engine.currentFilmStock(), name);
    }
}

TEST(Looks, StocksAreSmoothSafeAndKeepBlackAndWhite) {
    for (const char* name : kStocks) {
        SCOPED_TRACE(name);
        REQUIRE_BUNDLED(stock, name);
        ASSERT_EQ(stock->width(), 512);
        ASSERT_EQ(stock->height(), 512);
        const bool mono = std::string(name) == "noir" || std::string(name) == "mono";
        // Lifted blacks are part of the faded and portrait negative looks.
        const bool faded = std::string(name) == "faded";
        // Black may rise to luma 40 for faded, 24 for pastel and 16 for every other stock.
        const double blackLimit = faded ? 40 : std::string(name) == "pastel" ? 24 : 16;
        int worstStep = 0;
        for (int b = 0; b < 64; ++b)
            for (int g = 0; g < 64; ++g)
                for (int r = 0; r < 64; ++r) {
                    const RGBA e = cubeEntry(*stock, r, g, b);
                    ASSERT_EQ(e[3], 255);
                    if (mono) {
                        ASSERT_TRUE(e[0] == e[1] && e[1] == e[2]) << r << " " << g << " " << b;
                    }
                    // Each entry is compared with its neighbour one level up in red, green and
                    // blue. At level 63 the neighbour is the entry itself, which gives a step of
                    // zero.
                    const RGBA next[3] = {cubeEntry(*stock, std::min(r + 1, 63), g, b),
                                          cubeEntry(*stock, r, std::min(g + 1, 63), b),
                                          cubeEntry(*stock, r, g, std::min(b + 1, 63))};
                    for (const RGBA& n : next)
                        for (int c = 0; c < 3; ++c) worstStep = std::max(worstStep, std::abs(int(n[c]) - int(e[c])));
                }
        // An input step is about 4 levels; contrast and a saturation boost together may make it
        // seven times that, a seam makes far more.
        EXPECT_LE(worstStep, 30);
        double previous = -1;
        int worstCast = 0;
        for (int i = 0; i < 64; ++i) {
            const RGBA grey = cubeEntry(*stock, i, i, i);
            // Along the grey diagonal, luma may dip by at most half a level per step. The spread
            // between the largest and smallest channel is the cast.
            EXPECT_GE(luma(grey), previous - 0.5) << "grey ramp turns back at " << i;
            previous = luma(grey);
            worstCast = std::max(worstCast, *std::max_element(grey.begin(), grey.begin() + 3) -
                                                *std::min_element(grey.begin(), grey.begin() + 3));
        }
        EXPECT_LE(worstCast, 32);  // each stock's cast stays a tint
        EXPECT_LE(luma(cubeEntry(*stock, 0, 0, 0)), blackLimit);
        EXPECT_GE(luma(cubeEntry(*stock, 63, 63, 63)), faded ? 215 : 235);
    }
}

TEST(Looks, StocksAreDistinct) {
    std::map<std::string, Bitmap> stocks;
    for (const char* name : kStocks) {
        REQUIRE_BUNDLED(s, name);
        stocks.emplace(name, *s);
    }
    for (auto a = stocks.begin(); a != stocks.end(); ++a)
        for (auto b = std::next(a); b != stocks.end(); ++b) {
            double sum = 0;
            const std::size_t n = a->second.byteCount();
            for (std::size_t i = 0; i < n; ++i) sum += std::abs(int(a->second.data()[i]) - int(b->second.data()[i]));
            // n / 4 * 3 counts the colour bytes. Alpha bytes enter the sum too, but the stocks
            // test requires them all to be 255, so they add nothing. For 512×512 that is 786,432
            // bytes, and the mean difference must reach 4 levels.
            EXPECT_GE(sum / double(n / 4 * 3), 4.0) << a->first << " and " << b->first << " look alike";
        }
}

TEST(Looks, SkinTonesCoverOnlySkin) {
    REQUIRE_BUNDLED(skin, "skinTones");
    // The skin-tone cube marks skin by its alpha. Inputs are on the cube's 0–63 scale, so 56, 43,
    // 35 is about 227, 174, 142 in 8 bits.
    auto alphaAt = [&](int r, int g, int b) { return cubeEntry(*skin, r, g, b)[3]; };
    // Skin of several complexions: light, medium, dark (8-bit sRGB ÷ 255 × 63).
    EXPECT_GT(alphaAt(56, 43, 35), 64);
    EXPECT_GT(alphaAt(48, 33, 25), 64);
    EXPECT_GT(alphaAt(28, 18, 13), 32);
    // Greys of every level, and saturated or non-skin hues, must get no alpha at all.
    for (int i = 0; i < 64; ++i) EXPECT_EQ(alphaAt(i, i, i), 0) << "grey " << i;
    for (auto [r, g, b] : {std::array<int, 3>{0, 0, 63}, {0, 63, 0}, {20, 40, 60}, {63, 0, 63}, {10, 50, 20}})
        EXPECT_EQ(alphaAt(r, g, b), 0) << r << " " << g << " " << b;
}

TEST(Looks, TintGradientsToneWithoutChangingTone) {
    for (const char* name : {"sepia", "selenium", "cyanotype", "platinum"}) {
        SCOPED_TRACE(name);
        REQUIRE_BUNDLED(g, name);
        const int row = g->height() / 2, w = g->width();
        int chroma = 0;
        for (int x = 0; x < w; ++x) {
            const RGBA p = pixel(*g, x, row);
            // Across the middle row, luma must rise linearly from 0 at the left to 1 at the right,
            // within 2% of full scale, while the channel spread reaches at least 8 levels
            // somewhere.
            EXPECT_NEAR(luma(p) / 255.0, double(x) / (w - 1), 0.02) << x;
            chroma = std::max(
                chroma, *std::max_element(p.begin(), p.begin() + 3) - *std::min_element(p.begin(), p.begin() + 3));
        }
        EXPECT_GE(chroma, 8);
    }
}

TEST(Looks, HalationGradientIsAWarmRamp) {
    REQUIRE_BUNDLED(g, "halationGradient");
    const int row = g->height() / 2;
    // The ramp starts near black. At every column, red may trail green and green may trail blue by
    // at most one level, and luma never falls by more than half a level.
    EXPECT_LE(luma(pixel(*g, 0, row)), 4);
    double previous = -1;
    for (int x = 0; x < g->width(); ++x) {
        const RGBA p = pixel(*g, x, row);
        EXPECT_GE(p[0] + 1, p[1]);
        EXPECT_GE(p[1] + 1, p[2]);
        EXPECT_GE(luma(p), previous - 0.5);
        previous = luma(p);
    }
}

TEST(Looks, GrainTexturesAreNeutralAndCoarsenInOrder) {
    double previousCorrelation = -1;
    for (const char* size : {"superfine", "fine", "medium", "coarse"}) {
        SCOPED_TRACE(size);
        REQUIRE_BUNDLED(t, std::string("grain-texture-") + size);
        double sum = 0, sq = 0, cross = 0;
        const int w = t->width(), h = t->height();
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Only channel 0 is read, centred on 128. The right neighbour wraps at the last
                // column, so every pixel has one.
                const double v = pixel(*t, x, y)[0] - 128.0, right = pixel(*t, (x + 1) % w, y)[0] - 128.0;
                sum += v, sq += v * v, cross += v * right;
            }
        const double n = double(w) * h, mean = sum / n;
        EXPECT_NEAR(mean, 0, 3);  // mid grey: neutral under soft light
        const double sd = std::sqrt(sq / n - mean * mean);
        EXPECT_GT(sd, 8);
        EXPECT_LT(sd, 45);
        // Lag-one covariance over variance. Here mean * mean stands in for the product of the two
        // means, which match because the wrapped neighbours cover the same pixels.
        const double correlation = (cross / n - mean * mean) / (sd * sd);
        EXPECT_GT(correlation, previousCorrelation);  // coarser grain: neighbours more alike
        previousCorrelation = correlation;
    }
}
