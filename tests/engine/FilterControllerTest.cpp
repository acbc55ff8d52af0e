// The engine object: its context, construction and the small image operations.
#include <gtest/gtest.h>

#include <sstream>

#include "EngineTestUtil.h"
#include "engine/FilterController.h"
#include "platform/foundation/Log.h"

using namespace enginetest;
using namespace orvo;
using platform::device::DeviceProfile;
using platform::foundation::DiagnosticCapture;
using platform::foundation::diagnosticsEnabled;

namespace {

DeviceProfile phone(double memoryGiB, const char* version) {
    std::ostringstream json;
    json << R"({"modelIdentifier":"x","systemVersion":")" << version << R"(","physicalMemory":)" << std::fixed
         << memoryGiB * double(1ull << 30) << R"(,"screen":{"width":1,"height":2,"scale":3}})";
    auto p = DeviceProfile::fromJson(json.str());
    EXPECT_TRUE(p) << p.error().description;
    return *p;
}

Image solid(RGBA c, int w = 4, int h = 4) {
    return Image::fromBitmap(rgba8(
        w, h, [c](int, int) { return c; }, AlphaMode::Straight));
}

}  // namespace

TEST(FilterContext, MemoryLimitFollowsDeviceMemoryFromSystem17) {
    struct Case {
        double gib;
        const char* version;
        int wantMB;  // 0: no limit
    };
    const Case cases[] = {{5.6, "17.0", 2000}, {5.4, "17.0", 1000}, {5.5, "17.2", 2000}, {3.8, "18.1", 1000},
                          {8.0, "17.5", 2000}, {8.0, "16.7", 0},    {4.0, "16.0", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.gib) + " GiB, system " + c.version);
        const auto options = filterContextOptions(phone(c.gib, c.version));
        EXPECT_EQ(options.memoryLimit, std::size_t(c.wantMB) * 1024 * 1024);
    }
}

TEST(FilterContext, OptionsAreTheEnginesOwn) {
    TestBundle bundle;
    FilterController engine(phone(6, "17.0"));
    const auto& o = engine.filterContext().options();
    EXPECT_EQ(o.workingColorSpace, ColorSpace::extendedSRGB());
    EXPECT_EQ(o.outputColorSpace, ColorSpace::sRGB());
    EXPECT_EQ(o.workingFormat, PixelFormat::RGBA8);
    EXPECT_EQ(o.name, "FilterContext");
    EXPECT_FALSE(o.cacheIntermediates);
    EXPECT_TRUE(o.priorityRequestLow);
    EXPECT_FALSE(o.allowLowPower || o.useSoftwareRenderer || o.highQualityDownsample);
    EXPECT_EQ(engine.currentFilmStock(), "");
    EXPECT_FALSE(engine.filmStockCubes());
    EXPECT_FALSE(engine.monoToneGradientCIImage());
    EXPECT_EQ(settingString(engine.filterSettings(), "filmStock", {}), "stock");
}

TEST(FilterController, MissingHalationGradientStillBuildsTheEngine) {
    TestBundle bundle;
    DiagnosticCapture log;
    FilterController without;
    EXPECT_FALSE(without.halationGradientCIImage());
    EXPECT_EQ(log.contains("halationGradient"), diagnosticsEnabled());

    bundle.addPNG("halationGradient", rgba8(8, 2, [](int x, int) { return RGBA{255, std::uint8_t(x * 30), 0, 255}; }));
    FilterController with;
    ASSERT_TRUE(with.halationGradientCIImage());
    EXPECT_EQ(with.halationGradientCIImage()->colorSpace(), ColorSpace::extendedSRGB());
}

TEST(FilterController, WithAlphaClampsAndAnswersEarly) {
    TestBundle bundle;
    FilterController engine;
    const Image image = solid({200, 100, 50, 255});
    EXPECT_EQ(engine.withAlpha(image, 1.5).node(), image.node());
    EXPECT_EQ(engine.withAlpha(image, 1.0).node(), image.node());
    struct Case {
        double alpha;
        int wantAlpha;
    };
    for (const Case c : {Case{-0.2, 0}, Case{0.0, 0}, Case{0.5, 128}}) {
        const Bitmap out = renderRGBA8(engine.filterContext(), engine.withAlpha(image, c.alpha));
        EXPECT_NEAR(pixel(out, 1, 1)[3], c.wantAlpha, 1) << c.alpha;
    }
}

TEST(FilterController, BlendOverAnswersTheTopImageOnlyAtExactlyOne) {
    TestBundle bundle;
    FilterController engine;
    const Image bottom = solid({0, 0, 0, 255}), top = solid({255, 255, 255, 255});
    auto same = engine.blendOver(bottom, top, 1.0);
    ASSERT_TRUE(same);
    EXPECT_EQ(same->node(), top.node());
    auto half = engine.blendOver(bottom, top, 0.5);
    ASSERT_TRUE(half);
    EXPECT_NE(half->node(), top.node());
    const RGBA p = pixel(renderRGBA8(engine.filterContext(), *half), 0, 0);
    EXPECT_NEAR(p[0], 128, 2);  // the working space is gamma-encoded: half way is mid grey
    EXPECT_EQ(p[3], 255);
}

TEST(FilterController, ApplyFilterWorksOnACopy) {
    TestBundle bundle;
    FilterController engine;
    const Image image = solid({10, 20, 30, 255});
    EXPECT_EQ(engine.applyFilter(nullptr, image).node(), image.node());

    auto shared = makeBuiltInFilter("CIColorInvert");
    ASSERT_TRUE(shared);
    const Image out = engine.applyFilter(shared, image);
    EXPECT_TRUE(shared->value("inputImage").isNone());  // the shared filter was not touched
    EXPECT_EQ(pixel(renderRGBA8(engine.filterContext(), out), 0, 0), (RGBA{245, 235, 225, 255}));
}

TEST(FilterController, ToneCurveMovesTheFivePoints) {
    TestBundle bundle;
    FilterController engine;
    // The curve works on the square root of the working value: these greys sit on its five points.
    const std::uint8_t greys[5] = {0, 16, 64, 143, 255};
    Bitmap ramp = rgba8(5, 1, [&](int x, int) { return RGBA{greys[x], greys[x], greys[x], 255}; });
    const Image image = Image::fromBitmap(ramp);
    const Bitmap same = renderRGBA8(engine.filterContext(), engine.applyToneCurve(image, {0, 0.25, 0.5, 0.75, 1}));
    const Bitmap lifted = renderRGBA8(engine.filterContext(), engine.applyToneCurve(image, {0, 0.35, 0.5, 0.75, 1}));
    for (int x = 0; x < 5; ++x) EXPECT_NEAR(pixel(same, x, 0)[0], pixel(ramp, x, 0)[0], 2) << x;
    EXPECT_NEAR(pixel(lifted, 1, 0)[0], 0.35 * 0.35 * 255, 2);
    for (int x : {0, 2, 3, 4}) EXPECT_NEAR(pixel(lifted, x, 0)[0], greys[x], 2) << x;
}

TEST(FilterController, SoftenImageOnlyDarkens) {
    TestBundle bundle;
    FilterController engine;
    // A bright square on a dark ground: softening darkens next to the edge, never lightens.
    Bitmap src = rgba8(16, 16, [](int x, int y) {
        const bool in = x >= 4 && x < 12 && y >= 4 && y < 12;
        return in ? RGBA{240, 240, 240, 255} : RGBA{20, 20, 20, 255};
    });
    const Image image = Image::fromBitmap(src);
    const Bitmap out =
        renderRGBA8(engine.filterContext(), engine.softenImage(image, 1.0, 3.0, 0.3).cropped(image.extent()));
    bool darker = false;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            EXPECT_LE(pixel(out, x, y)[0], pixel(src, x, y)[0] + 1);
            darker = darker || pixel(out, x, y)[0] + 8 < pixel(src, x, y)[0];
        }
    EXPECT_TRUE(darker);
}
