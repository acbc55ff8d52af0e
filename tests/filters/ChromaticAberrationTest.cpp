#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "FilterTestSupport.h"
#include "filters/ChromaticAberration.h"
#include "filters/RGBChannelCompositing.h"
#include "platform/image/Filter.h"

namespace {

using namespace filtertest;
using orvo::ChromaticAberration;
using platform::image::Affine;

constexpr float kGrey = 0.5f;

Bitmap fringedGrey(int w, int h, double radius, double angle) {
    ChromaticAberration ca;
    ca.setInputImage(uniformImage(w, h, {kGrey, kGrey, kGrey, 1}));
    ca.setInputRadius(radius);
    ca.setInputAngle(angle);
    auto out = ca.outputImage();
    return out ? render(*out) : Bitmap{};
}

// Radius 2, angle 0: red moves up 2, green right 1.73 and down 1.0, blue left 1.73 and down 1.0.
TEST(ChromaticAberration, BandsOnAGreyImage) {
    const int w = 16, h = 12;
    const Bitmap b = fringedGrey(w, h, 2, 0);
    ASSERT_EQ(b.width(), w);
    ASSERT_EQ(b.height(), h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) ASSERT_EQ(at(b, x, y).a, 1.0f) << x << "," << y;
    // Red is empty over the bottom two rows only (rows are top-down here).
    for (int x = 0; x < w; ++x) {
        EXPECT_NEAR(at(b, x, h - 1).r, 0, 1e-6);
        EXPECT_NEAR(at(b, x, h - 2).r, 0, 1e-6);
        EXPECT_NEAR(at(b, x, h - 3).r, kGrey, 1e-5);
        EXPECT_NEAR(at(b, x, 0).r, kGrey, 1e-5);
    }
    for (int y = 2; y < h - 1; ++y) {
        // Green: empty at the left edge over 1.73 pixels (the partly covered pixel is cut
        // off with the rendition's extent), full after.
        EXPECT_EQ(at(b, 0, y).g, 0.0f);
        EXPECT_LT(at(b, 1, y).g, 0.25f);
        EXPECT_NEAR(at(b, 2, y).g, kGrey, 1e-5);
        EXPECT_NEAR(at(b, w - 1, y).g, kGrey, 1e-5);
        // Blue: the mirror image at the right edge.
        EXPECT_EQ(at(b, w - 1, y).b, 0.0f);
        EXPECT_LT(at(b, w - 2, y).b, 0.25f);
        EXPECT_NEAR(at(b, w - 3, y).b, kGrey, 1e-5);
        EXPECT_NEAR(at(b, 0, y).b, kGrey, 1e-5);
    }
    // Green and blue are (nearly) empty along the top row; the inside is the same grey.
    for (int x = 3; x < w - 3; ++x) {
        EXPECT_LT(at(b, x, 0).g, 0.01f);
        EXPECT_LT(at(b, x, 0).b, 0.01f);
        const Px p = at(b, x, h / 2);
        EXPECT_NEAR(p.r, kGrey, 1e-5);
        EXPECT_NEAR(p.g, kGrey, 1e-5);
        EXPECT_NEAR(p.b, kGrey, 1e-5);
    }
}

TEST(ChromaticAberration, NegativeRadiusShiftsTheOtherWay) {
    const int w = 10, h = 8;
    const Bitmap b = fringedGrey(w, h, -2, 0);
    for (int x = 0; x < w; ++x) {
        EXPECT_NEAR(at(b, x, 0).r, 0, 1e-6);
        EXPECT_NEAR(at(b, x, 1).r, 0, 1e-6);
        EXPECT_NEAR(at(b, x, h - 1).r, kGrey, 1e-5);
    }
    EXPECT_EQ(at(b, w - 1, h / 2).g, 0.0f);
    EXPECT_EQ(at(b, 0, h / 2).b, 0.0f);
}

// The phase offsets as tuned: at angle 0 green and blue sit at 0.666·π and 1.332·π.
TEST(ChromaticAberration, ChannelShiftsAtAngleZero) {
    ChromaticAberration ca;
    ca.setInputRadius(1);
    struct Case {
        double phase, tx, ty;
    } cases[] = {{ChromaticAberration::kRedPhase, 0, 1},
                 {ChromaticAberration::kGreenPhase, 0.867, -0.498},
                 {ChromaticAberration::kBluePhase, -0.864, -0.504}};
    for (const Case& c : cases) {
        const Affine t = ca.shift(c.phase);
        EXPECT_NEAR(t.tx, c.tx, 5e-4);
        EXPECT_NEAR(t.ty, c.ty, 5e-4);
        EXPECT_EQ(t.a, 1);
        EXPECT_EQ(t.d, 1);
    }
}

TEST(ChromaticAberration, RadiusZeroAnswersTheInputItself) {
    const Image in = makeImage(3, 3, [](int x, int y) { return Px{0.1f * float(x), 0.2f, 0.1f * float(y), 0.5f}; });
    for (double angle : {0.0, 1.0, -4.0}) {
        ChromaticAberration ca;
        ca.setInputImage(in);
        ca.setInputRadius(0);
        ca.setInputAngle(angle);
        auto out = ca.outputImage();
        ASSERT_TRUE(out);
        EXPECT_EQ(out->node(), in.node());
    }
}

TEST(ChromaticAberration, OutputExtentIsTheInputExtent) {
    const Image atOrigin = uniformImage(9, 7, {0.3f, 0.3f, 0.3f, 1});
    const Image offset = atOrigin.transformed(Affine::translation(-40, 13));
    for (const Image& in : {atOrigin, offset})
        for (double radius : {0.5, 2.0, -3.0, 25.0})
            for (double angle : {0.0, 0.7, 3.9}) {
                ChromaticAberration ca;
                ca.setInputImage(in);
                ca.setInputRadius(radius);
                ca.setInputAngle(angle);
                auto out = ca.outputImage();
                ASSERT_TRUE(out);
                EXPECT_EQ(out->extent(), in.extent()) << radius << " " << angle;
            }
    // Shifted wholly off the picture, every channel reads 0 over the input's extent.
    ChromaticAberration far;
    far.setInputImage(atOrigin);
    far.setInputRadius(40);
    const Bitmap b = render(*far.outputImage());
    ASSERT_EQ(b.width(), 9);
    const Px p = at(b, 4, 3);
    EXPECT_EQ(p.r + p.g + p.b, 0.0f);
    EXPECT_EQ(p.a, 1.0f);
}

// The three translated, cropped renditions recombined by channel, over opaque black: what the
// filter's one-pass stage must reproduce.
Image channelsRecombined(const ChromaticAberration& ca, const Image& in) {
    auto shifted = [&](double phase) {
        auto f = platform::image::makeFilter("CIAffineTransform");
        f->setValue("inputImage", in);
        f->setValue("inputTransform", ca.shift(phase));
        return f->outputImage()->cropped(in.extent());
    };
    orvo::RGBChannelCompositing rgb;
    rgb.setInputRedImage(shifted(ChromaticAberration::kRedPhase));
    rgb.setInputGreenImage(shifted(ChromaticAberration::kGreenPhase));
    rgb.setInputBlueImage(shifted(ChromaticAberration::kBluePhase));
    return rgb.outputImage()->composited(Image::constantColor({0, 0, 0, 1, {}}).cropped(in.extent()));
}

TEST(ChromaticAberration, OnePassMatchesTheShiftedChannelsInAnyTiling) {
    // Varied colour and alpha, on an extent with fractional edges.
    const Image in = makeImage(23, 17, [](int x, int y) {
                         const float a = 0.25f + 0.75f * float((x * 7 + y * 3) % 5) / 4;
                         return Px{a * float(x) / 23, a * float(y) / 17, a * float((x * y) % 11) / 10, a};
                     }).transformed(Affine::translation(-3.25, 5.5));
    struct Case {
        double radius, angle;
    } cases[] = {{2, 0}, {3, 1.1}, {-2.5, 4.0}, {0.3, 2.2}, {2, -ChromaticAberration::kRedPhase}, {30, 0.5}};
    platform::image::ContextOptions small;
    small.tileWidth = 7;
    small.tileHeight = 5;
    for (const Case& c : cases) {
        ChromaticAberration ca;
        ca.setInputImage(in);
        ca.setInputRadius(c.radius);
        ca.setInputAngle(c.angle);
        const Image out = *ca.outputImage();
        const Rect area = in.extent().integral();
        const Bitmap want = render(channelsRecombined(ca, in), area);
        for (const Bitmap& got : {render(out, area), render(out, area, small)}) {
            ASSERT_EQ(got.width(), want.width());
            for (int y = 0; y < want.height(); ++y)
                for (int x = 0; x < want.width(); ++x) {
                    const Px g = at(got, x, y), w = at(want, x, y);
                    ASSERT_NEAR(g.r, w.r, 1e-6) << c.radius << " " << c.angle << " at " << x << "," << y;
                    ASSERT_NEAR(g.g, w.g, 1e-6) << c.radius << " " << c.angle << " at " << x << "," << y;
                    ASSERT_NEAR(g.b, w.b, 1e-6) << c.radius << " " << c.angle << " at " << x << "," << y;
                    ASSERT_EQ(g.a, w.a) << c.radius << " " << c.angle << " at " << x << "," << y;
                }
        }
    }
}

// Wide rows with hard edges and highlights, of odd and even widths, read in tiles of odd and
// even widths: the pixels made whole at once and those made channel by channel meet without a
// seam.
TEST(ChromaticAberration, OnePassMatchesTheShiftedChannelsOnWideRows) {
    struct Tiling {
        int width, height;
    } tilings[] = {{0, 0}, {7, 5}, {10, 4}};
    for (const int w : {60, 61})
        for (const double radius : {2.0, 3.3, -1.7}) {
            const Image in = makeImage(w, 14, [](int x, int y) {
                const float v = (x / 5 + y / 3) % 2 ? 0.1f : 0.9f;
                return x % 13 == 0 ? Px{6, 5, 4, 1} : Px{v, 1 - v, float(x % 7) / 6, 1};
            });
            ChromaticAberration ca;
            ca.setInputImage(in);
            ca.setInputRadius(radius);
            ca.setInputAngle(0.7);
            const Rect area = in.extent();
            const Bitmap want = render(channelsRecombined(ca, in), area);
            for (const Tiling& t : tilings) {
                platform::image::ContextOptions o;
                if (t.width) o.tileWidth = t.width, o.tileHeight = t.height;
                const Bitmap got = render(*ca.outputImage(), area, o);
                ASSERT_EQ(got.width(), want.width());
                for (int y = 0; y < want.height(); ++y)
                    for (int x = 0; x < want.width(); ++x) {
                        SCOPED_TRACE(testing::Message() << w << " wide, radius " << radius << ", tile " << t.width
                                                        << " at " << x << "," << y);
                        const Px g = at(got, x, y), e = at(want, x, y);
                        ASSERT_NEAR(g.r, e.r, 1e-6);
                        ASSERT_NEAR(g.g, e.g, 1e-6);
                        ASSERT_NEAR(g.b, e.b, 1e-6);
                        ASSERT_EQ(g.a, e.a);
                    }
            }
        }
}

// The stored fringe is written straight into reused memory: a channel shifted wholly off the
// picture, or off a band along its edges, reads 0 there, whatever a bright render before it
// left in that memory (pictures above a megabyte, so the store comes from the reusing pool).
TEST(ChromaticAberration, EmptiedChannelsAreClearInReusedMemory) {
    const int w = 300, h = 260;
    const Image bright = uniformImage(w, h, {5, 5, 5, 1});
    const Image grey = uniformImage(w, h, {kGrey, kGrey, kGrey, 1});
    const Rect area{0, 0, double(w), double(h)};
    struct Case {
        double radius, angle;
    } cases[] = {{400, 0.7}, {2, 0}, {-5.5, 1.9}};
    for (const Case& c : cases) {
        ChromaticAberration first;
        first.setInputImage(bright);
        first.setInputRadius(0.5);
        ASSERT_TRUE(render(*first.outputImage(), area).valid());
        ChromaticAberration ca;
        ca.setInputImage(grey);
        ca.setInputRadius(c.radius);
        ca.setInputAngle(c.angle);
        const Bitmap got = render(*ca.outputImage(), area);
        const Bitmap want = render(channelsRecombined(ca, grey), area);
        ASSERT_TRUE(got.valid());
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const Px g = at(got, x, y), e = at(want, x, y);
                ASSERT_TRUE(g.r == e.r && g.g == e.g && g.b == e.b && g.a == e.a)
                    << c.radius << " " << c.angle << " at " << x << "," << y << ": " << g.r << " " << g.g << " "
                    << g.b << " vs " << e.r << " " << e.g << " " << e.b;
            }
    }
}

TEST(AngleSource, InjectedGeneratorIsDeterministicAndCoversTheWholeTurn) {
    constexpr double kTurn = 2 * std::numbers::pi;
    double next = 0;
    orvo::AngleSource fixed([&next] { return next; });
    EXPECT_EQ(fixed.next(), 0.0);
    next = 0.25;
    EXPECT_DOUBLE_EQ(fixed.next(), kTurn / 4);
    next = 1;
    EXPECT_DOUBLE_EQ(fixed.next(), kTurn);

    orvo::AngleSource random;
    double lo = kTurn, hi = 0;
    for (int i = 0; i < 2000; ++i) {
        const double a = random.next();
        ASSERT_GE(a, 0);
        ASSERT_LE(a, kTurn);
        lo = std::min(lo, a), hi = std::max(hi, a);
    }
    EXPECT_LT(lo, 0.1);
    EXPECT_GT(hi, kTurn - 0.1);
}

}  // namespace
