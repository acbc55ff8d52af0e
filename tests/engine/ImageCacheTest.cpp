// The process-wide image cache and bundle PNG loading.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "EngineTestUtil.h"
#include "engine/ImageCache.h"

using namespace enginetest;
using namespace orvo;

// The cache is one shared instance for the whole process, so this test uses keys of its own.
// Lookups match the exact, case-sensitive key, and a second store under a key replaces the first.
TEST(ImageCache, StoresReplacesAndEvictsOnMemoryPressure) {
    TestBundle bundle;
    auto& cache = ImageCache::shared();
    const Bitmap a = clearSkinTones(2), b = clearSkinTones(3);
    EXPECT_FALSE(cache.cachedImage("x"));
    cache.storeImage(a, "x");
    ASSERT_TRUE(cache.cachedImage("x"));
    // Comparing data() pointers shows the cache hands back a bitmap that shares the stored one's
    // pixels.
    EXPECT_EQ(cache.cachedImage("x")->data(), a.data());
    cache.storeImage(b, "x");
    EXPECT_EQ(cache.cachedImage("x")->data(), b.data());
    EXPECT_FALSE(cache.cachedImage("X"));

    // Posting the memory-pressure notification on the default centre must empty the cache before
    // the next lookup.
    platform::foundation::NotificationCenter::defaultCenter().post(kMemoryPressureNotification);
    EXPECT_FALSE(cache.cachedImage("x"));
}

TEST(ImageCache, LoadBundlePNGNeitherReadsNorFillsTheCache) {
    TestBundle bundle;
    bundle.addPNG("tile", rgba8(3, 2, [](int x, int) { return RGBA{std::uint8_t(x), 9, 9, 255}; }));
    std::ofstream(bundle.root() / "fake.png") << "GIF89a not a png";
    auto& cache = ImageCache::shared();
    cache.storeImage(clearSkinTones(5), "tile");

    auto tile = ImageCache::loadBundlePNG("tile", "png");
    ASSERT_TRUE(tile);
    EXPECT_EQ(tile->width(), 3);
    // The cache still holds the 5-wide image stored under "tile", so the 3-wide result shows the
    // load read the file instead.
    EXPECT_EQ(cache.cachedImage("tile")->width(), 5);
    const std::size_t before = cache.count();
    for (const char* name : {"missing", "fake", "../tile", ""})
        EXPECT_FALSE(ImageCache::loadBundlePNG(name, "png")) << name;
    EXPECT_EQ(cache.count(), before);
}

// Four threads store, read and evict over seven shared one-letter keys. Only the 2-wide tile is
// ever stored under them, so any hit must be 2 wide.
TEST(ImageCache, ConcurrentReadsAndWrites) {
    TestBundle bundle;
    auto& cache = ImageCache::shared();
    const Bitmap tile = clearSkinTones(2);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                const std::string key(1, char('a' + (i + t) % 7));
                if (i % 3 == 0) cache.storeImage(tile, key);
                if (auto hit = cache.cachedImage(key)) {
                    EXPECT_EQ(hit->width(), 2);
                }
                if (t == 0 && i % 50 == 0) cache.evictAll();
            }
        });
    for (auto& t : threads) t.join();
}
