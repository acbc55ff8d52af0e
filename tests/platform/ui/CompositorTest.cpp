/*
 * Renders windows built from coloured views, image views and blur views with Compositor, then
 * checks single pixels of the framebuffer it returns. The Compose fixture owns a 20 × 10 point
 * window and the main screen's scale. render() runs one compositor pass. at() turns a point into a
 * pixel by multiplying by that scale and truncating, so every expected coordinate is written in
 * points. Tests that replace `window` must do so before add() or render(), because both act on
 * whatever the member holds at that moment.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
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
    // Tests may reassign this to start from a fresh window; render() always draws the current one.
    std::shared_ptr<Window> window = std::make_shared<Window>(Rect{0, 0, 20, 10});
    // Read once, at construction. at() and the size checks multiply point values by it, so they
    // assume the compositor renders at this same scale.
    double scale = Screen::main().scale();

    graphics::Bitmap render() {
        auto fb = Compositor().render(*window);
        // A failed render is recorded as a test failure and yields an empty Bitmap, so the caller
        // never dereferences a failed result.
        EXPECT_TRUE(fb.ok());
        return fb.ok() ? *fb : graphics::Bitmap();
    }
    // The pixel at a point of the window.
    Rgba at(const graphics::Bitmap& fb, double x, double y) const {
        // Truncation, not rounding: at scale 2, point (6.5, 1.5) becomes pixel (13, 3). Sampling
        // at the middle of a region keeps the pick away from region borders at any scale.
        const int px = static_cast<int>(x * scale), py = static_cast<int>(y * scale);
        // Reads 4 bytes per pixel in R, G, B, A order. The point must lie inside the window,
        // because the row and offset are used without checks.
        const auto* p = fb.row(py) + 4 * px;
        return {p[0], p[1], p[2], p[3]};
    }
    // Attaches a plain View with the given background colour, whose components run 0…1, under
    // parent. It returns the view so tests can nest further views or change its hidden, alpha or
    // clip state.
    std::shared_ptr<View> add(std::shared_ptr<View> parent, Rect frame, Color color) {
        auto v = std::make_shared<View>(frame);
        v->setBackgroundColor(color);
        parent->addSubview(v);
        return v;
    }
};

TEST_F(Compose, FramebufferHasThePixelSizeOfTheWindowOnTheScreen) {
    auto fb = render();
    // At scale 3, for example, the window gives a 60 × 30 framebuffer.
    EXPECT_EQ(fb.width(), static_cast<int>(20 * scale));
    EXPECT_EQ(fb.height(), static_cast<int>(10 * scale));
    EXPECT_EQ(at(fb, 1, 1), (Rgba{0, 0, 0, 255}));  // nothing drawn: black
}

// The same layout is drawn once without clipping and once with it. The red parent spans x 2…10.
// The blue child sits at x 4 inside the parent, so in the window it spans x 6…14 and y 0…5. Point
// x 13 therefore lies past the parent's right edge and shows blue only when clipping is off.
TEST_F(Compose, SubviewsSitInTheirParentsCoordinatesAndClipOnlyWhenAsked) {
    for (bool clips : {false, true}) {
        SCOPED_TRACE(clips);
        // A fresh window for each pass, so views from the previous iteration do not remain.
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

// A hidden view must draw nothing. Group alpha must be applied once, to the composited group, and
// not to each subview. So the blue child over its blue parent at alpha 0.5 must give the same
// pixel as the parent alone.
TEST_F(Compose, HiddenViewsAreSkippedAndAlphaBlendsTheWholeGroup) {
    add(window, {0, 0, 20, 10}, {1, 1, 1, 1});
    auto hidden = add(window, {0, 0, 5, 10}, {1, 0, 0, 1});
    hidden->setHidden(true);
    auto group = add(window, {10, 0, 10, 10}, {0, 0, 1, 1});
    add(group, {0, 0, 5, 10}, {0, 0, 1, 1});  // overlaps its parent: no double darkening
    group->setAlpha(0.5);
    auto fb = render();
    // White shows where the hidden red view lies.
    EXPECT_EQ(at(fb, 2, 2), (Rgba{255, 255, 255, 255}));
    const auto left = at(fb, 12, 2), right = at(fb, 17, 2);
    EXPECT_EQ(left, right);
    EXPECT_EQ(left[2], 255);
    // The bounds check only that the white below is neither kept whole nor removed entirely.
    EXPECT_GT(left[0], 110);  // half of white remains
    EXPECT_LT(left[0], 200);
}

// Fitted into the 20 × 10 view, the 2 × 2 bitmap becomes a 10 × 10 square at x 5…15, so each
// source pixel covers a 5 × 5 point quadrant. Sampling the quadrant centres checks that the
// picture is not flipped. The point at x 2 checks that the side bars stay black.
TEST_F(Compose, ImageViewsShowTheirPictureUprightAndFitted) {
    // 2 × 2: top row red, green; bottom row blue, white.
    auto bmp = graphics::Bitmap::allocate(2, 2, graphics::PixelFormat::RGBA8, graphics::ColorSpace::sRGB());
    const std::uint8_t px[4][4] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 255}};
    // Index i fills row i / 2, column i % 2: top-left red, top-right green, bottom-left blue,
    // bottom-right white.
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

// The dark blur over white must darken it but not to black; the wide 40…230 bounds leave room for
// the blur's exact tint.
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

// A picture whose columns are red, green, blue and white, `rows` rows high.
graphics::Bitmap columns(int rows, graphics::PixelFormat format = graphics::PixelFormat::RGBA8) {
    // Builds a 4-pixel-wide picture in which each column repeats down all rows.
    auto bmp = graphics::Bitmap::allocate(4, rows, format, graphics::ColorSpace::sRGB());
    const std::uint8_t px[4][4] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 255}};
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < 4; ++x) {
            std::copy(px[x], px[x] + 4, bmp.row(y) + 4 * x);
            // For BGRA8, the first and third bytes of each pixel are swapped after the copy, so
            // the pixel still holds the same colour. This lets tests check that both layouts
            // render alike.
            if (format == graphics::PixelFormat::BGRA8) std::swap(bmp.row(y)[4 * x], bmp.row(y)[4 * x + 2]);
        }
    return bmp;
}

TEST_F(Compose, FillsBlendInEncodedValues) {
    add(window, {0, 0, 20, 10}, {1, 1, 1, 1});
    add(window, {0, 0, 10, 10}, {1, 0, 0, 0.5});
    add(window, {10, 0, 10, 10}, {0, 0, 0, 0.25});
    auto fb = render();
    EXPECT_EQ(at(fb, 5, 5), (Rgba{255, 127, 127, 255}));  // half red over white, no linear-light brightening
    EXPECT_EQ(at(fb, 15, 5), (Rgba{191, 191, 191, 255}));
}

TEST_F(Compose, AspectFillCoversTheViewExactlyAndFitLetterboxes) {
    // A 4 × 2 picture in a 10 × 10 view at x = 5: filled it is 20 wide, so only its green and
    // blue columns show; fitted it is 5 high with black above and below.
    for (auto format : {graphics::PixelFormat::RGBA8, graphics::PixelFormat::BGRA8}) {
        SCOPED_TRACE(static_cast<int>(format));
        for (auto mode : {ContentMode::ScaleAspectFill, ContentMode::ScaleAspectFit}) {
            window = std::make_shared<Window>(Rect{0, 0, 20, 10});
            auto iv = std::make_shared<ImageView>(Rect{5, 0, 10, 10});
            iv->setBitmap(columns(2, format));
            iv->setContentMode(mode);
            window->addSubview(iv);
            auto fb = render();
            // These are the pixel columns of the view's first and last pixel. The columns just
            // beyond them must be black in both modes, which checks the view's exact edges at any
            // scale.
            const int left = static_cast<int>(5 * scale), right = static_cast<int>(15 * scale) - 1;
            auto pixel = [&](int x, int y) {
                const auto* p = fb.row(y) + 4 * x;
                return Rgba{p[0], p[1], p[2], p[3]};
            };
            // Vertical middle of the framebuffer, inside the picture in both modes.
            const int mid = fb.height() / 2;
            EXPECT_EQ(pixel(left - 1, mid), (Rgba{0, 0, 0, 255}));
            EXPECT_EQ(pixel(right + 1, mid), (Rgba{0, 0, 0, 255}));
            if (mode == ContentMode::ScaleAspectFill) {
                // The view's edges cut through the red/green and blue/white borders.
                EXPECT_NE(pixel(left, mid), (Rgba{0, 0, 0, 255}));
                EXPECT_NE(pixel(right, mid), (Rgba{0, 0, 0, 255}));
                // Filling scales by max(10/4, 10/2) = 5, so the picture is 20 × 10 points and
                // covers the view's full height: the top and bottom rows match, with no letterbox.
                EXPECT_EQ(pixel(left, 0), pixel(left, fb.height() - 1));
                // The filled picture is centred on the view (x 5…15), so it spans window x 0…20 at
                // 5 points per column. Green covers 5…10 and blue 10…15, with their middles at 7.5
                // and 12.5. The loose thresholds allow for filtering.
                const auto green = at(fb, 7.5, 5), blue = at(fb, 12.5, 5);  // column middles
                EXPECT_GT(green[1], 230);
                EXPECT_LT(green[0] + green[2], 30);
                EXPECT_GT(blue[2], 230);
                EXPECT_LT(blue[0] + blue[1], 30);
            } else {
                // Fitting scales by min(10/4, 10/2) = 2.5, giving 10 × 5 points at y 2.5…7.5. The
                // edge columns are then pure red and pure white.
                EXPECT_EQ(pixel(left, mid), (Rgba{255, 0, 0, 255}));
                EXPECT_EQ(pixel(right, mid), (Rgba{255, 255, 255, 255}));
                // First and last pixel rows of the fitted picture; the rows just outside them must
                // be black.
                const int top = static_cast<int>(2.5 * scale), bottom = static_cast<int>(7.5 * scale) - 1;
                EXPECT_EQ(pixel(left, top - 1), (Rgba{0, 0, 0, 255}));
                EXPECT_EQ(pixel(left, top), (Rgba{255, 0, 0, 255}));
                EXPECT_EQ(pixel(left, bottom), (Rgba{255, 0, 0, 255}));
                EXPECT_EQ(pixel(left, bottom + 1), (Rgba{0, 0, 0, 255}));
            }
        }
    }
}

// The same image view, at window x 1…18, is drawn under a 20-wide parent that does not clip and
// under an 11-wide parent that does. Clipping must only cut the picture, not rescale or resample
// it. So every pixel left of x 11 matches byte for byte, and x 15 is black in the clipped render.
TEST_F(Compose, AClippedPictureShowsTheSamePixelsWhereItShows) {
    auto draw = [&](bool clipped) {
        window = std::make_shared<Window>(Rect{0, 0, 20, 10});
        auto parent = std::make_shared<View>(Rect{0, 0, clipped ? 11.0 : 20.0, 10});
        parent->setClipsToBounds(clipped);
        window->addSubview(parent);
        auto iv = std::make_shared<ImageView>(Rect{1, 1, 17, 7});
        iv->setBitmap(columns(3));
        parent->addSubview(iv);
        return render();
    };
    const auto whole = draw(false), part = draw(true);
    const int edge = static_cast<int>(11 * scale);
    for (int y = 0; y < whole.height(); ++y) {
        // ASSERT stops at the first differing row instead of reporting every row after it.
        ASSERT_EQ(std::memcmp(whole.row(y), part.row(y), 4 * std::size_t(edge)), 0) << "row " << y;
        // y / scale turns the pixel row back into points for at().
        EXPECT_EQ(at(part, 15, y / scale), (Rgba{0, 0, 0, 255}));
    }
}

// The outer group (alpha 0.5, clipping, x 0…10) holds the inner blue group (alpha 0.5, window x
// 5…15). The inner group holds a blue strip at window x 5…7. Point x 6 hits the strip and x 8 does
// not, yet both must match, because the strip blends within its group. Blue at an effective alpha
// of 0.25 over white gives red 0.75·255 ≈ 191.
TEST_F(Compose, NestedGroupsMultiplyTheirAlphaAndClipToEachOther) {
    add(window, {0, 0, 20, 10}, {1, 1, 1, 1});
    auto outer = add(window, {0, 0, 10, 10}, Color::clear());
    outer->setAlpha(0.5);
    outer->setClipsToBounds(true);
    auto inner = add(outer, {5, 0, 10, 10}, {0, 0, 1, 1});  // half of it lies outside the outer group
    inner->setAlpha(0.5);
    add(inner, {0, 0, 2, 10}, {0, 0, 1, 1});
    auto fb = render();
    const auto quarter = at(fb, 8, 5), overlap = at(fb, 6, 5);
    EXPECT_EQ(quarter, overlap);  // one group, one blend
    EXPECT_NEAR(quarter[0], 191, 1);
    EXPECT_EQ(quarter[2], 255);
    EXPECT_EQ(at(fb, 12, 5), (Rgba{255, 255, 255, 255}));  // clipped away
}

TEST_F(Compose, TheVeilIsASmoothDarkBlur) {
    // 200 points wide: white over x 0…100, black beyond, and the dark blur covering the whole
    // window.
    window = std::make_shared<Window>(Rect{0, 0, 200, 10});
    add(window, {0, 0, 100, 10}, {1, 1, 1, 1});
    window->addSubview(std::make_shared<VisualEffectView>(BlurStyle::Dark, Rect{0, 0, 200, 10}));
    auto fb = render();
    // Far from the edge: the tint over white, or over black; across it a smooth ramp.
    EXPECT_NEAR(at(fb, 5, 5)[0], 114, 3);
    EXPECT_NEAR(at(fb, 195, 5)[0], 12, 3);
    // Starting at 255 lets the first sample pass; after that, each step of 5 points must be no
    // brighter than the one before.
    int previous = 255;
    for (double x = 60; x <= 140; x += 5) {
        const int v = at(fb, x, 5)[0];
        EXPECT_LE(v, previous) << x;
        previous = v;
    }
    // The midpoint mixes both halves, so it must lie between the two far values.
    const int middle = at(fb, 100, 5)[0];
    EXPECT_GT(middle, 40);
    EXPECT_LT(middle, 90);
}

// Writes the render as a PNG in the temp folder, decodes it again, checks that the pixel width
// survives the round trip, and then removes the file.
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
