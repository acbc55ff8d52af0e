#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "EngineTestUtil.h"
#include "engine/BandRender.h"
#include "engine/FilterController.h"
#include "engine/Halation.h"
#include "platform/image/Context.h"
#include "platform/image/Filter.h"

using namespace orvo;
using namespace enginetest;
using platform::image::Rect;

namespace {

// A dark picture with a white square in the middle.
Image spotPicture(int w, int h, int spot, std::uint8_t dark = 40, std::uint8_t bright = 255) {
    return Image::fromBitmap(rgba8(w, h, [=](int x, int y) {
        const bool in = std::abs(2 * x + 1 - w) < spot && std::abs(2 * y + 1 - h) < spot;
        const std::uint8_t v = in ? bright : dark;
        return RGBA{v, v, v, 255};
    }));
}

// A Gray8 gain map of the given size, bright over the same middle square (scaled).
Image spotGainMap(int w, int h, int spot) {
    Bitmap b = Bitmap::allocate(w, h, PixelFormat::Gray8, ColorSpace::gray(), AlphaMode::Opaque);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b.row(y)[x] = std::abs(2 * x + 1 - w) < spot && std::abs(2 * y + 1 - h) < spot ? 255 : 0;
    return Image::fromBitmap(b);
}

struct Fixture {
    TestBundle bundle;
    Fixture() {
        bundle.addPNG("halationGradient", rgba8(64, 2, [](int x, int) {
                          return RGBA{std::uint8_t(std::min(255, x * 8)), std::uint8_t(x * 3), std::uint8_t(x), 255};
                      }));
    }
};

Bitmap render(const FilterController& e, const Image& img, const Rect& r) {
    return renderRGBA8(e.filterContext(), img.cropped(r));
}

}  // namespace

TEST(Halation, StrengthZeroAnswersTheVeryImage) {
    Fixture f;
    FilterController engine;
    const Image picture = spotPicture(32, 24, 8);
    EXPECT_EQ(engine.applyHalation(picture, 0, 25).node(), picture.node());
    EXPECT_EQ(engine.applyGainMapHalation(picture, spotGainMap(16, 12, 4), 0, 25, 0, 2).node(), picture.node());
}

TEST(Halation, PlainGlowIsRedAroundHighlightsOnly) {
    Fixture f;
    FilterController engine;
    const Rect r{0, 0, 64, 48};
    const struct {
        double strength;
        std::uint8_t bright;
        bool glows;
    } cases[] = {
        {1.0, 255, true},    // above the threshold
        {-0.5, 255, false},  // negative strength fades the glow to nothing
        {1.0, 191, false},   // 0.75: no highlight at all
    };
    for (const auto& c : cases) {
        const Image picture = spotPicture(64, 48, 8, 40, c.bright);
        const Bitmap before = render(engine, picture, r);
        const Bitmap after = render(engine, engine.applyHalation(picture, c.strength, 6), r);
        // Two pixels outside the spot's edge, and far away in the corner.
        const RGBA near0 = pixel(before, 37, 24), near1 = pixel(after, 37, 24);
        if (c.glows) {
            EXPECT_GT(near1[0], near0[0] + 10) << c.strength;
            EXPECT_EQ(near1[1], near0[1]);
            EXPECT_EQ(near1[2], near0[2]);
        } else {
            EXPECT_EQ(near1, near0) << c.strength << " " << int(c.bright);
        }
        EXPECT_EQ(pixel(after, 2, 2), pixel(before, 2, 2));
        EXPECT_EQ(engine.applyHalation(picture, c.strength, 6).extent(), picture.extent());
    }
}

TEST(GainMapHalation, WorkingNumbers) {
    const struct {
        double m, g, size;
        double e, d, k, firstBlur, spread, bloom, lastBlur;
    } cases[] = {
        {3024, 1512, 25, 1512, 2, 1, 5, 18.75, 9.375, 37.5},
        {1000, 500, 25, 1000, 1, 1.512, 3.3069, 12.40, 6.20, 24.80},
    };
    for (const auto& c : cases) {
        const auto p = gainMapHalationParameters(c.m, c.g, c.size);
        ASSERT_TRUE(p);
        EXPECT_DOUBLE_EQ(p->e, c.e);
        EXPECT_DOUBLE_EQ(p->d, c.d);
        EXPECT_DOUBLE_EQ(p->k, c.k);
        EXPECT_DOUBLE_EQ(p->imageScale, c.e / c.m);
        EXPECT_DOUBLE_EQ(p->gainScale, c.e / c.g);
        EXPECT_NEAR(p->firstBlur, c.firstBlur, 1e-3);
        EXPECT_NEAR(p->spread, c.spread, 5e-3);
        EXPECT_NEAR(p->bloomRadius, c.bloom, 5e-3);
        EXPECT_NEAR(p->lastBlur, c.lastBlur, 1e-2);
    }
    EXPECT_FALSE(gainMapHalationParameters(3024, 0, 25));
}

TEST(GainMapHalation, EmptyGainMapFallsBackToThePlainGlow) {
    Fixture f;
    FilterController engine;
    // Longer side 4032 / 63: the plain glow's size is the raw size times 1/63.
    const Image picture = spotPicture(64, 48, 8);
    const Rect r = picture.extent();
    const Bitmap plain = render(engine, engine.applyHalation(picture, 1, 378.0 / 63), r);
    for (const Image& gain : {Image(), Image::fromBitmap(Bitmap())}) {
        const Bitmap out = render(engine, engine.applyGainMapHalation(picture, gain, 1, 378, 0, 2), r);
        EXPECT_EQ(std::memcmp(out.data(), plain.data(), out.byteCount()), 0);
    }
}

TEST(GainMapHalation, WarmGlowAroundTheGainMapsBrightPartOnly) {
    Fixture f;
    FilterController engine;
    const Image picture = spotPicture(96, 64, 12, 60, 250);
    const Rect r = picture.extent();
    const Bitmap before = render(engine, picture, r);
    const Bitmap after = render(engine, engine.applyGainMapHalation(picture, spotGainMap(48, 32, 6), 1, 300, 0, 2), r);
    EXPECT_EQ(after.width(), 96);
    // A spread of 300 at a 1512-pixel shorter side is about 10 pixels here.
    const RGBA n0 = pixel(before, 60, 32), n1 = pixel(after, 60, 32);  // right of the spot
    EXPECT_GT(n1[0], n0[0] + 5);
    EXPECT_GE(n1[0] - n0[0], n1[1] - n0[1]);  // warm: red leads
    EXPECT_GE(n1[1] - n0[1], n1[2] - n0[2]);
    EXPECT_EQ(pixel(after, 1, 1), pixel(before, 1, 1));  // far away: nothing
}

namespace {

// Hard-edged lamps (some cut by the picture's border) on a gradient ground, a bright line and,
// as float pixels, values beyond white: the places where a faster glow could drift.
Image lampsPicture(int w, int h, bool extended) {
    auto level = [=](int x, int y, int c) -> float {
        const bool lamp = ((x / 37 + y / 29) % 4 == 0 && x % 37 < 17 && y % 29 < 13) || x < 9 || y == h / 3;
        if (lamp) return c == 2 ? 0.93f : 1.0f;
        const float ramp = 0.15f + 0.6f * float(x) / float(w) * float(y) / float(h);
        return c == 1 ? ramp * 0.8f : ramp;
    };
    if (!extended)
        return Image::fromBitmap(rgba8(w, h, [&](int x, int y) {
            return RGBA{std::uint8_t(level(x, y, 0) * 255 + 0.5f), std::uint8_t(level(x, y, 1) * 255 + 0.5f),
                        std::uint8_t(level(x, y, 2) * 255 + 0.5f), 255};
        }));
    Bitmap b = Bitmap::allocate(w, h, PixelFormat::RGBAf, ColorSpace::extendedSRGB(), AlphaMode::Premultiplied);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<float*>(b.row(y));
        for (int x = 0; x < w; ++x) {
            const float boost = (x / 37 + y / 29) % 8 == 0 ? 1.6f : 1.0f;  // some lamps far beyond white
            for (int c = 0; c < 3; ++c) row[x * 4 + c] = level(x, y, c) * (level(x, y, 0) == 1.0f ? boost : 1.0f);
            row[x * 4 + 3] = 1;
        }
    }
    return Image::fromBitmap(b);
}

// A gain map bright over the lamps (at its own size) with a soft rise towards one corner.
Image lampsGainMap(int w, int h, int pictureW, int pictureH) {
    Bitmap b = Bitmap::allocate(w, h, PixelFormat::Gray8, ColorSpace::gray(), AlphaMode::Opaque);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int px = x * pictureW / w, py = y * pictureH / h;
            const bool lamp = (px / 37 + py / 29) % 4 == 0 && px % 37 < 17 && py % 29 < 13;
            b.row(y)[x] = lamp ? 255 : std::uint8_t(std::min(200, (x + y) * 200 / (w + h)));
        }
    return Image::fromBitmap(b);
}

// Largest difference of any channel between two renders of the same size, and where it is.
int largestDifference(const Bitmap& a, const Bitmap& b, std::string* where = nullptr) {
    EXPECT_TRUE(a.width() == b.width() && a.height() == b.height());
    if (a.width() != b.width() || a.height() != b.height()) return 256;
    int worst = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width() * 4; ++x) {
            const int d = std::abs(int(a.row(y)[x]) - int(b.row(y)[x]));
            if (d > worst && where)
                *where = "at column " + std::to_string(x / 4) + ", row " + std::to_string(y) + " (from the top), channel " +
                         std::to_string(x % 4) + ": " + std::to_string(a.row(y)[x]) + " vs " + std::to_string(b.row(y)[x]);
            worst = std::max(worst, d);
        }
    return worst;
}

// How a test picture is made: 8-bit; float with values beyond white; blurred out past its
// edges (as the film look's softening leaves a picture: a larger extent, not whole pixels of
// opaque colour at the rim); partly transparent.
enum class Kind { bytes, extended, softEdges, partlyClear };

Image testPicture(Kind kind, int w, int h) {
    switch (kind) {
        case Kind::bytes:
            return lampsPicture(w, h, false);
        case Kind::extended:
            return lampsPicture(w, h, true);
        case Kind::softEdges: {
            auto blur = platform::image::makeFilter("CIBoxBlur");
            blur->setValue("inputImage", lampsPicture(w, h, false));
            blur->setValue("inputRadius", 4.0000001);  // a rounding off whole pixels, as scaled radii come
            return *blur->outputImage();
        }
        case Kind::partlyClear:
            return Image::fromBitmap(rgba8(
                w, h,
                [&](int x, int y) {
                    const std::uint8_t a = x < w / 4 ? 128 : (y < h / 5 ? 0 : 255);
                    const std::uint8_t v = (x / 20 + y / 20) % 3 == 0 ? a : std::uint8_t(a / 4);
                    return RGBA{v, v, v, a};
                },
                AlphaMode::Premultiplied));
    }
    return {};
}

}  // namespace

TEST(GainMapHalation, FusedStageKeepsToTheFiltersWithinOneLevel) {
    Fixture f;
    FilterController engine;
    // Shorter sides below, near and well above the working side, so that the picture keeps
    // its size, is reduced by an odd factor, or by a large one; gain maps smaller and larger.
    const struct {
        Kind kind;
        int w, h, gainW, gainH;
        double strength, size, headroom;
    } cases[] = {
        {Kind::bytes, 420, 300, 210, 150, 1.0, 25, 2.0},
        {Kind::extended, 420, 300, 630, 450, 0.6, 40, 3.0},
        {Kind::partlyClear, 400, 300, 200, 150, 1.0, 60, 2.0},
        {Kind::bytes, 1800, 1600, 900, 800, 1.0, 25, 2.0},
        {Kind::extended, 3024, 2016, 1512, 1008, 2.0, 12, 1.0},
        {Kind::softEdges, 4032, 3024, 2016, 1512, 1.0, 25, 2.0},
    };
    for (const auto& c : cases) {
        const Image picture = testPicture(c.kind, c.w, c.h);
        const Image gain = lampsGainMap(c.gainW, c.gainH, c.w, c.h);
        const Image filtersImage =
            gainMapHalation(engine, picture, gain, c.strength, c.size, c.headroom, GainMapHalationRoute::filters);
        const Image fusedImage =
            gainMapHalation(engine, picture, gain, c.strength, c.size, c.headroom, GainMapHalationRoute::fused);
        ASSERT_EQ(fusedImage.extent(), filtersImage.extent()) << c.w << "x" << c.h;
        const Rect r = filtersImage.extent();
        const Bitmap filters = render(engine, filtersImage, r), fused = render(engine, fusedImage, r);
        std::string where;
        EXPECT_LE(largestDifference(filters, fused, &where), 1) << c.w << "x" << c.h << " " << where;
        // The glow is there at all: the lamps' surroundings brighten.
        // A context working in linear light takes the exposure's other way.
        if (c.kind == Kind::extended && c.w < 1000) {
            const platform::image::Context linear{platform::image::ContextOptions{}};
            const auto a = linear.render(filtersImage, r, PixelFormat::RGBA8);
            const auto b = linear.render(fusedImage, r, PixelFormat::RGBA8);
            ASSERT_TRUE(a && b);
            EXPECT_LE(largestDifference(*a, *b, &where), 1) << "linear, " << c.w << "x" << c.h << " " << where;
        }
        const auto before = engine.filterContext().render(picture, r, PixelFormat::RGBA8);
        ASSERT_TRUE(before);
        EXPECT_GT(largestDifference(fused, *before), 20) << c.w << "x" << c.h;
    }
}

TEST(GainMapHalation, FusedStageRenderedInBandsKeepsToTheFilters) {
    Fixture f;
    FilterController engine;
    // Development renders in bands of rows: each band makes only the glow rows it reaches.
    const Image picture = testPicture(Kind::softEdges, 1800, 1600);
    const Image gain = lampsGainMap(900, 800, 1800, 1600);
    const Image filtersImage = gainMapHalation(engine, picture, gain, 1.0, 25, 2.0, GainMapHalationRoute::filters);
    const Image fusedImage = gainMapHalation(engine, picture, gain, 1.0, 25, 2.0, GainMapHalationRoute::fused);
    const Rect r = filtersImage.extent().integral();
    const auto filters = engine.filterContext().render(filtersImage, r, PixelFormat::RGBA8);
    ASSERT_TRUE(filters);
    for (int bandRows : {97, 400}) {
        Bitmap banded = Bitmap::allocate(int(r.width), int(r.height), PixelFormat::RGBA8, ColorSpace::sRGB());
        const auto status = renderInBands(engine.filterContext(), fusedImage, r, banded, bandRows);
        ASSERT_TRUE(status) << status.error().message();
        std::string where;
        EXPECT_LE(largestDifference(*filters, banded, &where), 1) << bandRows << " rows a band " << where;
    }
}

TEST(GainMapHalation, GainMapInColourTakesTheFilters) {
    Fixture f;
    FilterController engine;
    // Not grey: the fused stage, which works on one channel, renders the filters' way.
    const Image picture = lampsPicture(160, 120, false);
    const Image gain = Image::fromBitmap(
        rgba8(80, 60, [](int x, int y) { return RGBA{std::uint8_t(x * 3), std::uint8_t(y * 4), 90, 255}; }));
    const Rect r = picture.extent();
    const Bitmap filters =
        render(engine, gainMapHalation(engine, picture, gain, 1, 300, 2, GainMapHalationRoute::filters), r);
    const Bitmap fused = render(engine, gainMapHalation(engine, picture, gain, 1, 300, 2, GainMapHalationRoute::fused), r);
    EXPECT_EQ(largestDifference(filters, fused), 0);
}
