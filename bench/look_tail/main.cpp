// The film look's last stages (grain, the stock's cube, tone curve, fade and mute) on a 12 MP
// photo already in memory, rendered to RGBA8, against rendering the same photo to RGBA8 alone:
// the difference is what those stages cost.
//   look_tail_bench [RUNS]   best of RUNS (default 5) after one warm-up
//   look_tail_bench --smoke  a tiny synthetic picture, one run, no time asserted
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "../film_look/EveryStageOn.h"
#include "../image_engine/BenchUtil.h"
#include "engine/FilterController.h"
#include "platform/image/Filter.h"

using namespace orvo;
namespace gfx = platform::graphics;

namespace {

double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

struct Best {
    double wall = 1e9, cpu = 1e9;
};

// Best wall and CPU seconds of `runs` times making the image and rendering it to RGBA8, after
// one warm-up; none on failure.
template <class Make>
std::optional<Best> bestOf(int runs, const platform::image::Context& context, Make make) {
    Best best;
    for (int i = -1; i < runs; ++i) {
        const double t0 = bench::now(), c0 = cpuSeconds();
        const std::optional<Image> image = make();
        if (!image) return std::nullopt;
        auto out = context.render(*image, image->extent(), gfx::PixelFormat::RGBA8);
        if (!out) return std::nullopt;
        if (i < 0) continue;
        best.wall = std::min(best.wall, bench::now() - t0);
        best.cpu = std::min(best.cpu, cpuSeconds() - c0);
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const bool smoke = bench::smokeRun(argc, argv);
    const int runs = smoke ? 1 : (argc > 1 ? std::max(1, std::atoi(argv[1])) : 5);
    const gfx::Bitmap photo =
        smoke ? bench::syntheticPhoto(64, 48) : bench::decodeJpeg(bench::sharedBench("photo-12mp.jpg"));
    if (!photo.valid()) {
        std::printf("look_tail: benchmark inputs missing under %s/bench\n", ORVO_SHARED_DIR);
        return 0;
    }

    FilterController engine;
    engine.updateFilterSettings(bench::everyStageOn("golden"));
    if (engine.currentFilmStock() != "golden") {
        if (!smoke) {
            std::printf("look_tail: the \"golden\" stock is not in the bundle (build orvo_looks)\n");
            return 1;
        }
        std::printf("look_tail: no bundled stock; the cube stage passes through\n");
    }
    const auto state = engine.filterState();
    const double scaleData = std::max(photo.width(), photo.height()) / 4032.0;
    const FilmLookStagePlan plan = planFilmLookStages(state->filterSettings, FilmLookParameters{}, FilmLookDecodePlan{},
                                                      scaleData, state->currentFilmStock());
    const Image source = Image::fromBitmap(photo);
    // The yardstick reads the photo into the engine's tiles and writes it out again: a stage that
    // changes nothing (alpha times 1) keeps the render from copying the bytes straight through.
    auto unchanged = platform::image::makeFilter("CIColorMatrix");
    unchanged->setValue("inputImage", source);
    const Image passedThrough = *unchanged->outputImage();
    const auto plain = bestOf(runs, engine.filterContext(), [&] { return std::optional<Image>(passedThrough); });
    // A name no cache keeps: a fresh grain layer every run, as for a capture.
    const auto tail = bestOf(runs, engine.filterContext(), [&]() -> std::optional<Image> {
        auto finished = engine.finishFilmLook(source, plan, *state, "capture");
        if (!finished) return std::nullopt;
        return *finished;
    });
    if (!plain || !tail) {
        std::printf("look_tail: a render failed\n");
        return 1;
    }
    std::printf("look_tail: %dx%d, best of %d (noisy when other work shares the machine)\n", photo.width(),
                photo.height(), runs);
    std::printf("  photo through the engine to RGBA8: wall %.3f s, CPU %.3f s\n", plain->wall, plain->cpu);
    std::printf("  grain, cube, curve, veils, RGBA8:  wall %.3f s, CPU %.3f s\n", tail->wall, tail->cpu);
    std::printf("  the stages' own share: wall %.3f s, CPU %.3f s (target <= 0.1 s wall)\n", tail->wall - plain->wall,
                tail->cpu - plain->cpu);

    // Each stage alone, for orientation: the others turned off in the plan (and no stock for
    // the stages other than the cube).
    FilterState noStock = *state;
    noStock.cubes = nullptr;
    FilmLookStagePlan none = plan;
    none.grainStrength = 0;
    none.toneCurve.reset();
    none.fadeOpacity.reset();
    none.muteOpacity.reset();
    struct Alone {
        const char* name;
        FilmLookStagePlan plan;
        const FilterState* state;
    };
    FilmLookStagePlan grain = none, curve = none, veils = none;
    grain.grainStrength = plan.grainStrength;
    curve.toneCurve = plan.toneCurve;
    veils.fadeOpacity = plan.fadeOpacity;
    veils.muteOpacity = plan.muteOpacity;
    for (const Alone& a : {Alone{"grain", grain, &noStock}, Alone{"film-stock cube", none, state.get()},
                           Alone{"tone curve", curve, &noStock}, Alone{"fade and mute", veils, &noStock}}) {
        const auto t = bestOf(runs, engine.filterContext(), [&]() -> std::optional<Image> {
            auto finished = engine.finishFilmLook(source, a.plan, *a.state, "capture");
            if (!finished) return std::nullopt;
            return *finished;
        });
        if (!t) {
            std::printf("look_tail: a render failed\n");
            return 1;
        }
        std::printf("  %-16s alone, over the yardstick: CPU %.3f s\n", a.name, t->cpu - plain->cpu);
    }
    return 0;
}
