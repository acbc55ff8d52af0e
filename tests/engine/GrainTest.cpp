/*
 * Tests grain from the texture layout up to the finished picture. grainTileLayout sets how many
 * overlapping texture tiles cover a picture and where each one sits. rotatedGrainTile turns a tile
 * and caches it. makeGrainLayer draws the turned tiles into a layer. FilterController::applyGrain
 * picks a texture by size and soft-lights the layer over the picture. Each test opens a TestBundle
 * to control which textures exist, and the later tests read ImageCache::shared() to see which
 * layers were kept.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "EngineTestUtil.h"
#include "engine/FilterController.h"
#include "engine/Grain.h"
#include "platform/foundation/Log.h"

using namespace orvo;
using namespace enginetest;
using platform::foundation::DiagnosticCapture;
using platform::foundation::diagnosticsEnabled;
using platform::image::Rect;

namespace {

// Every pixel different, so any misplaced or misturned pixel shows.
Bitmap numberedTexture(int w, int h) {
    // In the 12×12 texture used below, red x·7 and green y·11 stay under 256, so no two pixels
    // share a red and green pair.
    return rgba8(w, h, [](int x, int y) {
        return RGBA{std::uint8_t(x * 7), std::uint8_t(y * 11), std::uint8_t(x * y), 255};
    });
}

Bitmap noiseTexture(int size, unsigned seed) {
    return rgba8(size, size, [seed](int x, int y) {
        // Coordinates and seed are mixed in unsigned arithmetic, which wraps, and the top byte
        // modulo 64 gives a grey from 96 to 159, so different seeds give different textures.
        const unsigned v = (unsigned(x) * 73856093u ^ unsigned(y) * 19349663u ^ seed * 83492791u) * 2654435761u;
        const auto g = std::uint8_t(96 + (v >> 24) % 64);
        return RGBA{g, g, g, 255};
    });
}

Image flatPicture(int w, int h, std::uint8_t level) {
    return Image::fromBitmap(rgba8(w, h, [level](int, int) { return RGBA{level, level, level, 255}; }));
}

// The tile turns a cycling source hands out: 0, 90, 180, 270, 0, …
GrainAngleSource cycling() {
    // The counter sits behind a shared_ptr, so every copy of the returned callable continues the
    // same 0, 1, 2, 3, 0 … sequence.
    auto n = std::make_shared<int>(0);
    return [n] { return (*n)++ % 4; };
}

bool samePixels(const Bitmap& a, const Bitmap& b) {
    // Pixels are compared as 4 bytes each, one whole row at a time after the sizes match.
    if (a.width() != b.width() || a.height() != b.height()) return false;
    for (int y = 0; y < a.height(); ++y)
        if (std::memcmp(a.row(y), b.row(y), std::size_t(a.width()) * 4) != 0) return false;
    return true;
}

}  // namespace

TEST(GrainLayout, ReferencePictureWithA512Texture) {
    // Step is the texture size less twice the overlap: 512 − 20 = 492. Nine columns of 492 span
    // 4428 ≥ 4032 where eight would give 3936, and seven rows span 3444 ≥ 3024.
    const auto l = grainTileLayout(512, 512, 4032, 3024, 10, 1.0);
    ASSERT_TRUE(l);
    EXPECT_EQ(l->stepX, 492);
    EXPECT_EQ(l->stepY, 492);
    EXPECT_EQ(l->columns, 9);
    EXPECT_EQ(l->rows, 7);
    // Every tile starts one overlap before its step multiple, so tile (n, r) sits at (−10 + 492n,
    // −10 + 492r).
    for (int n = 0; n < 9; ++n) EXPECT_EQ(l->tile(n, n % 7), (Rect{-10.0 + 492 * n, -10.0 + 492 * (n % 7), 512, 512}));
}

TEST(GrainLayout, TextureNoWiderThanItsOverlapIsRefused) {
    // A side of 20 with overlap 10 leaves a step of 0, and a last argument of 0 is refused too; 21
    // leaves a step of 1 and is accepted.
    EXPECT_FALSE(grainTileLayout(20, 512, 100, 100, 10, 1.0));
    EXPECT_FALSE(grainTileLayout(512, 20, 100, 100, 10, 1.0));
    EXPECT_FALSE(grainTileLayout(512, 512, 100, 100, 10, 0.0));
    EXPECT_TRUE(grainTileLayout(21, 21, 100, 100, 10, 1.0));
}

TEST(GrainLayout, TextureNamesBySize) {
    const struct {
        double size;
        const char* name;
    } cases[] = {{0, "grain-texture-coarse"},   {1, "grain-texture-superfine"}, {2, "grain-texture-fine"},
                 {2.5, "grain-texture-coarse"}, {3, "grain-texture-medium"},    {4, "grain-texture-coarse"}};
    // Only sizes 1, 2 and 3 have textures of their own; 0, 2.5 and 4 all fall back to coarse.
    for (const auto& c : cases) EXPECT_EQ(grainTextureName(c.size), c.name) << c.size;
}

TEST(GrainTile, QuarterTurnsAreCounterClockwise) {
    TestBundle bundle;
    // Stored rows top to bottom: a b c / d e f.
    const Bitmap t = rgba8(3, 2, [](int x, int y) { return RGBA{std::uint8_t(1 + x + 3 * y), 0, 0, 255}; });
    const struct {
        int angle;
        int w, h;
        std::vector<int> rows;
    } cases[] = {
        {0, 3, 2, {1, 2, 3, 4, 5, 6}},
        {90, 2, 3, {3, 6, 2, 5, 1, 4}},
        {180, 3, 2, {6, 5, 4, 3, 2, 1}},
        {270, 2, 3, {4, 1, 5, 2, 6, 3}},
    };
    for (const auto& c : cases) {
        const auto r = rotatedGrainTile(t, "t", c.angle);
        ASSERT_TRUE(r);
        ASSERT_EQ(r->width(), c.w);
        ASSERT_EQ(r->height(), c.h);
        std::vector<int> got;
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) got.push_back(pixel(*r, x, y)[0]);
        EXPECT_EQ(got, c.rows) << c.angle;
        // Each turn is cached under the name followed by the angle and ".0", for example "t90.0".
        const std::string key = std::string("t").append(std::to_string(c.angle)).append(".0");
        EXPECT_TRUE(ImageCache::shared().cachedImage(key)) << key;
    }
}

// The layer must hold, at each pixel, the last tile drawn there: columns outer, rows inner,
// rows counted from the bottom, one turn drawn per tile. A taller layer is drawn in several
// bands of rows at once and must not differ.
TEST(GrainLayer, TilesLandWhereTheLayoutSaysInDrawingOrder) {
    for (const int H : {29, 300}) {
        SCOPED_TRACE(H);
        TestBundle bundle;
        const int tw = 12, th = 12, W = 41;
        const Bitmap texture = numberedTexture(tw, th);
        const auto layer = makeGrainLayer(texture, "n", Rect{0, 0, W, double(H)}, 2, 1.0, cycling());
        ASSERT_TRUE(layer);
        ASSERT_EQ(layer->width(), W);
        ASSERT_EQ(layer->height(), H);
        // The expected result is rebuilt from the layout and the turned tiles on their own: 12 −
        // 2·2 gives a step of 8.
        const auto l = *grainTileLayout(tw, th, W, H, 2, 1.0);
        Bitmap turned[4];
        for (int a = 0; a < 4; ++a) turned[a] = *rotatedGrainTile(texture, "n", a * 90);

        int mismatches = 0;
        for (int yUp = 0; yUp < H; ++yUp)
            for (int x = 0; x < W; ++x) {
                // A later tile overwrites an earlier one, so a pixel belongs to the highest column
                // whose tile starts at or before it. For x = 7, (7 + 2) / 8 = 1, and tile 1 starts
                // at −2 + 8 = 6, so tx = 1. The min keeps the last pixels in the last column.
                const int c = std::min(l.columns - 1, static_cast<int>((x + l.overlap) / l.stepX));
                const int r = std::min(l.rows - 1, static_cast<int>((yUp + l.overlap) / l.stepY));
                const Rect t = l.tile(c, r);
                // The draw index c·rows + r matches columns outer, rows inner, and with the
                // cycling source it picks the turn.
                const Bitmap& tile = turned[(c * l.rows + r) % 4];
                const int tx = x - int(t.x), tyUp = yUp - int(t.y);
                // Rows are counted up from the bottom, so both the layer row and the tile row are
                // flipped before comparing.
                if (pixel(*layer, x, H - 1 - yUp) != pixel(tile, tx, th - 1 - tyUp)) ++mismatches;
            }
        EXPECT_EQ(mismatches, 0);
    }
}

TEST(Grain, StrengthZeroIsTheSameImageAndBuildsNoLayer) {
    TestBundle bundle;  // no textures at all
    FilterController engine;
    DiagnosticCapture log;
    const Image picture = flatPicture(16, 16, 100);
    // Strength 0 gives back the picture's own node, caches nothing and logs nothing even with no
    // textures, so no texture is ever looked up.
    const auto out = engine.applyGrain(picture, "filterPreview", 1, 0, 1.0);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->node(), picture.node());
    EXPECT_EQ(ImageCache::shared().count(), 0u);
    EXPECT_TRUE(log.text().empty());
}

TEST(Grain, UnusableTextureOrMissingOneLeavesThePicture) {
    TestBundle bundle;
    bundle.addPNG("grain-texture-coarse", noiseTexture(20, 1));  // no wider than 2 × overlap
    FilterController engine;
    const Image picture = flatPicture(40, 30, 100);
    // Size 4 takes the 20-pixel coarse texture, which is too narrow; size 1 wants superfine, which
    // is absent. Both leave the picture and log the texture name when diagnostics are on.
    for (double size : {4.0, 1.0}) {  // too narrow, then missing
        DiagnosticCapture log;
        const auto out = engine.applyGrain(picture, "photo", size, 0.5, 1.0);
        ASSERT_TRUE(out);
        EXPECT_EQ(out->node(), picture.node());
        EXPECT_EQ(log.contains("grain-texture"), diagnosticsEnabled());
    }
}

// The layer is the soft-light source over the picture, faded by alpha alone: a white layer
// over mid grey gives sqrt(0.5) at full strength and half of the change at 0.5.
TEST(Grain, SoftLightOfTheLayerFadedByStrength) {
    TestBundle bundle;
    bundle.addPNG("grain-texture-medium", rgba8(32, 32, [](int, int) { return RGBA{255, 255, 255, 255}; }));
    FilterController engine;
    const Image picture = Image::fromBitmap(rgba8(24, 20, [](int, int) { return RGBA{128, 128, 128, 255}; }));
    const double g = 128 / 255.0, lit = std::sqrt(g);
    for (double strength : {1.0, 0.5}) {
        const auto out = engine.applyGrain(picture, "photo", 3, strength, 1.0);
        ASSERT_TRUE(out);
        const Bitmap b = renderRGBA8(engine.filterContext(), out->cropped(picture.extent()));
        // g = 0.502 and √g = 0.7085, so strength 1 expects about 180.7 and strength 0.5 expects
        // 255 · (0.502 + 0.5 · 0.2066) ≈ 154.4.
        const double want = 255 * (g + strength * (lit - g));
        EXPECT_NEAR(pixel(b, 5, 5)[1], want, 1.0) << strength;
        EXPECT_EQ(pixel(b, 5, 5)[3], 255);
    }
}

TEST(Grain, DevelopmentsDrawAfreshPreviewsReuseTheirLayer) {
    TestBundle bundle;
    bundle.addPNG("grain-texture-fine", noiseTexture(32, 7));
    FilterController engine;
    const Image picture = flatPicture(96, 64, 120);
    auto render = [&](const std::string& caller) {
        const auto out = engine.applyGrain(picture, caller, 2, 1.0, 1.0);
        EXPECT_TRUE(out);
        return out ? renderRGBA8(engine.filterContext(), out->cropped(picture.extent())) : Bitmap();
    };
    // A "photo" caller draws a new layer on each call, so two renders differ and nothing is cached
    // under its key.
    EXPECT_FALSE(samePixels(render("photo"), render("photo")));
    EXPECT_FALSE(ImageCache::shared().cachedImage("photo_grain-texture-fine_96"));

    const Bitmap first = render("filterPreview");
    // Preview layers are cached under caller, texture name and picture width, here 96.
    EXPECT_TRUE(ImageCache::shared().cachedImage("filterPreview_grain-texture-fine_96"));
    bundle.remove("grain-texture-fine");  // a second render must not need the texture again
    // Removing the texture proves that the second preview comes from the cached layer, pixel for
    // pixel.
    EXPECT_TRUE(samePixels(first, render("filterPreview")));
}

TEST(Grain, PreviewLayerOfAnotherHeightIsNotReused) {
    TestBundle bundle;
    bundle.addPNG("grain-texture-fine", noiseTexture(32, 3));
    FilterController engine;
    ASSERT_TRUE(engine.applyGrain(flatPicture(96, 64, 120), "filterPreview", 2, 1.0, 1.0));
    const Image shorter = flatPicture(96, 30, 120);
    // The 96×30 picture shares the 96-wide key, but the cached layer must be rebuilt at height 30
    // rather than reused.
    const auto out = engine.applyGrain(shorter, "filterPreview", 2, 1.0, 1.0);
    ASSERT_TRUE(out);
    const auto layer = ImageCache::shared().cachedImage("filterPreview_grain-texture-fine_96");
    ASSERT_TRUE(layer);
    EXPECT_EQ(layer->height(), 30);
    // The whole picture is grained: no part of it is left without a layer underneath.
    const Bitmap b = renderRGBA8(engine.filterContext(), out->cropped(shorter.extent()));
    // Opaque opposite corners show that the whole picture got grain.
    EXPECT_EQ(pixel(b, 0, 0)[3], 255);
    EXPECT_EQ(pixel(b, 95, 29)[3], 255);
}

TEST(Grain, SizesOutsideOneToThreeTakeTheCoarseTexture) {
    TestBundle bundle;
    bundle.addPNG("grain-texture-coarse", noiseTexture(24, 5));  // the only texture there is
    FilterController engine;
    const Image picture = flatPicture(30, 20, 120);
    for (double size : {0.0, 2.5, 4.0}) {
        // Emptying the cache before each size makes every call build its layer from the coarse
        // texture again.
        ImageCache::shared().evictAll();
        const auto out = engine.applyGrain(picture, "filterPreview", size, 1.0, 1.0);
        ASSERT_TRUE(out);
        EXPECT_NE(out->node(), picture.node()) << size;
        EXPECT_TRUE(ImageCache::shared().cachedImage("filterPreview_grain-texture-coarse_30")) << size;
    }
    const auto superfine = engine.applyGrain(picture, "filterPreview", 1.0, 1.0, 1.0);
    ASSERT_TRUE(superfine);
    EXPECT_EQ(superfine->node(), picture.node());  // its own texture is missing
}
