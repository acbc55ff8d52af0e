/*
 * Checks the depth-blur helpers, from disparity normalisation to the finished filter. Test depth
 * maps are built cell by cell through map(), whose rows are padded past their width and which
 * carries three calibration bytes. Images are read back by rendering them and keeping only the red
 * channel. The early tests fix the numbers: the focus-window mean, normalised values, aperture
 * conversions and the focus rect. The later tests check that the disparity image, masked blur and
 * filter keep their extents and leave the photo's own depth map alone, and that the picture passes
 * through unchanged when depth, aperture or matte is missing.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "engine/DepthBlur.h"
#include "platform/image/Context.h"

namespace {

using namespace orvo;
using platform::graphics::Bitmap;
using platform::graphics::ColorSpace;
using platform::graphics::PixelFormat;
using platform::image::Context;
using platform::image::ContextOptions;
using platform::imageio::DepthDataType;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Fills every cell from f(x, y), so tests place holes and regions by coordinates. The row stride
// of w + 3 floats makes readers that use the width instead of the stride read wrong cells. The
// bytes {1, 2, 3} become the calibration data the filter test expects back.
DepthData map(int w, int h, const std::function<float(int, int)>& f, DepthDataType type = DepthDataType::Disparity) {
    auto d = DepthData::allocate(w, h, type, (w + 3) * sizeof(float), {1, 2, 3});  // padded rows on purpose
    EXPECT_TRUE(d);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) d->row(y)[x] = f(x, y);
    // Returns a copy of the allocated map, so each test owns its own data.
    return *d;
}

// Uses extended sRGB as the working space, the same space reds() renders into, so working and
// output spaces match.
Context engineContext() {
    ContextOptions o;
    o.workingColorSpace = ColorSpace::extendedSRGB();
    return Context(o);
}

// The red channel of an image's extent, read as data (no colour curve).
std::vector<float> reds(const Image& image, int* width = nullptr) {
    // RGBAf holds four floats per pixel, so index x * 4 of a row is the red of pixel x.
    auto b = engineContext().render(image, image.extent(), PixelFormat::RGBAf, ColorSpace::extendedSRGB());
    EXPECT_TRUE(b);
    if (!b) return {};
    if (width) *width = b->width();
    std::vector<float> out;
    for (int y = 0; y < b->height(); ++y)
        for (int x = 0; x < b->width(); ++x) out.push_back(b->rowAs<float>(y)[x * 4]);
    return out;
}

Image picture(int w, int h) {
    Bitmap b = Bitmap::allocate(w, h, PixelFormat::RGBA8, ColorSpace::sRGB(), platform::graphics::AlphaMode::Opaque);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Each pixel is four bytes. (x / 2 + y / 2) % 2 flips every two pixels each way,
            // giving a 2 × 2 checker of grey 20 and 230.
            std::uint8_t* p = b.row(y) + x * 4;
            p[0] = p[1] = p[2] = ((x / 2 + y / 2) % 2) ? 230 : 20;  // fine detail a blur would wipe out
            p[3] = 255;
        }
    return Image::fromBitmap(b);
}

TEST(NormalizeDisparity, ShiftsTheFocusPlaneToOneAndFoldsNearerValues) {
    struct Case {
        const char* name;
        float focusValue, value;
        bool fold;
        float expected;
    };
    const Case cases[] = {
        {"constant map", 0.37f, 0.37f, false, 1.0f},
        {"constant large disparity", 4.2f, 4.2f, false, 1.0f},
        {"nearer than focus folds", 0.5f, 0.7f, false, 0.85f},
        {"farther than focus stays", 0.5f, 0.3f, false, 0.8f},
        {"fold mirrors farther values too", 0.5f, 0.3f, true, 1.15f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The focus window (centre) holds focusValue; the corner holds the value under test.
        DepthData d = map(40, 30, [&](int x, int y) { return (x < 4 && y < 4) ? c.value : c.focusValue; });
        // Focus point (0.5, 0.5) puts the window at the centre of the 40 × 30 map, well clear of
        // the 4 × 4 corner under test.
        normalizeDisparity(c.fold, 0.5, 0.5, kDisparityFocusWindow, d);
        // In the farther, unfolded case the expected value is value − focus mean + 1: 0.3 − 0.5 +
        // 1 = 0.8.
        EXPECT_NEAR(d.at(0, 0), c.expected, 1e-6);
        // Without folding, the focus plane itself must read exactly 1.0.
        if (!c.fold) {
            EXPECT_NEAR(d.at(20, 15), 1.0f, 1e-6);
        }
    }
}

TEST(NormalizeDisparity, FocusWindowIsClippedAndTheFocusPointClamped) {
    // Rows and columns 0…4 hold 0.5 except (4, 4) = 3.0: mean 0.6 exactly when the window is
    // those 25 values. Everything outside holds 100.
    auto corner = [](int x, int y) -> float {
        if (x > 4 || y > 4) return 100;
        return (x == 4 && y == 4) ? 3.0f : 0.5f;
    };
    // All three pairs lie at or beyond the top-left corner, so clamping must bring each to (0, 0).
    // This includes −∞, which must not be taken as NaN.
    for (auto [fx, fy] : {std::pair{0.0, 0.0}, {-2.0, -0.3}, {-kInf, 0.0}}) {
        SCOPED_TRACE(testing::Message() << fx << ", " << fy);
        DepthData d = map(20, 16, corner);
        // 24 × 0.5 + 3.0 = 15, and 15 over 25 values gives 0.6.
        EXPECT_NEAR(focusDisparityMean(d, fx, fy, kDisparityFocusWindow), 0.6, 1e-6);
        normalizeDisparity(false, fx, fy, kDisparityFocusWindow, d);
        // 0.5 − 0.6 + 1 = 0.9.
        EXPECT_NEAR(d.at(0, 0), 0.9f, 1e-6);
    }
    // At the far corner the window is rows and columns 15…19 of a 20 × 20 map.
    DepthData far = map(20, 20, [](int x, int y) { return (x >= 15 && y >= 15) ? 2.0f : 50.0f; });
    // (1.0, 7.0) clamps to the bottom-right corner, where only the 2.0 block falls inside the
    // window.
    EXPECT_NEAR(focusDisparityMean(far, 1.0, 7.0, kDisparityFocusWindow), 2.0, 1e-6);
    // NaN reads as the centre.
    DepthData centre = map(20, 20, [](int x, int y) { return (x >= 5 && x < 15 && y >= 5 && y < 15) ? 2.0f : 50.0f; });
    // A window around (10, 10) stays inside the 2.0 block spanning 5…14, so any cell outside it
    // would pull the mean toward 50.
    EXPECT_NEAR(focusDisparityMean(centre, std::nan(""), std::nan(""), kDisparityFocusWindow), 2.0, 1e-6);
}

TEST(NormalizeDisparity, HolesStayOutOfTheFocusMean) {
    DepthData d = map(10, 10, [](int x, int y) {
        if (x == 5 && y == 5) return kNaN;
        if (x == 6 && y == 5) return kInf;
        if (x == 4 && y == 4) return -kInf;
        return 0.5f;
    });
    // NaN, +∞ and −∞ are skipped, so the mean of the remaining cells is exactly 0.5.
    EXPECT_NEAR(focusDisparityMean(d, 0.5, 0.5, kDisparityFocusWindow), 0.5, 1e-6);
    normalizeDisparity(false, 0.5, 0.5, kDisparityFocusWindow, d);
    EXPECT_NEAR(d.at(0, 0), 1.0f, 1e-6);
    // A window of holes only has no mean: 0.
    DepthData holes = map(4, 4, [](int, int) { return kNaN; });
    EXPECT_EQ(focusDisparityMean(holes, 0.5, 0.5, kDisparityFocusWindow), 0.0);
}

TEST(DepthBlurNumbers, ApertureGivesEffectApertureAndDisparityBlurRadius) {
    // f/2.8 maps to 1.8 for the effect and to a blur radius near 7.14. Both are fixed here as
    // plain numbers.
    EXPECT_NEAR(depthEffectAperture(2.8), 1.8, 1e-12);
    EXPECT_NEAR(disparityBlurRadius(2.8), 7.142857, 1e-6);
    // Zero, negatives, NaN and infinity all count as no aperture. The pass-through test below
    // feeds the filter the same set.
    for (double unset : {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity()})
        EXPECT_FALSE(isApertureSet(unset)) << unset;
    EXPECT_TRUE(isApertureSet(0.5));
    // The expected numbers fit x = 1 − the second argument and y = 1 − the first: (0.2, 0.7) gives
    // (0.3, 0.8).
    const auto r = depthBlurFocusRect(0.2, 0.7);
    EXPECT_NEAR(r.x, 0.3, 1e-12);
    EXPECT_NEAR(r.y, 0.8, 1e-12);
    EXPECT_EQ(r.width, 0.01);
    // NaN reads as 0.5 and 3.0 clamps to 1, giving x = 1 − 1 = 0 and y = 1 − 0.5 = 0.5.
    const auto clamped = depthBlurFocusRect(std::nan(""), 3.0);
    EXPECT_EQ(clamped.x, 0.0);
    EXPECT_EQ(clamped.y, 0.5);
}

TEST(DisparityImage, IsAnUprightNormalisedCopyAndLeavesThePhotosMapAlone) {
    // Depth of 2 m everywhere but one hole: disparity 0.5, normalised to 1.0.
    const DepthData depth = map(
        8, 6, [](int x, int y) { return (x == 1 && y == 1) ? kNaN : 2.0f; }, DepthDataType::Depth);
    // Runs twice, so a change the first call made to the shared depth map would show in the
    // second.
    for (int development = 0; development < 2; ++development) {
        auto image = makeDisparityImage(depth, false, 0.5, 0.5);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->extent().width, 6);  // turned upright
        EXPECT_EQ(image->extent().height, 8);
        // Every pixel is checked, including the NaN hole at (1, 1), which must also read 1.0.
        for (float v : reds(*image)) EXPECT_NEAR(v, 1.0f, 1e-6);
    }
    EXPECT_EQ(depth.at(0, 0), 2.0f);
    EXPECT_TRUE(std::isnan(depth.at(1, 1)));
    EXPECT_EQ(depth.type(), DepthDataType::Depth);
    // An empty map yields no image.
    EXPECT_FALSE(makeDisparityImage(DepthData{}, false, 0.5, 0.5));
}

TEST(MaskedBlur, BlursOnlyWhereTheMaskSaysAndKeepsTheExtent) {
    const Image img = picture(32, 24);
    const auto original = reds(img);
    const Image none = Image::constantColor({0, 0, 0, 1, ColorSpace::sRGB()}).cropped(img.extent());
    const Image full = Image::constantColor({1, 1, 1, 1, ColorSpace::sRGB()}).cropped(img.extent());
    auto changed = [&](const Image& out) {
        EXPECT_EQ(out.extent(), img.extent());
        const auto v = reds(out);
        double diff = 0;
        for (std::size_t i = 0; i < v.size(); ++i) diff = std::max(diff, double(std::fabs(v[i] - original[i])));
        return diff > 0.05;
    };
    // A black mask blurs nowhere and a white one everywhere, and the boolean inverts the mask. The
    // checker therefore survives only when the effective mask is black.
    EXPECT_FALSE(changed(maskedBlur(img, none, false, 6)));
    EXPECT_TRUE(changed(maskedBlur(img, full, false, 6)));
    EXPECT_TRUE(changed(maskedBlur(img, none, true, 6)));
    EXPECT_FALSE(changed(maskedBlur(img, full, true, 6)));
}

class DepthBlurFilter : public testing::Test {
protected:
    Context context = engineContext();
    // 60 wide and 80 high: the upright shape of the 80 × 60 sensor-oriented depth map below.
    Image image = picture(60, 80);
    // Disparity in sensor orientation (80 wide, 60 high): near subject on the left, far right.
    DepthData depth = map(80, 60, [](int x, int) { return x < 40 ? 2.0f : 0.5f; });
};

TEST_F(DepthBlurFilter, IsConfiguredForTheApertureFocusAndCalibration) {
    const auto rect = depthBlurFocusRect(0.25, 0.5);
    auto f = makeDepthBlurFilter(context, image, rect, &depth, nullptr, nullptr, 0.25, 0.5, 2.8);
    ASSERT_TRUE(f);
    // value_or(0) turns a missing or non-numeric parameter into a failed comparison instead of an
    // empty optional.
    EXPECT_NEAR(f->value("inputAperture").number().value_or(0), 1.8, 1e-12);
    EXPECT_EQ(f->value("inputScale").number(), 0.1);
    EXPECT_EQ(f->value("inputOrientation").number(), 6.0);  // set again after the defaults
    ASSERT_TRUE(f->value("inputFocusRect").vector());
    // These are the rect from depthBlurFocusRect(0.25, 0.5): x = 1 − 0.5 and y = 1 − 0.25.
    EXPECT_EQ(*f->value("inputFocusRect").vector(), (platform::image::Vector{0.5, 0.75, 0.01, 0.01}));
    ASSERT_TRUE(f->value("inputCalibrationData").bytes());
    // The bytes come from the {1, 2, 3} that map() stored with the depth data.
    EXPECT_EQ(*f->value("inputCalibrationData").bytes(), (platform::image::Bytes{1, 2, 3}));
    // With the last data pointer null, the nose positions are left unset.
    EXPECT_TRUE(f->value("inputNosePositions").isNone());
    auto out = f->outputImage();
    ASSERT_TRUE(out);
    EXPECT_EQ(out->extent(), image.extent());
    EXPECT_EQ(depth.at(0, 0), 2.0f);  // the photo's own map is untouched
}

TEST_F(DepthBlurFilter, WithoutDepthApertureOrUsableMatteThePicturePassesThrough) {
    const auto rect = depthBlurFocusRect(0.5, 0.5);
    // Each of these inputs gives no filter. This first one has no depth map.
    EXPECT_FALSE(makeDepthBlurFilter(context, image, rect, nullptr, nullptr, nullptr, 0.5, 0.5, 2.8));
    for (double aperture : {0.0, -2.0, std::nan(""), std::numeric_limits<double>::infinity()})
        EXPECT_FALSE(makeDepthBlurFilter(context, image, rect, &depth, nullptr, nullptr, 0.5, 0.5, aperture))
            << aperture;
    // A default Bitmap is empty, and given as either matte it makes the filter unavailable.
    const Bitmap empty;
    EXPECT_FALSE(makeDepthBlurFilter(context, image, rect, &depth, &empty, nullptr, 0.5, 0.5, 2.8));
    EXPECT_FALSE(makeDepthBlurFilter(context, image, rect, &depth, nullptr, &empty, 0.5, 0.5, 2.8));

    // The development step hands back the very same picture.
    auto same = [&](const Image& out) { return out.node() == image.node(); };
    EXPECT_TRUE(same(applyPortraitDepthBlur(context, image, &depth, nullptr, nullptr, 0.5, 0.5, std::nullopt)));
    EXPECT_TRUE(same(applyPortraitDepthBlur(context, image, &depth, nullptr, nullptr, 0.5, 0.5, 0.0)));
    EXPECT_TRUE(same(applyPortraitDepthBlur(context, image, nullptr, nullptr, nullptr, 0.5, 0.5, 2.8)));
    EXPECT_TRUE(same(applyPortraitDepthBlur(context, image, &depth, &empty, nullptr, 0.5, 0.5, 2.8)));
}

}  // namespace
