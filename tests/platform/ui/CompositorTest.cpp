#include <gtest/gtest.h>

#include <array>
#include <filesystem>

#include "platform/imageio/ImageSource.h"
#include "platform/ui/Compositor.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Window.h"

namespace platform::ui {
namespace {

using Rgba = std::array<int, 4>;

// A 20 × 10 point window; the device's scale sets its pixel size.
class Compose : public ::testing::Test {
protected:
    std::shared_ptr<Window> window = std::make_shared<Window>(Rect{0, 0, 20, 10});
    double scale = Screen::main().scale();

    graphics::Bitmap render() {
        auto fb = Compositor().render(*window);
        EXPECT_TRUE(fb.ok());
        return fb.ok() ? *fb : graphics::Bitmap();
    }
    // The pixel at a point of the window.
    Rgba at(const graphics::Bitmap& fb, double x, double y) const {
        const int px = static_cast<int>(x * scale), py = static_cast<int>(y * scale);
        const auto* p = fb.row(py) + 4 * px;
        return {p[0], p[1], p[2], p[3]};
    }
    std::shared_ptr<View> add(std::shared_ptr<View> parent, Rect frame, Color color) {
        auto v = std::make_shared<View>(frame);
        v->setBackgroundColor(color);
        parent->addSubview(v);
        return v;
    }
};

TEST_F(Compose, FramebufferHasThePixelSizeOfTheWindowOnTheScreen) {
    auto fb = render();
    EXPECT_EQ(fb.width(), static_cast<int>(20 * scale));
    EXPECT_EQ(fb.height(), static_cast<int>(10 * scale));
    EXPECT_EQ(at(fb, 1, 1), (Rgba{0, 0, 0, 255}));  // nothing drawn: black
}

TEST_F(Compose, SubviewsSitInTheirParentsCoordinatesAndClipOnlyWhenAsked) {
    for (bool clips : {false, true}) {
        SCOPED_TRACE(clips);
        window = std::make_shared<Window>(Rect{0, 0, 20, 10});
        auto parent = add(window, {2, 0, 8, 10}, {1, 0, 0, 1});
        add(parent, {4, 0, 8, 5}, {0, 0, 1, 1});  // reaches past the parent's right edge
        parent->setClipsToBounds(clips);
        auto fb = render();
        EXPECT_EQ(at(fb, 3, 7), (Rgba{255, 0, 0, 255}));
        EXPECT_EQ(at(fb, 7, 2), (Rgba{0, 0, 255, 255}));
        EXPECT_EQ(at(fb, 13, 2), (clips ? Rgba{0, 0, 0, 255} : Rgba{0, 0, 255, 255}));
    }
}

TEST_F(Compose, HiddenViewsAreSkippedAndAlphaBlendsTheWholeGroup) {
    add(window, {0, 0, 20, 10}, {1, 1, 1, 1});
    auto hidden = add(window, {0, 0, 5, 10}, {1, 0, 0, 1});
    hidden->setHidden(true);
    auto group = add(window, {10, 0, 10, 10}, {0, 0, 1, 1});
    add(group, {0, 0, 5, 10}, {0, 0, 1, 1});  // overlaps its parent: no double darkening
    group->setAlpha(0.5);
    auto fb = render();
    EXPECT_EQ(at(fb, 2, 2), (Rgba{255, 255, 255, 255}));
    const auto left = at(fb, 12, 2), right = at(fb, 17, 2);
    EXPECT_EQ(left, right);
    EXPECT_EQ(left[2], 255);
    EXPECT_GT(left[0], 110);  // half of white remains
    EXPECT_LT(left[0], 200);
}

TEST_F(Compose, ImageViewsShowTheirPictureUprightAndFitted) {
    // 2 × 2: top row red, green; bottom row blue, white.
    auto bmp = graphics::Bitmap::allocate(2, 2, graphics::PixelFormat::RGBA8, graphics::ColorSpace::sRGB());
    const std::uint8_t px[4][4] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 255}};
    for (int i = 0; i < 4; ++i) std::copy(px[i], px[i] + 4, bmp.row(i / 2) + 4 * (i % 2));
    auto iv = std::make_shared<ImageView>(Rect{0, 0, 20, 10});
    iv->setBitmap(bmp);
    iv->setContentMode(ContentMode::ScaleAspectFit);  // a 10 × 10 square in the middle
    window->addSubview(iv);
    auto fb = render();
    EXPECT_EQ(at(fb, 2, 5), (Rgba{0, 0, 0, 255}));
    EXPECT_EQ(at(fb, 6.5, 1.5), (Rgba{255, 0, 0, 255}));
    EXPECT_EQ(at(fb, 13.5, 1.5), (Rgba{0, 255, 0, 255}));
    EXPECT_EQ(at(fb, 6.5, 8.5), (Rgba{0, 0, 255, 255}));
    EXPECT_EQ(at(fb, 13.5, 8.5), (Rgba{255, 255, 255, 255}));
}

TEST_F(Compose, DarkBlurDimsWhatLiesBeneath) {
    add(window, {0, 0, 20, 10}, {1, 1, 1, 1});
    auto blur = std::make_shared<VisualEffectView>(BlurStyle::Dark, Rect{10, 0, 10, 10});
    window->addSubview(blur);
    auto fb = render();
    EXPECT_EQ(at(fb, 5, 5), (Rgba{255, 255, 255, 255}));
    const auto dimmed = at(fb, 15, 5);
    EXPECT_LT(dimmed[0], 230);
    EXPECT_GT(dimmed[0], 40);
}

TEST_F(Compose, SnapshotsAreReadablePngs) {
    add(window, {0, 0, 20, 10}, {0, 1, 0, 1});
    const auto path = std::filesystem::temp_directory_path() / "orvo-ui-snapshot-test.png";
    ASSERT_TRUE(writePng(render(), path.string()).ok());
    auto src = imageio::ImageSource::fromFile(path);
    ASSERT_TRUE(src.ok());
    auto decoded = src->decode();
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(decoded->width(), static_cast<int>(20 * scale));
    std::filesystem::remove(path);
}

}  // namespace
}  // namespace platform::ui
