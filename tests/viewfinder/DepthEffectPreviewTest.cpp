#include "viewfinder/DepthEffectPreview.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "platform/capture/Types.h"
#include "platform/image/Context.h"
#include "viewfinder/FrameImages.h"

namespace orvo {
namespace {

using platform::imageio::DepthData;
using platform::imageio::DepthDataType;

// Focus depth 1 m, aperture 4, 25 mm, scale 2000 unless a case says otherwise.
constexpr float kFocal = 25, kAperture = 4, kScale = 2000;

DepthData constantMap(int w, int h, float depth, DepthDataType type = DepthDataType::Depth) {
    auto map = DepthData::allocate(w, h, type);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) map->row(y)[x] = depth;
    return *map;
}

float accumulatorAt(const DepthEffectPreview& preview, int x, int y) {
    auto& acc = *preview.pixelBufferAcc();
    acc.lockBaseAddress();
    float v;
    std::memcpy(&v, acc.baseAddress() + acc.bytesPerRow() * y + sizeof(float) * x, sizeof v);
    acc.unlockBaseAddress();
    return v;
}

TEST(DepthEffectPreview, CircleOfConfusionOfTheThinLens) {
    struct Case {
        float focal, aperture, depth, expected;
    };
    const Case cases[] = {
        {25, 4, 3, 0.1938f},    // behind the focus plane
        {25, 4, 0.5f, 0.1453f},  // in front: half the blur of the same defocus behind
        {25, 4, 1, 0.0f},        // in focus
        {50, 4, 3, 0.7937f},     // zoom level 2
        {25, 1.8f, 3, 0.4307f},  // wider aperture
    };
    for (const auto& c : cases)
        EXPECT_NEAR(DepthEffectPreview::circleOfConfusion(c.focal, c.aperture, 1, c.depth, kScale), c.expected, 5e-5)
            << c.focal << " mm f/" << c.aperture << " at " << c.depth << " m";
}

TEST(DepthEffectPreview, BlurFollowsFallingAmountsFastAndRisingOnesSlowly) {
    DepthEffectPreview preview;
    const float far = DepthEffectPreview::circleOfConfusion(kFocal, kAperture, 1, 3, kScale);
    // Focus on a 1 m left half; the right half is 3 m away.
    auto scene = [] {
        DepthData map = constantMap(40, 30, 1);
        for (int y = 0; y < 30; ++y)
            for (int x = 20; x < 40; ++x) map.row(y)[x] = 3;
        return map;
    };
    DepthData first = scene();
    ASSERT_TRUE(preview.updateBlurMap(first, 0.1, 0.5, kAperture, kFocal, kScale));
    EXPECT_NEAR(first.at(30, 10), far * 0.05f, 1e-6);  // the first frame shows 5 %
    EXPECT_EQ(first.at(5, 10), 0.0f);
    EXPECT_EQ(accumulatorAt(preview, 30, 10), first.at(30, 10));

    float expected = far * 0.05f;
    for (int n = 2; n <= 14; ++n) {
        DepthData next = scene();
        ASSERT_TRUE(preview.updateBlurMap(next, 0.1, 0.5, kAperture, kFocal, kScale));
        expected = far * 0.05f + expected * 0.95f;
        EXPECT_NEAR(next.at(30, 10), expected, 1e-5) << "frame " << n;
    }
    EXPECT_NEAR(expected / far, 1 - std::pow(0.95, 14), 1e-5);  // about half after 14 frames
    // The subject moves back into focus: 80 % of the fall at once.
    DepthData focused = constantMap(40, 30, 1);
    ASSERT_TRUE(preview.updateBlurMap(focused, 0.1, 0.5, kAperture, kFocal, kScale));
    EXPECT_NEAR(focused.at(30, 10), expected * 0.2f, 1e-6);
}

TEST(DepthEffectPreview, FocusWindowReachesTenPixelsAroundTheFocusPoint) {
    // Only the 11 × 11 corner window is at 1 m; just outside it the map is at 100 m, which would
    // move the mean if the window were larger. The rest is at 3 m.
    DepthData map = constantMap(48, 36, 3);
    for (int y = 0; y <= 11; ++y)
        for (int x = 0; x <= 11; ++x) map.row(y)[x] = (x == 11 || y == 11) ? 100 : 1;
    const float far = DepthEffectPreview::circleOfConfusion(kFocal, kAperture, 1, 3, kScale);
    for (auto [fx, fy] : {std::pair{0.0, 0.0}, {-2.0, -0.5}}) {  // outside [0, 1]: clamped to the corner
        DepthEffectPreview preview;
        DepthData m = map;
        ASSERT_TRUE(preview.updateBlurMap(m, fx, fy, kAperture, kFocal, kScale));
        EXPECT_EQ(m.at(5, 5), 0.0f);
        EXPECT_NEAR(m.at(30, 30), far * 0.05f, 1e-6) << fx << ", " << fy;
    }
    // Beyond the far edges and NaN: the last pixel and the centre; both must work.
    for (auto [fx, fy] : {std::pair{7.0, 2.0}, {NAN, NAN}}) {
        DepthEffectPreview preview;
        DepthData m = map;
        EXPECT_TRUE(preview.updateBlurMap(m, fx, fy, kAperture, kFocal, kScale));
        EXPECT_EQ(m.at(40, 30), 0.0f);  // the far plane is in focus there
    }
}

TEST(DepthEffectPreview, UndefinedBlurAmountsBecomeZeroAndTheMapRecovers) {
    const float far = DepthEffectPreview::circleOfConfusion(kFocal, kAperture, 1, 3, kScale);
    struct Case {
        const char* what;
        float aperture;
        float focusDepth;
        float cellDepth;
    };
    const Case cases[] = {
        {"aperture 0", 0, 1, 3},
        {"focus window all holes", kAperture, NAN, 3},
        {"depth 0", kAperture, 1, 0},
        {"depth hole", kAperture, 1, NAN},
        {"infinite depth", kAperture, 1, INFINITY},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DepthEffectPreview preview;
        DepthData bad = constantMap(32, 24, c.cellDepth);
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 16; ++x) bad.row(y)[x] = c.focusDepth;
        ASSERT_TRUE(preview.updateBlurMap(bad, 0.1, 0.5, c.aperture, kFocal, kScale));
        for (int x : {0, 20, 31}) {
            EXPECT_TRUE(std::isfinite(bad.at(x, 12)) && bad.at(x, 12) >= 0) << x;
            EXPECT_TRUE(std::isfinite(accumulatorAt(preview, x, 12)));
        }
        // Good frames afterwards build the blur up as from a fresh start.
        for (int n = 0; n < 3; ++n) {
            DepthData good = constantMap(32, 24, 3);
            for (int y = 0; y < 24; ++y)
                for (int x = 0; x < 16; ++x) good.row(y)[x] = 1;
            ASSERT_TRUE(preview.updateBlurMap(good, 0.1, 0.5, kAperture, kFocal, kScale));
            if (n == 2) {
                EXPECT_NEAR(good.at(20, 12), far * (1 - std::pow(0.95f, 3.0f)), 1e-4);
            }
        }
    }
}

TEST(DepthEffectPreview, AccumulatorCellsThatHoldNoAmountAreReset) {
    DepthEffectPreview preview;
    DepthData flat = constantMap(40, 30, 3);
    ASSERT_TRUE(preview.updateBlurMap(flat, 0.5, 0.5, kAperture, kFocal, kScale));  // all in focus: 0
    auto& acc = *preview.pixelBufferAcc();
    acc.lockBaseAddress();
    auto* row = reinterpret_cast<float*>(acc.baseAddress() + acc.bytesPerRow() * 2);
    row[30] = NAN, row[31] = INFINITY, row[32] = -1;
    acc.unlockBaseAddress();
    // The left half at 1 m in focus, the right half at 3 m: the broken cells start afresh
    // like their neighbour.
    DepthData next = constantMap(40, 30, 3);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 20; ++x) next.row(y)[x] = 1;
    ASSERT_TRUE(preview.updateBlurMap(next, 0.0, 0.5, kAperture, kFocal, kScale));
    EXPECT_GT(next.at(35, 2), 0.0f);
    for (int x = 30; x <= 32; ++x) EXPECT_EQ(next.at(x, 2), next.at(35, 2)) << x;
}

TEST(DepthEffectPreview, AccumulatorIsRemadeWhenTheMapChangesShapeOrKind) {
    DepthEffectPreview preview;
    struct Step {
        int w, h;
        DepthDataType type;
        bool remade;
    };
    const Step steps[] = {
        {320, 240, DepthDataType::Depth, true},
        {320, 240, DepthDataType::Depth, false},
        {240, 320, DepthDataType::Depth, true},  // same pixel count, rows of another length
        {240, 320, DepthDataType::Disparity, true},
    };
    std::shared_ptr<platform::capture::PixelBuffer> previous;
    for (const auto& s : steps) {
        DepthData map = constantMap(s.w, s.h, 3, s.type);
        for (int y = 0; y < s.h; ++y) map.row(y)[0] = 1;
        ASSERT_TRUE(preview.updateBlurMap(map, 0, 0.5, kAperture, kFocal, kScale));
        const auto& acc = preview.pixelBufferAcc();
        EXPECT_EQ(acc != previous, s.remade) << s.w << " × " << s.h;
        EXPECT_EQ(acc->width(), s.w);
        EXPECT_EQ(acc->height(), s.h);
        EXPECT_EQ(acc->pixelFormatType(), s.type == DepthDataType::Depth ? platform::capture::kDepthFloat32
                                                                          : platform::capture::kDisparityFloat32);
        EXPECT_EQ(preview.lastDepthSize(), long(s.w) * s.h);
        EXPECT_FALSE(acc->isLocked());
        previous = acc;
    }
}

TEST(DepthEffectPreview, AnEmptyMapIsRefusedWithoutLockingAnything) {
    DepthEffectPreview preview;
    DepthData map = constantMap(8, 6, 3);
    ASSERT_TRUE(preview.updateBlurMap(map, 0.5, 0.5, kAperture, kFocal, kScale));
    DepthData empty;
    EXPECT_FALSE(preview.updateBlurMap(empty, 0.5, 0.5, kAperture, kFocal, kScale));
    EXPECT_EQ(preview.pixelBufferAcc()->lockCount(), 0);
    EXPECT_EQ(preview.lastDepthSize(), 48);
}

TEST(DepthEffectPreview, RendersOnlyOncePreparedAndLeavesTheMapAloneBefore) {
    DepthEffectPreview preview;
    EXPECT_EQ(preview.description, "DepthEffectPreview (Core Image)");
    auto frame = platform::capture::PixelBuffer::create(64, 48, platform::capture::kPixelFormat420f);
    auto depth = std::make_shared<DepthData>(constantMap(16, 12, 3));
    EXPECT_FALSE(preview.render(frame, depth, 0.5, 0.5, kAperture, kFocal, 5, kScale, 1));
    EXPECT_EQ(depth->at(3, 3), 3.0f);
    EXPECT_FALSE(preview.pixelBufferAcc());

    preview.prepare({platform::capture::kPixelFormat420f, 64, 48}, 3);
    EXPECT_TRUE(preview.isPrepared());
    auto image = preview.render(frame, depth, 0.5, 0.5, kAperture, kFocal, 5, kScale, 1);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->extent(), (platform::image::Rect{0, 0, 64, 48}));
    EXPECT_NE(depth->at(3, 3), 3.0f);  // now a blur amount
    preview.reset();
    EXPECT_FALSE(preview.isPrepared());
    EXPECT_FALSE(preview.inputFormatDescription());
    EXPECT_TRUE(preview.pixelBufferAcc());  // the accumulator stays
}

// Columns of the mask (its green at mid-height) that are clearly set.
std::pair<int, int> maskColumns(const platform::image::Image& mask, int width, int height) {
    platform::image::ContextOptions options;
    options.workingColorSpace = platform::graphics::ColorSpace::extendedLinearSRGB();
    auto px = platform::image::Context(options).render(mask, {0, 0, double(width), double(height)},
                                                      platform::graphics::PixelFormat::RGBAf,
                                                      platform::graphics::ColorSpace::extendedLinearSRGB());
    EXPECT_TRUE(px);
    int first = -1, last = -1;
    const auto* row = reinterpret_cast<const float*>(px->row(height / 2));
    for (int x = 0; x < width; ++x)
        if (row[4 * x + 1] > 0.5f) {
            if (first < 0) first = x;
            last = x;
        }
    return {first, last};
}

TEST(DepthEffectPreview, MaskCoversWhatTheFrameShowsOfTheDepthMap) {
    // A 30 × 24 map of blur amounts: 1 in columns 10 to 19, 0 elsewhere; the half frame is
    // 60 pixels wide.
    auto amounts = std::make_shared<DepthData>(constantMap(30, 24, 0));
    for (int y = 0; y < 24; ++y)
        for (int x = 10; x < 20; ++x) amounts->row(y)[x] = 1;
    struct Case {
        float zoom;
        int first, last;  // expected set columns, ±1 for the resampling
    };
    const Case cases[] = {
        {1.0f, 20, 39},   // stretched by 2
        {1.5f, 15, 44},   // the central 20 columns stretched by 3
        {0.5f, 25, 34},   // the map covers the central half only
    };
    for (const auto& c : cases) {
        DepthEffectPreview preview;
        auto mask = preview.blurMask(*imageFromDepthData(amounts), c.zoom, 60);
        ASSERT_TRUE(mask);
        auto [first, last] = maskColumns(*mask, 60, 48);
        EXPECT_NEAR(first, c.first, 1) << "zoom " << c.zoom;
        EXPECT_NEAR(last, c.last, 1) << "zoom " << c.zoom;
    }
}

TEST(DepthEffectPreview, CropCenterKeepsTheMiddleOrMovesTheWhole) {
    auto picture = platform::image::Image::constantColor({1, 1, 1, 1, {}}).cropped({0, 0, 30, 24});
    struct Case {
        float scale;
        platform::image::Rect extent;
    };
    for (const auto& c : {Case{2.0f / 3.0f, {0, 0, 20, 16}}, Case{2.0f, {15, 12, 30, 24}}}) {
        const auto e = DepthEffectPreview::cropCenter(picture, c.scale).extent();
        EXPECT_NEAR(e.x, c.extent.x, 1e-5);
        EXPECT_NEAR(e.y, c.extent.y, 1e-5);
        EXPECT_NEAR(e.width, c.extent.width, 1e-5);
        EXPECT_NEAR(e.height, c.extent.height, 1e-5);
    }
}

}  // namespace
}  // namespace orvo
