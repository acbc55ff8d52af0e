#pragma once
// Fixtures for engine tests: a throw-away resource bundle and cube images made in code.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>

#include "engine/FilmStockCubes.h"
#include "engine/ImageCache.h"
#include "platform/foundation/Bundle.h"
#include "platform/graphics/Bitmap.h"
#include "platform/image/Context.h"
#include "platform/imageio/ImageDestination.h"

namespace enginetest {

namespace fs = std::filesystem;
using platform::graphics::AlphaMode;
using platform::graphics::Bitmap;
using platform::graphics::ColorSpace;
using platform::graphics::PixelFormat;
using RGBA = std::array<std::uint8_t, 4>;

// An 8-bit RGBA bitmap from a function of (x, y).
inline Bitmap rgba8(int w, int h, const std::function<RGBA(int, int)>& f, AlphaMode alpha = AlphaMode::Opaque) {
    Bitmap b = Bitmap::allocate(w, h, PixelFormat::RGBA8, ColorSpace::sRGB(), alpha);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const RGBA p = f(x, y);
            std::copy(p.begin(), p.end(), b.row(y) + x * 4);
        }
    return b;
}

// The cube entry (red, green, blue levels 0…63) a pixel of a 512 × 512 stock image stands for.
inline std::array<int, 3> cubeLevels(int x, int y) { return {x % 64, 8 * (y % 8) + x / 64, y / 8}; }
inline std::uint8_t levelByte(int level) { return static_cast<std::uint8_t>((level * 255 + 31) / 63); }

// A stock image whose cube maps every colour to f(r, g, b levels).
inline Bitmap stockImage(const std::function<RGBA(int, int, int)>& f, int w = 512, int h = 512) {
    return rgba8(w, h, [&](int x, int y) {
        const auto l = cubeLevels(x, y % 512);
        return f(l[0], l[1], l[2]);
    });
}
inline Bitmap identityStock(int w = 512, int h = 512) {
    return stockImage([](int r, int g, int b) { return RGBA{levelByte(r), levelByte(g), levelByte(b), 255}; }, w, h);
}
inline Bitmap constantStock(RGBA c) {
    return stockImage([c](int, int, int) { return c; });
}
// A skin-tone overlay that covers nothing.
inline Bitmap clearSkinTones(int size = 512) {
    return rgba8(
        size, size,
        [](int, int) {
            return RGBA{0, 0, 0, 0};
        },
        AlphaMode::Straight);
}

// A resource folder of its own, made the main bundle for the test's lifetime. The engine's
// process-wide caches are emptied on entry and exit so tests cannot see each other's images.
class TestBundle {
public:
    TestBundle() {
        static std::atomic<int> counter{0};
        root_ = fs::temp_directory_path() /
                ("orvo-engine-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        fs::create_directories(root_);
        previous_ = platform::foundation::Bundle::main().root();
        platform::foundation::Bundle::setMainRoot(root_);
        evictCaches();
    }
    ~TestBundle() {
        evictCaches();
        platform::foundation::Bundle::setMainRoot(previous_);
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    void addPNG(const std::string& name, const Bitmap& b) const {
        auto dest = platform::imageio::ImageDestination::toFile(root_ / (name + ".png"), platform::imageio::types::png);
        ASSERT_TRUE(dest);
        ASSERT_TRUE(dest->addImage(b));
        ASSERT_TRUE(dest->finalize());
    }
    void remove(const std::string& name) const { fs::remove(root_ / (name + ".png")); }
    const fs::path& root() const { return root_; }
    static void evictCaches() {
        orvo::ImageCache::shared().evictAll();
        orvo::FilmStockCache::shared().evictAll();
    }

private:
    fs::path root_, previous_;
};

// Renders an image's extent to packed RGBA8 through a context of the engine's kind.
inline Bitmap renderRGBA8(const platform::image::Context& ctx, const platform::image::Image& image) {
    auto r = ctx.render(image, image.extent(), PixelFormat::RGBA8);
    EXPECT_TRUE(r) << (r ? "" : r.error().message());
    return r ? *r : Bitmap();
}

inline RGBA pixel(const Bitmap& b, int x, int y) {
    const std::uint8_t* p = b.row(y) + x * 4;
    return {p[0], p[1], p[2], p[3]};
}

}  // namespace enginetest
