// Film-stock loading: cube tables, the skin-tone cube, what is refused and what is kept, and
// renders that read the cubes while the stock is being switched.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include "EngineTestUtil.h"
#include "engine/ColorCube.h"
#include "engine/FilterController.h"
#include "platform/foundation/Log.h"

using namespace enginetest;
using namespace orvo;
using platform::foundation::DiagnosticCapture;
using platform::foundation::diagnosticsEnabled;

namespace {

// A copy of the default settings with the stock and mono tint set. An empty tint is what the
// mono-tint test uses to clear the gradient.
Dict withStock(const std::string& stock, const std::string& tint = "") {
    Dict d = defaultFilterSettings().copy();
    d.set("filmStock", stock);
    d.set("monoTint", tint);
    return d;
}

// Reads the cube table from the filter's inputCubeData value. A null filter, or a value without
// bytes, yields an empty table, which the size checks then reject.
CubeBytes tableOf(const std::shared_ptr<const ImageFilter>& f) {
    if (!f) return {};
    const auto value = f->value("inputCubeData");
    return value.bytes() ? *value.bytes() : CubeBytes();
}

// Reads one entry as four floats. Entries are 16 bytes each, with red varying fastest, then green,
// then blue. For example, 21, 42, 0 is entry 21 + 64 × 42 = 2709, at bytes 43344 to 43359. The
// table must hold all 64³ entries.
std::array<float, 4> entry(const CubeBytes& table, int r, int g, int b) {
    std::array<float, 4> e{};
    std::memcpy(e.data(), table.data() + (std::size_t(r) + 64 * g + 4096 * b) * 16, 16);
    return e;
}

// A strip of colours rendered through a cube filter by the engine.
Bitmap throughCube(const FilterController& engine, const ImageFilter* cube, const std::vector<RGBA>& colours) {
    // One row with one pixel per colour, in the given order.
    Bitmap strip = rgba8(int(colours.size()), 1, [&](int x, int) { return colours[std::size_t(x)]; });
    return renderRGBA8(engine.filterContext(), engine.applyFilter(cube, Image::fromBitmap(strip)));
}

void expectNear(RGBA got, RGBA want, int tolerance, const std::string& what) {
    // Checks all four components, alpha included, against the tolerance and labels each failure.
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(got[c], want[c], tolerance) << what << " component " << c;
}

}  // namespace

TEST(FilmStock, IdentityStockGivesIdentityCubesInRedGreenBlueAlphaOrder) {
    TestBundle bundle;
    bundle.addPNG("identity", identityStock());
    bundle.addPNG("skinTones", clearSkinTones());
    FilterController engine;
    engine.updateFilterSettings(withStock("identity"));
    auto cubes = engine.filmStockCubes();
    ASSERT_TRUE(cubes);
    EXPECT_EQ(engine.currentFilmStock(), "identity");

    // Both the plain cube and the skin-protected one (built with a clear overlay) must be identity
    // tables.
    for (const auto& filter : {cubes->colorCubeFilter, cubes->colorCubeFilterWithSkinToneProtection()}) {
        const CubeBytes table = tableOf(filter);
        // 64 × 64 × 64 entries of 16 bytes, 4194304 bytes in all.
        ASSERT_EQ(table.size(), 64u * 64 * 64 * 16);
        EXPECT_EQ(entry(table, 63, 0, 0), (std::array<float, 4>{1, 0, 0, 1}));
        EXPECT_EQ(entry(table, 0, 63, 0), (std::array<float, 4>{0, 1, 0, 1}));
        EXPECT_EQ(entry(table, 0, 0, 63), (std::array<float, 4>{0, 0, 1, 1}));
        // Worked: levelByte(42) = (42 × 255 + 31) / 63 = 10741 / 63 = 170 in integer division, so
        // green level 42 is stored as 170 / 255.
        EXPECT_FLOAT_EQ(entry(table, 21, 42, 0)[1], 170.0f / 255.0f);

        // Primaries and mixed colours must come back within 1 after the cube's interpolation and
        // rounding.
        const std::vector<RGBA> colours = {{255, 0, 0, 255},    {0, 255, 0, 255},    {0, 0, 255, 255},
                                           {30, 140, 220, 255}, {200, 120, 90, 255}, {128, 128, 128, 255}};
        Bitmap out = throughCube(engine, filter.get(), colours);
        for (std::size_t i = 0; i < colours.size(); ++i)
            expectNear(pixel(out, int(i), 0), colours[i], 1, "colour " + std::to_string(i));
    }
}

TEST(FilmStock, SkinTonesChangeOnlyTheSkinRegion) {
    TestBundle bundle;
    // Skin: reddish inputs of moderate saturation, rendered as one fixed colour.
    auto isSkin = [](int r, int g, int b) { return r >= 40 && g >= 20 && g <= 45 && b >= 10 && b <= 35; };
    const RGBA skinColour{210, 150, 120, 255};
    bundle.addPNG("identity", identityStock());
    // The overlay is laid out with cubeLevels like a stock, so each pixel sets one cube entry.
    // Skin entries get skinColour, fully opaque, and the rest are transparent.
    bundle.addPNG("skinTones", rgba8(
                                   512, 512,
                                   [&](int x, int y) {
                                       const auto l = cubeLevels(x, y);
                                       return isSkin(l[0], l[1], l[2]) ? skinColour : RGBA{0, 0, 0, 0};
                                   },
                                   AlphaMode::Straight));
    FilterController engine;
    engine.updateFilterSettings(withStock("identity"));
    auto cubes = engine.filmStockCubes();
    ASSERT_TRUE(cubes);
    const CubeBytes plain = tableOf(cubes->colorCubeFilter);
    const CubeBytes skin = tableOf(cubes->colorCubeFilterWithSkinToneProtection());
    ASSERT_EQ(plain.size(), skin.size());
    int changed = 0, wrong = 0;
    for (int b = 0; b < 64; ++b)
        for (int g = 0; g < 64; ++g)
            for (int r = 0; r < 64; ++r) {
                const auto p = entry(plain, r, g, b), s = entry(skin, r, g, b);
                // Skin entries must equal skinColour within half a byte in red, green and blue.
                // Every other entry must equal the plain cube's exactly.
                if (isSkin(r, g, b)) {
                    ++changed;
                    for (int c = 0; c < 3; ++c) wrong += std::abs(s[c] * 255.0f - skinColour[c]) > 0.5f;
                } else {
                    wrong += p != s;
                }
            }
    EXPECT_GT(changed, 0);
    EXPECT_EQ(wrong, 0);

    // 200, 120, 90 sits at about levels 49, 30, 22, inside the skin ranges, so it renders as
    // skinColour. 30, 140, 220 is at about red level 7, below 40, so it comes back unchanged.
    const std::vector<RGBA> colours = {{200, 120, 90, 255}, {30, 140, 220, 255}};
    Bitmap out = throughCube(engine, cubes->colorCubeFilterWithSkinToneProtection().get(), colours);
    expectNear(pixel(out, 0, 0), skinColour, 1, "skin");
    expectNear(pixel(out, 1, 0), colours[1], 1, "sky");
}

TEST(FilmStock, SameStockTwiceLoadsOnce) {
    TestBundle bundle;
    bundle.addPNG("identity", identityStock());
    bundle.addPNG("skinTones", clearSkinTones());
    FilterController engine;
    engine.updateFilterSettings(withStock("identity"));
    auto first = engine.filmStockCubes();
    ASSERT_TRUE(first);
    // Were it loaded again it would now fail: nothing left to load from.
    TestBundle::evictCaches();
    bundle.remove("identity");
    DiagnosticCapture log;
    engine.updateFilterSettings(withStock("identity"));
    EXPECT_EQ(engine.filmStockCubes(), first);
    EXPECT_FALSE(log.contains("Error loading colour cube"));
}

TEST(FilmStock, RefusedStocksKeepThePreviousCubes) {
    struct Case {
        const char* what;
        std::function<void(const TestBundle&)> setUp;
    };
    // Four refusals: a stock of the wrong height, one of the wrong size both ways, no file at all,
    // and a file that is not an image.
    const Case cases[] = {
        {"512 x 256 stock", [](const TestBundle& b) { b.addPNG("next", identityStock(512, 256)); }},
        {"256 x 256 stock", [](const TestBundle& b) { b.addPNG("next", identityStock(256, 256)); }},
        {"missing stock", [](const TestBundle&) {}},
        {"not a PNG", [](const TestBundle& b) { std::ofstream(b.root() / "next.png") << "not an image"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestBundle bundle;
        bundle.addPNG("identity", identityStock());
        bundle.addPNG("skinTones", clearSkinTones());
        FilterController engine;
        engine.updateFilterSettings(withStock("identity"));
        auto before = engine.filmStockCubes();
        ASSERT_TRUE(before);
        TestBundle::evictCaches();  // skinTones is read again for the next stock
        c.setUp(bundle);
        DiagnosticCapture log;
        engine.updateFilterSettings(withStock("next"));
        // After a refusal the previous pointer and name must stay. The load error is logged
        // exactly when diagnostics are enabled.
        EXPECT_EQ(engine.filmStockCubes(), before);
        EXPECT_EQ(engine.currentFilmStock(), "identity");
        EXPECT_EQ(log.contains("Error loading colour cube"), diagnosticsEnabled());
    }
}

TEST(FilmStock, SkinToneCubeIsMadeOnceWhenFirstAskedFor) {
    TestBundle bundle;
    bundle.addPNG("identity", identityStock());
    bundle.addPNG("skinTones", clearSkinTones());
    FilterController engine;
    engine.updateFilterSettings(withStock("identity"));
    const auto cubes = engine.filmStockCubes();
    ASSERT_TRUE(cubes);
    // After the stock loads, skinTones is not yet in the image cache, so the protected cube is
    // built only on first request.
    EXPECT_FALSE(ImageCache::shared().cachedImage("skinTones"));  // loading the stock did not need it

    // Renders on several threads ask at once: one filter for all of them.
    std::vector<FilmStockCubes::CubeFilter> got(4);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < got.size(); ++i)
        threads.emplace_back([&, i] { got[i] = cubes->colorCubeFilterWithSkinToneProtection(); });
    for (auto& t : threads) t.join();
    ASSERT_TRUE(got[0]);
    for (const auto& filter : got) EXPECT_EQ(filter, got[0]);
    EXPECT_TRUE(ImageCache::shared().cachedImage("skinTones"));
}

// The stock loads whatever "skinTones" is; a run that asks for skin tones it cannot have gets
// the stock's own cube, and the failure is logged.
TEST(FilmStock, UnusableSkinTonesLeaveTheStocksOwnCube) {
    struct Case {
        const char* what;
        std::function<void(const TestBundle&)> setUp;
    };
    // A missing overlay and a 256 × 256 one both still let the red stock load, since the stock
    // load does not read skinTones.
    const Case cases[] = {
        {"missing skinTones", [](const TestBundle& b) { b.remove("skinTones"); }},
        {"skinTones of another size", [](const TestBundle& b) { b.addPNG("skinTones", clearSkinTones(256)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestBundle bundle;
        bundle.addPNG("red", constantStock({255, 0, 0, 255}));
        bundle.addPNG("skinTones", clearSkinTones());
        c.setUp(bundle);
        FilterController engine;
        engine.updateFilterSettings(withStock("red"));
        ASSERT_EQ(engine.currentFilmStock(), "red");
        // The state snapshot holds the cubes the finish step uses.
        const auto state = engine.filterState();

        DiagnosticCapture log;
        // A plan asking for the skin-tone cube at full film strength. The red stock maps
        // everything to pure red, so pixel 2, 1 reading 255, 0, 0 shows the plain cube was used.
        FilmLookStagePlan plan;
        plan.filmStock = "red";
        plan.skinToneCube = true;
        plan.filmStrength = 1;
        const Image input = Image::fromBitmap(rgba8(4, 4, [](int x, int y) {
            return RGBA{std::uint8_t(x * 60), std::uint8_t(y * 60), 90, 255};
        }));
        auto out = engine.finishFilmLook(input, plan, *state, "test");
        ASSERT_TRUE(out);
        EXPECT_EQ(pixel(renderRGBA8(engine.filterContext(), *out), 2, 1), (RGBA{255, 0, 0, 255}));
        // The protected filter stays null after the failed attempt, and the failure is logged when
        // diagnostics are on.
        EXPECT_FALSE(state->cubes->colorCubeFilterWithSkinToneProtection());
        EXPECT_EQ(log.contains("Error loading colour cube"), diagnosticsEnabled());
    }
}

TEST(FilmStock, NamesDifferingInCaseAreDifferentStocks) {
    TestBundle bundle;
    bundle.addPNG("warm", constantStock({255, 0, 0, 255}));
    bundle.addPNG("Warm", constantStock({0, 0, 255, 255}));
    bundle.addPNG("skinTones", clearSkinTones());
    FilterController engine;
    engine.updateFilterSettings(withStock("warm"));
    // Entry 5, 5, 5 is an arbitrary sample: the stocks are constant, so every entry is red for
    // warm and blue for Warm. Each name keeps its own cache entry.
    const auto red = entry(tableOf(engine.filmStockCubes()->colorCubeFilter), 5, 5, 5);
    engine.updateFilterSettings(withStock("Warm"));
    ASSERT_EQ(engine.currentFilmStock(), "Warm");
    const auto blue = entry(tableOf(engine.filmStockCubes()->colorCubeFilter), 5, 5, 5);
    EXPECT_EQ(red, (std::array<float, 4>{1, 0, 0, 1}));
    EXPECT_EQ(blue, (std::array<float, 4>{0, 0, 1, 1}));
    EXPECT_TRUE(ImageCache::shared().cachedImage("warm"));
    EXPECT_TRUE(ImageCache::shared().cachedImage("Warm"));
}

TEST(FilmStock, MonoTintLoadsClearsAndIsNotReloadedForTheSameName) {
    TestBundle bundle;
    bundle.addPNG("identity", identityStock());
    bundle.addPNG("skinTones", clearSkinTones());
    // A 16 × 2 gradient used as the tint; only its width is checked below.
    bundle.addPNG("sepia", rgba8(16, 2, [](int x, int) {
                      return RGBA{std::uint8_t(x * 16), std::uint8_t(x * 12), 0, 255};
                  }));
    FilterController engine;
    EXPECT_FALSE(engine.monoToneGradientCIImage());
    engine.updateFilterSettings(withStock("identity", "sepia"));
    auto first = engine.monoToneGradientCIImage();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->extent().width, 16);
    // The gradient is expected in the context's working colour space.
    EXPECT_EQ(first->colorSpace(), engine.filterContext().options().workingColorSpace);

    engine.updateFilterSettings(withStock("identity", "sepia"));
    ASSERT_TRUE(engine.monoToneGradientCIImage());
    // Asking for the same tint again keeps the same image node, so it was not reloaded.
    EXPECT_EQ(engine.monoToneGradientCIImage()->node(), first->node());

    engine.updateFilterSettings(withStock("identity", ""));
    EXPECT_FALSE(engine.monoToneGradientCIImage());

    DiagnosticCapture log;
    // An unknown tint name clears the gradient and logs nothing at all, unlike a refused stock.
    engine.updateFilterSettings(withStock("identity", "no-such-tint"));
    EXPECT_FALSE(engine.monoToneGradientCIImage());
    EXPECT_EQ(log.text(), "");
}

TEST(FilmStock, SettingsAreAPrivateCopy) {
    TestBundle bundle;
    FilterController engine;
    // The stock need not exist here; only the copy of grainStrength matters.
    Dict mine = withStock("nothing");
    mine.set("grainStrength", 0.5);
    engine.updateFilterSettings(mine);
    mine.set("grainStrength", 0.9);
    // The engine holds its own copy: changing mine to 0.9 afterwards still reads 0.5, with the
    // defaults as fallback.
    EXPECT_FLOAT_EQ(settingNumber(engine.filterSettings(), "grainStrength", defaultFilterSettings()), 0.5f);
}

// Renders on other threads read the cubes while the owner switches stocks: each render must see
// one whole pair (both filters of the same stock), never a mix, and no data race.
TEST(FilmStock, RendersSeeOneConsistentPairWhileStocksSwitch) {
    TestBundle bundle;
    const std::vector<std::pair<std::string, RGBA>> stocks = {
        {"red", {255, 0, 0, 255}}, {"green", {0, 255, 0, 255}}, {"blue", {0, 0, 255, 255}}};
    for (const auto& [name, colour] : stocks) bundle.addPNG(name, constantStock(colour));
    bundle.addPNG("skinTones", clearSkinTones());
    FilterController engine;
    engine.updateFilterSettings(withStock("red"));

    std::atomic<bool> done{false};
    std::atomic<int> renders{0}, mismatches{0};
    // A 4 × 4 input. With constant stocks every output pixel is the stock colour, so pixels 1, 2
    // and 3, 0 are arbitrary samples.
    const Image input = Image::fromBitmap(rgba8(4, 4, [](int x, int y) {
        return RGBA{std::uint8_t(x * 60), std::uint8_t(y * 60), 90, 255};
    }));
    auto renderLoop = [&] {
        while (!done.load() || renders.load() < 8) {
            // One snapshot per render: both filters and the expected colour come from the same
            // cubes object, so a mismatch means the pair itself was mixed.
            auto cubes = engine.filmStockCubes();
            const Bitmap a =
                renderRGBA8(engine.filterContext(), engine.applyFilter(cubes->colorCubeFilter.get(), input));
            const Bitmap b = renderRGBA8(engine.filterContext(),
                                         engine.applyFilter(cubes->colorCubeFilterWithSkinToneProtection().get(), input));
            RGBA want{};
            for (const auto& [name, colour] : stocks)
                if (name == cubes->name) want = colour;
            if (pixel(a, 1, 2) != want || pixel(b, 3, 0) != want) ++mismatches;
            ++renders;
        }
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i) threads.emplace_back(renderLoop);
    // Thirty switches cycling red, green and blue, ending on blue at i = 29.
    for (int i = 0; i < 30; ++i) engine.updateFilterSettings(withStock(stocks[std::size_t(i) % 3].first));
    done = true;
    for (auto& t : threads) t.join();
    // The loops run until switching ends and at least eight renders are done in total.
    EXPECT_GE(renders.load(), 8);
    EXPECT_EQ(mismatches.load(), 0);
}

TEST(FilmStock, SwitchingBackReusesTheBuiltPairUntilMemoryPressure) {
    TestBundle bundle;
    bundle.addPNG("a", constantStock({255, 0, 0, 255}));
    bundle.addPNG("b", constantStock({0, 255, 0, 255}));
    bundle.addPNG("skinTones", clearSkinTones());
    FilterController engine;
    engine.updateFilterSettings(withStock("a"));
    const auto a = engine.filmStockCubes();
    engine.updateFilterSettings(withStock("b"));
    const auto b = engine.filmStockCubes();
    // Switching back to a must return the very same pair, not a rebuilt one.
    engine.updateFilterSettings(withStock("a"));
    EXPECT_EQ(engine.filmStockCubes(), a);

    // The memory-pressure notification is expected to evict b from the image cache and drop the
    // kept pairs. Switching to b then builds a new pair, which must still read green at any entry.
    platform::foundation::NotificationCenter::defaultCenter().post(kMemoryPressureNotification);
    EXPECT_FALSE(ImageCache::shared().cachedImage("b"));
    engine.updateFilterSettings(withStock("b"));
    ASSERT_TRUE(engine.filmStockCubes());
    EXPECT_NE(engine.filmStockCubes(), b);  // rebuilt, and built right
    EXPECT_EQ(entry(tableOf(engine.filmStockCubes()->colorCubeFilter), 9, 9, 9), (std::array<float, 4>{0, 1, 0, 1}));
}
