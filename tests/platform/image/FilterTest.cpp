/*
 * Tests the filter library against expected values. Colour filters are checked on hand-computed
 * single pixels, against exact transfer curves and against a reference trilinear cube lookup.
 * Compositing filters are checked on their formulas and extents. Further tests cover lookup,
 * defaults and bad values, kernel registration and declared attributes. Most tests share one path:
 * pixel builds a uniform input, applyFilter makes a filter by name and sets its parameters,
 * renderOne renders the pixel at the origin, and expectPx compares channels within a tolerance.
 * Case tables feed that path one row at a time.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "TestUtil.h"
#include "platform/image/Filter.h"
#include "platform/image/Kernel.h"

using namespace imgtest;
using platform::image::Affine;
using platform::image::Bytes;
using platform::image::Color;
using platform::image::Filter;
using platform::image::FilterValue;
using platform::image::makeFilter;
using platform::image::Vector;

namespace {

using Params = std::vector<std::pair<std::string, FilterValue>>;

// A one-pixel image holding premultiplied working (linear) values.
Image pixel(Px p, int w = 1, int h = 1) { return uniform(w, h, p); }

// Parameters are set in list order. A missing filter or output records a non-fatal failure and
// yields a default Image, so the rest of a table still runs.
Image applyFilter(const std::string& name, const Params& params) {
    auto f = makeFilter(name);
    EXPECT_TRUE(f.has_value()) << name;
    if (!f) return {};
    for (auto& [k, v] : params) f->setValue(k, v);
    auto out = f->outputImage();
    EXPECT_TRUE(out.has_value()) << name;
    return out.value_or(Image{});
}

// Renders only the 1×1 rect at the origin through renderLinear with the given options. An invalid
// bitmap gives all-NaN channels, so any following EXPECT_NEAR fails rather than passing on zeros.
Px renderOne(const Image& img, ContextOptions o = {}) {
    Bitmap b = renderLinear(img, {0, 0, 1, 1}, o);
    return b.valid() ? at(b, 0, 0) : Px{NAN, NAN, NAN, NAN};
}

// Each channel is checked on its own with an absolute tolerance, so one bad channel is reported by
// name.
void expectPx(Px got, Px want, float tol = 1e-5f) {
    EXPECT_NEAR(got.r, want.r, tol);
    EXPECT_NEAR(got.g, want.g, tol);
    EXPECT_NEAR(got.b, want.b, tol);
    EXPECT_NEAR(got.a, want.a, tol);
}

// One table row: a description for SCOPED_TRACE, the filter name, its parameters and the expected
// pixel. inputImage is not in params; the loop appends it.
struct Case {
    const char* what;
    const char* filter;
    Px in;  // premultiplied, linear working values
    Params params;
    Px want;
    float tol = 1e-5f;
};

}  // namespace

TEST(ColorFilters, FormulasOnHandComputedPixels) {
    // A third of a turn's half, 60 degrees. Rotating pure red by it about the grey axis gives the
    // axis part 1/3 each plus the perpendicular part (2/3, −1/3, −1/3) turned by 60°, which sums
    // to (2/3, 2/3, −1/3). Blue goes negative, which the hue case expects.
    const float pi3 = float(M_PI / 3);
    // Translucent rows unpremultiply, apply the formula, then premultiply again. For
    // "unpremultiplied maths", 0.2/0.5 = 0.4, then 0.5·0.4 + 0.1 = 0.3, then ×0.5 = 0.15. The "new
    // alpha" row uses alpha 0.5·0.5 = 0.25, so red becomes 0.3·0.25 = 0.075. The gamma cube row
    // turns blue 0.1/0.5 = 0.2 into 0.008, then ×0.5 = 0.004. Threshold sees red 0.6 > 0.5 and
    // gives 1·0.5. The second controls row is exactly half of the first.
    const Case cases[] = {
        {"matrix: dot and bias",
         "CIColorMatrix",
         {0.4f, 0.2f, 0.2f, 1},
         {{"inputRVector", Vector{0.5, 0, 0, 0}}, {"inputBiasVector", Vector{0.1, 0, 0, 0}}},
         {0.3f, 0.2f, 0.2f, 1}},
        {"matrix: unpremultiplied maths",
         "CIColorMatrix",
         {0.2f, 0.1f, 0.1f, 0.5f},
         {{"inputRVector", Vector{0.5, 0, 0, 0}}, {"inputBiasVector", Vector{0.1, 0, 0, 0}}},
         {0.15f, 0.1f, 0.1f, 0.5f}},
        {"matrix: new alpha premultiplies",
         "CIColorMatrix",
         {0.2f, 0.1f, 0.1f, 0.5f},
         {{"inputRVector", Vector{0.5, 0, 0, 0}},
          {"inputBiasVector", Vector{0.1, 0, 0, 0}},
          {"inputAVector", Vector{0, 0, 0, 0.5}}},
         {0.075f, 0.05f, 0.05f, 0.25f}},
        {"matrix: a fade scales premultiplied values",
         "CIColorMatrix",
         {0.2f, 0.1f, 0.1f, 0.5f},
         {{"inputAVector", Vector{0, 0, 0, 0.5}}},
         {0.1f, 0.05f, 0.05f, 0.25f}},
        {"matrix: a fade leaves clear pixels without colour",
         "CIColorMatrix",
         {0.2f, 0.1f, 0.1f, 0},
         {{"inputAVector", Vector{0, 0, 0, 0.5}}},
         {0, 0, 0, 0}},
        {"controls: saturation, brightness, contrast",
         "CIColorControls",
         {0.8f, 0.2f, 0.4f, 1},
         {{"inputSaturation", 0.0}, {"inputBrightness", 0.1}, {"inputContrast", 2.0}},
         {0.38384f, 0.38384f, 0.38384f, 1}},
        {"controls: on unpremultiplied colour",
         "CIColorControls",
         {0.4f, 0.1f, 0.2f, 0.5f},
         {{"inputSaturation", 0.0}, {"inputBrightness", 0.1}, {"inputContrast", 2.0}},
         {0.19192f, 0.19192f, 0.19192f, 0.5f}},
        {"controls: clear pixels stay clear",
         "CIColorControls",
         {0, 0, 0, 0},
         {{"inputBrightness", 0.1}, {"inputContrast", 2.0}},
         {0, 0, 0, 0}},
        {"controls: defaults are identity", "CIColorControls", {0.8f, 0.2f, 0.4f, 0.5f}, {}, {0.8f, 0.2f, 0.4f, 0.5f}},
        {"exposure: one stop", "CIExposureAdjust", {0.2f, 0.3f, 0.4f, 1}, {{"inputEV", 1.0}}, {0.4f, 0.6f, 0.8f, 1}},
        {"gamma: sign-preserving power",
         "CIGammaAdjust",
         {0.5f, -0.5f, 0.25f, 1},
         {{"inputPower", 2.0}},
         {0.25f, -0.25f, 0.0625f, 1}},
        {"gamma: cube", "CIGammaAdjust", {0.5f, -0.5f, 0.1f, 0.5f}, {{"inputPower", 3.0}}, {0.5f, -0.5f, 0.004f, 0.5f}},
        {"gamma: any power",
         "CIGammaAdjust",
         {0.5f, -0.25f, 1.5f, 1},
         {{"inputPower", 2.2}},
         {0.2176376f, -0.0473661f, 2.4400615f, 1}},
        {"threshold: strictly greater",
         "CIColorThreshold",
         {0.5f, 0.6f, 0.2f, 1},
         {{"inputThreshold", 0.5}},
         {0, 1, 0, 1}},
        {"threshold: on unpremultiplied values",
         "CIColorThreshold",
         {0.3f, 0.2f, 0.1f, 0.5f},
         {{"inputThreshold", 0.5}},
         {0.5f, 0, 0, 0.5f}},
        {"invert", "CIColorInvert", {0.2f, 0.3f, 0.4f, 1}, {}, {0.8f, 0.7f, 0.6f, 1}},
        {"invert: keeps alpha", "CIColorInvert", {0.1f, 0.2f, 0.3f, 0.5f}, {}, {0.4f, 0.3f, 0.2f, 0.5f}},
        {"minimum component", "CIMinimumComponent", {0.5f, 0.2f, 0.9f, 1}, {}, {0.2f, 0.2f, 0.2f, 1}},
        {"hue: red turns toward yellow",
         "CIHueAdjust",
         {1, 0, 0, 1},
         {{"inputAngle", double(pi3)}},
         {2.f / 3, 2.f / 3, -1.f / 3, 1}},
        {"hue: grey stays grey", "CIHueAdjust", {0.3f, 0.3f, 0.3f, 1}, {{"inputAngle", 1.0}}, {0.3f, 0.3f, 0.3f, 1}},
        {"tone curve: defaults are identity", "CIToneCurve", {0.3f, 0.6f, 0.9f, 1}, {}, {0.3f, 0.6f, 0.9f, 1}, 2e-5f},
        {"tone curve: knots in gamma-2 space",
         "CIToneCurve",
         {0.25f, 0.0625f, 0.5625f, 1},
         {{"inputPoint1", Vector{0.25, 0.35}}, {"inputPoint2", Vector{0.5, 0.6}}, {"inputPoint3", Vector{0.75, 0.85}}},
         {0.36f, 0.1225f, 0.7225f, 1},
         2e-5f},
        {"tone curve: clamped to 1 and flat beyond the last point",
         "CIToneCurve",
         {1.5f, 0.25f, 0, 1},
         {{"inputPoint2", Vector{0.5, 1.2}}, {"inputPoint4", Vector{1, 0.9}}},
         {0.81f, 1, 0, 1},
         2e-5f},
    };
    // Each row's inputImage goes last, after the row's own parameters. The trace names the row on
    // failure.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Params p = c.params;
        p.emplace_back("inputImage", pixel(c.in));
        expectPx(renderOne(applyFilter(c.filter, p)), c.want, c.tol);
    }
}

// In an encoded working space, one stop must still double linear light, so the result equals the
// linear-space answer. The looser 1e-4 tolerance allows for the round trip through the encoding.
TEST(ColorFilters, ExposureWorksInLinearLightInAnEncodedWorkingSpace) {
    ContextOptions o;
    o.workingColorSpace = ColorSpace::extendedSRGB();
    const Image out =
        applyFilter("CIExposureAdjust", {{"inputImage", pixel({0.2f, 0.3f, 0.4f, 0.5f})}, {"inputEV", 1.0}});
    expectPx(renderOne(out, o), {0.4f, 0.6f, 0.8f, 0.5f}, 1e-4f);
}

// Gamma and exposure on every 8-bit level, in either working space, stay within one level of
// the curves computed exactly.
TEST(ColorFilters, PowersAndExposureStayWithinOneLevelOfTheExactCurves) {
    // The sRGB decode and encode curves in double precision, used as the exact reference.
    auto decode = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    auto encode = [](double v) { return v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1 / 2.4) - 0.055; };
    // Red rises, green falls and blue runs at half rate across 256 pixels, so every 8-bit level
    // appears on at least two channels.
    Bitmap ramp = Bitmap::allocate(256, 1, PixelFormat::RGBA8, ColorSpace::sRGB(), AlphaMode::Opaque);
    for (int v = 0; v < 256; ++v) {
        std::uint8_t* p = ramp.row(0) + v * 4;
        p[0] = std::uint8_t(v), p[1] = std::uint8_t(255 - v), p[2] = std::uint8_t(v / 2), p[3] = 255;
    }
    struct Adjust {
        const char* filter;
        const char* key;
        double value;
    };
    // Gammas above and below 1, and exposures up, down and by a fraction of a stop.
    for (const Adjust& a : {Adjust{"CIGammaAdjust", "inputPower", 2.0}, Adjust{"CIGammaAdjust", "inputPower", 3.0},
                            Adjust{"CIGammaAdjust", "inputPower", 0.45}, Adjust{"CIGammaAdjust", "inputPower", 2.2},
                            Adjust{"CIExposureAdjust", "inputEV", 1.5}, Adjust{"CIExposureAdjust", "inputEV", -2.0},
                            Adjust{"CIExposureAdjust", "inputEV", 0.3}})
        for (bool linear : {false, true}) {
            SCOPED_TRACE(std::string(a.filter) + " " + std::to_string(a.value) + (linear ? " linear" : " encoded"));
            ContextOptions o;
            o.workingColorSpace = linear ? ColorSpace::extendedLinearSRGB() : ColorSpace::extendedSRGB();
            const Image out = applyFilter(a.filter, {{"inputImage", Image::fromBitmap(ramp)}, {a.key, a.value}});
            // The result is rendered back to 8-bit sRGB, so it is compared in levels.
            auto got = Context(o).render(out, {0, 0, 256, 1}, PixelFormat::RGBA8, ColorSpace::sRGB());
            ASSERT_TRUE(got.ok());
            const bool gamma = std::string(a.filter) == "CIGammaAdjust";
            int worst = 0;
            // i walks the red, green and blue of each pixel in turn, i/3 being the pixel and i%3
            // the channel; alpha at offset 3 is skipped.
            for (int i = 0; i < 256 * 3; ++i) {
                const double v = ramp.row(0)[i / 3 * 4 + i % 3] / 255.0;
                // In the encoded space, gamma raises the stored sRGB value directly. In the linear
                // space it raises linear light and re-encodes. Exposure always scales linear light
                // by 2^EV whichever space works.
                double want = gamma ? (linear ? encode(std::pow(decode(v), a.value)) : std::pow(v, a.value))
                                    : encode(decode(v) * std::exp2(a.value));
                // The reference is clamped because an 8-bit output cannot hold values past 0 or 1.
                want = std::clamp(want, 0.0, 1.0) * 255;
                worst = std::max(worst, std::abs(got->row(0)[i / 3 * 4 + i % 3] - int(std::lround(want))));
            }
            // The worst channel over all 768 may differ by at most one level.
            EXPECT_LE(worst, 1);
        }
}

// Samples f on an n×n×n lattice with red varying fastest, then green, then blue. Each entry
// becomes four floats copied as raw bytes, so n = 2 gives 8 entries and 128 bytes.
static Bytes cubeBytes(int n, Px (*f)(float r, float g, float b)) {
    std::vector<float> v;
    for (int b = 0; b < n; ++b)
        for (int g = 0; g < n; ++g)
            for (int r = 0; r < n; ++r) {
                Px p = f(float(r) / float(n - 1), float(g) / float(n - 1), float(b) / float(n - 1));
                v.insert(v.end(), {p.r, p.g, p.b, p.a});
            }
    Bytes out(v.size() * 4);
    std::memcpy(out.data(), v.data(), out.size());
    return out;
}

TEST(ColorFilters, ColorCube) {
    // Both functions are linear in each coordinate, so a 2-point cube reproduces them exactly
    // under trilinear lookup. permute therefore maps (0.3, 0.6, 0.9) to (0.6, 0.9, 0.3).
    const Bytes permute = cubeBytes(2, [](float r, float g, float b) { return Px{g, b, r, 1}; });
    const Bytes halfRed = cubeBytes(2, [](float r, float g, float b) { return Px{r * 0.5f, g, b, 1}; });
    struct CubeCase {
        const char* what;
        Px in;
        Params params;
        Px want;
    };
    const float lin05 = 0.2140411f;  // sRGB 0.5 in linear light
    // Clamping takes (1.5, −0.5, 0.5) to (1, 0, 0.5), which permutes to (0, 0.5, 1). With a colour
    // space, lin05 is looked up as sRGB 0.5, halved to 0.25 and decoded to about 0.0509. Dimension
    // 3 needs 27·16 bytes, and permute's 128 do not fit, so the pixel passes through. A NaN
    // dimension falls back to 2, so halfRed gives 0.3·0.5 = 0.15.
    const CubeCase cases[] = {
        {"trilinear, index order red fastest",
         {0.3f, 0.6f, 0.9f, 1},
         {{"inputCubeDimension", 2}, {"inputCubeData", permute}},
         {0.6f, 0.9f, 0.3f, 1}},
        {"alpha kept, colour unpremultiplied first",
         {0.15f, 0.3f, 0.45f, 0.5f},
         {{"inputCubeDimension", 2}, {"inputCubeData", permute}},
         {0.3f, 0.45f, 0.15f, 0.5f}},
        {"coordinates clamped",
         {1.5f, -0.5f, 0.5f, 1},
         {{"inputCubeDimension", 2}, {"inputCubeData", permute}},
         {0, 0.5f, 1, 1}},
        {"looked up in the cube's colour space",
         {lin05, 0, 0, 1},
         {{"inputCubeDimension", 2}, {"inputCubeData", halfRed}, {"inputColorSpace", ColorSpace::sRGB()}},
         {0.0508761f, 0, 0, 1}},
        {"wrong data size passes through",
         {0.3f, 0.6f, 0.9f, 1},
         {{"inputCubeDimension", 3}, {"inputCubeData", permute}},
         {0.3f, 0.6f, 0.9f, 1}},
        {"NaN dimension reads as the default 2",
         {0.3f, 0.6f, 0.9f, 1},
         {{"inputCubeDimension", NAN}, {"inputCubeData", halfRed}},
         {0.15f, 0.6f, 0.9f, 1}},
        {"no data passes through", {0.3f, 0.6f, 0.9f, 1}, {}, {0.3f, 0.6f, 0.9f, 1}},
    };
    // Every row goes through the colour-space variant of the cube filter with one shared tolerance
    // of 2e-5.
    for (const CubeCase& c : cases) {
        SCOPED_TRACE(c.what);
        Params p = c.params;
        p.emplace_back("inputImage", pixel(c.in));
        expectPx(renderOne(applyFilter("CIColorCubeWithColorSpace", p)), c.want, 2e-5f);
    }
}

// Cube tables are shared between copies of a filter and prepared once per table; a table
// freed and replaced (often at the same address) must never answer with the old values.
TEST(ColorFilters, ColorCubeTablesSharedAndNeverStale) {
    const Px in{0.3f, 0.6f, 0.9f, 1};
    // One FilterValue is built once and handed to the filter, so the copy below can be compared
    // against the same bytes.
    const FilterValue shared(cubeBytes(2, [](float r, float g, float b) { return Px{g, b, r, 1}; }));
    auto f = makeFilter("CIColorCube");
    ASSERT_TRUE(f);
    f->setValue("inputCubeDimension", 2);
    f->setValue("inputCubeData", shared);
    const Filter copy = *f;
    // The copied filter's cube data must compare equal to the value that was set.
    EXPECT_EQ(copy.value("inputCubeData").bytes(), shared.bytes());  // no copy of the table
    // Each filter is copied again before inputImage is set, so both the original and the copy
    // render the permuted pixel.
    for (const Filter* filter : {static_cast<const Filter*>(&*f), &copy}) {
        Filter g = *filter;
        g.setValue("inputImage", pixel(in));
        expectPx(renderOne(*g.outputImage()), {0.6f, 0.9f, 0.3f, 1});
    }
    // Each table dies right after its filter is made; the next one is prepared afresh.
    for (const auto& [fn, want] : {std::pair{+[](float r, float g, float b) { return Px{r * 0.5f, g, b, 1}; }, 0.15f},
                                   std::pair{+[](float r, float g, float b) { return Px{r * 0.25f, g, b, 1}; }, 0.075f},
                                   std::pair{+[](float r, float g, float b) { return Px{b, g, r, 1}; }, 0.9f}}) {
        // The expected red output is 0.3·0.5 = 0.15, then 0.3·0.25 = 0.075, then blue 0.9 moved
        // into red.
        SCOPED_TRACE(want);
        // The cube data exists only as a temporary in this call's parameter list. A stale prepared
        // table would repeat the previous row's red.
        const Image out = applyFilter(
            "CIColorCube", {{"inputImage", pixel(in)}, {"inputCubeDimension", 2}, {"inputCubeData", cubeBytes(2, fn)}});
        EXPECT_NEAR(renderOne(out).r, want, 2e-5f);
    }
}

// Stock cubes hold 8-bit levels and take a compact table; other cubes the float one. Both
// must give the trilinear lookup of the table, on every pixel of a row (full vector steps and
// a short tail), for transparent, translucent, out-of-range and NaN colours alike.
TEST(ColorFilters, ColorCubeLevelsAndFloatTablesMatchTrilinear) {
    // An uneven 9-point cube, so neighbouring cells differ and interpolation is really exercised.
    constexpr int n = 9;
    std::uint32_t seed = 12345;
    // A 32-bit linear congruential step returning its top 24 bits. The fixed seed makes every run
    // draw the same table and pixels.
    auto next = [&seed] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
    std::vector<float> levels(std::size_t(n) * n * n * 4);
    // Every colour entry is an exact k/255 level and every alpha is 1.
    for (std::size_t i = 0; i < levels.size(); ++i) levels[i] = i % 4 == 3 ? 1.0f : float(next() % 256) / 255.0f;
    std::vector<float> between = levels;  // off the levels by a fraction of one
    for (std::size_t i = 0; i < between.size(); ++i)
        if (i % 4 != 3) between[i] = std::min(1.0f, between[i] + 0.3f / 255.0f);

    // 37 pixels per row gives whole vector steps plus a short tail.
    const int w = 37, h = 3;
    const Bitmap in = floatBitmap(w, h, [&](int x, int y) {
        const int i = y * w + x;
        // The first three pixels carry a NaN red, a fully clear pixel, and values past 1 and below
        // 0.
        if (i == 0) return Px{NAN, 0.5f, 0.2f, 1};
        if (i == 1) return Px{0, 0, 0, 0};
        if (i == 2) return Px{1.4f, -0.2f, 0.5f, 1};
        // Every third pixel is opaque. The others get alpha between 0.001 and 1, and their colour
        // is premultiplied by it.
        const float a = i % 3 == 0 ? 1.0f : float(next() % 1000 + 1) / 1000.0f;
        return Px{a * float(next() % 1000) / 999.0f, a * float(next() % 1000) / 999.0f,
                  a * float(next() % 1000) / 999.0f, a};
    });
    for (const auto* table : {&levels, &between}) {
        SCOPED_TRACE(table == &levels ? "levels" : "between levels");
        Bytes data(table->size() * 4);
        std::memcpy(data.data(), table->data(), data.size());
        const Image out = applyFilter(
            "CIColorCube", {{"inputImage", Image::fromBitmap(in)}, {"inputCubeDimension", n}, {"inputCubeData", data}});
        const Bitmap got = renderLinear(out, {0, 0, double(w), double(h)});
        ASSERT_TRUE(got.valid());
        double worst = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const Px p = at(in, x, y), q = at(got, x, y);
                // Alpha 0 and 1 skip the division, so a clear pixel keeps colour 0 instead of
                // producing NaN.
                const float inv = p.a == 0 || p.a == 1 ? 1.0f : 1.0f / p.a;
                double c[3], f[3];
                int ix[3];
                for (int k = 0; k < 3; ++k) {
                    const float v = (&p.r)[k] * inv;
                    // A NaN fails v > 0 and so lands at 0, as do negatives; values past 1 clamp to
                    // 1.
                    c[k] = v > 0 ? std::min(v, 1.0f) : 0.0;  // NaN → 0
                    // The cell index is capped at n−2, so c = 1 gives 8, capped to 7, with
                    // fraction 1. That is the top edge of the last cell rather than a cell past
                    // the table.
                    ix[k] = std::min(n - 2, int(c[k] * (n - 1)));
                    f[k] = c[k] * (n - 1) - ix[k];
                }
                for (int ch = 0; ch < 3; ++ch) {
                    double want = 0;
                    // Bit k of corner chooses the upper neighbour on axis k. Strides 1, n and n²
                    // match cubeBytes's red-fastest order.
                    for (int corner = 0; corner < 8; ++corner) {
                        double weight = 1;
                        std::size_t at = 0, stride = 1;
                        for (int k = 0; k < 3; ++k, stride *= n) {
                            const int up = corner >> k & 1;
                            weight *= up ? f[k] : 1 - f[k];
                            at += std::size_t(ix[k] + up) * stride;
                        }
                        want += weight * (*table)[at * 4 + std::size_t(ch)];
                    }
                    // The table gives unpremultiplied colour, so the reference is scaled by alpha
                    // before comparison.
                    worst = std::max(worst, std::abs((&q.r)[ch] - want * p.a));
                }
                // The cube must leave alpha bit-exact.
                EXPECT_EQ(q.a, p.a);
            }
        // Both tables must match the reference within 2e-6 on every channel of every pixel.
        EXPECT_LT(worst, 2e-6);
    }
}

TEST(ColorFilters, TemperatureAndTintDirection) {
    // A mid-grey pixel with zero tint; only the neutral temperature varies.
    auto run = [](double neutral) {
        return renderOne(applyFilter("CITemperatureAndTint", {{"inputImage", pixel({0.5f, 0.5f, 0.5f, 1})},
                                                              {"inputNeutral", Vector{neutral, 0}}}));
    };
    // A neutral of 6500 leaves grey unchanged. 4000 must push blue above red, and 9000 red above
    // blue.
    expectPx(run(6500), {0.5f, 0.5f, 0.5f, 1});
    const Px cooled = run(4000), warmed = run(9000);
    EXPECT_GT(cooled.b, cooled.r + 0.05f);
    EXPECT_GT(warmed.r, warmed.b + 0.03f);
}

// The adaptation is one matrix on linear light whichever working space carries the pixels:
// colour in 0…1, above 1 and below 0, in rows of odd length (a pair of pixels at a time and a
// last one on its own); alpha is kept.
TEST(ColorFilters, TemperatureAndTintAgreesAcrossWorkingSpaces) {
    const int w = 37;
    // Row 0 stays in 0…1, row 1 leaves that range on every channel, and row 2 is translucent at
    // alpha 0.5.
    const Image row = Image::fromBitmap(floatBitmap(w, 3, [](int x, int y) {
        const float t = float(x) / float(w - 1);
        if (y == 0) return Px{t, 1 - t, 0.5f * t, 1};
        if (y == 1) return Px{4 * t - 0.5f, 0.02f + t * t, 3 - 2 * t, 1};  // beyond 0…1 on every channel
        return Px{0.3f * t, 0.2f, 0.1f, 0.5f};
    }));
    auto adapted = [&](const ColorSpace& working) {
        auto f = makeFilter("CITemperatureAndTint");
        f->setValue("inputImage", row);
        f->setValue("inputNeutral", Vector{4800, 12});
        ContextOptions o;
        o.workingColorSpace = working;
        return renderLinear(*f->outputImage(), {0, 0, double(w), 3}, o);
    };
    const Bitmap linear = adapted(ColorSpace::extendedLinearSRGB()), encoded = adapted(ColorSpace::extendedSRGB());
    ASSERT_TRUE(linear.valid() && encoded.valid());
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < w; ++x) {
            SCOPED_TRACE(testing::Message() << x << "," << y);
            const Px a = at(linear, x, y), b = at(encoded, x, y);
            // Alpha is kept in both spaces.
            EXPECT_EQ(b.a, y == 2 ? 0.5f : 1.0f);
            if (y == 2) continue;  // the encoded space works on premultiplied colour
            // The tolerance grows with the value, so channels far past 1 are not held to the
            // absolute bound.
            for (const auto& [p, q] : {std::pair{a.r, b.r}, {a.g, b.g}, {a.b, b.b}})
                EXPECT_NEAR(q, p, 2e-5f * std::max(1.0f, std::abs(p)));
        }
}

TEST(ColorFilters, ColorMapAndConstantColour) {
    auto grad = Image::fromBitmap(floatBitmap(2, 1, [](int x, int) {
        return x == 0 ? Px{1, 0, 0, 1} : Px{0, 0, 1, 1};
    }));
    // The 2-pixel gradient is sampled at the input's luma times its width. Luma 0.25 hits the
    // centre of the red pixel, and 0.5 the boundary, which averages to (0.5, 0, 0.5).
    // Unpremultiplied luma 0.75 hits blue's centre, scaled back by alpha 0.5. Luma 2 clamps to the
    // blue end.
    auto map = [&](Px in) {
        return renderOne(applyFilter("CIColorMap", {{"inputImage", pixel(in)}, {"inputGradientImage", grad}}));
    };
    expectPx(map({0.25f, 0.25f, 0.25f, 1}), {1, 0, 0, 1});
    expectPx(map({0.5f, 0.5f, 0.5f, 1}), {0.5f, 0, 0.5f, 1});
    expectPx(map({0.375f, 0.375f, 0.375f, 0.5f}), {0, 0, 0.5f, 0.5f});  // luma 0.75, alpha kept
    expectPx(map({2, 2, 2, 1}), {0, 0, 1, 1});                          // luma clamped

    // Given unpremultiplied in sRGB, stored premultiplied in linear light.
    auto gen = makeFilter("CIConstantColorGenerator");
    // sRGB 0.5 decodes to about 0.21404 in linear light; times alpha 0.5 that is 0.10702.
    gen->setValue("inputColor", Color{0.5, 0.5, 0.5, 0.5, ColorSpace::sRGB()});
    EXPECT_TRUE(gen->outputImage()->extent().isInfinite());
    expectPx(renderOne(*gen->outputImage()), {0.107020f, 0.107020f, 0.107020f, 0.5f});
}

TEST(CompositingFilters, FormulasOnHandComputedPixels) {
    struct Comp {
        const char* filter;
        Px s, b, want;
    };
    // s over b gives s + b·(1 − 0.5): (0.2, 0.2, 0, 0.9). Multiply blend's red is 0.2·0.4 + 0.2·(1
    // − 0.8) + 0.4·(1 − 0.5) = 0.32. Screen's red is 0.2 + 0.4 − 0.08 = 0.52. Multiply compositing
    // takes the componentwise product. A soft-light source of 0.5 leaves the background unchanged.
    const Px s{0.2f, 0, 0, 0.5f}, b{0.4f, 0.4f, 0, 0.8f};
    const Comp cases[] = {
        {"CISourceOverCompositing", s, {0, 0.4f, 0, 0.8f}, {0.2f, 0.2f, 0, 0.9f}},
        {"CIMultiplyCompositing", {0.1f, 0.2f, 0.3f, 0.5f}, {0.5f, 0.5f, 1, 1}, {0.05f, 0.1f, 0.3f, 0.5f}},
        {"CIMultiplyBlendMode", s, b, {0.32f, 0.2f, 0, 0.9f}},
        {"CIScreenBlendMode", s, b, {0.52f, 0.4f, 0, 0.9f}},
        {"CIDarkenBlendMode", s, b, {0.4f, 0.2f, 0, 0.9f}},
        {"CIDarkenBlendMode", {0.25f, 0.75f, 0.5f, 1}, {0.5f, 0.16f, 0.5f, 1}, {0.25f, 0.16f, 0.5f, 1}},
        {"CILinearDodgeBlendMode", {0.6f, 0.2f, 0, 1}, {0.7f, 0.1f, 0, 1}, {1.3f, 0.3f, 0, 1}},
        {"CISoftLightBlendMode", {0.25f, 0.75f, 0.75f, 1}, {0.5f, 0.16f, 0.64f, 1}, {0.375f, 0.279168f, 0.72f, 1}},
        {"CISoftLightBlendMode", {0.5f, 0.5f, 0.5f, 1}, {0.3f, 0.7f, 0.1f, 1}, {0.3f, 0.7f, 0.1f, 1}},
    };
    for (const Comp& c : cases) {
        SCOPED_TRACE(c.filter);
        expectPx(renderOne(applyFilter(c.filter, {{"inputImage", pixel(c.s)}, {"inputBackgroundImage", pixel(c.b)}})),
                 c.want);
    }
}

// a covers x in [0, 2] and b covers [1, 3]. Over and screen take the union of the two extents, and
// multiply compositing their overlap.
TEST(CompositingFilters, ExtentsAndMasks) {
    const Image a = pixel({1, 0, 0, 1}, 2, 2);
    const Image b = pixel({0, 0, 1, 1}, 2, 2).transformed(Affine::translation(1, 0));
    EXPECT_EQ(applyFilter("CISourceOverCompositing", {{"inputImage", a}, {"inputBackgroundImage", b}}).extent(),
              (Rect{0, 0, 3, 2}));
    EXPECT_EQ(applyFilter("CIScreenBlendMode", {{"inputImage", a}, {"inputBackgroundImage", b}}).extent(),
              (Rect{0, 0, 3, 2}));
    EXPECT_EQ(applyFilter("CIMultiplyCompositing", {{"inputImage", a}, {"inputBackgroundImage", b}}).extent(),
              (Rect{1, 0, 1, 2}));

    // A constant colour over an image: infinite extent, the same formula.
    const Image wash = applyFilter("CISourceOverCompositing",
                                   {{"inputImage", Image::constantColor({1, 1, 1, 0.5, ColorSpace::sRGB()})},
                                    {"inputBackgroundImage", pixel({0.2f, 0.4f, 0, 1})}});
    EXPECT_TRUE(wash.extent().isInfinite());
    // Half-white in sRGB is linear 1 at alpha 0.5, premultiplied to 0.5. Over (0.2, 0.4, 0, 1)
    // that gives 0.5 + 0.5·0.2 = 0.6, 0.7, 0.5 and alpha 1.
    expectPx(renderOne(wash), {0.6f, 0.7f, 0.5f, 1});

    // Mask green 0.25 inside its one-pixel extent, nothing (background) outside.
    const Image mask = pixel({0.9f, 0.25f, 0.9f, 1});
    const Image fg = pixel({1, 0, 0, 1}, 2, 1), bg = pixel({0, 0, 1, 1}, 2, 1);
    const Image blended =
        applyFilter("CIBlendWithMask", {{"inputImage", fg}, {"inputBackgroundImage", bg}, {"inputMaskImage", mask}});
    const Bitmap r = renderLinear(blended, {0, 0, 2, 1});
    // Inside the mask, red 1·0.25 and blue 1·0.75. The second pixel lies outside the mask's extent
    // and keeps the background.
    expectPx(at(r, 0, 0), {0.25f, 0, 0.75f, 1});
    expectPx(at(r, 1, 0), {0, 0, 1, 1});
}

TEST(Filters, PixelsOutsideTheExtentStayClear) {
    // A bias that would make alpha appear everywhere must not leak past the input's extent.
    const Image out = applyFilter(
        "CIColorMatrix", {{"inputImage", pixel({0.5f, 0.5f, 0.5f, 1})}, {"inputBiasVector", Vector{1, 1, 1, 1}}});
    // The bias does not grow the extent.
    EXPECT_EQ(out.extent(), (Rect{0, 0, 1, 1}));
    const Bitmap b = renderLinear(out, {-1, -1, 3, 3});
    // The ring of pixels around the extent stays clear.
    for (auto [c, r] : {std::pair{0, 0}, {2, 2}, {0, 1}, {1, 0}}) expectPx(at(b, c, r), {0, 0, 0, 0});
    // The centre becomes 0.5 + 1 = 1.5, unclamped.
    EXPECT_FLOAT_EQ(at(b, 1, 1).r, 1.5f);  // extended output keeps values above 1
}

// Unknown names give no filter. Inputs start at their defaults, and setDefaults resets a changed
// value.
TEST(Filters, LookupDefaultsAndBadValues) {
    EXPECT_FALSE(makeFilter("CINoSuchFilter").has_value());
    auto f = makeFilter("CIExposureAdjust");
    ASSERT_TRUE(f);
    EXPECT_EQ(f->value("inputEV").number(), 0.0);
    EXPECT_FALSE(f->outputImage().has_value());  // no input image
    f->setValue("inputEV", 3.0);
    f->setDefaults();
    EXPECT_EQ(f->value("inputEV").number(), 0.0);

    // Non-finite numbers read as the default; unusable vectors too.
    for (double bad : {double(NAN), double(INFINITY), -double(INFINITY)}) {
        SCOPED_TRACE(bad);
        expectPx(renderOne(
                     applyFilter("CIExposureAdjust", {{"inputImage", pixel({0.2f, 0.2f, 0.2f, 1})}, {"inputEV", bad}})),
                 {0.2f, 0.2f, 0.2f, 1});
        expectPx(renderOne(applyFilter("CIColorMatrix", {{"inputImage", pixel({0.2f, 0.2f, 0.2f, 1})},
                                                         {"inputRVector", Vector{bad, 0, 0, 0}}})),
                 {0.2f, 0.2f, 0.2f, 1});
        auto t = applyFilter("CIAffineTransform", {{"inputImage", pixel({0.2f, 0.2f, 0.2f, 1})},
                                                   {"inputTransform", Affine{bad, 0, 0, 1, 0, 0}}});
        EXPECT_EQ(t.extent(), (Rect{0, 0, 1, 1}));
    }
    // Every registered name makes a filter that reports that same name.
    for (const std::string& name : platform::image::filterNames()) {
        auto g = makeFilter(name);
        ASSERT_TRUE(g) << name;
        EXPECT_EQ(g->name(), name);
    }
}

// A native function registered as "halve" multiplies all four channels, alpha included, by its
// first argument. That is why the expected alpha is 0.5.
TEST(Kernels, ColorKernelsAreFoundByFunctionName) {
    platform::image::registerColorKernel(
        "halve", [](std::span<const float* const> in, float* out, std::size_t n, std::span<const double> args) {
            for (std::size_t i = 0; i < n * 4; ++i) out[i] = in[0][i] * static_cast<float>(args[0]);
        });
    // The kernel is found by the function name in its source text; names never registered and text
    // that is not a kernel give nothing.
    auto k = platform::image::ColorKernel::make("kernel vec4 halve (__sample s, float k) { return s * k; }");
    ASSERT_TRUE(k);
    EXPECT_EQ(k->name(), "halve");
    const Image out = k->apply({0, 0, 1, 1}, {pixel({0.4f, 0.2f, 0.8f, 1})}, {0.5});
    expectPx(renderOne(out), {0.2f, 0.1f, 0.4f, 0.5f});
    EXPECT_FALSE(platform::image::ColorKernel::make("kernel vec4 unknownThing(__sample s) { return s; }"));
    EXPECT_FALSE(platform::image::ColorKernel::make("not a kernel at all"));
    EXPECT_FALSE(platform::image::GeneralKernel::make("missing"));
}

TEST(Kernels, GeneralKernelsReadTheRegionTheirRuleAsksFor) {
    using platform::image::ConstPixelRegion;
    using platform::image::PixelRegion;
    // Each output pixel is the sum of its row neighbours at x−1, x and x+1, divided by 3.
    // Neighbours outside the input region add nothing.
    platform::image::registerGeneralKernel(
        "rowMean3", [](std::span<const ConstPixelRegion> in, const PixelRegion& out, std::span<const double>) {
            for (int y = out.y; y < out.y + out.height; ++y)
                for (int x = out.x; x < out.x + out.width; ++x)
                    for (int c = 0; c < 4; ++c) {
                        float s = 0;
                        for (int dx = -1; dx <= 1; ++dx)
                            if (in[0].contains(x + dx, y)) s += in[0].at(x + dx, y)[c];
                        out.at(x, y)[c] = s / 3;
                    }
        });
    auto k = platform::image::GeneralKernel::make("rowMean3");
    ASSERT_TRUE(k);
    const Image src = Image::fromBitmap(floatBitmap(9, 4, [](int x, int) { return Px{float(x), 0, 0, 1}; }));
    // The region callback widens each requested rect by one pixel left and right, so each tile is
    // given the neighbours it reads.
    const Image out = k->apply(src.extent(), {src}, {}, [](int, const Rect& r) { return r.insetBy(-1, 0); });
    ContextOptions whole, tiny;
    whole.tileWidth = whole.tileHeight = 512;
    tiny.tileWidth = 2;
    tiny.tileHeight = 1;
    // 2×1 tiles against one tile covering the image: identical bytes show every tile received its
    // neighbours.
    const Bitmap a = renderLinear(out, src.extent(), whole), b = renderLinear(out, src.extent(), tiny);
    EXPECT_TRUE(sameBytes(a, b));  // each tile received its neighbours
    // (3 + 4 + 5)/3 = 4 in the middle, and (0 + 0 + 1)/3 at the left edge.
    EXPECT_FLOAT_EQ(at(a, 4, 1).r, 4.0f);
    EXPECT_FLOAT_EQ(at(a, 0, 1).r, 1.0f / 3);  // the clear pixel left of the extent counts as 0
}

TEST(Filters, DeclaredInputsServeAttributesDefaultsAndRanges) {
    for (const std::string& name : platform::image::filterNames()) {
        SCOPED_TRACE(name);
        auto f = makeFilter(name);
        ASSERT_TRUE(f);
        // A filter needs an image if any of its attributes is marked required.
        bool needsImage = false;
        for (const auto& a : f->attributes()) {
            EXPECT_FALSE(a.displayName.empty()) << a.key;
            needsImage = needsImage || a.required;
            // Defaults set by setDefaults() are the declared ones; images are never defaulted.
            if (a.kind == FilterValue::Kind::Image) {
                EXPECT_TRUE(f->value(a.key).isNone()) << a.key;
            } else if (!a.defaultValue.isNone()) {
                EXPECT_EQ(f->value(a.key).kind(), a.defaultValue.kind()) << a.key;
            }
        }
        // A missing required image gives no output, whichever filter it is.
        EXPECT_EQ(f->outputImage().has_value(), !needsImage);
    }

    // A clamped range reads values beyond it as its end: saturation below 0 is 0 (grey).
    const Px in{0.8f, 0.2f, 0.4f, 1};
    // Saturation 0 gives the grey used as reference for the clamped −3 below.
    const Px grey = renderOne(applyFilter("CIColorControls", {{"inputImage", pixel(in)}, {"inputSaturation", 0.0}}));
    expectPx(renderOne(applyFilter("CIColorControls", {{"inputImage", pixel(in)}, {"inputSaturation", -3.0}})), grey);
    auto hs = makeFilter("CIHighlightShadowAdjust");
    for (const auto& a : hs->attributes())
        if (a.key == "inputShadowAmount") {
            EXPECT_TRUE(a.rangeClamped);
            EXPECT_EQ(a.minimum, -1.0);
            EXPECT_EQ(a.maximum, 1.0);
        }
    // An advisory range is reported, not applied: a box radius below its minimum of 1 still blurs by that radius.
    auto box = makeFilter("CIBoxBlur");
    for (const auto& a : box->attributes())
        if (a.key == "inputRadius") {
            EXPECT_FALSE(a.rangeClamped);
            EXPECT_EQ(a.minimum, 1.0);
        }
    const Image dot = Image::fromBitmap(floatBitmap(3, 1, [](int x, int) {
        return x == 1 ? Px{1, 1, 1, 1} : Px{0, 0, 0, 1};
    }));
    // A radius of 0.5 below the advisory minimum of 1 is still applied as given.
    const Bitmap half =
        renderLinear(applyFilter("CIBoxBlur", {{"inputImage", dot}, {"inputRadius", 0.5}}), {0, 0, 3, 1});
    EXPECT_NEAR(at(half, 1, 0).r, 0.25f, 1e-6f);  // a half along each axis: (1 + ½·0 + ½·0) / 2, twice
}
