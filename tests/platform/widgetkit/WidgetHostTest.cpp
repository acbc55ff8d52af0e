/*
 * Tests loading a widget extension against a minimum system version, serving a widget by name and
 * family, renewal under an at-end reload policy, accessory-circular sizes, and rendering image
 * views from an asset bundle. testExtension builds one widget named "Test", offered only as
 * accessoryCircular. Its provider returns a timeline of two entries thirty minutes apart. The
 * WideImageBundle fixture writes a 40×20 PNG into a temporary directory named per process, opens
 * it as a Bundle in each rendering test, and removes it afterwards.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/imageio/ImageDestination.h"
#include "platform/widgetkit/WidgetHost.h"

using namespace platform::widgetkit;
using platform::graphics::Bitmap;
using platform::graphics::PixelFormat;
namespace fs = std::filesystem;

namespace {

struct NoIntent {
    static constexpr std::string_view title = "None";
    // With an empty parameter tuple, any key supplied for this intent is unknown, as the
    // "favoriteEmoji" check relies on.
    static constexpr auto parameters() { return std::tuple{}; }
};
struct Entry {
    Date date;
    NoIntent configuration;
};
// All entry dates come from SystemClock::now, so an override fixes the timeline.
struct CountingProvider {
    Entry placeholder(const TimelineProviderContext&) const { return {SystemClock::now(), {}}; }
    Entry snapshot(const NoIntent&, const TimelineProviderContext&) const { return {SystemClock::now(), {}}; }
    Timeline<Entry> timeline(const NoIntent&, const TimelineProviderContext&) const {
        auto now = SystemClock::now();
        // The entries are at now and now + 30 minutes, and atEnd renews at the last of them.
        return {{{now, {}}, {now + std::chrono::minutes(30), {}}}, TimelineReloadPolicy::atEnd()};
    }
};

WidgetBundleDescription testExtension(SystemVersion minimum) {
    auto widget = AppIntentConfiguration<NoIntent>("Test", CountingProvider{}, [](const Entry&) {
                      return Image("Wide").resizable().aspectRatio(ContentMode::fit);
                  }).supportedFamilies({WidgetFamily::accessoryCircular});
    return {{widget}, minimum};
}

platform::device::DeviceProfile phone(const char* version) {
    auto p = platform::device::DeviceProfile::fromJson(
        std::string(R"({"name":"Test Phone","modelIdentifier":"x","systemVersion":")") + version +
        R"(","physicalMemory":4e9,"screen":{"width":393,"height":852,"scale":3}})");
    EXPECT_TRUE(p);
    return *p;
}

// A bundle with one 40×20 image: left half red, right half blue.
class WideImageBundle : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("widgetkit_test_" + std::to_string(::getpid()));
        fs::create_directories(root_ / "Assets");
        Bitmap b = Bitmap::allocate(40, 20, PixelFormat::RGBA8, {}, platform::graphics::AlphaMode::Straight);
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 40; ++x) {
                // Four bytes per pixel: red is full on the left half and blue on the right, with
                // every pixel opaque.
                auto* p = b.rowAs<std::uint8_t>(y) + 4 * x;
                p[0] = x < 20 ? 255 : 0;
                p[2] = x < 20 ? 0 : 255;
                p[3] = 255;
            }
        auto dest =
            platform::imageio::ImageDestination::toFile(root_ / "Assets" / "Wide.png", platform::imageio::types::png);
        ASSERT_TRUE(dest);
        ASSERT_TRUE(dest->addImage(b));
        ASSERT_TRUE(dest->finalize());
    }
    void TearDown() override { fs::remove_all(root_); }

    const std::uint8_t* pixel(const Bitmap& b, int x, int y) { return b.rowAs<std::uint8_t>(y) + 4 * x; }

    fs::path root_;
};

}  // namespace

TEST(WidgetHost, DoesNotLoadAnExtensionOnASystemBelowItsMinimum) {
    // 17.5 is below the 17.6 minimum, and the error names both the required version and the
    // device.
    auto old = WidgetHost::load(testExtension({17, 6}), phone("17.5"));
    ASSERT_FALSE(old);
    EXPECT_EQ(old.error().code, WidgetHost::unavailableOnSystem);
    EXPECT_NE(old.error().description.find("17.6"), std::string::npos);
    EXPECT_NE(old.error().description.find("Test Phone"), std::string::npos);
    // A patch release such as 17.6.1 meets a 17.6 minimum.
    for (const char* version : {"17.6", "17.6.1", "18.0"})
        EXPECT_TRUE(WidgetHost::load(testExtension({17, 6}), phone(version))) << version;
    EXPECT_TRUE(WidgetHost::load(testExtension({17, 6})));
}

TEST(WidgetHost, OffersAWidgetOnlyInItsFamiliesAndOnlyKnownKinds) {
    auto host = WidgetHost::load(testExtension({17, 0}));
    ASSERT_TRUE(host);
    EXPECT_TRUE(host->timeline("Test", WidgetFamily::accessoryCircular, {}));
    for (auto family : {WidgetFamily::accessoryRectangular, WidgetFamily::accessoryInline, WidgetFamily::systemSmall}) {
        auto t = host->timeline("Test", family, {});
        ASSERT_FALSE(t);
        EXPECT_EQ(t.error().code, WidgetHost::familyNotOffered);
        // A family that is not offered is refused for placeholders as well as for timelines.
        EXPECT_FALSE(host->placeholder("Test", family));
    }
    auto unknown = host->snapshot("Other", WidgetFamily::accessoryCircular, {});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().code, WidgetHost::unknownWidget);
    // "favoriteEmoji" is not a parameter of NoIntent, so the timeline request fails.
    auto badValues = host->timeline("Test", WidgetFamily::accessoryCircular, Dict{{"favoriteEmoji", "x"}});
    EXPECT_FALSE(badValues);
}

TEST(WidgetHost, AtEndRenewsAtTheLastEntry) {
    auto host = WidgetHost::load(testExtension({17, 0}));
    ASSERT_TRUE(host);
    SystemClock::Override clock(Date{} + std::chrono::hours(1000));
    auto t = host->timeline("Test", WidgetFamily::accessoryCircular, {});
    ASSERT_TRUE(t);
    EXPECT_EQ(t->policy.kind(), TimelineReloadPolicy::Kind::atEnd);
    // Renewal falls on the last entry's date: the held time plus 30 minutes.
    EXPECT_EQ(t->renewal(), Date{} + std::chrono::hours(1000) + std::chrono::minutes(30));
}

TEST(WidgetHost, CircularSizeFollowsTheScreenClass) {
    EXPECT_EQ(displaySize(WidgetFamily::accessoryCircular, {393, 852, 3}), (Size{72, 72}));
    EXPECT_EQ(displaySize(WidgetFamily::accessoryCircular, {430, 932, 3}), (Size{76, 76}));
    EXPECT_EQ(displaySize(WidgetFamily::accessoryCircular, {320, 568, 2}), (Size{64, 64}));
    // systemSmall gets no size from displaySize.
    EXPECT_FALSE(displaySize(WidgetFamily::systemSmall, {393, 852, 3}));
}

TEST_F(WideImageBundle, AspectRatioKeepsTheImageUndistorted) {
    platform::foundation::Bundle bundle(root_);
    struct Case {
        ContentMode mode;
        int x, y;
        int red, blue, alpha;
    };
    // 100×100 at scale 1: fit gives a 100×50 band in the middle; fill covers all, cropped at the sides.
    const Case cases[] = {
        {ContentMode::fit, 10, 50, 255, 0, 255}, {ContentMode::fit, 90, 50, 0, 255, 255},
        {ContentMode::fit, 50, 10, 0, 0, 0},     {ContentMode::fit, 50, 90, 0, 0, 0},
        {ContentMode::fit, 50, 26, 0, 255, 255}, {ContentMode::fit, 49, 73, 255, 0, 255},
        {ContentMode::fill, 10, 5, 255, 0, 255}, {ContentMode::fill, 90, 95, 0, 255, 255},
    };
    // Fit scales the 40×20 image to a 100×50 band from y 25 to 75, so (50, 26) is blue, (49, 73)
    // is red, and the rows above and below are transparent. Fill scales it to 200×100 shifted 50
    // left: x 10 maps to image column (10 + 50) / 200 × 40 = 12, which is red, and x 90 maps to
    // 28, which is blue.
    for (const auto& c : cases) {
        auto view = Image("Wide").resizable().aspectRatio(c.mode);
        auto b = renderWidget(view, WidgetFamily::systemSmall, {100, 100}, 1, bundle);
        ASSERT_TRUE(b) << b.error().description;
        ASSERT_EQ(b->width(), 100);
        const auto* p = pixel(*b, c.x, c.y);
        EXPECT_EQ(p[0], c.red) << c.x << "," << c.y;
        EXPECT_EQ(p[2], c.blue) << c.x << "," << c.y;
        EXPECT_EQ(p[3], c.alpha) << c.x << "," << c.y;
    }
}

TEST_F(WideImageBundle, LockScreenCircleClipsTintsAndKeepsTheBackground) {
    platform::foundation::Bundle bundle(root_);
    auto view = Image("Wide")
                    .resizable()
                    .aspectRatio(ContentMode::fit)
                    .containerBackground(ShapeStyle::fill().tertiary(), ContainerBackgroundPlacement::widget);
    // 50×50 points at scale 2 render to 100×100 pixels.
    auto b = renderWidget(view, WidgetFamily::accessoryCircular, {50, 50}, 2, bundle);
    ASSERT_TRUE(b) << b.error().description;
    ASSERT_EQ(b->width(), 100);
    EXPECT_EQ(pixel(*b, 0, 0)[3], 0);  // outside the circle
    EXPECT_EQ(pixel(*b, 99, 99)[3], 0);
    // Above the fitted band the only paint is the tertiary fill, at about 24% alpha.
    const auto* bg = pixel(*b, 50, 10);  // inside the circle, above the image: the fill only
    EXPECT_NEAR(bg[3], 0.24 * 255, 1);
    const auto* red = pixel(*b, 20, 50);
    const auto* blue = pixel(*b, 80, 50);
    EXPECT_EQ(red[3], 255);
    // The tint turns colour into grey levels, and the red half comes out lighter than the blue
    // half.
    EXPECT_EQ(red[0], red[1]);  // one tint: grey levels only
    EXPECT_EQ(blue[1], blue[2]);
    EXPECT_GT(red[0], blue[0]);  // red is lighter than blue
}

TEST_F(WideImageBundle, MissingImagesAndUnsupportedResizingAreErrors) {
    platform::foundation::Bundle bundle(root_);
    // An absent name, a path that steps out of the assets, cap insets and tile resizing all fail.
    // The last call, a plain resizable image, shows the bundle itself renders.
    EXPECT_FALSE(renderWidget(Image("Absent").resizable(), WidgetFamily::systemSmall, {10, 10}, 1, bundle));
    EXPECT_FALSE(renderWidget(Image("../Assets/Wide").resizable(), WidgetFamily::systemSmall, {10, 10}, 1, bundle));
    EXPECT_FALSE(
        renderWidget(Image("Wide").resizable(EdgeInsets{2, 2, 2, 2}), WidgetFamily::systemSmall, {10, 10}, 1, bundle));
    EXPECT_FALSE(
        renderWidget(Image("Wide").resizable({}, ResizingMode::tile), WidgetFamily::systemSmall, {10, 10}, 1, bundle));
    EXPECT_TRUE(renderWidget(Image("Wide").resizable(), WidgetFamily::systemSmall, {10, 10}, 1, bundle));
}
