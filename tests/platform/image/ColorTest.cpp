/*
 * Checks the image context's colour handling. Exact 8-bit sRGB round trips through several working
 * spaces, the sRGB decode of 8-bit input, and Display P3 and ICC conversions against lcms2
 * transforms built here. It also covers the fallback for unreadable profiles, grey output, and the
 * accuracy of fastPow and the fast and vector sRGB curves against reference values.
 */
#include <gtest/gtest.h>
#include <lcms2.h>

#include "Color.h"
#include "TestUtil.h"

using namespace imgtest;

namespace {

// Channel 0 ramps 0…255, channel 1 runs in reverse, and channel 2 is 7v mod 256. Alpha is 255, so
// premultiplied and straight values agree.
Bitmap levels8(PixelFormat f = PixelFormat::RGBA8, ColorSpace cs = ColorSpace::sRGB()) {
    Bitmap b = Bitmap::allocate(256, 1, f, cs, AlphaMode::Premultiplied);
    for (int v = 0; v < 256; ++v) {
        std::uint8_t* p = b.row(0) + v * 4;
        p[0] = std::uint8_t(v), p[1] = std::uint8_t(255 - v), p[2] = std::uint8_t((v * 7) & 255), p[3] = 255;
    }
    return b;
}

cmsHPROFILE rgbProfile(const cmsCIExyYTRIPLE& prim, cmsToneCurve* curve) {
    // The white point is D65, and all three channels share one tone curve.
    cmsCIExyY d65{0.3127, 0.3290, 1.0};
    cmsToneCurve* c3[3] = {curve, curve, curve};
    return cmsCreateRGBProfile(&d65, &prim, c3);
}

// Converts straight RGB floats between two profiles with lcms2 itself.
std::array<float, 3> lcmsConvert(cmsHPROFILE from, cmsHPROFILE to, std::array<float, 3> in) {
    // Each call creates and deletes its own transform on straight float RGB, with relative
    // colorimetric intent.
    cmsHTRANSFORM t = cmsCreateTransform(from, TYPE_RGB_FLT, to, TYPE_RGB_FLT, INTENT_RELATIVE_COLORIMETRIC, 0);
    std::array<float, 3> out{};
    cmsDoTransform(t, in.data(), out.data(), 1);
    cmsDeleteTransform(t);
    return out;
}

}  // namespace

TEST(Color, EightBitSRGBRoundTripsExactlyThroughEitherWorkingSpace) {
    const Bitmap src = levels8();
    for (ColorSpace working :
         {ColorSpace::extendedLinearSRGB(), ColorSpace::extendedSRGB(), ColorSpace::linearSRGB()}) {
        SCOPED_TRACE(working.description());
        ContextOptions o;
        o.workingColorSpace = working;
        for (PixelFormat f : {PixelFormat::RGBA8, PixelFormat::BGRA8}) {
            const Bitmap in = levels8(f);
            // The image is rendered back into sRGB in the source's own byte order, and must return
            // the input bytes exactly.
            auto out = Context(o).render(Image::fromBitmap(in), {0, 0, 256, 1}, f, ColorSpace::sRGB());
            ASSERT_TRUE(out.ok());
            EXPECT_TRUE(sameBytes(in, *out));
        }
        // Straight-alpha output takes the general path: still exact for opaque pixels.
        o.outputPremultiplied = false;
        auto straight =
            Context(o).render(Image::fromBitmap(src), {0, 0, 256, 1}, PixelFormat::RGBA8, ColorSpace::sRGB());
        EXPECT_TRUE(sameBytes(src, *straight));
    }
}

TEST(Color, EightBitInputsDecodeToLinearLight) {
    const Bitmap src = levels8();
    const Bitmap lin = renderLinear(Image::fromBitmap(src), {0, 0, 256, 1});
    for (int v : {0, 1, 10, 11, 128, 200, 255}) {
        // This is the sRGB decode: linear below 0.04045, power 2.4 above. v = 10 (0.0392) takes
        // the linear piece and v = 11 (0.0431) the power piece, so the two straddle the break.
        const double x = v / 255.0;
        const double want = x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
        EXPECT_NEAR(at(lin, v, 0).r, want, 1e-6) << v;
    }
    // BGRA and grey sources read their own channel order.
    Bitmap bgra = Bitmap::allocate(1, 1, PixelFormat::BGRA8);
    bgra.row(0)[0] = 255, bgra.row(0)[3] = 255;
    // Byte 0 of a BGRA pixel is blue, so linear blue must be exactly 1.
    EXPECT_EQ(at(renderLinear(Image::fromBitmap(bgra), {0, 0, 1, 1}), 0, 0).b, 1.0f);
    Bitmap grey = Bitmap::allocate(1, 1, PixelFormat::Gray8, ColorSpace::gray());
    grey.row(0)[0] = 255;
    const Px g = at(renderLinear(Image::fromBitmap(grey), {0, 0, 1, 1}), 0, 0);
    // A grey source fills both r and b with its one value.
    EXPECT_EQ(g.r, 1.0f);
    EXPECT_EQ(g.b, 1.0f);
}

TEST(Color, DisplayP3AndICCConvertAsLcmsDoes) {
    const cmsCIExyYTRIPLE srgbPrim{{0.64, 0.33, 1}, {0.30, 0.60, 1}, {0.15, 0.06, 1}};
    const cmsCIExyYTRIPLE p3Prim{{0.680, 0.320, 1}, {0.265, 0.690, 1}, {0.150, 0.060, 1}};
    const cmsCIExyYTRIPLE widePrim{{0.64, 0.33, 1}, {0.21, 0.71, 1}, {0.15, 0.06, 1}};
    // These are lcms2 parametric type 4 parameters {γ, a, b, c, d}: (aX + b)^γ at or above d, cX
    // below it, which here gives the sRGB curve.
    const double srgbCurve[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    cmsToneCurve* srgbTrc = cmsBuildParametricToneCurve(nullptr, 4, srgbCurve);
    cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
    cmsToneCurve* g22 = cmsBuildGamma(nullptr, 2.2);
    cmsHPROFILE linSRGB = rgbProfile(srgbPrim, linear);
    cmsHPROFILE p3 = rgbProfile(p3Prim, srgbTrc);
    cmsHPROFILE wide = rgbProfile(widePrim, g22);
    cmsUInt32Number size = 0;
    // The first call, with a null buffer, only reports the size; the second writes the profile
    // bytes.
    cmsSaveProfileToMem(wide, nullptr, &size);
    std::vector<std::uint8_t> iccBytes(size);
    cmsSaveProfileToMem(wide, iccBytes.data(), &size);

    const std::array<float, 3> colours[] = {{1, 0, 0}, {0, 1, 0}, {0.2f, 0.5f, 0.9f}, {0.5f, 0.5f, 0.5f}};
    struct Src {
        const char* what;
        ColorSpace space;
        cmsHPROFILE profile;
    };
    // The ICC source is the saved bytes of the gamma 2.2 wide profile. Both sources are compared
    // with lcms2's own conversion into linear sRGB.
    for (const Src& s : {Src{"Display P3", ColorSpace::displayP3(), p3}, Src{"ICC", ColorSpace::icc(iccBytes), wide}}) {
        SCOPED_TRACE(s.what);
        const Bitmap b = floatBitmap(
            4, 1,
            [&](int x, int) {
                auto c = colours[x];
                return Px{c[0], c[1], c[2], 1};
            },
            s.space);
        const Bitmap out = renderLinear(Image::fromBitmap(b), {0, 0, 4, 1});
        for (int x = 0; x < 4; ++x) {
            const auto want = lcmsConvert(s.profile, linSRGB, colours[x]);
            EXPECT_NEAR(at(out, x, 0).r, want[0], 1e-4);
            EXPECT_NEAR(at(out, x, 0).g, want[1], 1e-4);
            EXPECT_NEAR(at(out, x, 0).b, want[2], 1e-4);
        }
        // And back out: rendering into the same space returns the source values.
        auto back = Context().render(Image::fromBitmap(b), {0, 0, 4, 1}, PixelFormat::RGBAf, s.space);
        ASSERT_TRUE(back.ok());
        for (int x = 0; x < 4; ++x) EXPECT_NEAR(at(*back, x, 0).g, colours[x][1], 1e-4);
    }
    // P3 red lies outside sRGB: the extended working space keeps the negative components.
    const Bitmap red = floatBitmap(
        1, 1,
        [](int, int) {
            return Px{1, 0, 0, 1};
        },
        ColorSpace::displayP3());
    const Px r = at(renderLinear(Image::fromBitmap(red), {0, 0, 1, 1}), 0, 0);
    // r above 1 and g below 0 show the out-of-gamut values are not clamped.
    EXPECT_NEAR(r.r, 1.2249, 2e-3);
    EXPECT_NEAR(r.g, -0.0420, 2e-3);

    cmsCloseProfile(linSRGB), cmsCloseProfile(p3), cmsCloseProfile(wide);
    cmsFreeToneCurve(srgbTrc), cmsFreeToneCurve(linear), cmsFreeToneCurve(g22);
}

TEST(Color, UnreadableProfileAndGreyOutput) {
    // Garbage profile bytes: treated as sRGB, no crash.
    const Bitmap b = floatBitmap(
        1, 1,
        [](int, int) {
            return Px{0.5f, 0.5f, 0.5f, 1};
        },
        ColorSpace::icc({1, 2, 3, 4}));
    const Px p = at(renderLinear(Image::fromBitmap(b), {0, 0, 1, 1}), 0, 0);
    // 0.2140411 is the sRGB decode of 0.5, which shows the bytes were read as sRGB.
    EXPECT_NEAR(p.r, 0.2140411, 1e-5);
    // Grey output takes the luma of the colour, in the grey space's curve.
    auto g = Context().render(Image::constantColor({0.5, 0.5, 0.5, 1, {}}), {0, 0, 1, 1}, PixelFormat::Gray8,
                              ColorSpace::gray());
    ASSERT_TRUE(g.ok());
    EXPECT_EQ(g->row(0)[0], 128);
}

TEST(Color, BranchFreePowFollowsPowfOverASweep) {
    using platform::image::detail::fastPow;
    // Relative error: the float rounding of e·log2(x) grows with its size, so it is held
    // tighter for results within 2^±8 (picture values) than for the far ones.
    double worstNear = 0, worst = 0;
    for (float e : {0.3f, 1.0f / 2.4f, 0.5f, 1.0f, 1.7f, 2.2f, 2.4f, 3.5f})
        for (float x = 1e-6f; x < 64.0f; x *= 1.0137f) {
            const double want = std::pow(double(x), double(e));
            const double err = std::fabs(fastPow(x, e) - want) / want;
            worst = std::max(worst, err);
            if (want > 1.0 / 256 && want < 256) worstNear = std::max(worstNear, err);
        }
    EXPECT_LT(worstNear, 1e-6);
    EXPECT_LT(worst, 1e-5);
    EXPECT_EQ(fastPow(0.0f, 2.2f), 0.0f);
    EXPECT_EQ(fastPow(1.0f, 2.2f), 1.0f);
    // 1e-39 is subnormal, and the result must be exactly 0.
    EXPECT_EQ(fastPow(1e-39f, 0.5f), 0.0f);  // below the normal range
    EXPECT_TRUE(std::isnan(fastPow(NAN, 2.0f)));
}

TEST(Color, FastCurvesHoldOutsideZeroToOne) {
    using namespace platform::image::detail;
    // The sweep from −4 to 16 covers negatives and values well above 1. The tolerance is absolute
    // up to magnitude 1 and relative beyond.
    for (float v = -4.0f; v < 16.0f; v += 0.0173f) {
        const double dec = srgbDecode(v), enc = srgbEncode(v);
        EXPECT_NEAR(srgbDecodeFast(v), dec, 2e-6 * std::max(1.0, std::fabs(dec))) << v;
        EXPECT_NEAR(srgbEncodeFast(v), enc, 2e-6 * std::max(1.0, std::fabs(enc))) << v;
        EXPECT_NEAR(srgbDecodeVector(v), dec, 2e-6 * std::max(1.0, std::fabs(dec))) << v;
        EXPECT_NEAR(srgbEncodeVector(v), enc, 2e-6 * std::max(1.0, std::fabs(enc))) << v;
    }
}

// Whole runs of pixels between the sRGB working space and linear light give, value for value,
// the bits of the per-value tabled curves, in and out of 0…1, with alpha left alone.
TEST(Color, CurveRunsMatchTheTabledCurvesBitForBit) {
    using namespace platform::image::detail;
    // The list holds signed zeros, both curves' breakpoints, the floats just either side of 1, a
    // negative, a large value, NaN and infinity.
    std::vector<float> values{0.0f,        -0.0f,      1.0f,   0.5f, 1e-7f, 0.04045f, 0.0031308f,
                              0.99999994f, 1.0000001f, -0.25f, 3.0f, NAN,   INFINITY};
    for (int i = 0; i <= 4096 * 3; ++i) values.push_back(float(i) / (4096 * 3));
    // 13 + 12289 values give 4100 pixels; the last two values go unused.
    const std::size_t n = values.size() / 3;  // pixels; a short tail past the vector steps
    for (const bool encode : {false, true}) {
        SCOPED_TRACE(encode ? "encode" : "decode");
        std::vector<float> px(n * 4);
        for (std::size_t i = 0; i < n; ++i)
            for (int c = 0; c < 4; ++c) px[i * 4 + c] = c == 3 ? values[i] * 2 - 0.5f : values[i * 3 + c];
        const std::vector<float> in = px;
        if (encode)
            linearToWorking(Working{false}, px.data(), n);
        else
            workingToLinear(Working{false}, px.data(), n);
        int mismatches = 0;
        for (std::size_t i = 0; i < px.size(); ++i) {
            const float want = i % 4 == 3 ? in[i] : (encode ? srgbEncodeFast(in[i]) : srgbDecodeFast(in[i]));
            // The comparison uses bit patterns, so NaN and −0 must match exactly. Only the first
            // four mismatches are reported, but all are counted.
            if (std::memcmp(&want, &px[i], 4) != 0 && ++mismatches < 5)
                ADD_FAILURE() << "value " << in[i] << ": " << px[i] << " instead of " << want;
        }
        EXPECT_EQ(mismatches, 0);
    }
}
