/*
 * Checks that camera pixel buffers become images. A bi-planar full-range 4:2:0 YCbCr frame must
 * render as BT.601 colours, and malformed views must be refused. A single-plane float depth map
 * must show its values unchanged in red, green and blue. Frame builds both planes with padded rows
 * and returns a PixelBufferView pointing into its own vectors. Each view is therefore valid only
 * while its Frame exists.
 */
#include "platform/gpu/PixelBufferImage.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/image/Context.h"

namespace platform::gpu {
namespace {

struct YCbCr {
    int y, cb, cr;
};
struct Rgb {
    int r, g, b;
};

// A "420f" frame of 2 × 2 blocks; rows padded as camera buffers are.
struct Frame {
    int width, height;
    std::vector<std::uint8_t> luma, chroma;
    std::size_t lumaStride, chromaStride;

    // Each stride is 16 bytes wider than the row. A chroma row holds one Cb, Cr pair for every two
    // pixels, rounded up, so width 7 gives 8 + 16 = 24 bytes.
    Frame(int w, int h) : width(w), height(h), lumaStride(w + 16), chromaStride(((w + 1) / 2) * 2 + 16) {
        luma.assign(lumaStride * h, 0);
        // Chroma has one row per two luma rows, rounded up, so height 5 gives 3 rows.
        chroma.assign(chromaStride * ((h + 1) / 2), 0);
    }
    // Fills a 2 × 2 luma block, clipped at odd edges, and sets the one interleaved Cb, Cr pair
    // that block shares.
    void setBlock(int bx, int by, YCbCr c) {
        for (int y = 2 * by; y < std::min(height, 2 * by + 2); ++y)
            for (int x = 2 * bx; x < std::min(width, 2 * bx + 2); ++x) luma[lumaStride * y + x] = std::uint8_t(c.y);
        chroma[chromaStride * by + 2 * bx] = std::uint8_t(c.cb);
        chroma[chromaStride * by + 2 * bx + 1] = std::uint8_t(c.cr);
    }
    PixelBufferView view() const {
        PixelBufferView v;
        v.pixelFormat = kPixelFormat420YpCbCr8BiPlanarFullRange;
        v.width = width;
        v.height = height;
        v.planes[0] = {luma.data(), width, height, lumaStride};
        // The chroma plane's width and height count pairs, not bytes.
        v.planes[1] = {chroma.data(), (width + 1) / 2, (height + 1) / 2, chromaStride};
        v.planeCount = 2;
        return v;
    }
};

TEST(PixelBufferImage, FullRangeYCbCrGivesBT601Colours) {
    // Known colours in BT.601 full range and what they are in 8-bit R'G'B'.
    struct Case {
        YCbCr in;
        Rgb out;
    };
    const Case cases[] = {
        {{255, 128, 128}, {255, 255, 255}}, {{0, 128, 128}, {0, 0, 0}},       {{128, 128, 128}, {128, 128, 128}},
        {{76, 85, 255}, {254, 0, 0}},       {{150, 44, 21}, {0, 255, 1}},     {{29, 255, 107}, {0, 0, 254}},
        {{226, 0, 149}, {255, 255, 0}},     {{105, 212, 234}, {254, 0, 254}},
    };
    // Four blocks across, two down: blocks 0…3 on the top row.
    Frame frame(8, 4);
    // Case i goes to block (i % 4, i / 4), so case 5 lands at block (1, 1), covering x 2 to 3 and
    // y 2 to 3.
    for (int i = 0; i < 8; ++i) frame.setBlock(i % 4, i / 4, cases[i].in);
    auto picture = imageFromYCbCrFrame(frame.view());
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->extent(), (image::Rect{0, 0, 8, 4}));
    auto bitmap = image::Context().render(*picture, picture->extent(), graphics::PixelFormat::RGBA8,
                                          graphics::ColorSpace::sRGB());
    ASSERT_TRUE(bitmap.ok());
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        // The top-left and bottom-right pixels of each block share one chroma pair, so both must
        // carry the block's colour.
        for (auto [dx, dy] : {std::pair{0, 0}, std::pair{1, 1}}) {
            const auto* p = bitmap->row(2 * (i / 4) + dy) + 4 * (2 * (i % 4) + dx);
            // A tolerance of 1 absorbs rounding in the conversion.
            EXPECT_NEAR(p[0], cases[i].out.r, 1);
            EXPECT_NEAR(p[1], cases[i].out.g, 1);
            EXPECT_NEAR(p[2], cases[i].out.b, 1);
            EXPECT_EQ(p[3], 255);
        }
    }
}

TEST(PixelBufferImage, RefusesWhatIsNotAUsableFrame) {
    Frame frame(7, 5);  // odd sizes round the chroma plane up
    ASSERT_TRUE(imageFromYCbCrFrame(frame.view()));
    auto wrongFormat = frame.view();
    wrongFormat.pixelFormat = kPixelFormatDepthFloat32;
    auto smallChroma = frame.view();
    // Height 5 needs three chroma rows, so two is too few.
    smallChroma.planes[1].height = 2;
    auto shortRows = frame.view();
    // Six bytes per row cannot hold seven luma pixels.
    shortRows.planes[0].bytesPerRow = 6;
    auto onePlane = frame.view();
    onePlane.planeCount = 1;
    auto noData = frame.view();
    noData.planes[1].data = nullptr;
    for (const auto& v : {wrongFormat, smallChroma, shortRows, onePlane, noData}) EXPECT_FALSE(imageFromYCbCrFrame(v));
}

TEST(PixelBufferImage, DepthMapValuesLandUnchangedInRedGreenAndBlue) {
    // 3 × 2 floats, rows padded by one odd byte so they are not float-aligned.
    const float values[2][3] = {{0.25f, 2.5f, 0.0f}, {1.0f, 12.0f, 0.5f}};
    // Each row is 12 bytes of floats plus one, and the data starts at offset 1. Row y therefore
    // starts at 1 + 13 y, which is never a multiple of 4.
    const std::size_t stride = 3 * sizeof(float) + 1;
    std::vector<std::uint8_t> memory(stride * 2 + 1);
    // memcpy writes the floats to unaligned addresses without any float stores.
    for (int y = 0; y < 2; ++y) std::memcpy(memory.data() + 1 + stride * y, values[y], sizeof values[y]);
    PixelBufferView map;
    map.pixelFormat = kPixelFormatDepthFloat32;
    map.width = 3;
    map.height = 2;
    map.planes[0] = {memory.data() + 1, 3, 2, stride};
    map.planeCount = 1;
    auto picture = imageFromDepthMap(map);
    ASSERT_TRUE(picture);
    // The first render uses default options into extended linear sRGB. The second both works and
    // writes in extended sRGB. Both must keep every value exactly, including 12.0, which lies
    // above 1.
    for (bool linear : {true, false}) {
        image::ContextOptions options;
        if (!linear) options.workingColorSpace = graphics::ColorSpace::extendedSRGB();
        auto out = image::Context(options).render(
            *picture, picture->extent(), graphics::PixelFormat::RGBAf,
            linear ? graphics::ColorSpace::extendedLinearSRGB() : graphics::ColorSpace::extendedSRGB());
        ASSERT_TRUE(out.ok());
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x) {
                const float* p = out->rowAs<float>(y) + 4 * x;
                EXPECT_FLOAT_EQ(p[0], values[y][x]) << x << "," << y;
                EXPECT_FLOAT_EQ(p[1], values[y][x]);
                EXPECT_FLOAT_EQ(p[2], values[y][x]);
                EXPECT_FLOAT_EQ(p[3], 1.0f);
            }
    }
    // The same single-plane map labelled with a YCbCr format must be refused.
    map.pixelFormat = kPixelFormat420YpCbCr8BiPlanarFullRange;
    EXPECT_FALSE(imageFromDepthMap(map));
}

}  // namespace
}  // namespace platform::gpu
