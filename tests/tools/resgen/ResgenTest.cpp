// The look generator's building blocks: parameter files, the film curve and the cube layout.
#include <gtest/gtest.h>

#include "tools/resgen/Generators.h"
#include "tools/resgen/Look.h"

using namespace orvo::resgen;

namespace {
// Parses, then generates; whichever stage fails fills error and the result is empty.
std::optional<Bitmap> generated(const char* text, std::string& error) {
    auto p = ParamFile::parse(text, error);
    if (!p) return std::nullopt;
    return generate(*p, error);
}
}  // namespace

// Each bad parameter file must be refused, and the error must name the cause: the key, the
// expected count, the kind or the line.
TEST(ResgenParams, BadFilesNameTheProblem) {
    struct Case {
        const char* text;
        const char* mentions;
    };
    const Case cases[] = {
        {"kind = colour\nsaturaton = 1.2\n", "unknown key \"saturaton\""},
        {"kind = colour\ncontrast = high\n", "\"contrast\" needs numbers"},
        {"kind = colour\nhue = 30 40 5\n", "\"hue\" takes 5 numbers"},
        {"kind = colour\nblack = 0.5\nwhite = 0.4\n", "black"},
        {"kind = sparkle\n", "unknown kind"},
        {"kind colour\n", "line 1"},
        {"kind = gradient\nstop = 0 0 0 0\n", "two or more"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(generated(c.text, error)) << c.text;
        EXPECT_NE(error.find(c.mentions), std::string::npos) << c.text << " gave: " << error;
    }
}

// For every contrast and balance tried, the curve must fix 0 and 1 exactly and rise strictly
// across 99 samples in between. With balance 0, the pivot 0.46 maps to itself.
TEST(ResgenLook, FilmCurveIsMonotoneWithFixedEnds) {
    for (double contrast : {0.7, 1.0, 1.4})
        for (double balance : {-0.1, 0.0, 0.1}) {
            EXPECT_EQ(filmCurve(0.0, contrast, 0.46, balance), 0.0);
            EXPECT_EQ(filmCurve(1.0, contrast, 0.46, balance), 1.0);
            double previous = 0;
            for (int i = 1; i < 100; ++i) {
                const double v = filmCurve(i / 100.0, contrast, 0.46, balance);
                EXPECT_GT(v, previous);
                previous = v;
            }
        }
    EXPECT_NEAR(filmCurve(0.46, 1.3, 0.46, 0.0), 0.46, 1e-12);
}

// A colour look with no settings must return its inputs within 1e-6. A mono look with mix 1 0 0
// must give equal channels and make red lighter than blue.
TEST(ResgenLook, NeutralLookLeavesMidtonesAloneAndMonoIsGrey) {
    std::string error;
    auto neutral = ParamFile::parse("kind = colour\n", error);
    auto look = Look::fromParams(*neutral, error);
    ASSERT_TRUE(look) << error;
    for (const Vec3& c : {Vec3{0.5, 0.3, 0.2}, Vec3{0.2, 0.6, 0.8}, Vec3{0.45, 0.45, 0.45}}) {
        const Vec3 out = look->render(c);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(out[i], c[i], 1e-6);
    }
    auto monoParams = ParamFile::parse("kind = mono\nmix = 1 0 0\n", error);
    auto mono = Look::fromParams(*monoParams, error);
    ASSERT_TRUE(mono) << error;
    const Vec3 red = mono->render({0.8, 0.1, 0.1}), blue = mono->render({0.1, 0.1, 0.8});
    EXPECT_EQ(red[0], red[2]);
    EXPECT_GT(red[0], blue[0] + 0.3);  // a red filter lightens red
}

// The 512 × 512 cube image has 64 levels per channel: red is x % 64, green is (y % 8) * 8 + x /
// 64, and blue is y / 8. For x = 197 and y = 58 that gives 5, 19 and 7, and (511, 511) gives 63 in
// each.
TEST(ResgenCube, ImageLayoutPutsRedFastestThenGreenThenBlue) {
    EXPECT_EQ(cubeInput(0, 0), (Vec3{0, 0, 0}));
    EXPECT_EQ(cubeInput(511, 511), (Vec3{1, 1, 1}));
    const Vec3 c = cubeInput(64 * 3 + 5, 8 * 7 + 2);  // red 5, green 8·2 + 3, blue 7
    EXPECT_DOUBLE_EQ(c[0], 5 / 63.0);
    EXPECT_DOUBLE_EQ(c[1], 19 / 63.0);
    EXPECT_DOUBLE_EQ(c[2], 7 / 63.0);
    const Bitmap identity = cubeImage([](const Vec3& v) { return v; });
    const std::uint8_t* px = identity.row(8 * 7 + 2) + (64 * 3 + 5) * 4;
    // Channels are rounded to the nearest level, since 19 / 63 · 255 is about 76.9 and comes out
    // as 77.
    EXPECT_EQ(px[0], 20);  // 5/63 · 255
    EXPECT_EQ(px[1], 77);  // 19/63 · 255
    EXPECT_EQ(px[2], 28);  // 7/63 · 255
    EXPECT_EQ(px[3], 255);
}
