// The look preview on screen: from a property change on the main thread to the new picture in
// the window's framebuffer, with the 12 MP test photo at scale 0.25 and every stage of the look
// on; then a burst of twenty changes, timed from the last one to its picture.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <vector>

#include "../film_look/EveryStageOn.h"
#include "../image_engine/BenchUtil.h"
#include "engine/Settings.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/RunLoop.h"
#include "platform/imageio/ImageDestination.h"
#include "platform/ui/Compositor.h"
#include "platform/ui/Window.h"
#include "preview/FilterPreview.h"
#include "preview/FilterPreviewManager.h"

using namespace orvo;
namespace fs = std::filesystem;
namespace fnd = platform::foundation;
namespace gfx = platform::graphics;
namespace ui = platform::ui;
using fnd::Value;

namespace {

// Every stage of the look does work, `fade` varying per change.
Dict everyStageOn(double fade) { return bench::everyStageOn("golden", fade); }

// A bundle folder of the run's own: the real bundle's resources and the picture as "photo".
bool makeBundle(const fs::path& dir, const fs::path& real, bool smoke) {
    fs::create_directories(dir);
    for (const auto& e : fs::directory_iterator(real))
        if (e.is_regular_file()) fs::create_symlink(e.path(), dir / e.path().filename());
    if (!smoke) {
        const fs::path photo = bench::sharedBench("photo-12mp.jpg");
        if (!fs::exists(photo)) return false;
        fs::create_symlink(photo, dir / "photo.jpg");
        return true;
    }
    auto d = platform::imageio::ImageDestination::toFile(dir / "photo.jpg", platform::imageio::types::jpeg);
    return d && d->addImage(bench::syntheticPhoto(64, 48)) && d->finalize();
}

bool waitForPicture(const FilterPreview& v) {
    return fnd::RunLoop::main().runUntil([&] { return !v.isRendering(); }, std::chrono::seconds(60));
}

}  // namespace

// Usage: preview_bench [RUNS] [--smoke]
int main(int argc, char** argv) {
    const bool smoke = bench::smokeRun(argc, argv);
    int runs = smoke ? 1 : 10;
    for (int i = 1; i < argc; ++i)
        if (!smoke && std::atoi(argv[i]) > 0) runs = std::atoi(argv[i]);

    const fs::path real = fnd::executableDirectory() / "bundle";
    const fs::path base = bench::tempDir();
    if (base == "/tmp") {
        std::printf("preview: no temporary folder\n");
        return 1;
    }
    const fs::path dir = base / "bundle";
    if (!makeBundle(dir, real, smoke)) {
        std::printf("preview: benchmark inputs missing under %s/bench\n", ORVO_SHARED_DIR);
        fs::remove_all(base);
        return 0;
    }
    fnd::Bundle::setMainRoot(dir);

    // The view as the script host sets it up: made by its manager, properties through its table.
    FilterPreviewManager manager;
    std::map<std::string, platform::script::PropertySpec> props;
    for (auto& p : manager.properties()) props[p.name] = p;
    auto window = std::make_shared<ui::Window>(ui::Screen::main().bounds());
    auto view = manager.view();
    auto& preview = dynamic_cast<FilterPreview&>(*view);
    window->addSubview(view);
    view->setFrame(window->bounds());
    ui::Compositor compositor;
    gfx::Bitmap framebuffer;

    props.at("scale").set(*view, Value(0.25));
    props.at("filterSettings").set(*view, Value(everyStageOn(0.1)));
    double t0 = bench::now();
    props.at("imagePath").set(*view, Value("photo"));
    if (!waitForPicture(preview) || !preview.shownSettings() || !compositor.render(*window, framebuffer)) {
        std::printf("preview: the first picture did not arrive\n");
        return 1;
    }
    const double firstLoad = bench::now() - t0;
    const auto shownSize = preview.imageView()->image()->extent();
    std::printf(
        "preview: %s at scale 0.25 (%.0fx%.0f), every stage on, window %dx%d; noisy when other work "
        "shares the machine\n",
        smoke ? "synthetic 64x48" : "photo-12mp.jpg", shownSize.width, shownSize.height, framebuffer.width(),
        framebuffer.height());
    std::printf("  first picture (open, decode, render, compose): %.1f ms\n", firstLoad * 1e3);

    // One change at a time: property set on the main thread to the picture in the framebuffer.
    std::vector<double> times;
    double onView = 0, composing = 0;
    for (int i = 0; i < runs + 1; ++i) {
        t0 = bench::now();
        props.at("filterSettings").set(*view, Value(everyStageOn(0.1 + 0.01 * (i % 2 ? 1 : 2))));
        const bool arrived = waitForPicture(preview);
        const double t1 = bench::now();
        if (!arrived || !compositor.render(*window, framebuffer)) {
            std::printf("preview: a change did not reach the screen\n");
            return 1;
        }
        if (i == 0) continue;  // the first one warms up
        times.push_back(bench::now() - t0);
        onView += t1 - t0;
        composing += bench::now() - t1;
    }
    std::sort(times.begin(), times.end());
    double mean = 0;
    for (double t : times) mean += t;
    mean /= static_cast<double>(times.size());
    std::printf("  property change to framebuffer: mean %.1f ms, median %.1f ms, best %.1f ms over %d\n", mean * 1e3,
                times[times.size() / 2] * 1e3, times.front() * 1e3, runs);
    std::printf(
        "    of which to the picture on the view (settings, chain, display) %.1f ms, composing the window "
        "%.1f ms\n",
        onView / runs * 1e3, composing / runs * 1e3);
    std::printf("  ratio change-to-framebuffer / 60 ms target: %.2f\n", mean / 0.060);

    // Twenty changes in a burst, as a slider drag sends them (a few ms apart); timed from the
    // last change to its picture.
    std::vector<double> bursts;
    int rendered = 0;
    for (int r = 0; r < std::max(1, runs / 3); ++r) {
        const int before = preview.rendersRun();
        Dict last;
        for (int i = 1; i <= 20; ++i) {
            last = everyStageOn(0.02 * i + 0.001 * r);
            props.at("filterSettings").set(*view, Value(last));
            fnd::RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(4));
        }
        t0 = bench::now();
        if (!waitForPicture(preview) || !compositor.render(*window, framebuffer)) {
            std::printf("preview: the burst did not reach the screen\n");
            return 1;
        }
        bursts.push_back(bench::now() - t0);
        rendered += preview.rendersRun() - before;
        if (!preview.shownSettings() || *preview.shownSettings() != last) {
            std::printf("preview: the burst did not end on its newest settings\n");
            return 1;
        }
    }
    double burst = 0;
    for (double t : bursts) burst += t;
    burst /= static_cast<double>(bursts.size());
    std::printf(
        "  burst of 20 changes: last change to framebuffer mean %.1f ms (renders run per burst: %.1f), "
        "ended on the newest settings\n",
        burst * 1e3, rendered / static_cast<double>(bursts.size()));
    std::printf("  ratio burst-end-to-framebuffer / 100 ms target: %.2f\n", burst / 0.100);

    view.reset();
    window.reset();
    fnd::Bundle::setMainRoot(real);
    fs::remove_all(base);
    return 0;
}
