// The gain-map halation on real phone photos: light may only spread from the scene's bright
// parts (high in the gain map and in the picture), never over the rest of the picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "engine/FilterController.h"
#include "engine/Halation.h"
#include "engine/ImageCache.h"
#include "platform/imageio/ImageSource.h"

using namespace orvo;
namespace imageio = platform::imageio;
using platform::graphics::Bitmap;
using platform::graphics::PixelFormat;

namespace {

const std::filesystem::path kHeic = std::filesystem::path(ORVO_SHARED_DIR) / "testdata" / "heic";

// For every gain-map pixel: whether a bright one (gain and picture both high) lies within
// `radius` gain-map pixels (a square window). A summed-area table of the bright ones.
std::vector<bool> nearBright(const Bitmap& gain, const Bitmap& picture, int radius) {
    const int w = gain.width(), h = gain.height();
    auto bright = [&](int x, int y) {
        const std::uint8_t* p = picture.row(std::min(picture.height() - 1, y * picture.height() / h)) +
                                std::min(picture.width() - 1, x * picture.width() / w) * 4;
        return gain.row(y)[x] >= 64 && 0.4 * p[0] + 0.3 * p[1] + 0.3 * p[2] >= 0.5 * 255;
    };
    std::vector<int> sat(std::size_t(w + 1) * std::size_t(h + 1), 0);
    auto at = [&](int x, int y) -> int& { return sat[std::size_t(y) * std::size_t(w + 1) + std::size_t(x)]; };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) at(x + 1, y + 1) = bright(x, y) + at(x, y + 1) + at(x + 1, y) - at(x, y);
    std::vector<bool> out(std::size_t(w) * std::size_t(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int x0 = std::max(0, x - radius), x1 = std::min(w, x + radius + 1);
            const int y0 = std::max(0, y - radius), y1 = std::min(h, y + radius + 1);
            out[std::size_t(y) * std::size_t(w) + std::size_t(x)] =
                at(x1, y1) - at(x0, y1) - at(x1, y0) + at(x0, y0) > 0;
        }
    return out;
}

}  // namespace

TEST(GainMapHalationPhoto, GlowsOnlyAroundBrightAreas) {
    FilterController engine;
    if (!engine.halationGradientCIImage()) GTEST_SKIP() << "no generated \"halationGradient\" in the bundle";
    int photos = 0;
    double totalGlow = 0;
    for (const char* name : {"iphone15pro_gainmap_hdrgain.heic", "iphone13pro_portrait_depth_gainmap.heic"}) {
        auto source = imageio::ImageSource::fromFile(kHeic / name);
        if (!source) continue;
        auto decoded = source->decode(0);
        auto aux = source->auxiliaryData(0, imageio::AuxiliaryType::HDRGainMap);
        ASSERT_TRUE(decoded && aux && *aux) << name;
        const Bitmap gain = (*aux)->bitmap();
        ASSERT_TRUE(gain.valid()) << name;
        ++photos;

        // A quarter of the size keeps the test quick; the glow keeps its proportions.
        const auto small = engine.lanczosScale(Image::fromBitmap(*decoded), 0.25, 1);
        ASSERT_TRUE(small);
        const auto before = engine.filterContext().render(*small, small->extent(), PixelFormat::RGBA8);
        ASSERT_TRUE(before) << name;
        const Image picture = Image::fromBitmap(*before);
        // Headroom about as the photos record it (3.85 times SDR white, near 2 stops) and more.
        for (double headroom : {2.0, 3.85}) {
            const Image glowing = engine.applyGainMapHalation(picture, Image::fromBitmap(gain), 1.0, 25, 0, headroom);
            const auto after = engine.filterContext().render(glowing, picture.extent(), PixelFormat::RGBA8);
            ASSERT_TRUE(after) << name;

            // The glow reaches about 5 + S + 3 × S/2 + 2 S ≈ 90 pixels at a 1512-pixel shorter
            // side, the gain map's own size.
            const std::vector<bool> near = nearBright(gain, *before, 100);
            double inside = 0, outside = 0;
            int worstOutside = 0, darkest = 0;
            for (int y = 0; y < after->height(); ++y)
                for (int x = 0; x < after->width(); ++x) {
                    const std::uint8_t* a = after->row(y) + x * 4;
                    const std::uint8_t* b = before->row(y) + x * 4;
                    const int added = (a[0] - b[0]) + (a[1] - b[1]) + (a[2] - b[2]);
                    darkest = std::min({darkest, a[0] - b[0], a[1] - b[1], a[2] - b[2]});
                    const int gx = std::min(gain.width() - 1, x * gain.width() / after->width());
                    const int gy = std::min(gain.height() - 1, y * gain.height() / after->height());
                    if (near[std::size_t(gy) * std::size_t(gain.width()) + std::size_t(gx)]) {
                        inside += added;
                    } else {
                        outside += added;
                        worstOutside = std::max(worstOutside, added);
                    }
                }
            std::printf("%s, headroom %.2f: glow near bright areas %.0f, elsewhere %.0f (strongest %d)\n", name,
                        headroom, inside, outside, worstOutside);
            EXPECT_LE(outside, 0.01 * inside) << name;
            EXPECT_LE(worstOutside, 3) << name;
            EXPECT_GE(darkest, -1) << name << ": a glow only adds light";
            totalGlow += inside;
        }
    }
    if (photos == 0) GTEST_SKIP() << "no phone photos with gain maps in " << kHeic;
    EXPECT_GT(totalGlow, 0) << "no glow at all";
}

// The fused stage against the filters one by one, on the photos at full size with their own
// gain maps: within one level of 8-bit output everywhere.
TEST(GainMapHalationPhoto, FusedStageKeepsToTheFilters) {
    FilterController engine;
    if (!engine.halationGradientCIImage()) GTEST_SKIP() << "no generated \"halationGradient\" in the bundle";
    int photos = 0;
    for (const char* name : {"iphone15pro_gainmap_hdrgain.heic", "iphone13pro_portrait_depth_gainmap.heic"}) {
        auto source = imageio::ImageSource::fromFile(kHeic / name);
        if (!source) continue;
        auto decoded = source->decode(0);
        auto aux = source->auxiliaryData(0, imageio::AuxiliaryType::HDRGainMap);
        ASSERT_TRUE(decoded && aux && *aux) << name;
        ++photos;
        const Image picture = Image::fromBitmap(*decoded);
        const Image gain = Image::fromBitmap((*aux)->bitmap());
        const auto& ctx = engine.filterContext();
        auto filters = ctx.render(gainMapHalation(engine, picture, gain, 1.0, 25, 3.0, GainMapHalationRoute::filters),
                                  picture.extent(), PixelFormat::RGBA8);
        auto fused = ctx.render(gainMapHalation(engine, picture, gain, 1.0, 25, 3.0, GainMapHalationRoute::fused),
                                picture.extent(), PixelFormat::RGBA8);
        ASSERT_TRUE(filters && fused) << name;
        int worst = 0;
        for (int y = 0; y < fused->height(); ++y)
            for (int x = 0; x < fused->width() * 4; ++x)
                worst = std::max(worst, std::abs(int(fused->row(y)[x]) - int(filters->row(y)[x])));
        std::printf("%s: largest difference %d\n", name, worst);
        EXPECT_LE(worst, 1) << name;
    }
    if (photos == 0) GTEST_SKIP() << "no phone photos with gain maps in " << kHeic;
}
