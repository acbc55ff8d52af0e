// The adjustments as a tiled stage: tile-independent blurs, closeness to the whole-picture
// development, and the recipe behind outputImage.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "DevelopStage.h"
#include "Develop.h"
#include "DngWriter.h"
#include "ReferenceDevelop.h"
#include "TilePlanes.h"
#include "platform/image/Context.h"
#include "platform/image/PlaneBlur.h"
#include "platform/raw/RawFilter.h"

using namespace platform::raw;
using platform::graphics::Bitmap;
using platform::graphics::ColorSpace;
using platform::graphics::PixelFormat;
using platform::image::Context;
using platform::image::ContextOptions;
namespace detail = platform::raw::detail;

namespace {

// A deterministic value in [0, 1) for (x, y, k).
float hash(int x, int y, int k) {
    std::uint32_t h = static_cast<std::uint32_t>(x) * 73856093u ^ static_cast<std::uint32_t>(y) * 19349663u ^
                      static_cast<std::uint32_t>(k) * 83492791u;
    h ^= h >> 13, h *= 0x5bd1e995u, h ^= h >> 15;
    return static_cast<float>(h & 0xffffff) / 16777216.0f;
}

// A picture with what the adjustments react to: smooth light falling off, hard edges between
// dark and bright, saturated patches and fine noise.
float scene(int x, int y, int c, int w, int h) {
    const float fall = 0.03f + 0.9f * std::pow(static_cast<float>(x + y) / static_cast<float>(w + h), 2.0f);
    const bool bright = ((x / 37) + (y / 23)) % 3 == 0;
    const bool saturated = ((x / 61) % 4 == 1) && ((y / 41) % 3 == 1);
    float v = bright ? std::min(1.0f, fall * 3 + 0.2f) : fall;
    if (saturated) v *= c == (x / 61) % 3 ? 1.0f : 0.08f;
    return std::clamp(v * (0.85f + 0.3f * hash(x, y, c)), 0.0f, 1.0f);
}

std::shared_ptr<RawFilter> sceneDng(int w, int h, int orientation = 1) {
    orvo_test::DngLayout s{w, h, false, {}, orientation};
    s.data.reserve(static_cast<std::size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                s.data.push_back(static_cast<std::uint16_t>(std::lround(scene(x, y, c, w, h) * 65535)));
    auto r = RawFilter::fromData(orvo_test::writeDng(s));
    EXPECT_TRUE(r) << (r ? "" : r.error().message());
    return r ? *r : nullptr;
}

RawSettings filmLook() {
    RawSettings s;
    s.colorNoiseReductionAmount = s.luminanceNoiseReductionAmount = -0.5f;
    s.moireReductionAmount = 0.2f;
    s.localToneMapAmount = 1;
    s.boostAmount = 1;
    s.boostShadowAmount = 2;
    s.detailAmount = 2;
    return s;
}

// Nothing before the unsharp masks changes pixels: the stage reads the decoded picture's rows.
RawSettings masksOnly() {
    RawSettings s;
    s.boostAmount = 0;
    s.gamutMappingEnabled = false;
    s.detailAmount = 2;
    s.sharpnessAmount = 0.7f;
    s.contrastAmount = 0.5f;
    return s;
}

RawSettings everything() {
    RawSettings s = filmLook();
    s.exposure = 0.4f;
    s.colorNoiseReductionAmount = 0.6f;
    s.luminanceNoiseReductionAmount = 0.5f;
    s.localToneMapAmount = 0.7f;
    s.boostShadowAmount = 0.5f;
    s.sharpnessAmount = 0.8f;
    s.contrastAmount = 0.5f;  // a radius past the direct sums
    s.extendedDynamicRangeAmount = 1;
    return s;
}

float encode8(float v) {
    v = std::clamp(v, 0.0f, 1.0f);
    return 255.0f * (v <= 0.0031308f ? v * 12.92f : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f);
}

// How far two linear pictures are apart once encoded to 8-bit sRGB: the largest difference in
// levels, and the share of colour values more than 2 levels apart.
struct Distance {
    float maxLevels = 0;
    double shareOverTwo = 0;
};

Distance distance(const Bitmap& a, const Bitmap& b) {
    Distance d;
    std::size_t over = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width() * 4; ++x) {
            if (x % 4 == 3) continue;
            const float levels = std::fabs(encode8(a.rowAs<float>(y)[x]) - encode8(b.rowAs<float>(y)[x]));
            d.maxLevels = std::max(d.maxLevels, levels);
            over += levels > 2;
        }
    d.shareOverTwo = static_cast<double>(over) / (3.0 * a.width() * a.height());
    return d;
}

float maxLevels(const Bitmap& a, const Bitmap& b) { return distance(a, b).maxLevels; }

bool sameBytes(const Bitmap& a, const Bitmap& b) {
    if (a.width() != b.width() || a.height() != b.height()) return false;
    for (int y = 0; y < a.height(); ++y)
        if (std::memcmp(a.row(y), b.row(y), sizeof(float) * 4 * static_cast<std::size_t>(a.width())) != 0) return false;
    return true;
}

Bitmap render(const platform::image::Image& img, ContextOptions o = {}) {
    auto r = Context(o).render(img, img.extent(), PixelFormat::RGBAf, ColorSpace::extendedLinearSRGB());
    EXPECT_TRUE(r);
    return r ? *r : Bitmap{};
}

// Box means of half-width r over whole rows then whole columns, edge samples repeated, the
// taps added in the tile blur's order: triples first for widths of triples, else one by one.
void orderedBoxPass(std::vector<float>& v, int w, int h, int r) {
    const int taps = 2 * r + 1;
    const float inv = 1.0f / static_cast<float>(taps);
    auto mean = [&](auto tap) {
        float acc;
        if (taps % 3 == 0 && taps > 3) {
            acc = (tap(0) + tap(1)) + tap(2);
            for (int d = 3; d < taps; d += 3) acc += (tap(d) + tap(d + 1)) + tap(d + 2);
        } else {
            acc = tap(0);
            for (int d = 1; d < taps; ++d) acc += tap(d);
        }
        return acc * inv;
    };
    std::vector<float> rows(v.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            rows[static_cast<std::size_t>(y) * w + x] = mean([&](int d) {
                return v[static_cast<std::size_t>(y) * w + std::clamp(x - r + d, 0, w - 1)];
            });
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            v[static_cast<std::size_t>(y) * w + x] = mean([&](int d) {
                return rows[static_cast<std::size_t>(std::clamp(y - r + d, 0, h - 1)) * w + x];
            });
}

}  // namespace

TEST(TileBlur, SameValuesInAnyAreaAndCloseToTheWholePlaneBlur) {
    const int w = 90, h = 70;
    const detail::Area pic{0, 0, w, h};
    std::vector<float> values(static_cast<std::size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) values[static_cast<std::size_t>(y) * w + x] = hash(x, y, 0) * 4 - 1 + 0.02f * x;
    const detail::PlaneView in{pic, values.data(), static_cast<std::size_t>(w)};
    // Direct sums of each kind (3, 5 and 9 taps, other widths of triples and of single taps)
    // streamed row by row; 20 takes the fixed-point running sums.
    for (int radius : {1, 2, 4, 6, 7, 12, 20}) {
        SCOPED_TRACE(radius);
        std::vector<float> whole = values;
        platform::image::boxBlurPlane(whole.data(), w, h, radius, 3);
        std::vector<float> full(values.size());
        detail::boxBlurArea(in, {pic, full.data(), static_cast<std::size_t>(w)}, radius, 3, pic);
        float diff = 0;
        for (std::size_t i = 0; i < full.size(); ++i) diff = std::max(diff, std::fabs(full[i] - whole[i]));
        EXPECT_LT(diff, 2e-6f);
        if (radius <= 12) {
            // Direct sums: the very bits of whole passes one after the other.
            std::vector<float> ordered = values;
            for (int pass = 0; pass < 3; ++pass) orderedBoxPass(ordered, w, h, radius);
            EXPECT_EQ(std::memcmp(ordered.data(), full.data(), sizeof(float) * full.size()), 0);
        }
        // Areas at the edges, inside, and reaching past the picture.
        for (const detail::Area a : {detail::Area{0, 0, 7, 5}, detail::Area{33, 20, 50, 61},
                                     detail::Area{80, 60, 95, 75}, detail::Area{-3, 10, 12, 11}}) {
            std::vector<float> part(a.pixels(), -7.0f);
            detail::boxBlurArea(in, {a, part.data(), static_cast<std::size_t>(a.width())}, radius, 3, pic);
            const detail::Area inside = a.intersect(pic);
            for (int y = inside.y0; y < inside.y1; ++y)
                for (int x = inside.x0; x < inside.x1; ++x)
                    ASSERT_EQ(part[static_cast<std::size_t>(y - a.y0) * a.width() + (x - a.x0)],
                              full[static_cast<std::size_t>(y) * w + x])
                        << x << "," << y;
        }
    }
}

// The whole-picture development computed the tone-mapping base at full size from the
// luminance after noise reduction; the stage computes it once on a reduced plane (blocks of 2
// pixels here) from the decoded luminance, and fuses every stage per tile. Every other stage
// gives the same values. Where strong unsharp masks push a dark pixel next to a bright edge
// to black, the small change of the base is magnified: a few such values move further.
TEST(DevelopStage, CloseToTheWholePictureDevelopment) {
    auto f = sceneDng(2016, 240);
    ASSERT_TRUE(f);
    f->settings() = RawSettings{.boostAmount = 0};
    auto base = f->outputBitmap();
    ASSERT_TRUE(base);
    const Bitmap decoded = base->clone();
    RawSettings toneMapOff = everything();
    toneMapOff.localToneMapAmount = 0;
    struct Case {
        const char* name;
        RawSettings settings;
        float maxLevels;
        double shareOverTwo;
    };
    const Case cases[] = {{"film look", filmLook(), 2.0f, 0},
                          {"every adjustment", everything(), 25.0f, 0.005},
                          {"every adjustment but tone mapping", toneMapOff, 0.01f, 0},
                          {"unsharp masks alone", masksOnly(), 0.01f, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bitmap expected = decoded.clone();
        rawtest::referenceDevelop(expected, c.settings, true);
        f->settings() = c.settings;
        auto got = f->outputBitmap();
        ASSERT_TRUE(got);
        const Distance d = distance(*got, expected);
        EXPECT_LE(d.maxLevels, c.maxLevels);
        EXPECT_LE(d.shareOverTwo, c.shareOverTwo);
    }
}

TEST(DevelopStage, RecipeGivesTheSameBitsInAnyTilingAndWorkingSpace) {
    auto f = sceneDng(301, 203, 6);
    ASSERT_TRUE(f);
    RawSettings wide = everything();
    wide.contrastAmount = 4;  // weight on the widest mask
    for (const auto& [name, settings] : {std::pair{"every adjustment", wide}, std::pair{"unsharp masks alone", masksOnly()}}) {
        SCOPED_TRACE(name);
        f->settings() = settings;
        auto image = f->outputImage();
        ASSERT_TRUE(image);
        EXPECT_EQ(image->extent(), (platform::image::Rect{0, 0, 203, 301}));  // upright
        auto cached = f->outputBitmap();
        ASSERT_TRUE(cached);
        ContextOptions odd;
        odd.tileWidth = 37;
        odd.tileHeight = 5;
        EXPECT_TRUE(sameBytes(render(*image), *cached));
        EXPECT_TRUE(sameBytes(render(*image, odd), *cached));

        // A gamma-encoded working space gives the same picture up to its conversions.
        ContextOptions encoded;
        encoded.workingColorSpace = ColorSpace::extendedSRGB();
        EXPECT_LT(maxLevels(render(*image, encoded), *cached), 0.05f);

        // The recipe keeps its settings after they change.
        f->settings().exposure = -1;
        auto darker = f->outputBitmap();
        ASSERT_TRUE(darker);
        EXPECT_FALSE(sameBytes(*darker, *cached));
        EXPECT_TRUE(sameBytes(render(*image), *cached));
    }
}

// Tiles of one render run on several workers, and two renders of one recipe may run at once:
// each keeps its own buffers.
TEST(DevelopStage, OneRecipeRendersFromTwoThreadsAtOnce) {
    auto f = sceneDng(160, 120);
    ASSERT_TRUE(f);
    f->settings() = everything();
    auto image = f->outputImage();
    ASSERT_TRUE(image);
    const Bitmap expected = render(*image);
    ASSERT_TRUE(expected.valid());
    bool same[2] = {false, false};
    std::thread threads[2];
    for (int t = 0; t < 2; ++t)
        threads[t] = std::thread([&, t] {
            ContextOptions o;
            o.tileWidth = 17 + 6 * t;
            o.tileHeight = 9 - 4 * t;
            bool ok = true;
            for (int i = 0; i < 3; ++i) {
                auto r = Context(o).render(*image, image->extent(), PixelFormat::RGBAf, ColorSpace::extendedLinearSRGB());
                ok = ok && r && sameBytes(*r, expected);
            }
            same[t] = ok;
        });
    for (auto& t : threads) t.join();
    EXPECT_TRUE(same[0]);
    EXPECT_TRUE(same[1]);
}

// A processed picture's 8-bit levels are read through a table: the develop gives the very bits
// it gives over the same picture made linear first, in any tiling.
TEST(DevelopStage, EightBitLevelsDevelopAsTheirLinearPicture) {
    const int w = 203, h = 157;
    Bitmap levels = Bitmap::allocate(w, h, PixelFormat::RGBA8, ColorSpace::sRGB(), platform::graphics::AlphaMode::Opaque);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c)  // scene() gives every level from black to white
                levels.row(y)[4 * x + c] = c == 3 ? 255 : static_cast<std::uint8_t>(std::lround(255 * scene(x, y, c, w, h)));
    ASSERT_TRUE(detail::holdsLevels(levels));
    const Bitmap linear = detail::linearPixels(levels);
    ASSERT_EQ(linear.format(), PixelFormat::RGBAf);

    RawSettings brighter = masksOnly();
    brighter.exposure = 0.7f;
    RawSettings extended = RawSettings{.boostAmount = 0, .extendedDynamicRangeAmount = 1, .sharpnessAmount = 0.6f};
    struct Case {
        const char* name;
        RawSettings settings;
    };
    const Case cases[] = {{"neutral", RawSettings{.boostAmount = 0}},
                          {"exposure alone", RawSettings{.exposure = -0.6f, .boostAmount = 0}},
                          {"unsharp masks alone", masksOnly()},
                          {"exposure and masks", brighter},
                          {"extended range and sharpness", extended}};
    ContextOptions odd;
    odd.tileWidth = 37;
    odd.tileHeight = 5;
    ContextOptions encoded;
    encoded.workingColorSpace = ColorSpace::extendedSRGB();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto plan = detail::DevelopPlan::make(c.settings, false, w, h);
        const auto fromLevels = detail::developedImage(levels, plan), fromLinear = detail::developedImage(linear, plan);
        const Bitmap expected = render(fromLinear);
        EXPECT_TRUE(sameBytes(render(fromLevels), expected));
        EXPECT_TRUE(sameBytes(render(fromLevels, odd), expected));
        // Through a gamma-encoded working space, as the film look renders: masked levels are
        // encoded with one root per pixel, a few millionths from encoding each value (far
        // below an 8-bit level); without masks the bits are the same.
        auto a = Context(encoded).render(fromLevels, fromLevels.extent(), PixelFormat::RGBAf, ColorSpace::extendedSRGB());
        auto b = Context(encoded).render(fromLinear, fromLinear.extent(), PixelFormat::RGBAf, ColorSpace::extendedSRGB());
        ASSERT_TRUE(a && b);
        ContextOptions encodedOdd = odd;
        encodedOdd.workingColorSpace = encoded.workingColorSpace;
        auto c = Context(encodedOdd).render(fromLevels, fromLevels.extent(), PixelFormat::RGBAf, ColorSpace::extendedSRGB());
        ASSERT_TRUE(c);
        EXPECT_TRUE(sameBytes(*a, *c));  // a pixel's value does not depend on its tile
        float largest = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < 4 * w; ++x)
                largest = std::max(largest, std::fabs(a->rowAs<float>(y)[x] - b->rowAs<float>(y)[x]));
        EXPECT_LE(largest, plan.masks.empty() ? 0.0f : 2e-6f);
    }
}
