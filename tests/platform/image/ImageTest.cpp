/*
 * Tests for the image library: Rect and Affine geometry, the extents of derived images, how
 * transforms, orientations, crops and clamps sample pixels, and how a Context rejects bad
 * requests, fills strided buffers and agrees with itself across tilings and threads. Most tests
 * build a small float bitmap with floatBitmap, wrap it with Image::fromBitmap, derive an image and
 * read pixels back through renderLinear and at. Tiling tests render one recipe with a tile larger
 * than the area and with tiny tiles, then require identical bytes through sameBytes. Coordinates
 * are y-up, so bitmap row 0 is the top of the rendered area.
 */
#include <gtest/gtest.h>

#include <thread>

#include "TestUtil.h"
#include "platform/image/Filter.h"

using namespace imgtest;
using platform::image::Affine;
using platform::image::Color;
using platform::image::makeFilter;
using platform::image::Vector;

TEST(Geometry, RectsAndAffines) {
    const Rect a{0, 0, 10, 10}, b{5, -5, 10, 10};
    // a covers x and y 0…10 and b covers x 5…15, y −5…5, so the overlap is x 5…10, y 0…5.
    EXPECT_EQ(a.intersection(b), (Rect{5, 0, 5, 5}));
    EXPECT_EQ(a.unionWith(b), (Rect{0, -5, 15, 15}));
    EXPECT_TRUE(a.intersection(Rect{20, 20, 1, 1}).isEmpty());
    EXPECT_EQ(Rect::infinite().intersection(a), a);
    EXPECT_TRUE(Rect::infinite().unionWith(a).isInfinite());
    // integral rounds outward: x 0.2…1.3 becomes 0…2 and y −0.5…0.5 becomes −1…1.
    EXPECT_EQ((Rect{0.2, -0.5, 1.1, 1}).integral(), (Rect{0, -1, 2, 2}));

    const Affine t = Affine::rotation(0.3).concatenating(Affine::translation(4, -2));
    // Mapping (3, 7) forward and back through the inverse must return it to within rounding.
    const auto p = t.inverted().apply(t.apply(3, 7)[0], t.apply(3, 7)[1]);
    EXPECT_NEAR(p[0], 3, 1e-12);
    EXPECT_NEAR(p[1], 7, 1e-12);
    // A zero x scale collapses the plane onto a line, so there is no inverse.
    EXPECT_FALSE(Affine::scale(0, 1).invertible());
    // Counter-clockwise in y-up coordinates.
    const auto q = Affine::rotation(M_PI / 2).apply(1, 0);
    EXPECT_NEAR(q[0], 0, 1e-12);
    EXPECT_NEAR(q[1], 1, 1e-12);
}

TEST(Image, ExtentsOfRecipes) {
    const Image img = uniform(4, 3, {1, 1, 1, 1});
    EXPECT_EQ(img.extent(), (Rect{0, 0, 4, 3}));
    EXPECT_EQ(img.transformed(Affine::translation(1.5, -2)).extent(), (Rect{1.5, -2, 4, 3}));
    // The crop is an intersection: x 1…4 and y 1…3 of the 4×3 picture remain.
    EXPECT_EQ(img.cropped({1, 1, 10, 10}).extent(), (Rect{1, 1, 3, 2}));
    EXPECT_TRUE(img.cropped({10, 10, 1, 1}).isEmpty());
    EXPECT_TRUE(img.clampedToExtent().extent().isInfinite());
    EXPECT_TRUE(Image::constantColor({}).extent().isInfinite());
    // Orientation 6 swaps the axes, so 4×3 becomes 3×4.
    EXPECT_EQ(img.oriented(6).extent(), (Rect{0, 0, 3, 4}));
    EXPECT_TRUE(Image().isEmpty());
    // A zero scale leaves no area, so the result counts as empty.
    EXPECT_TRUE(img.transformed(Affine::scale(0, 0)).isEmpty());
}

TEST(Image, TranslatingUpMovesRowsUpInTheBitmap) {
    auto bmp = floatBitmap(3, 3, [](int x, int y) { return x == 1 && y == 1 ? Px{1, 1, 1, 1} : Px{0, 0, 0, 1}; });
    const Image img = Image::fromBitmap(bmp);
    const Bitmap still = renderLinear(img, {0, 0, 3, 5});
    // The lit pixel, stored in row 1 of 3, covers y 1…2; in a 5-high area that is output row 3,
    // and moving up by 2 puts it at y 3…4, output row 1.
    const Bitmap moved = renderLinear(img.transformed(Affine::translation(0, 2)), {0, 0, 3, 5});
    ASSERT_TRUE(still.valid() && moved.valid());
    EXPECT_EQ(at(still, 1, 3).r, 1);
    EXPECT_EQ(at(moved, 1, 1).r, 1);
    EXPECT_EQ(at(moved, 1, 3).r, 0);
    // Rows 3 and 4 of the moved picture lie below its extent: transparent.
    EXPECT_EQ(at(moved, 0, 4).a, 0);
    EXPECT_EQ(at(still, 0, 4).a, 1);
    // Row 0 of the unmoved render covers y 4…5, above the 3-high picture.
    EXPECT_EQ(at(still, 0, 0).a, 0);
}

TEST(Image, OrientationsTurnAnAsymmetricPattern) {
    const int W = 3, H = 2;
    // Each stored pixel gets its own value, such as 12/64 for row 1, column 1, so any misplaced
    // pixel shows.
    auto code = [](int c, int r) { return float(r * 10 + c + 1) / 64.0f; };
    const Image img = Image::fromBitmap(floatBitmap(W, H, [&](int c, int r) {
        const float v = code(c, r);
        return Px{v, v, v, 1};
    }));
    struct Case {
        int orientation;
        // stored (r, c) → visual (row, col)
        std::pair<int, int> (*map)(int r, int c, int W, int H);
    };
    // Each map gives where a stored pixel appears: for orientation 6, stored (0, 0) lands at
    // visual row 0, column H − 1 = 1, the top right of the 2-wide, 3-tall result.
    const Case cases[] = {
        {1,
         [](int r, int c, int, int) {
             return std::pair{r, c};
         }},
        {2,
         [](int r, int c, int W, int) {
             return std::pair{r, W - 1 - c};
         }},
        {3,
         [](int r, int c, int W, int H) {
             return std::pair{H - 1 - r, W - 1 - c};
         }},
        {4,
         [](int r, int c, int, int H) {
             return std::pair{H - 1 - r, c};
         }},
        {5,
         [](int r, int c, int, int) {
             return std::pair{c, r};
         }},
        {6,
         [](int r, int c, int, int H) {
             return std::pair{c, H - 1 - r};
         }},
        {7,
         [](int r, int c, int W, int H) {
             return std::pair{W - 1 - c, H - 1 - r};
         }},
        {8,
         [](int r, int c, int W, int) {
             return std::pair{W - 1 - c, r};
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.orientation);
        const Image up = img.oriented(k.orientation);
        // Orientations 5 to 8 put the stored column on the visual row, so width and height trade
        // places.
        const bool swap = k.orientation >= 5;
        ASSERT_EQ(up.extent(), (Rect{0, 0, double(swap ? H : W), double(swap ? W : H)}));
        const Bitmap b = renderLinear(up, up.extent());
        for (int r = 0; r < H; ++r)
            for (int c = 0; c < W; ++c) {
                auto [vr, vc] = k.map(r, c, W, H);
                // at takes column then row, hence the reversed pair.
                EXPECT_EQ(at(b, vc, vr).r, code(c, r)) << "stored " << r << "," << c;
            }
    }
}

TEST(Image, CropClampAndBilinearSampling) {
    // Two pixels: black at x 0, white at x 1.
    auto bmp = floatBitmap(2, 1, [](int x, int) { return x == 0 ? Px{0, 0, 0, 1} : Px{1, 1, 1, 1}; });
    const Image img = Image::fromBitmap(bmp);
    // Clamped: the edge pixels repeat outward.
    const Bitmap c = renderLinear(img.clampedToExtent(), {-2, -1, 6, 3});
    // Column 0 of the area covers x −2…−1, which clamps to the black pixel; column 5 covers x 3…4
    // and clamps to the white one.
    EXPECT_EQ(at(c, 0, 0).r, 0);
    EXPECT_EQ(at(c, 5, 2).r, 1);
    EXPECT_EQ(at(c, 5, 2).a, 1);
    // Cropped back to the original: transparent outside.
    const Bitmap k = renderLinear(img.clampedToExtent().cropped(img.extent()), {-1, 0, 4, 1});
    // The area starts at x −1, so column 0 lies left of the picture, column 2 is the white pixel
    // and column 3 lies right of it.
    EXPECT_EQ(at(k, 0, 0).a, 0);
    EXPECT_EQ(at(k, 2, 0).r, 1);
    EXPECT_EQ(at(k, 3, 0).a, 0);
    // Half a pixel to the right: the centre pixel mixes both, the edges mix with clear.
    const Bitmap h = renderLinear(img.transformed(Affine::translation(0.5, 0)), {0, 0, 3, 1});
    EXPECT_FLOAT_EQ(at(h, 0, 0).a, 0.5f);
    // Column 1's centre sits midway between the black and white pixels, so red is 0.5 at full
    // cover.
    EXPECT_FLOAT_EQ(at(h, 1, 0).r, 0.5f);
    EXPECT_FLOAT_EQ(at(h, 1, 0).a, 1.0f);
    // Column 2 gets half the white pixel and half clear, so its red matches column 1's though only
    // half covered.
    EXPECT_FLOAT_EQ(at(h, 2, 0).r, 0.5f);
}

TEST(Context, BadRectanglesAndDestinationsAreErrors) {
    Context ctx;
    const Image img = uniform(2, 2, {1, 0, 0, 1});
    // Zero width, NaN width, an infinite rectangle, one too large to allocate and an infinite
    // width are each refused.
    for (Rect r :
         {Rect{0, 0, 0, 5}, Rect{0, 0, NAN, 1}, Rect::infinite(), Rect{0, 0, 1e9, 1e9}, Rect{0, 0, INFINITY, 1}}) {
        auto res = ctx.render(img, r, PixelFormat::RGBA8, ColorSpace::sRGB());
        EXPECT_FALSE(res.ok());
    }
    // A destination smaller than the 2×2 area, or a Bitmap with no memory, is refused as well.
    Bitmap small = Bitmap::allocate(1, 1, PixelFormat::RGBA8);
    EXPECT_FALSE(ctx.render(img, {0, 0, 2, 2}, small).ok());
    Bitmap none;
    EXPECT_FALSE(ctx.render(img, {0, 0, 2, 2}, none).ok());
    // An empty image renders transparent.
    auto clear = ctx.render(Image(), {0, 0, 2, 2}, PixelFormat::RGBA8, ColorSpace::sRGB());
    ASSERT_TRUE(clear.ok());
    // Byte 3 of row 0 is the first RGBA8 pixel's alpha.
    EXPECT_EQ(clear->row(0)[3], 0);
}

TEST(Context, RendersIntoACallersStridedBuffer) {
    // Three rows of 64 bytes each, prefilled with 0xAB; only the first 8 bytes of each row belong
    // to the two BGRA pixels.
    std::vector<std::uint8_t> mem(3 * 64, 0xAB);
    Bitmap dst = Bitmap::wrap(mem.data(), 2, 3, PixelFormat::BGRA8, 64, ColorSpace::sRGB());
    Context ctx;
    ASSERT_TRUE(ctx.render(Image::constantColor({1, 0.5, 0, 1, {}}), {0, 0, 2, 3}, dst).ok());
    for (int r = 0; r < 3; ++r) {
        EXPECT_EQ(mem[r * 64 + 0], 0);    // blue
        // 0.5 × 255 = 127.5, rounded to 128.
        EXPECT_EQ(mem[r * 64 + 1], 128);  // green
        EXPECT_EQ(mem[r * 64 + 2], 255);  // red
        EXPECT_EQ(mem[r * 64 + 3], 255);
        EXPECT_EQ(mem[r * 64 + 8], 0xAB);  // padding untouched
    }
}

// A recipe touching every kind of node: bitmap, transforms, clamp, crop, per-pixel and
// two-input stages.
static Image busyRecipe() {
    // Straight alpha with half-transparent pixels where (x + y) is a multiple of 5, so conversion
    // and premultiplying are both exercised.
    auto bmp = floatBitmap(
        37, 29,
        [](int x, int y) {
            return Px{float(x) / 37, float(y) / 29, float((x * 7 + y * 3) % 11) / 11, (x + y) % 5 == 0 ? 0.5f : 1.0f};
        },
        ColorSpace::sRGB(), AlphaMode::Straight);
    // The rotation leaves partly covered pixels along every edge.
    Image img = Image::fromBitmap(bmp).transformed(Affine::rotation(0.2).concatenating(Affine::translation(3.3, -1.7)));
    auto cc = makeFilter("CIColorControls");
    cc->setValue("inputImage", img);
    cc->setValue("inputSaturation", 1.3);
    cc->setValue("inputContrast", 1.1);
    // A curve after it: values beyond 0…1 and partly covered edges take other paths than
    // opaque in-range pixels, and must round the same whichever tile holds them.
    auto curve = makeFilter("CIToneCurve");
    curve->setValue("inputImage", *cc->outputImage());
    curve->setValue("inputPoint1", Vector{0.25, 0.15});
    curve->setValue("inputPoint3", Vector{0.75, 0.85});
    auto over = makeFilter("CISourceOverCompositing");
    over->setValue("inputImage", *curve->outputImage());
    over->setValue("inputBackgroundImage", Image::constantColor({0.2, 0.3, 0.4, 1, {}}).cropped({-5, -5, 50, 40}));
    // Clamping then cropping repeats the edges out to {−8, −8, 60, 50}; the test area {−10, −10,
    // 70, 60} reaches past it into clear pixels.
    return over->outputImage()->clampedToExtent().cropped({-8, -8, 60, 50});
}

TEST(Context, TiledRenderEqualsWholeRender) {
    const Image img = busyRecipe();
    for (PixelFormat f : {PixelFormat::RGBA8, PixelFormat::RGBAf, PixelFormat::RGBA16}) {
        ContextOptions whole, tiny;
        // A 4096 tile holds the whole 70×60 area in one piece; 7×5 tiles cut it into many.
        whole.tileWidth = whole.tileHeight = 4096;
        tiny.tileWidth = 7;
        tiny.tileHeight = 5;
        auto a = Context(whole).render(img, {-10, -10, 70, 60}, f, ColorSpace::sRGB());
        auto b = Context(tiny).render(img, {-10, -10, 70, 60}, f, ColorSpace::sRGB());
        ASSERT_TRUE(a.ok() && b.ok());
        // Byte-for-byte equality, not nearness, is required for every format.
        EXPECT_TRUE(sameBytes(*a, *b));
    }
}

// A fractional translation takes its own streaming path inside the picture and the careful
// one at the edges: both must agree with plain bilinear sampling, whichever tile holds a pixel.
TEST(Context, SubPixelShiftIsBilinearWhateverTheTiles) {
    auto bmp = floatBitmap(40, 30, [](int x, int y) {
        return Px{float((x * 13 + y * 7) % 17) / 17, float(y) / 29, float(x) / 39, 1.0f};
    });
    const Image img = Image::fromBitmap(bmp).transformed(Affine::translation(2.3, -1.6));
    ContextOptions whole, tiny;
    whole.tileWidth = whole.tileHeight = 4096;
    tiny.tileWidth = 7;
    tiny.tileHeight = 5;
    const platform::image::Rect area{-2, -4, 46, 34};
    auto a = Context(whole).render(img, area, PixelFormat::RGBAf, ColorSpace::extendedLinearSRGB());
    auto b = Context(tiny).render(img, area, PixelFormat::RGBAf, ColorSpace::extendedLinearSRGB());
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_TRUE(sameBytes(*a, *b));
    // Output pixel (10, 10) mixes source pixels x 7…8, y 11…12 (y up; bitmap row = 29 − y)
    // with weights 0.7 along x and 0.6 towards y 12.
    const Bitmap src = renderLinear(Image::fromBitmap(bmp), {0, 0, 40, 30});
    const Bitmap out = renderLinear(img, {0, 0, 40, 30});
    // Output pixel 10 has its centre at x 10.5, which maps to 10.5 − 2.3 = 8.2 in the source, 0.7
    // of the way from centre 7.5 to 8.5; y 10.5 + 1.6 = 12.1 lies 0.6 of the way from 11.5 to
    // 12.5.
    const float wx = 0.7f, wy = 0.6f;
    const float lo = at(src, 7, 29 - 11).r * (1 - wx) + at(src, 8, 29 - 11).r * wx;
    const float hi = at(src, 7, 29 - 12).r * (1 - wx) + at(src, 8, 29 - 12).r * wx;
    EXPECT_NEAR(at(out, 10, 29 - 10).r, lo * (1 - wy) + hi * wy, 1e-5);
}

TEST(Context, ConcurrentRendersAgree) {
    const Image img = busyRecipe();
    ContextOptions o;
    o.tileWidth = o.tileHeight = 16;
    // One const Context is shared by four threads, so render must be callable concurrently on it.
    const Context ctx(o);
    const Bitmap ref = *ctx.render(img, {-10, -10, 70, 60}, PixelFormat::RGBA8, ColorSpace::sRGB());
    std::vector<Bitmap> results(4);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] {
            // Each thread writes only its own slot, and all are joined before comparing.
            results[static_cast<std::size_t>(i)] =
                *ctx.render(img, {-10, -10, 70, 60}, PixelFormat::RGBA8, ColorSpace::sRGB());
        });
    for (auto& t : threads) t.join();
    for (auto& r : results) EXPECT_TRUE(sameBytes(ref, r));
}

// 8-bit pixels are read in runs of opaque pairs or one by one; a bitmap mixing opaque,
// partly covered and clear pixels must read the same whichever way its rows are cut (a clear
// premultiplied pixel once kept the alpha left in the tile buffer).
TEST(Context, EightBitReadsAgreeWhateverTheTiles) {
    const struct {
        PixelFormat format;
        AlphaMode alpha;
    } cases[] = {{PixelFormat::RGBA8, AlphaMode::Straight},
                 {PixelFormat::RGBA8, AlphaMode::Premultiplied},
                 {PixelFormat::RGBA8, AlphaMode::Opaque},
                 {PixelFormat::BGRA8, AlphaMode::Straight},
                 {PixelFormat::BGRA8, AlphaMode::Premultiplied}};
    for (const auto& c : cases) {
        // The trace label packs format into the tens and alpha mode into the units.
        SCOPED_TRACE(static_cast<int>(c.format) * 10 + static_cast<int>(c.alpha));
        Bitmap b = Bitmap::allocate(23, 5, c.format, ColorSpace::sRGB(), c.alpha);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 23; ++x) {
                std::uint8_t* p = b.row(y) + x * 4;
                // Alpha is 128 where (x + 2y) is a multiple of 4, else 0 where (x + y) is a
                // multiple of 9, else 255: (0, 0) gets 128 and (9, 0) gets 0.
                const std::uint8_t a = (x + 2 * y) % 4 == 0 ? 128 : ((x + y) % 9 == 0 ? 0 : 255);
                p[3] = a;
                for (int k = 0; k < 3; ++k)
                    p[k] = static_cast<std::uint8_t>(std::min<int>(a, (x * 37 + y * 11 + k * 83) % 256));
            }
        const Image img = Image::fromBitmap(b);
        ContextOptions whole, single;
        whole.tileWidth = whole.tileHeight = 64;
        // 1×1 tiles hold one pixel each, so no run of pairs can form; 64 holds each whole 23×5
        // bitmap.
        single.tileWidth = single.tileHeight = 1;
        // Both a linear and an sRGB-encoded working space must give matching bytes.
        for (const ColorSpace& working : {ColorSpace::extendedLinearSRGB(), ColorSpace::extendedSRGB()}) {
            whole.workingColorSpace = single.workingColorSpace = working;
            EXPECT_TRUE(sameBytes(renderLinear(img, img.extent(), whole), renderLinear(img, img.extent(), single)));
        }
    }
}
