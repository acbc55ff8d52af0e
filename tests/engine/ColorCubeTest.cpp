// Cube tables from stock images, the 8-bit packing of decoded images and the skin-tone blend.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "EngineTestUtil.h"
#include "engine/ColorCube.h"

using namespace enginetest;
using namespace orvo;

// A 64-step table needs 64³ = 262144 pixels, a 512x512 square. 256x256 (65536) and 512x256
// (131072) are too few, and an empty bitmap has none.
TEST(MakeCubeData, RefusesImagesThatCannotHoldTheCube) {
    struct Case {
        const char* what;
        Bitmap image;
        ColorCubeError want;
    };
    const Case cases[] = {
        {"256 wide", identityStock(256, 256), ColorCubeError::incorrectImageSize},
        {"512 x 256: too few pixels for the table", identityStock(512, 256), ColorCubeError::incorrectImageSize},
        {"no pixels", Bitmap(), ColorCubeError::incorrectImageSize},
    };
    for (const auto& c : cases) {
        auto r = makeCubeData(c.image, 64);
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error(), c.want) << c.what;
    }
    // The error name must keep the enumerator's spelling exactly.
    EXPECT_EQ(colorCubeErrorName(ColorCubeError::unableToGetBitmpaDataBuffer), "unableToGetBitmpaDataBuffer");
}

TEST(MakeCubeData, ConvertsEveryByteInMemoryOrder) {
    // A taller image is fine: only the first width × width pixels are read.
    Bitmap tall = rgba8(512, 600, [](int x, int y) { return RGBA{std::uint8_t(x), std::uint8_t(y), 7, 255}; });
    auto r = makeCubeData(tall, 64);
    ASSERT_TRUE(r);
    // 4194304 bytes is 262144 entries of four floats, 16 bytes each.
    ASSERT_EQ(r->size(), 4194304u);
    float f[8];
    // Entry 511*512 + 300 is pixel (300, 511). Its red byte wrapped to 44 and its green byte to
    // 255, and each float is the byte divided by 255 in RGBA order.
    std::memcpy(f, r->data() + (511 * 512 + 300) * 16, sizeof f);
    EXPECT_FLOAT_EQ(f[0], 300 % 256 / 255.0f);
    EXPECT_FLOAT_EQ(f[1], 511 % 256 / 255.0f);
    EXPECT_FLOAT_EQ(f[2], 7 / 255.0f);
    EXPECT_FLOAT_EQ(f[3], 1.0f);
}

// Every source holds (255, 128, 0, 255) in its own layout, and packing must give tight 3*4 =
// 12-byte rows whatever the input.
TEST(PackedRGBA8, ReadsWhateverTheDecoderGives) {
    struct Case {
        const char* what;
        Bitmap image;
    };
    // Each holds the colour (255, 128, 0) with alpha 255 in its own layout.
    Bitmap rgba16 = Bitmap::allocate(3, 2, PixelFormat::RGBA16);
    Bitmap bgra = Bitmap::allocate(3, 2, PixelFormat::BGRA8);
    Bitmap rgbaf = Bitmap::allocate(3, 2, PixelFormat::RGBAf);
    // Rows of 20 bytes hold 12 bytes of pixels, leaving 8 bytes of padding per row for the packer
    // to skip.
    std::vector<std::uint8_t> padded(2 * 20);
    Bitmap wrapped = Bitmap::wrap(padded.data(), 3, 2, PixelFormat::RGBA8, 20);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            // 32896 is 128*257 and 65535 is 255*257, so the 16-bit values scale back to bytes 128
            // and 255.
            const std::uint16_t w[4] = {65535, 32896, 0, 65535};
            std::memcpy(rgba16.rowAs<std::uint16_t>(y) + x * 4, w, 8);
            const std::uint8_t b[4] = {0, 128, 255, 255};
            std::memcpy(bgra.row(y) + x * 4, b, 4);
            const float f[4] = {1.0f, 128 / 255.0f, 0.0f, 1.0f};
            std::memcpy(rgbaf.rowAs<float>(y) + x * 4, f, 16);
            const std::uint8_t p[4] = {255, 128, 0, 255};
            std::memcpy(wrapped.row(y) + x * 4, p, 4);
        }
    for (const auto& c :
         {Case{"RGBA16", rgba16}, Case{"BGRA8", bgra}, Case{"RGBAf", rgbaf}, Case{"padded RGBA8", wrapped}}) {
        auto p = packedRGBA8(c.image);
        ASSERT_TRUE(p) << c.what;
        EXPECT_EQ(p->format(), PixelFormat::RGBA8);
        EXPECT_EQ(p->bytesPerRow(), 12u) << c.what;
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x) EXPECT_EQ(pixel(*p, x, y), (RGBA{255, 128, 0, 255})) << c.what;
    }
    // A grey byte must spread to all three channels, with alpha 255 from the opaque mode.
    Bitmap grey = Bitmap::allocate(2, 1, PixelFormat::Gray8, ColorSpace::gray(), AlphaMode::Opaque);
    grey.row(0)[1] = 77;
    auto g = packedRGBA8(grey);
    ASSERT_TRUE(g);
    EXPECT_EQ(pixel(*g, 1, 0), (RGBA{77, 77, 77, 255}));
}

TEST(BlendSkinTones, LaysThePremultipliedTopOverTheBottom) {
    const Bitmap top = rgba8(
        2, 1,
        [](int x, int) {
            // Pixel 0 is red at straight alpha 128; pixel 1 is green at alpha 0, fully clear.
            return x == 0 ? RGBA{255, 0, 0, 128} : RGBA{0, 255, 0, 0};
        },
        AlphaMode::Straight);
    const Bitmap bottom = rgba8(2, 1, [](int, int) { return RGBA{0, 0, 255, 255}; });
    auto full = blendSkinTones(top, bottom, 1.0);
    ASSERT_TRUE(full);
    EXPECT_EQ(full->format(), PixelFormat::RGBA8);
    // With 128/255 red coverage over blue, blue keeps 255 - 128 = 127.
    EXPECT_EQ(pixel(*full, 0, 0), (RGBA{128, 0, 127, 255}));
    EXPECT_EQ(pixel(*full, 1, 0), (RGBA{0, 0, 255, 255}));  // a clear top leaves the bottom
    auto half = blendSkinTones(top, bottom, 0.5);           // constant opacity 127
    ASSERT_TRUE(half);
    // At opacity 127 red falls to about 64, and blue keeps 255 - 64 = 191.
    EXPECT_EQ(pixel(*half, 0, 0), (RGBA{64, 0, 191, 255}));
}

TEST(ColorCube, OpaqueImagesGiveOpaqueTablesWhateverTheirAlphaBytes) {
    // Opaque bitmaps may carry any filler in their alpha bytes.
    const Bitmap stock = rgba8(512, 512, [](int x, int) { return RGBA{std::uint8_t(x), 10, 20, 0}; });
    auto table = makeCubeData(stock, 64);
    ASSERT_TRUE(table);
    float e[4];
    // Entry 700 is pixel (188, 1). Its alpha byte is 0, yet the table's alpha must be 1 because
    // the bitmap is opaque.
    std::memcpy(e, table->data() + 700 * 16, 16);
    EXPECT_EQ(e[3], 1.0f);
    const Bitmap clearTop = rgba8(
        512, 512,
        [](int, int) {
            return RGBA{0, 0, 0, 0};
        },
        AlphaMode::Straight);
    auto blended = blendSkinTones(clearTop, stock, 1.0);
    ASSERT_TRUE(blended);
    // A clear top leaves the bottom's (5, 10, 20), with alpha forced to 255 despite the zero alpha
    // byte.
    EXPECT_EQ(pixel(*blended, 5, 5), (RGBA{5, 10, 20, 255}));
}

// Differing sizes are refused. NaN, negatives, values above 1 and infinity are refused too, while
// -0.5/255, just below zero, is accepted.
TEST(BlendSkinTones, RefusesUnequalSizesAndOpacitiesOutOfRange) {
    const Bitmap a = clearSkinTones(8), b = clearSkinTones(4);
    EXPECT_FALSE(blendSkinTones(a, b, 1.0));
    for (double alpha : {std::nan(""), -1.0, 256.0 / 255.0, std::numeric_limits<double>::infinity()})
        EXPECT_FALSE(blendSkinTones(a, a, alpha)) << alpha;
    EXPECT_TRUE(blendSkinTones(a, a, -0.5 / 255.0));
}
