// Switching film stocks: decoding a 512 × 512 stock image and building both cube tables, and
// switching back to a stock whose cubes are still held.
//   film_stock_bench [RUNS]   the bundle's own looks (build the bundle first)
//   film_stock_bench --smoke  one run on synthetic stocks in a temporary bundle
#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "engine/ColorCube.h"
#include "engine/FilmStockCubes.h"
#include "engine/FilterController.h"
#include "engine/ImageCache.h"
#include "platform/foundation/Bundle.h"
#include "platform/imageio/ImageDestination.h"

namespace fs = std::filesystem;
namespace gfx = platform::graphics;
using namespace orvo;

namespace {

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }
// Processor time of this thread: a switch runs on one thread, so this is its cost without the
// waits a busy machine adds to the wall time.
double cpuNow() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

struct Timing {
    double mean = 0, best = 1e9, cpu = 0;
};

void line(const char* what, const Timing& t, const char* target) {
    std::printf("  %-52s mean %8.3f ms  best %8.3f ms  cpu %8.3f ms  %s\n", what, t.mean * 1e3, t.best * 1e3,
                t.cpu * 1e3, target);
}

Dict settingsFor(const std::string& stock) {
    Dict d = defaultFilterSettings().copy();
    d.set("filmStock", stock);
    return d;
}

// Synthetic stocks for the smoke run: smooth colour transforms, so the PNGs compress like real ones.
bool writeSyntheticBundle(const fs::path& root, const std::vector<std::string>& names) {
    fs::create_directories(root);
    for (std::size_t i = 0; i <= names.size(); ++i) {
        const bool skin = i == names.size();
        auto b = gfx::Bitmap::allocate(512, 512, gfx::PixelFormat::RGBA8, gfx::ColorSpace::sRGB(),
                                       skin ? gfx::AlphaMode::Straight : gfx::AlphaMode::Opaque);
        for (int y = 0; y < 512; ++y)
            for (int x = 0; x < 512; ++x) {
                const int r = x % 64, g = 8 * (y % 8) + x / 64, bl = y / 8;
                std::uint8_t* p = b.row(y) + x * 4;
                p[0] = std::uint8_t(std::min(255, r * 4 + int(i) * 3));
                p[1] = std::uint8_t(g * 4);
                p[2] = std::uint8_t(std::max(0, bl * 4 - int(i) * 3));
                p[3] = skin ? std::uint8_t(r > 40 && g > 20 && g < 40 ? 200 : 0) : 255;
            }
        auto dest = platform::imageio::ImageDestination::toFile(
            root / ((skin ? std::string("skinTones") : names[i]) + ".png"), platform::imageio::types::png);
        if (!dest || !dest->addImage(b) || !dest->finalize()) return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const bool smoke = argc > 1 && std::strcmp(argv[1], "--smoke") == 0;
    const int runs = smoke ? 1 : (argc > 1 ? std::max(1, std::atoi(argv[1])) : 20);
    std::vector<std::string> stocks = {"stock", "golden", "pastel", "slide", "tungsten", "faded", "noir", "mono"};
    fs::path temp;
    if (smoke || !platform::foundation::Bundle::main().pathForResource("skinTones", "png")) {
        if (!smoke)
            std::printf("no generated looks in %s: using synthetic stocks\n",
                        platform::foundation::Bundle::main().root().c_str());
        temp = fs::temp_directory_path() / ("orvo-film-stock-bench-" + std::to_string(::getpid()));
        stocks = {"a", "b"};
        if (!writeSyntheticBundle(temp, stocks)) {
            std::fprintf(stderr, "cannot write the synthetic bundle in %s\n", temp.c_str());
            return 1;
        }
        platform::foundation::Bundle::setMainRoot(temp);
    }

    FilterController engine;
    int failures = 0;
    double lastCpu = 0;
    auto switchTo = [&](const std::string& name) {
        const double t0 = now(), c0 = cpuNow();
        engine.updateFilterSettings(settingsFor(name));
        const double t = now() - t0;
        lastCpu = cpuNow() - c0;
        if (engine.currentFilmStock() != name) ++failures;
        return t;
    };
    auto measure = [&](auto prepare) {
        Timing t;
        // One untimed round first: page in the allocator's buffers as a long-running app would have.
        for (int i = -1; i < runs; ++i) {
            const std::string& name = stocks[std::size_t(i + 1) % stocks.size()];
            prepare();
            const double s = switchTo(name);
            if (i < 0) continue;
            t.mean += s / runs;
            t.cpu += lastCpu / runs;
            t.best = std::min(t.best, s);
        }
        return t;
    };

    std::printf("film stock switching, %d runs over %zu stocks\n", runs, stocks.size());
    {
        // The parts of a switch, for orientation.
        Timing decode, table, blend;
        auto skin = ImageCache::loadBundlePNG("skinTones", "png");
        for (int i = -1; i < runs; ++i) {
            const double t0 = now(), c0 = cpuNow();
            auto image = ImageCache::loadBundlePNG(stocks[std::size_t(i + 1) % stocks.size()], "png");
            const double t1 = now(), c1 = cpuNow();
            auto cube = image
                            ? makeCubeData(*image, 64)
                            : platform::foundation::Result<CubeBytes, ColorCubeError>(ColorCubeError::missingImageData);
            const double t2 = now(), c2 = cpuNow();
            auto blended = image && skin ? blendSkinTones(*skin, *image, 1.0) : std::nullopt;
            const double t3 = now(), c3 = cpuNow();
            if (!image || !cube || !blended) ++failures;
            if (i < 0) continue;
            auto add = [runs](Timing& t, double wall, double cpu) {
                t.mean += wall / runs, t.best = std::min(t.best, wall), t.cpu += cpu / runs;
            };
            add(decode, t1 - t0, c1 - c0);
            add(table, t2 - t1, c2 - c1);
            add(blend, t3 - t2, c3 - c2);
        }
        line("  part: decode one 512 x 512 PNG", decode, "");
        line("  part: one cube table", table, "");
        line("  part: skin-tone blend", blend, "");
    }
    // A stock not switched to lately: its image is decoded again and both tables are built.
    // The skin-tone image stays cached, as it does in a running app; the pair cache (a few
    // pairs) never holds the next of eight stocks taken in turn.
    auto skinImage = ImageCache::loadBundlePNG("skinTones", "png");
    const Timing fresh = measure([&] {
        ImageCache::shared().evictAll();
        if (skinImage) ImageCache::shared().storeImage(*skinImage, "skinTones");
        if (stocks.size() <= 4) FilmStockCache::shared().evictAll();
    });
    line("new stock (decode 512 x 512 PNG, build both tables)", fresh, "target <= 15 ms");
    const Timing rebuilt = measure([] { FilmStockCache::shared().evictAll(); });
    line("decoded image cached, both tables rebuilt", rebuilt, "");
    // Switch between two stocks whose cubes are held.
    const std::vector<std::string> all = stocks;
    stocks = {all[0], all[1]};
    switchTo(stocks[0]);
    switchTo(stocks[1]);
    const Timing cached = measure([] {});
    line("cached stock (cube pair still held)", cached, "target <= 0.1 ms");
    Timing same;
    for (int i = 0; i < runs; ++i) {
        const double s = switchTo(stocks[1]);
        same.mean += s / runs;
        same.cpu += lastCpu / runs;
        same.best = std::min(same.best, s);
    }
    line("same stock again", same, "");

    if (!temp.empty()) {
        std::error_code ec;
        fs::remove_all(temp, ec);
    }
    if (failures) std::printf("%d switches failed to load their stock\n", failures);
    return failures == 0 ? 0 : 1;
}
