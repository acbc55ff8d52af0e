// Rendering in bands: the same pixels as one render of the whole picture, for a look whose
// stages read far beyond each pixel.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "EngineTestUtil.h"
#include "engine/BandRender.h"
#include "engine/FilterController.h"
#include "platform/raw/RawFilter.h"

using namespace enginetest;
using namespace orvo;
using platform::foundation::Error;
using platform::foundation::Status;
using platform::image::Image;
using platform::image::Rect;

namespace {

// Sizes are compared first; rows are then compared with memcmp over width*4 bytes only, so any row
// padding beyond the pixels is ignored.
bool samePixels(const Bitmap& a, const Bitmap& b) {
    if (a.width() != b.width() || a.height() != b.height()) return false;
    for (int y = 0; y < a.height(); ++y)
        if (std::memcmp(a.row(y), b.row(y), std::size_t(a.width()) * 4) != 0) return false;
    return true;
}

// Every stage of the chain at work on a picture with hard edges, bright highlights and
// gradients, its fringe direction and grain turns fixed so that two renders can be compared.
class BandRender : public ::testing::Test {
protected:
    // 424 is not a multiple of the 37- or 128-row bands tried below, so their last band is short.
    static constexpr int kW = 640, kH = 424;

    void SetUp() override {
        bundle_.addPNG("skinTones", clearSkinTones());
        bundle_.addPNG("warm", stockImage([](int r, int g, int b) {
                           return RGBA{levelByte(std::min(63, r + 8)), levelByte(g), levelByte(b / 2), 255};
                       }));
        // A fixed integer hash of x and y gives each texel a grey from 96 to 159, so the grain
        // texture is identical across runs.
        bundle_.addPNG("grain-texture-fine", rgba8(512, 512, [](int x, int y) {
                           const unsigned v = (unsigned(x) * 73856093u ^ unsigned(y) * 19349663u) * 2654435761u;
                           const auto g = std::uint8_t(96 + (v >> 24) % 64);
                           return RGBA{g, g, g, 255};
                       }));
        bundle_.addPNG("input", rgba8(kW, kH, [](int x, int y) {
                           // A disc of radius 40 around (420, 150) is near white for the glow
                           // stages. Below row 260, alternate 53-pixel-wide columns are dark bars.
                           const bool highlight = std::hypot(x - 420, y - 150) < 40;  // a lamp
                           const bool bar = (x / 53) % 2 == 0 && y > 260;          // hard edges
                           return RGBA{std::uint8_t(highlight ? 255 : bar ? 20 : x * 255 / kW),
                                       std::uint8_t(highlight ? 250 : y * 255 / kH),
                                       std::uint8_t(highlight ? 240 : bar ? 230 : 90), 255};
                       }));
        // Starts from a copy of the defaults and sets the spreading stages, such as chromatic
        // aberration, bloom, halation and grain, to clearly visible strengths.
        engine_.updateFilterSettings([] {
            Dict d = defaultFilterSettings().copy();
            for (const auto& [key, value] : std::initializer_list<std::pair<const char*, double>>{
                     {"temp", 400}, {"tint", 4}, {"contrast", 1.1}, {"saturation", 1.1}, {"sharpness", -0.1},
                     {"chromaticAberrationStrength", 3}, {"bloomIntensity", 0.3}, {"bloomRadius", 10},
                     {"halationStrength", 0.5}, {"grainStrength", 0.3}, {"grainSize", 2}, {"shadowsAmount", 0.05},
                     {"fadeAmount", 0.1}, {"muteAmount", 0.1}})
                d.set(key, value);
            d.set("filmStock", "warm");
            return d;
        }());
        ASSERT_EQ(engine_.currentFilmStock(), "warm");
        // The PNG is opened as a RawFilter and kept in decoder_ for the whole fixture, since
        // applyFilmLook reads from it.
        auto raw = platform::raw::RawFilter::fromFile(bundle_.root() / "input.png");
        ASSERT_TRUE(raw);
        decoder_ = *raw;
        FilmLookParameters p;
        p.name = "bands";
        p.sourceFormat = "JPEG";
        p.chromaticAberrationAngle = &angle_;
        // The counter starts at 0 and yields 0, 1, 2, 3, 0, … on successive calls, while angle_
        // always returns 0.7, so the look is fixed before any render.
        p.grainAngles = [n = 0]() mutable { return n++ % 4; };
        auto image = engine_.applyFilmLook(*decoder_, p);
        ASSERT_TRUE(image) << image.error().message;
        look_ = *image;
        // This single render of the whole area is the reference every banded render is compared
        // against.
        auto whole = engine_.filterContext().render(look_, kArea, PixelFormat::RGBA8);
        ASSERT_TRUE(whole);
        whole_ = *whole;
    }

    const Rect kArea{0, 0, kW, kH};
    TestBundle bundle_;
    FilterController engine_;
    AngleSource angle_{[] { return 0.7; }};
    std::shared_ptr<platform::raw::RawFilter> decoder_;
    Image look_;
    Bitmap whole_;
};

TEST_F(BandRender, BandsGiveThePixelsOfOneWholeRender) {
    ASSERT_TRUE(whole_.valid());
    // 37 leaves a short last band, kH is exactly one band, and 5000 is taller than the picture yet
    // must still succeed.
    for (const int rows : {37, 128, kH, 5000}) {
        SCOPED_TRACE(rows);
        Bitmap banded = Bitmap::allocate(kW, kH, PixelFormat::RGBA8, ColorSpace::sRGB());
        ASSERT_TRUE(renderInBands(engine_.filterContext(), look_, kArea, banded, rows));
        EXPECT_TRUE(samePixels(banded, whole_));

        // Handed over band by band, top first, the rows add up to the same picture.
        Bitmap collected = Bitmap::allocate(kW, kH, PixelFormat::RGBA8, ColorSpace::sRGB());
        // next is the first row of the coming band; bands must arrive top first and in order for
        // the copy at next + y to line up.
        int next = 0;
        const Status s = renderBandsTo(engine_.filterContext(), look_, kArea, rows, [&](const Bitmap& band) -> Status {
            EXPECT_EQ(band.width(), kW);
            EXPECT_EQ(band.alphaMode(), AlphaMode::Premultiplied);
            for (int y = 0; y < band.height(); ++y)
                std::memcpy(collected.row(next + y), band.row(y), std::size_t(kW) * 4);
            next += band.height();
            return {};
        });
        ASSERT_TRUE(s) << s.error().message();
        EXPECT_EQ(next, kH);
        EXPECT_TRUE(samePixels(collected, whole_));
    }
}

TEST_F(BandRender, FailuresStopTheRenderAndAreReported) {
    int calls = 0;
    const Status s = renderBandsTo(engine_.filterContext(), look_, kArea, 100, [&](const Bitmap&) -> Status {
        // Fails on the second band: the callback's own error must come back, and no third call may
        // follow.
        return ++calls == 2 ? Status(Error{"test", 28, "no space left"}) : Status();
    });
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().description, "no space left");
    EXPECT_EQ(calls, 2);  // nothing handed over after the failure

    // A target one row short of the area is refused, as is an empty area.
    Bitmap wrongSize = Bitmap::allocate(kW, kH - 1, PixelFormat::RGBA8, ColorSpace::sRGB());
    EXPECT_FALSE(renderInBands(engine_.filterContext(), look_, kArea, wrongSize, 100));
    EXPECT_FALSE(renderBandsTo(engine_.filterContext(), look_, Rect{0, 0, 0, 0}, 100,
                               [](const Bitmap&) { return Status(); }));
}

}  // namespace

// Up to 1920x1080 stays one band, 4032x3024 in either orientation gives 4 to 8 bands, 8064x6048
// gives 16 to 32, and zero width still gets at least one row.
TEST(BandRows, SmallPicturesStayWholeAndLargeOnesSplitEvenly) {
    struct Case {
        int width, height, fewestBands, mostBands;
    } const cases[] = {{640, 424, 1, 1}, {1920, 1080, 1, 1}, {4032, 3024, 4, 8}, {3024, 4032, 4, 8},
                       {8064, 6048, 16, 32}, {0, 100, 1, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height);
        const int rows = bandRowsFor(c.width, c.height);
        ASSERT_GE(rows, 1);
        // Ceiling division: for example, 3024 rows at 756 per band gives (3024 + 755) / 756 = 4
        // bands.
        const int bands = (c.height + rows - 1) / rows;
        EXPECT_GE(bands, c.fewestBands);
        EXPECT_LE(bands, c.mostBands);
    }
}
