/*
 * Develops tiny DNGs made by writeDng through RawFilter and checks each setting's effect on known
 * pixel values. linearDng builds a three-sample linear file from a value function, and neutral()
 * turns boost off so output matches the stored values. develop installs the settings and fetches
 * the bitmap. The tests cover decoding, neutral settings, exposure and clipping, orientation and
 * scale, the boost curve, sharpening and tone mapping, caching, a grey Bayer patch and bad input.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "DngWriter.h"
#include "platform/foundation/Bundle.h"
#include "platform/raw/RawFilter.h"

using namespace platform::raw;
using orvo_test::DngLayout;
using platform::graphics::Bitmap;

namespace {

// A linear DNG whose pixel (x, y) holds `value(x, y)` in each channel (0…1).
template <class F>
std::shared_ptr<RawFilter> linearDng(int w, int h, F value, int orientation = 1) {
    // Aggregate order is width, height, bayer, data, orientation; whiteLevel keeps its default of
    // 65535.
    DngLayout s{w, h, false, {}, orientation};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                s.data.push_back(static_cast<std::uint16_t>(std::lround(value(x, y, c) * 65535)));
    auto r = RawFilter::fromData(orvo_test::writeDng(s));
    EXPECT_TRUE(r) << (r ? "" : r.error().message());
    // A null filter on failure makes callers stop at ASSERT_TRUE(f).
    return r ? *r : nullptr;
}

// Varies by column and channel: x = 17, c = 2 gives 0.05 + 0.17 + 0.04 = 0.26, and the largest
// value at x = 39, c = 2 is 0.48.
float ramp(int x, int, int c) { return 0.05f + 0.01f * x + 0.02f * c; }

// Boost 0 leaves the development linear, as BoostZeroIsLinearAndOneIsTheBaseCurve checks; every
// other field keeps its RawSettings default.
RawSettings neutral() {
    RawSettings s;
    s.boostAmount = 0;
    return s;
}

const float* at(const Bitmap& b, int x, int y) { return b.rowAs<float>(y) + 4 * x; }

Bitmap develop(RawFilter& f, const RawSettings& s) {
    f.settings() = s;
    auto out = f.outputBitmap();
    EXPECT_TRUE(out) << (out ? "" : out.error().message());
    // An empty Bitmap on failure lets the caller's own checks report the problem.
    return out ? *out : Bitmap{};
}

// Compares only the three colour channels over a's size, so b must be at least as large as a.
float maxDifference(const Bitmap& a, const Bitmap& b) {
    float d = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            for (int c = 0; c < 3; ++c) d = std::max(d, std::fabs(at(a, x, y)[c] - at(b, x, y)[c]));
    return d;
}

}  // namespace

TEST(RawFilter, LinearDngDecodesToItsOwnPixels) {
    auto f = linearDng(40, 30, ramp);
    ASSERT_TRUE(f);
    EXPECT_TRUE(f->isRaw());
    EXPECT_EQ(f->nativeSize(), (Size{40, 30}));
    Bitmap b = develop(*f, neutral());
    ASSERT_EQ(b.width(), 40);
    ASSERT_EQ(b.format(), platform::graphics::PixelFormat::RGBAf);
    for (int x : {0, 17, 39})
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(at(b, x, 10)[c], ramp(x, 10, c), 2e-3) << x << "," << c;
    EXPECT_EQ(at(b, 5, 5)[3], 1.0f);
}

TEST(RawFilter, EverySettingAtItsNeutralValueChangesNothing) {
    auto f = linearDng(48, 32, ramp);
    ASSERT_TRUE(f);
    // Cloned because later develop calls may reuse the buffer the filter returned.
    const Bitmap reference = develop(*f, neutral()).clone();
    struct Case {
        const char* name;
        void (*set)(RawSettings&);
    };
    const Case cases[] = {
        {"exposure 0", [](RawSettings& s) { s.exposure = 0; }},
        {"noise reduction off",
         [](RawSettings& s) { s.luminanceNoiseReductionAmount = s.colorNoiseReductionAmount = -0.5f; }},
        {"moire 0", [](RawSettings& s) { s.moireReductionAmount = 0; }},
        {"local tone map 0", [](RawSettings& s) { s.localToneMapAmount = 0; }},
        {"boost shadow without boost", [](RawSettings& s) { s.boostShadowAmount = 2; }},
        {"gamut mapping of in-gamut colours", [](RawSettings& s) { s.gamutMappingEnabled = true; }},
        {"detail, contrast and sharpness 0",
         [](RawSettings& s) { s.detailAmount = s.contrastAmount = s.sharpnessAmount = 0; }},
        {"scale 1", [](RawSettings& s) { s.scaleFactor = 1; }},
        {"extended range of in-range data", [](RawSettings& s) { s.extendedDynamicRangeAmount = 2; }},
    };
    // Each case starts from neutral() and changes only its own fields, so a difference points at
    // that one setting.
    for (const auto& c : cases) {
        RawSettings s = neutral();
        c.set(s);
        EXPECT_LT(maxDifference(develop(*f, s), reference), 1e-6f) << c.name;
    }
}

TEST(RawFilter, ExposureDoublesLinearValuesAndSdrClipsAboveOne) {
    auto f = linearDng(32, 32, [](int, int, int) { return 0.3f; });  // LibRaw refuses sides under 22
    ASSERT_TRUE(f);
    // The base value is near 0.3 because every sample stores 0.3.
    const float base = at(develop(*f, neutral()), 8, 8)[1];
    RawSettings s = neutral();
    s.exposure = 1;
    s.extendedDynamicRangeAmount = 1;
    EXPECT_NEAR(at(develop(*f, s), 8, 8)[1], 2 * base, 1e-5);
    s.exposure = 2;
    // Four times 0.3 is 1.2, which is above 1 and survives only because extended range is on.
    EXPECT_NEAR(at(develop(*f, s), 8, 8)[1], 4 * base, 1e-5);  // kept above 1 with extended range
    s.extendedDynamicRangeAmount = 0;
    // With extended range at 0 the same 1.2 is clipped to exactly 1.
    EXPECT_FLOAT_EQ(at(develop(*f, s), 8, 8)[1], 1.0f);
}

TEST(RawFilter, ScaleHalvesBothSidesAndOrientationTurnsUpright) {
    auto f = linearDng(
        40, 30, [](int x, int y, int) { return (x < 20 && y < 15) ? 0.8f : 0.1f; }, 6);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->orientation(), 6);
    EXPECT_EQ(f->nativeSize(), (Size{40, 30}));
    RawSettings s = neutral();
    Bitmap full = develop(*f, s);
    ASSERT_EQ(full.width(), 30);  // turned 90° clockwise to upright
    ASSERT_EQ(full.height(), 40);
    // The stored top-left quadrant ends up top-right.
    EXPECT_GT(at(full, 29, 0)[0], 0.7f);
    EXPECT_LT(at(full, 0, 0)[0], 0.2f);
    // Scale is applied to the upright size: 30 × 40 halves to 15 × 20, and outputSize reports the
    // same numbers.
    s.scaleFactor = 0.5f;
    Bitmap half = develop(*f, s);
    EXPECT_EQ(half.width(), 15);
    EXPECT_EQ(half.height(), 20);
    EXPECT_EQ(f->outputSize(), (Size{15, 20}));
}

TEST(RawFilter, BoostZeroIsLinearAndOneIsTheBaseCurve) {
    auto f = linearDng(32, 24, [](int x, int, int) { return 0.02f + 0.03f * x; });
    ASSERT_TRUE(f);
    Bitmap linear = develop(*f, neutral()).clone();
    RawSettings s = neutral();
    s.boostAmount = 1;
    Bitmap boosted = develop(*f, s);
    // Every third column is checked; the column values run from 0.02 to 0.92, all inside the
    // curve's range.
    for (int x = 0; x < 32; x += 3) {
        float in = at(linear, x, 1)[1];
        EXPECT_NEAR(at(boosted, x, 1)[1], baseToneCurve(in), 1e-5) << x;
        EXPECT_GT(baseToneCurve(in), in) << "the base curve lifts mid-tones, x=" << x;
    }
    s.boostAmount = 0.5f;
    Bitmap half = develop(*f, s);
    // Boost 0.5 must land halfway between the linear value and the base curve.
    EXPECT_NEAR(at(half, 9, 1)[1], 0.5f * (at(linear, 9, 1)[1] + baseToneCurve(at(linear, 9, 1)[1])), 1e-5);
    EXPECT_NEAR(baseToneCurve(1.0f), 1.0f, 1e-6);
    EXPECT_EQ(baseToneCurve(0.0f), 0.0f);
}

TEST(RawFilter, SharpnessRaisesEdgeContrastAndToneMappingCompressesRange) {
    auto f = linearDng(64, 24, [](int x, int, int) { return x < 32 ? 0.2f : 0.6f; });
    ASSERT_TRUE(f);
    Bitmap plain = develop(*f, neutral()).clone();
    RawSettings s = neutral();
    s.sharpnessAmount = 1;
    Bitmap sharp = develop(*f, s).clone();
    // The step sits between columns 31 and 32, and sharpening must widen the jump across it.
    EXPECT_GT(at(sharp, 32, 8)[1] - at(sharp, 31, 8)[1], at(plain, 32, 8)[1] - at(plain, 31, 8)[1]);
    EXPECT_NEAR(at(sharp, 2, 8)[1], at(plain, 2, 8)[1], 1e-4);  // flat areas stay

    auto wide = linearDng(64, 64, [](int x, int, int) { return x < 32 ? 0.01f : 0.9f; });
    ASSERT_TRUE(wide);
    Bitmap before = develop(*wide, neutral()).clone();
    s = neutral();
    s.localToneMapAmount = 1;
    Bitmap after = develop(*wide, s);
    // Tone mapping must shrink the ratio between the bright side at x = 60 and the dark side at x
    // = 4.
    EXPECT_LT(at(after, 60, 32)[1] / at(after, 4, 32)[1], at(before, 60, 32)[1] / at(before, 4, 32)[1]);
}

TEST(RawFilter, DecodesOncePerDistinctSettings) {
    auto f = linearDng(24, 24, ramp);
    ASSERT_TRUE(f);
    f->settings() = neutral();
    auto a = f->outputBitmap(), b = f->outputBitmap();
    ASSERT_TRUE(a && b);
    // Unchanged settings return the same pixel buffer, so no second development happens.
    EXPECT_EQ(a->data(), b->data());
    f->settings().exposure = 0.5f;
    auto c = f->outputBitmap();
    ASSERT_TRUE(c);
    // A changed exposure must produce a new buffer instead of the cached one.
    EXPECT_NE(c->data(), a->data());
}

TEST(RawFilter, BayerGreyPatchComesOutNeutral) {
    // Every photosite holds 16384, about a quarter of the 65535 white level, so all CFA colours
    // see the same signal.
    DngLayout s{64, 64, true, std::vector<std::uint16_t>(64 * 64, 16384)};
    auto f = RawFilter::fromData(orvo_test::writeDng(s));
    ASSERT_TRUE(f) << f.error().message();
    (*f)->settings() = neutral();
    auto b = (*f)->outputBitmap();
    ASSERT_TRUE(b) << b.error().message();
    const float* p = at(*b, b->width() / 2, b->height() / 2);
    EXPECT_GT(p[1], 0.1f);
    // Red and blue must each stay within 5% of green at the centre for the patch to count as
    // neutral.
    EXPECT_NEAR(p[0] / p[1], 1.0f, 0.05f);
    EXPECT_NEAR(p[2] / p[1], 1.0f, 0.05f);
}

TEST(RawFilter, BadInputIsAClearError) {
    DngLayout s{64, 64, false, std::vector<std::uint16_t>(64 * 64 * 3, 1000)};
    auto dng = orvo_test::writeDng(s);
    // The first half of a valid DNG keeps the header but loses the data that the directory points
    // to.
    auto cut = std::vector<std::uint8_t>(dng.begin(), dng.begin() + static_cast<std::ptrdiff_t>(dng.size() / 2));
    const std::string text = "just some text, not a picture";
    struct Case {
        const char* name;
        platform::foundation::Bytes data;
    };
    const Case cases[] = {{"empty", {}},
                          {"text", {text.begin(), text.end()}},
                          {"DNG cut in half", cut},
                          {"TIFF header only", {'I', 'I', 42, 0, 8, 0, 0, 0}}};
    for (const auto& c : cases) {
        auto r = RawFilter::fromData(c.data);
        ASSERT_FALSE(r) << c.name;
        // Every rejection must carry a readable description, not only a failed result.
        EXPECT_FALSE(r.error().description.empty()) << c.name;
    }
}
