/*
 * Checks oriented on a 3 × 2 grey picture for orientations 1 to 8, and checks resampled, which
 * averages areas into a smaller size, on 8-bit grey, 16-bit RGBA and float RGBA.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/graphics/BitmapOps.h"

using namespace platform::graphics;

// A 3 × 2 stored picture with pixels A B C / D E F; each orientation's upright result.
TEST(Oriented, AllEightOrientations) {
    Bitmap in = Bitmap::allocate(3, 2, PixelFormat::Gray8);
    const char stored[] = "ABCDEF";
    for (int i = 0; i < 6; ++i) in.row(i / 3)[i % 3] = static_cast<std::uint8_t>(stored[i]);
    // Index 0 is unused so that expected[o] lines up with orientations 1 to 8; orientations 5 to 8
    // swap width and height, giving three rows of two.
    const char* expected[] = {"",         "ABC/DEF",  "CBA/FED",  "FED/CBA", "DEF/ABC",
                              "AD/BE/CF", "DA/EB/FC", "FC/EB/DA", "CF/BE/AD"};
    for (int o = 1; o <= 8; ++o) {
        Bitmap out = oriented(in, o);
        std::string got;
        for (int y = 0; y < out.height(); ++y) {
            if (y) got += '/';
            for (int x = 0; x < out.width(); ++x) got += static_cast<char>(out.row(y)[x]);
        }
        EXPECT_EQ(got, expected[o]) << "orientation " << o;
    }
}

TEST(Resampled, AveragesAreasInEveryFormat) {
    // 4 × 2 grey: columns 0,100,200,255 → 2 × 1 averages of 2 × 2 blocks.
    Bitmap g = Bitmap::allocate(4, 2, PixelFormat::Gray8);
    for (int y = 0; y < 2; ++y) {
        const std::uint8_t v[] = {0, 100, 200, 255};
        std::memcpy(g.row(y), v, 4);
    }
    Bitmap half = resampled(g, 2, 1);
    ASSERT_EQ(half.width(), 2);
    EXPECT_EQ(half.row(0)[0], 50);
    // The 2 × 2 blocks average (0 + 100) / 2 = 50 and (200 + 255) / 2 = 227.5.
    EXPECT_EQ(half.row(0)[1], 228);  // 227.5 rounds up

    // A non-integer ratio keeps a flat colour flat, in 16-bit and float too.
    Bitmap w16 = Bitmap::allocate(7, 5, PixelFormat::RGBA16);
    for (int y = 0; y < 5; ++y)
        for (int i = 0; i < 28; ++i) w16.rowAs<std::uint16_t>(y)[i] = 40000;
    // 7 × 5 to 3 × 2 is not a whole ratio, so output pixels straddle input pixels; a flat input
    // must still come out exactly 40000.
    Bitmap s16 = resampled(w16, 3, 2);
    for (int y = 0; y < 2; ++y)
        for (int i = 0; i < 12; ++i) EXPECT_EQ(s16.rowAs<std::uint16_t>(y)[i], 40000);
    Bitmap wf = Bitmap::allocate(5, 5, PixelFormat::RGBAf);
    for (int y = 0; y < 5; ++y)
        for (int i = 0; i < 20; ++i) wf.rowAs<float>(y)[i] = 0.25f;
    Bitmap sf = resampled(wf, 2, 3);
    for (int y = 0; y < 3; ++y)
        for (int i = 0; i < 8; ++i) EXPECT_NEAR(sf.rowAs<float>(y)[i], 0.25f, 1e-6);
}
