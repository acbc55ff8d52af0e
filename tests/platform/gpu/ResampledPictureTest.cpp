/*
 * Checks that drawing a ResampledPicture in one pass into a texture gives the same bytes as the
 * general render of imageOfPicture(picture) transformed by the last affine. For a bitmap with one
 * doubling step it may differ by one level. Sources are 4:2:0 noise frames with padded rows, or a
 * premultiplied BGRA bitmap with one step. generalRender draws the reference through a
 * RenderContext that works on encoded BGRA values, and waits for the command buffer before the
 * texture is read. Other tests cover what the one-pass path refuses, the half-size frame image,
 * and the exact BT.601 fixed-point levels for every luma value.
 */
#include "platform/gpu/ResampledPicture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "platform/gpu/CommandQueue.h"
#include "platform/gpu/Device.h"
#include "platform/gpu/PixelBufferImage.h"
#include "platform/gpu/RenderContext.h"
#include "platform/image/Context.h"

namespace platform::gpu {
namespace {

using image::Affine;

// A "420f" frame of random bytes in both planes, rows padded.
struct NoiseFrame {
    int width, height;
    // Both strides exceed the data in a row, so readers must step by stride; for w = 37, luma rows
    // are 42 bytes and chroma rows 45 (19 Cb,Cr pairs plus 7).
    std::size_t lumaStride, chromaStride;
    std::vector<std::uint8_t> luma, chroma;
    NoiseFrame(int w, int h, unsigned seed)
        : width(w), height(h), lumaStride(w + 5), chromaStride(((w + 1) / 2) * 2 + 7) {
        std::mt19937 rng(seed);
        luma.resize(lumaStride * h);
        // The chroma plane holds ceil(h / 2) rows of interleaved Cb,Cr pairs; h = 23 gives 12
        // rows.
        chroma.resize(chromaStride * ((h + 1) / 2));
        // The padding bytes are filled with noise too, so reading past a row's width picks up
        // random values rather than zeros.
        for (auto& v : luma) v = static_cast<std::uint8_t>(rng());
        for (auto& v : chroma) v = static_cast<std::uint8_t>(rng());
    }
    PixelBufferView view() const {
        PixelBufferView v;
        v.pixelFormat = kPixelFormat420YpCbCr8BiPlanarFullRange;
        v.width = width, v.height = height, v.planeCount = 2;
        v.planes[0] = {luma.data(), width, height, lumaStride};
        // Plane 1's width and height count chroma samples, ceil(w / 2) by ceil(h / 2), not bytes.
        v.planes[1] = {chroma.data(), (width + 1) / 2, (height + 1) / 2, chromaStride};
        return v;
    }
};

image::ContextOptions encodedOptions() {
    image::ContextOptions o;
    o.workingFormat = graphics::PixelFormat::BGRA8;  // the context then works on encoded values
    return o;
}

// The image rendered as the viewfinder's context renders it, into a w × h texture.
std::shared_ptr<Texture> generalRender(const image::Image& image, int w, int h) {
    // Each call makes its own queue. The buffer is committed and waited on before returning, so
    // the texture's bitmap holds the finished drawing; a failed render is recorded but the texture
    // is still returned.
    auto queue = Device::systemDefault()->makeCommandQueue();
    RenderContext context(queue, encodedOptions());
    auto texture = Texture::make(w, h);
    auto buffer = queue->makeCommandBuffer();
    EXPECT_TRUE(context.render(image, texture, buffer.get(), {0, 0, double(w), double(h)},
                               graphics::ColorSpace::deviceRGB()));
    buffer->commit();
    buffer->waitUntilCompleted();
    return texture;
}

// Compares every byte of all four channels over a's size, so b must be at least as large as a;
// returns the largest absolute byte difference.
int largestDifference(const Texture& a, const Texture& b) {
    int most = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width() * 4; ++x)
            most = std::max(most, std::abs(int(a.bitmap().row(y)[x]) - int(b.bitmap().row(y)[x])));
    return most;
}

// The drawing a view makes: the frame turned by an image orientation, scaled and centred.
Affine placed(int orientation, const image::Rect& extent, double scale, double tx, double ty) {
    // The orientation transform, the uniform scale and the translation are chained in that order.
    return image::Image::orientationTransform(orientation, extent)
        .concatenating(Affine::scale(scale, scale))
        .concatenating(Affine::translation(tx, ty));
}

TEST(ResampledPicture, FrameDrawnInOnePassMatchesTheRecipeByte_for_byte) {
    const NoiseFrame frame(37, 23, 7);  // odd sizes: a half chroma block at the edges
    ResampledPicture picture;
    picture.frame = frame.view();
    const image::Rect e{0, 0, 37, 23};
    struct Case {
        std::string what;
        Affine last;
        int w, h;
    };
    // The cases cover orientations 6, 8, 3, 5 and 1, a pure sub-pixel translation and an unscaled
    // quarter turn, with output sizes that cut the picture or leave parts empty.
    const Case cases[] = {
        {"turned a quarter, enlarged, cut at both ends", placed(6, e, 1.31875, -3.5, -12.25), 29, 61},
        {"turned the other way, reduced", placed(8, e, 0.61, 0.3, 0.7), 16, 26},
        {"upside down, enlarged past the texture", placed(3, e, 2.2, 1.5, -4), 70, 40},
        {"mirrored and turned", placed(5, e, 1.7, 0, 0), 45, 70},
        {"upright, a sub-pixel shift only", Affine::translation(0.25, 0.75), 40, 26},
        {"upright, a whole-pixel turn without scale", placed(6, e, 1, 0, 0), 23, 37},
        {"reaching past the frame on every side", placed(1, e, 0.5, 6.3, 4.1), 40, 26},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(canDrawResampled(picture, c.last)) << c.what;
        // The texture is 3 pixels wider and 2 taller than the drawing, so the bytes outside the
        // c.w × c.h corner can be checked as untouched.
        auto texture = Texture::make(c.w + 3, c.h + 2);
        ASSERT_TRUE(drawResampled(picture, c.last, *texture, c.w, c.h)) << c.what;
        auto expected = generalRender(imageOfPicture(picture)->transformed(c.last), c.w, c.h);
        // The drawing fills the texture's top-left corner and leaves the rest alone.
        auto drawn = Texture::make(c.w, c.h);
        // Only the top-left c.w × c.h block is copied out, so largestDifference compares two
        // textures of the reference's size.
        for (int y = 0; y < c.h; ++y)
            std::memcpy(drawn->bitmap().row(y), texture->bitmap().row(y), std::size_t(c.w) * 4);
        EXPECT_EQ(largestDifference(*drawn, *expected), 0) << c.what;
        // Rows inside the drawing are checked from x = c.w onwards, and the two rows below it from
        // x = 0. Only the alpha byte is checked, which must still be zero as in a fresh texture.
        for (int y = 0; y < c.h + 2; ++y)
            for (int x = y < c.h ? c.w : 0; x < c.w + 3; ++x)
                ASSERT_EQ(texture->bitmap().row(y)[4 * x + 3], 0) << c.what << " wrote outside at " << x << "," << y;
    }
}

TEST(ResampledPicture, ChainedStepsOfAnEightBitSourceStayWithinALevel) {
    // A half-size picture doubled back with a pixel of margin and cut to the frame, then turned
    // onto a screen: as the depth viewfinder draws its blurred frame.
    std::mt19937 rng(3);
    auto pixels = std::make_shared<graphics::Bitmap>(
        graphics::Bitmap::allocate(22, 14, graphics::PixelFormat::BGRA8, graphics::ColorSpace::deviceRGB(),
                                   graphics::AlphaMode::Premultiplied));
    for (int y = 0; y < 14; ++y)
        for (int x = 0; x < 22; ++x) {
            std::uint8_t* p = pixels->row(y) + x * 4;
            p[3] = x == 0 || y == 13 ? 128 : 255;  // some translucent pixels at the edges
            // Each colour byte is drawn from 0 to alpha, so no channel exceeds alpha and every
            // pixel is a valid premultiplied value.
            for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(rng() % (p[3] + 1));
        }
    ResampledPicture picture;
    picture.bitmap = pixels;
    // The step's rect, 40 × 24, is the same extent e that the last transforms are built on.
    picture.steps.push_back({Affine::translation(-1, -1).concatenating(Affine::scale(2, 2)), image::Rect{0, 0, 40, 24}});
    const image::Rect e{0, 0, 40, 24};
    for (const Affine& last : {placed(6, e, 1.4, -2, -3.3), placed(1, e, 0.77, 0.4, 0)}) {
        ASSERT_TRUE(canDrawResampled(picture, last));
        auto texture = Texture::make(30, 50);
        ASSERT_TRUE(drawResampled(picture, last, *texture, 30, 50));
        auto general = generalRender(imageOfPicture(picture)->transformed(last), 30, 50);
        // One 8-bit level of difference is allowed here, unlike the exact match required for
        // frames.
        EXPECT_LE(largestDifference(*texture, *general), 1);
    }
}

TEST(ResampledPicture, RefusesWhatOnePassCannotDraw) {
    const NoiseFrame frame(8, 6, 1);
    ResampledPicture picture;
    picture.frame = frame.view();
    auto texture = Texture::make(8, 8);
    struct Case {
        std::string what;
        Affine last;
        int w, h;
    };
    const Case cases[] = {
        {"a turn that is not a quarter", Affine::rotation(0.3), 8, 8},
        {"a shear", Affine{1, 0, 0.5, 1, 0, 0}, 8, 8},
        {"nothing to draw", Affine{}, 0, 8},
        {"larger than the texture", Affine{}, 9, 8},
    };
    // A 0.3 radian rotation, a shear, a zero width and a width of 9 on an 8-wide texture must each
    // make drawResampled fail.
    for (const auto& c : cases) EXPECT_FALSE(drawResampled(picture, c.last, *texture, c.w, c.h)) << c.what;
    ResampledPicture turnedStep = picture;
    // This step is a quarter turn with a shift; a turn is refused here even though the same turn
    // is accepted in the last affine.
    turnedStep.steps.push_back({Affine{0, 1, -1, 0, 6, 0}, std::nullopt});
    EXPECT_FALSE(canDrawResampled(turnedStep, Affine{}));  // only the last step may turn
    ResampledPicture twoSteps = picture;
    // Two steps are refused even though their scales cancel out.
    twoSteps.steps = {{Affine::scale(2, 2), std::nullopt}, {Affine::scale(0.5, 0.5), std::nullopt}};
    EXPECT_FALSE(canDrawResampled(twoSteps, Affine{}));
    ResampledPicture noSource;
    // A picture with neither a frame nor a bitmap is refused, and it yields no image.
    EXPECT_FALSE(canDrawResampled(noSource, Affine{}));
    EXPECT_FALSE(imageOfPicture(noSource));
}

TEST(PixelBufferImage, HalfSizeFrameIsTheFrameScaledByAHalfBitForBit) {
    for (const bool linear : {false, true}) {
        const NoiseFrame frame(38, 22, 11);
        auto half = imageFromYCbCrFrameAtHalfSize(frame.view());
        ASSERT_TRUE(half);
        // A 38 × 22 frame halves to 19 × 11.
        EXPECT_EQ(half->extent(), (image::Rect{0, 0, 19, 11}));
        const auto scaled = imageFromYCbCrFrame(frame.view())->transformed(Affine::scale(0.5, 0.5));
        image::ContextOptions o;
        // The non-linear pass works in extended sRGB; the linear pass keeps the default working
        // space.
        if (!linear) o.workingColorSpace = graphics::ColorSpace::extendedSRGB();
        image::Context context(o);
        const auto space = graphics::ColorSpace::extendedLinearSRGB();
        // The render rect reaches one pixel past the extent on every side, so the edges are
        // compared too.
        auto a = context.render(*half, {-1, -1, 21, 13}, graphics::PixelFormat::RGBAf, space);
        auto b = context.render(scaled, {-1, -1, 21, 13}, graphics::PixelFormat::RGBAf, space);
        ASSERT_TRUE(a && b);
        for (int y = 0; y < 13; ++y)
            EXPECT_EQ(std::memcmp(a->row(y), b->row(y), 21 * 16), 0) << "row " << y << (linear ? " linear" : "");
    }
    const NoiseFrame odd(37, 22, 1);
    // An odd width (37) cannot be halved, so no image is made.
    EXPECT_FALSE(imageFromYCbCrFrameAtHalfSize(odd.view()));
}

}  // namespace
}  // namespace platform::gpu

namespace platform::gpu {
namespace {

// 8-bit level of one channel as BT.601 full range defines it in 16.16 fixed point.
int referenceLevel(int y, double factorCb, int cb, double factorCr, int cr) {
    // Each chroma term is rounded to 16.16 separately and then added to y << 16. Adding 32768
    // rounds to nearest before the shift, and the result is clamped to 0…255. Example: y = 100, cr
    // = 140 with factor 1.402 gives offset lround(16.824 · 65536) = 1102578; (6553600 + 1102578 +
    // 32768) >> 16 = 117.
    const long offset = std::lround(factorCb * (cb - 128.0) * 65536) + std::lround(factorCr * (cr - 128.0) * 65536);
    return std::clamp(int(((long(y) << 16) + offset + 32768) >> 16), 0, 255);
}

TEST(PixelBufferImage, EveryLumaWithManyChromaPairsGivesTheFixedPointLevels) {
    // Each row: 256 blocks, luma running through all values; chroma pairs from a seeded
    // generator plus the extremes. Both the recipe and the one-pass drawing are read back.
    NoiseFrame frame(512, 8, 5);
    std::mt19937 rng(9);
    for (int by = 0; by < 4; ++by)
        for (int bx = 0; bx < 256; ++bx) {
            // In block row 0, bx % 4 cycles (Cb, Cr) through (0,0), (255,0), (0,255) and
            // (255,255), the extremes. The other three block rows use seeded random pairs.
            const int cb = by == 0 ? (bx % 2 ? 255 : 0) : int(rng() % 256), cr = by == 0 ? (bx / 2 % 2 ? 255 : 0) : int(rng() % 256);
            frame.chroma[frame.chromaStride * by + 2 * bx] = std::uint8_t(cb);
            frame.chroma[frame.chromaStride * by + 2 * bx + 1] = std::uint8_t(cr);
            for (int k = 0; k < 4; ++k)
                frame.luma[frame.lumaStride * (2 * by + k / 2) + 2 * bx + k % 2] = std::uint8_t((bx + k * 64) % 256);
        }
    ResampledPicture picture;
    picture.frame = frame.view();
    auto drawn = Texture::make(512, 8);
    // The identity affine draws the frame at its own size, so each texture pixel maps to one luma
    // sample.
    ASSERT_TRUE(drawResampled(picture, Affine{}, *drawn, 512, 8));
    auto general = generalRender(*imageOfPicture(picture), 512, 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 512; ++x) {
            const int luma = frame.luma[frame.lumaStride * y + x];
            const int cb = frame.chroma[frame.chromaStride * (y / 2) + (x / 2) * 2];
            const int cr = frame.chroma[frame.chromaStride * (y / 2) + (x / 2) * 2 + 1];
            // R takes only Cr, B only Cb, and G both, with the BT.601 full-range factors.
            const int expected[3] = {referenceLevel(luma, 0, cb, 1.402, cr),
                                     referenceLevel(luma, -0.344136, cb, -0.714136, cr),
                                     referenceLevel(luma, 1.772, cb, 0, cr)};
            for (const auto* t : {drawn.get(), general.get()}) {
                const std::uint8_t* p = t->bitmap().row(y) + x * 4;  // BGRA
                ASSERT_EQ(p[2], expected[0]) << x << "," << y;
                ASSERT_EQ(p[1], expected[1]) << x << "," << y;
                ASSERT_EQ(p[0], expected[2]) << x << "," << y;
                // The output is opaque for every pixel.
                ASSERT_EQ(p[3], 255);
            }
        }
}

}  // namespace
}  // namespace platform::gpu
