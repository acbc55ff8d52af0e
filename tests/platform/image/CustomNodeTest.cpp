#include <gtest/gtest.h>

#include "TestUtil.h"
#include <atomic>
#include <optional>

#include "platform/image/BandSession.h"
#include "platform/image/CustomNode.h"
#include "platform/image/Filter.h"
#include "platform/image/Kernel.h"

using namespace imgtest;
using platform::image::Affine;
using platform::image::ColorKernel;
using platform::image::ColorKernelOutput;
using platform::image::ConstPixelRegion;
using platform::image::CustomNode;
using platform::image::GeneralKernel;
using platform::image::GeneralKernelOptions;
using platform::image::PixelRegion;
using platform::image::RenderInfo;

namespace {

// A stage as code outside the platform writes it: the colour minus the colour two rows below
// (alpha kept), which needs a region of interest reaching below every tile.
class RowDifference final : public CustomNode {
public:
    RowDifference(Image in, bool once) : in_(std::move(in)), once_(once) {}
    Rect extent() const override { return in_.extent(); }
    std::vector<Image> inputs() const override { return {in_}; }
    Rect regionOfInterest(int, const Rect& r) const override { return {r.x, r.y - 2, r.width, r.height + 2}; }
    void evaluate(std::span<const ConstPixelRegion> in, const PixelRegion& out, const RenderInfo&) const override {
        for (int y = out.y; y < out.y + out.height; ++y)
            for (int x = out.x; x < out.x + out.width; ++x) {
                const float* below = in[0].contains(x, y - 2) ? in[0].at(x, y - 2) : nullptr;
                float* o = out.row(y) + (x - out.x) * 4;
                for (int c = 0; c < 3; ++c) o[c] = in[0].at(x, y)[c] - (below ? below[c] : 0.0f);
                o[3] = in[0].at(x, y)[3];
            }
    }
    bool computeOnce() const override { return once_; }

private:
    Image in_;
    bool once_;
};

Bitmap ramp() {
    return floatBitmap(13, 11, [](int x, int y) { return Px{float(x), float(y * y), 0, 1}; });
}

}  // namespace

TEST(CustomNode, ReadsItsRegionOfInterestWhateverTheTiling) {
    const Image src = Image::fromBitmap(ramp());
    ContextOptions whole, tiny;
    whole.tileWidth = whole.tileHeight = 512;
    tiny.tileWidth = 3;
    tiny.tileHeight = 1;
    for (bool once : {false, true}) {
        SCOPED_TRACE(once);
        const Image out = platform::image::makeImage(std::make_shared<RowDifference>(src, once));
        EXPECT_EQ(out.extent(), src.extent());
        const Bitmap a = renderLinear(out, src.extent(), whole), b = renderLinear(out, src.extent(), tiny);
        ASSERT_TRUE(a.valid());
        EXPECT_TRUE(sameBytes(a, b));
        // Bitmap row 3 of 11 is y = 7; two rows below (y = 5) is bitmap row 5.
        EXPECT_FLOAT_EQ(at(a, 4, 3).g, 9.0f - 25.0f);
        EXPECT_FLOAT_EQ(at(a, 4, 10).g, 100.0f);  // y = 0: the rows below lie outside the input (clear)
        // Outside its extent the node stays clear.
        const Bitmap wide = renderLinear(out, {-2, 0, 3, 1}, tiny);
        EXPECT_EQ(at(wide, 0, 0).a, 0.0f);
    }
    EXPECT_TRUE(platform::image::makeImage(nullptr).isEmpty());
}

TEST(CustomNode, GeneralKernelComputedOnceMatchesPerTile) {
    platform::image::registerGeneralKernel(
        "columnSum5", [](std::span<const ConstPixelRegion> in, const PixelRegion& out, std::span<const double>) {
            for (int y = out.y; y < out.y + out.height; ++y)
                for (int x = out.x; x < out.x + out.width; ++x)
                    for (int c = 0; c < 4; ++c) {
                        float s = 0;
                        for (int dy = -2; dy <= 2; ++dy)
                            if (in[0].contains(x, y + dy)) s += in[0].at(x, y + dy)[c];
                        out.at(x, y)[c] = s / 5;
                    }
        });
    auto k = GeneralKernel::make("columnSum5");
    ASSERT_TRUE(k);
    const Image src = Image::fromBitmap(ramp());
    auto roi = [](int, const Rect& r) { return r.insetBy(0, -2); };
    const Image perTile = k->apply(src.extent(), {src}, {}, roi);
    const Image once = k->apply(src.extent(), {src}, {}, roi, GeneralKernelOptions{.computeOnce = true});
    ContextOptions tiny;
    tiny.tileWidth = 2;
    tiny.tileHeight = 3;
    const Bitmap a = renderLinear(perTile, src.extent(), tiny), b = renderLinear(once, src.extent(), tiny);
    EXPECT_TRUE(sameBytes(a, b));
    EXPECT_FLOAT_EQ(at(a, 0, 5).r, 0.0f);
    EXPECT_FLOAT_EQ(at(a, 5, 5).r, 5.0f);
    EXPECT_FLOAT_EQ(at(a, 5, 0).a, 3.0f / 5);  // top row: two of the five rows lie outside
}

TEST(CustomNode, ColorKernelsInPlaceAndSeparateAgree) {
    auto mix = [](std::span<const float* const> in, float* out, std::size_t n, std::span<const double> args) {
        const float k = static_cast<float>(args[0]);
        for (std::size_t i = 0; i < n * 4; ++i) out[i] = in[0][i] + k * (in[1][i] - in[0][i]);
    };
    platform::image::registerColorKernel("mixSeparate", mix);
    platform::image::registerColorKernel("mixInPlace", mix, ColorKernelOutput::InPlace);
    const Image a = Image::fromBitmap(ramp());
    const Image b = uniform(13, 11, {1, 2, 3, 1});
    const Bitmap separate = renderLinear(ColorKernel::make("kernel vec4 mixSeparate(__sample a, __sample b, float k)")
                                             ->apply(a.extent(), {a, b}, {0.25}),
                                         a.extent());
    const Bitmap inPlace = renderLinear(
        ColorKernel::make("kernel vec4 mixInPlace(__sample a, __sample b, float k)")->apply(a.extent(), {a, b}, {0.25}),
        a.extent());
    EXPECT_TRUE(sameBytes(separate, inPlace));
    EXPECT_FLOAT_EQ(at(inPlace, 4, 0).r, 4.0f + 0.25f * (1.0f - 4.0f));
}

namespace {

// A source that depends on the working space and counts the pixels it computes.
class CountingSource final : public CustomNode {
public:
    explicit CountingSource(std::atomic<long>& count, Rect extent = {0, 0, 29, 17}, bool once = false, float tint = 0)
        : count_(count), extent_(extent), once_(once), tint_(tint) {}
    Rect extent() const override { return extent_; }
    bool computeOnce() const override { return once_; }
    std::vector<Image> inputs() const override { return {}; }
    void evaluate(std::span<const ConstPixelRegion>, const PixelRegion& out, const RenderInfo& info) const override {
        count_ += long(out.width) * out.height;
        for (int y = out.y; y < out.y + out.height; ++y)
            for (int x = out.x; x < out.x + out.width; ++x) {
                float* o = out.at(x, y);
                o[0] = float((x * 7 + y * 3) % 11) / 10 + tint_, o[1] = float(x) / 29,
                o[2] = info.linearWorkingSpace ? 0.25f : 0.75f;
                o[3] = 1;
            }
    }

private:
    std::atomic<long>& count_;
    Rect extent_;
    bool once_;
    float tint_;
};

// Darkens a source with a box-blurred copy of itself: the source is read twice, once with a margin.
Image darkenedWithBlur(const Image& a, const Image& b) {
    auto blur = platform::image::makeFilter("CIBoxBlur");
    auto darken = platform::image::makeFilter("CIDarkenBlendMode");
    blur->setValue("inputImage", a);
    blur->setValue("inputRadius", 3.0);
    darken->setValue("inputImage", *blur->outputImage());
    darken->setValue("inputBackgroundImage", b);
    return *darken->outputImage();
}

}  // namespace

// A stage read by two others is worked out once per tile for both, with the same pixels as two
// separate copies of it, in every working space and tiling, and never from another render.
TEST(CustomNode, NodeReadTwiceComputedOncePerTileWithTheSameBits) {
    std::atomic<long> sharedCount{0}, separateCount{0};
    const Image shared = platform::image::makeImage(std::make_shared<CountingSource>(sharedCount));
    const Image one = platform::image::makeImage(std::make_shared<CountingSource>(separateCount));
    const Image two = platform::image::makeImage(std::make_shared<CountingSource>(separateCount));
    const Image readTwice = darkenedWithBlur(shared, shared), copies = darkenedWithBlur(one, two);
    const Rect area{0, 0, 29, 17};
    for (const bool linear : {true, false})
        for (const int tile : {4, 7, 512}) {
            SCOPED_TRACE(testing::Message() << "linear " << linear << ", tiles of " << tile);
            ContextOptions o;
            o.workingColorSpace = linear ? ColorSpace::extendedLinearSRGB() : ColorSpace::extendedSRGB();
            o.tileWidth = o.tileHeight = tile;
            sharedCount = separateCount = 0;
            const Bitmap got = renderLinear(readTwice, area, o), want = renderLinear(copies, area, o);
            ASSERT_TRUE(got.valid());
            EXPECT_TRUE(sameBytes(got, want));
            // The blur's margin is worked out for its read; the darken's read comes from it.
            EXPECT_LT(sharedCount.load(), separateCount.load());
            EXPECT_GE(sharedCount.load(), 29 * 17);
        }
}

// The blur streams through the shared stage in chunks of rows; the darken's read of the whole
// tile afterwards is put together from those chunks instead of being worked out again.
TEST(CustomNode, StageReadInRowChunksIsNotWorkedOutAgainForTheWholeTile) {
    const Rect area{0, 0, 1100, 70};
    std::atomic<long> sharedCount{0}, separateCount{0};
    const Image shared = platform::image::makeImage(std::make_shared<CountingSource>(sharedCount, area));
    const Image one = platform::image::makeImage(std::make_shared<CountingSource>(separateCount, area));
    const Image two = platform::image::makeImage(std::make_shared<CountingSource>(separateCount, area));
    ContextOptions o;
    o.tileWidth = 1100;  // one tile: wide rows make the blur pull its input in several chunks
    o.tileHeight = 70;
    const Bitmap got = renderLinear(darkenedWithBlur(shared, shared), area, o);
    const Bitmap want = renderLinear(darkenedWithBlur(one, two), area, o);
    ASSERT_TRUE(got.valid());
    EXPECT_TRUE(sameBytes(got, want));
    // Only the blur's read, margin of 3 included.
    EXPECT_EQ(sharedCount.load(), 1106L * 76);
    EXPECT_EQ(separateCount.load(), 1106L * 76 + 1100L * 70);
}

namespace {

Image filtered(const char* name, const Image& in, const char* key = nullptr, double value = 0) {
    auto f = platform::image::makeFilter(name);
    f->setValue("inputImage", in);
    if (key) f->setValue(key, value);
    return *f->outputImage();
}

// Blends nested deeper than a tile keeps intermediates for: level k mixes a stage of S_k over
// S_k itself by the mask of level k + 1, so S_k is read twice, once through a margin (a blur or
// a custom stage reaching below), and its pixels must stay put while the deeper levels work.
Image nestedBlends(const Image& picture, bool shareEach) {
    constexpr int kLevels = 11;
    auto source = [&](int k) { return filtered("CIExposureAdjust", picture, "inputEV", 0.1 * k - 0.5); };
    Image mask = source(kLevels);
    for (int k = kLevels - 1; k >= 0; --k) {
        const Image s = source(k), again = shareEach ? s : source(k);
        const Image stage = k % 2 ? filtered("CIBoxBlur", s, "inputRadius", 2)
                                  : platform::image::makeImage(std::make_shared<RowDifference>(s, false));
        auto blend = platform::image::makeFilter("CIBlendWithMask");
        blend->setValue("inputImage", filtered("CIColorInvert", stage));
        blend->setValue("inputBackgroundImage", again);
        blend->setValue("inputMaskImage", mask);
        mask = *blend->outputImage();
    }
    return mask;
}

}  // namespace

TEST(CustomNode, IntermediatesReadTwiceKeepTheirPixelsUnderDeepNesting) {
    const Image picture = Image::fromBitmap(
        floatBitmap(37, 23, [](int x, int y) { return Px{float(x) / 36, float((x * y) % 17) / 16, float(y) / 22, 1}; }));
    const Image shared = nestedBlends(picture, true), copies = nestedBlends(picture, false);
    const Rect area{0, 0, 37, 23};
    for (const int tile : {3, 8, 512}) {
        SCOPED_TRACE(testing::Message() << "tiles of " << tile);
        ContextOptions o;
        o.tileWidth = o.tileHeight = tile;
        const Bitmap got = renderLinear(shared, area, o), want = renderLinear(copies, area, o);
        ASSERT_TRUE(got.valid());
        EXPECT_TRUE(sameBytes(got, want));
    }
}

namespace {

// Fills every pixel it is handed, inside its extent or not, with a colour of its position.
class Painter final : public CustomNode {
public:
    explicit Painter(bool once) : once_(once) {}
    Rect extent() const override { return {2, 1, 5, 4}; }
    std::vector<Image> inputs() const override { return {}; }
    void evaluate(std::span<const ConstPixelRegion>, const PixelRegion& out, const RenderInfo&) const override {
        for (int y = out.y; y < out.y + out.height; ++y)
            for (int x = out.x; x < out.x + out.width; ++x) {
                float* o = out.at(x, y);
                o[0] = float(x), o[1] = float(y), o[2] = 0.5f, o[3] = 1;
            }
    }
    bool computeOnce() const override { return once_; }
    bool writesEveryPixel() const override { return true; }

private:
    bool once_;
};

}  // namespace

// A node that writes every pixel gets its tile uncleared, yet stays clear outside its extent.
TEST(CustomNode, NodeWritingEveryPixelStaysInsideItsExtent) {
    for (const bool once : {false, true})
        for (const int tile : {2, 512}) {
            SCOPED_TRACE(testing::Message() << "once " << once << ", tiles of " << tile);
            ContextOptions o;
            o.tileWidth = o.tileHeight = tile;
            const Image painted = platform::image::makeImage(std::make_shared<Painter>(once));
            const Bitmap b = renderLinear(painted, {0, 0, 8, 6}, o);
            ASSERT_TRUE(b.valid());
            for (int row = 0; row < 6; ++row)
                for (int col = 0; col < 8; ++col) {
                    const int y = 5 - row;
                    const Px p = at(b, col, row);
                    if (col >= 2 && col < 7 && y >= 1 && y < 5) {
                        EXPECT_EQ(p.r, float(col));
                        EXPECT_EQ(p.g, float(y));
                    } else {
                        EXPECT_EQ(p.a, 0.0f) << col << "," << y;
                        EXPECT_EQ(p.r, 0.0f) << col << "," << y;
                    }
                }
        }
}

// Crops and clamps read a stored intermediate (a wide blur) and a stage read twice (kept per
// tile) where they lie: the same bits as over copies that are neither stored nor shared, in any
// tiling.
TEST(CustomNode, CropsAndClampsOfStoredAndSharedStagesKeepTheirPixels) {
    const Image picture = Image::fromBitmap(floatBitmap(40, 30, [](int x, int y) {
        return Px{float((x * 7 + y * 3) % 11) / 10, float(x) / 39, float(y * y % 13) / 12, 1};
    }));
    const Rect inner{5, 4, 23, 17}, outer{-6, -5, 55, 44};
    // One stage cropped over another's clamped copy.
    auto recipe = [&](const Image& a, const Image& b) {
        return a.cropped(inner).composited(b.clampedToExtent().cropped(outer));
    };
    // Whole-pixel moves there and back: the same pixels, pulled through a node of no storage.
    auto moved = [](const Image& s) {
        return s.transformed(Affine::translation(1, 0)).transformed(Affine::translation(-1, 0));
    };
    const Image stored = filtered("CIBoxBlur", picture, "inputRadius", 9);
    auto exposed = [&] { return filtered("CIExposureAdjust", picture, "inputEV", 0.5); };
    const Image shared = exposed();
    const struct Case {
        const char* name;
        Image got, want;
    } cases[] = {{"stored", recipe(stored, stored), recipe(moved(stored), moved(stored))},
                 {"shared", recipe(shared, shared), recipe(exposed(), exposed())}};
    for (const Case& c : cases)
        for (const int tile : {3, 7, 512}) {
            SCOPED_TRACE(testing::Message() << c.name << ", tiles of " << tile);
            ContextOptions o;
            o.tileWidth = o.tileHeight = tile;
            const Bitmap got = renderLinear(c.got, outer, o), want = renderLinear(c.want, outer, o);
            ASSERT_TRUE(got.valid());
            EXPECT_TRUE(sameBytes(got, want));
        }
}

namespace {

// Rows [y0, y1) of a render of the whole area, as rendered bands hold them (top row first).
bool rowsMatch(const Bitmap& band, const Bitmap& whole, int topRow) {
    const std::size_t bytes = std::size_t(band.width()) * 16;
    for (int y = 0; y < band.height(); ++y)
        if (std::memcmp(band.row(y), whole.row(topRow + y), bytes) != 0) return false;
    return true;
}

}  // namespace

// Bands rendered top first in a session: each moves over the stored rows it shares with the
// band above, so the stored stage is computed once over its area, as in one render, and the
// pixels are those of one render. Another image rendered in between takes nothing of it.
TEST(CustomNode, BandSessionComputesSharedRowsOnce) {
    const Rect area{0, 0, 29, 17};
    std::atomic<long> count{0}, otherCount{0};
    auto look = [&](std::atomic<long>& c, float tint) {
        const Image stored = platform::image::makeImage(std::make_shared<CountingSource>(c, area, true, tint));
        return platform::image::makeImage(std::make_shared<RowDifference>(stored, false));
    };
    const Image image = look(count, 0), other = look(otherCount, 0.5f);
    const Bitmap whole = renderLinear(image, area), otherWhole = renderLinear(other, area);
    const long once = count.exchange(0);
    otherCount = 0;
    for (const bool session : {true, false}) {
        SCOPED_TRACE(session ? "in a session" : "without a session");
        std::optional<platform::image::BandSession> s;
        if (session) s.emplace();
        count = 0;
        for (int top = 0; top < 17; top += 5) {
            const int rows = std::min(5, 17 - top);
            const Rect band{0, double(17 - top - rows), 29, double(rows)};
            const Bitmap got = renderLinear(image, band);
            ASSERT_TRUE(got.valid());
            EXPECT_TRUE(rowsMatch(got, whole, top)) << "band at row " << top;
            if (top == 5) {
                // Another picture in between: its own pixels, none carried to it or back.
                const Bitmap o = renderLinear(other, band);
                EXPECT_TRUE(rowsMatch(o, otherWhole, top));
            }
        }
        // The band after the other picture computes again the two rows it shares with the one
        // before; without a session every band computes its two rows of margin afresh.
        if (session)
            EXPECT_EQ(count.load(), once + 29L * 2);
        else
            EXPECT_EQ(count.load(), once + 29L * 6);
    }
}
