#include <gtest/gtest.h>

#include <cmath>
#include <latch>
#include <thread>
#include <vector>

#include "FilterTestSupport.h"
#include "filters/EdgeSmooth/EdgeSmooth.h"

namespace {

using namespace filtertest;
using orvo::EdgeSmooth;
using platform::image::Affine;

// A deterministic ±1 pattern that looks like sensor noise to a 5 × 5 window.
float noise(int x, int y) {
    const unsigned h = (static_cast<unsigned>(x) * 73856093u) ^ (static_cast<unsigned>(y) * 19349663u);
    return ((h >> 7) % 1000) / 500.0f - 1.0f;
}

// A disparity-like map: 1 on the left, 2 on the right of column `edge`, with noise.
Image stepMap(int w, int h, int edge, float amplitude, float scale = 1) {
    return makeImage(w, h, [=](int x, int y) {
        const float v = scale * ((x < edge ? 1.0f : 2.0f) + amplitude * noise(x, y));
        return Px{v, v, v, 1};
    });
}

Image smoothed(const Image& in) {
    EdgeSmooth f;
    f.setInputImage(in);
    auto out = f.outputImage();
    EXPECT_TRUE(out) << "the bundle's kernel library should load";
    return out ? *out : Image{};
}

TEST(EdgeSmooth, WithoutInputAnswersNoneAndLoadsNothing) {
    const bool before = EdgeSmooth::kernelsRequested();
    EdgeSmooth f;
    EXPECT_FALSE(f.outputImage());
    EXPECT_EQ(EdgeSmooth::kernelsRequested(), before);
}

TEST(EdgeSmooth, KeepsTheExtentWhereverItStarts) {
    const Image base = stepMap(12, 9, 6, 0.01f);
    for (const Image& in :
         {base, base.transformed(Affine::translation(7, -3)), base.transformed(Affine::translation(-20, 31))}) {
        const Image out = smoothed(in);
        EXPECT_EQ(out.extent(), in.extent());
        // The map stays in place: the left half is still low and the right half high.
        const Bitmap b = render(out);
        ASSERT_TRUE(b.valid());
        EXPECT_NEAR(at(b, 1, 4).r, 1.0f, 0.05f);
        EXPECT_NEAR(at(b, 10, 4).r, 2.0f, 0.05f);
    }
}

TEST(EdgeSmooth, SmoothsFlatAreasAndKeepsEdges) {
    const int w = 40, h = 24, edge = 20;
    const float amp = 0.02f;
    const Image in = stepMap(w, h, edge, amp);
    const Bitmap src = render(in), out = render(smoothed(in));
    ASSERT_TRUE(out.valid());
    // Flat areas (away from the step): the noise shrinks to well under half.
    double inDev = 0, outDev = 0;
    int n = 0;
    for (int y = 0; y < h; ++y)
        for (int x : {2, 5, 9, 13, 26, 30, 34, 37}) {
            const float level = x < edge ? 1.0f : 2.0f;
            inDev += std::pow(at(src, x, y).r - level, 2);
            outDev += std::pow(at(out, x, y).r - level, 2);
            ++n;
        }
    EXPECT_LT(std::sqrt(outDev / n), 0.4 * std::sqrt(inDev / n));
    // At the step every pixel keeps its own side's level: the edge is not smeared.
    for (int y = 0; y < h; ++y)
        for (int x = edge - 2; x < edge + 2; ++x) {
            const float level = x < edge ? 1.0f : 2.0f;
            EXPECT_NEAR(at(out, x, y).r, level, 2 * amp) << x << "," << y;
        }
    // One value per pixel: green and blue carry it too; alpha stays.
    const Px p = at(out, 7, 7);
    EXPECT_EQ(p.g, p.r);
    EXPECT_EQ(p.b, p.r);
    EXPECT_EQ(p.a, 1.0f);
}

// Same units in and out: a map twice as large comes out twice as large; a constant map is kept.
TEST(EdgeSmooth, KeepsTheUnitsOfTheMap) {
    const Bitmap one = render(smoothed(stepMap(16, 10, 8, 0.05f)));
    const Bitmap two = render(smoothed(stepMap(16, 10, 8, 0.05f, 2)));
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 16; ++x) EXPECT_FLOAT_EQ(at(two, x, y).r, 2 * at(one, x, y).r);
    const Bitmap flat = render(smoothed(uniformImage(7, 5, {0.3f, 0.3f, 0.3f, 1})));
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x) EXPECT_NEAR(at(flat, x, y).r, 0.3f, 1e-6);
}

TEST(EdgeSmooth, RenderingInTilesGivesWhatRenderingWholeGives) {
    const Image in = stepMap(53, 37, 25, 0.03f).transformed(Affine::translation(5, -2));
    const Image out = smoothed(in);
    const Bitmap whole = render(out, out.extent());
    for (auto [tw, th] : {std::pair{7, 5}, std::pair{16, 3}, std::pair{1, 64}}) {
        platform::image::ContextOptions o;
        o.tileWidth = tw;
        o.tileHeight = th;
        const Bitmap tiled = render(out, out.extent(), o);
        ASSERT_TRUE(tiled.valid());
        for (int y = 0; y < whole.height(); ++y)
            ASSERT_EQ(std::memcmp(whole.row(y), tiled.row(y), std::size_t(whole.width()) * 16), 0)
                << tw << "x" << th << " row " << y;
    }
    // A piece rendered on its own matches the same piece of the whole.
    const Bitmap piece = render(out, Rect{20, 10, 9, 6});
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 9; ++x) {
            const Px a = at(piece, x, y), b = at(whole, x + 15, y + (37 - 6 - 12));
            ASSERT_EQ(a.r, b.r) << x << "," << y;
        }
}

// The first uses may come from several threads at once; the kernels are made once for all.
TEST(EdgeSmooth, FirstUseFromSeveralThreads) {
    const Image in = stepMap(20, 12, 10, 0.02f);
    constexpr int kThreads = 4;
    std::latch start(kThreads);
    std::vector<Bitmap> got(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            EdgeSmooth f;
            f.setInputImage(in);
            if (auto out = f.outputImage()) got[std::size_t(i)] = render(*out);
        });
    for (auto& t : threads) t.join();
    const Bitmap want = render(smoothed(in));
    for (const Bitmap& b : got) {
        ASSERT_TRUE(b.valid());
        for (int y = 0; y < b.height(); ++y)
            ASSERT_EQ(std::memcmp(b.row(y), want.row(y), std::size_t(b.width()) * 16), 0);
    }
}

}  // namespace
