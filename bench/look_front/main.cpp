// The front half of the film look on a 12 MP photo, stage by stage: softening, white balance,
// colour controls, the negative-sharpness box blur and the colour fringe, then all of them in
// a row. Each figure is the stage's render minus the render of its input alone (best of the
// runs, CPU time over all threads); last, what softening and the box blur add to the chain of
// the other three. `--smoke`: a tiny synthetic picture, one run, no timing asserted.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "../image_engine/BenchUtil.h"
#include "engine/FilterController.h"
#include "filters/ChromaticAberration.h"
#include "platform/image/Filter.h"

using namespace orvo;
namespace gfx = platform::graphics;
using platform::image::Image;
using platform::image::Rect;
using platform::image::Vector;

namespace {

struct Best {
    double wall = 1e9, cpu = 1e9;
};

// Best wall and CPU seconds of rendering the image into dst (reused: no fresh output memory).
Best timeRenders(const FilterController& engine, const Image& image, gfx::Bitmap& dst, int runs) {
    Best b;
    const Rect picture{0, 0, double(dst.width()), double(dst.height())};
    for (int i = 0; i < runs + 1; ++i) {
        const double t0 = bench::now(), c0 = bench::cpuSeconds();
        if (!engine.filterContext().render(image, picture, dst)) return {-1, -1};
        if (i == 0) continue;  // warm-up: pooled buffers and caches settle
        b.wall = std::min(b.wall, bench::now() - t0);
        b.cpu = std::min(b.cpu, bench::cpuSeconds() - c0);
    }
    return b;
}

Image builtIn(const char* name, const Image& in,
              const std::vector<std::pair<std::string, platform::image::FilterValue>>& values) {
    auto f = platform::image::makeFilter(name);
    if (!f) return in;
    f->setValue("inputImage", in);
    for (const auto& [k, v] : values) f->setValue(k, v);
    return f->outputImage().value_or(in);
}

}  // namespace

// Usage: look_front_bench [RUNS] [--smoke]
int main(int argc, char** argv) {
    const bool smoke = bench::smokeRun(argc, argv);
    int runs = smoke ? 1 : 5;
    for (int i = 1; i < argc; ++i)
        if (!smoke && std::atoi(argv[i]) > 0) runs = std::atoi(argv[i]);
    const std::string photoPath = bench::sharedBench("photo-12mp.jpg");
    const gfx::Bitmap photo = smoke ? bench::syntheticPhoto(64, 48) : bench::decodeJpeg(photoPath);
    if (!photo.valid()) {
        std::printf("look_front: benchmark inputs missing under %s/bench\n", ORVO_SHARED_DIR);
        return 0;
    }
    FilterController engine;
    // Highlights above 1, as the decoder's extended range gives them.
    const Image base = builtIn("CIColorMatrix", Image::fromBitmap(photo),
                               {{"inputRVector", Vector{1.3, 0, 0, 0}},
                                {"inputGVector", Vector{0, 1.3, 0, 0}},
                                {"inputBVector", Vector{0, 0, 1.3, 0}}});
    const Rect extent = base.extent();
    const double scale = std::max(extent.width, extent.height) / 4032;

    auto soften = [&](const Image& in) { return engine.softenImage(in, scale, 3.0, 0.3).cropped(extent); };
    auto whiteBalance = [&](const Image& in) {
        return builtIn("CITemperatureAndTint", in,
                       {{"inputNeutral", Vector{6900, 4}}, {"inputTargetNeutral", Vector{6500, 0}}});
    };
    auto colorControls = [&](const Image& in) {
        return builtIn("CIColorControls", in, {{"inputContrast", 1.1}, {"inputSaturation", 1.1}});
    };
    auto box = [&](const Image& in) { return builtIn("CIBoxBlur", in, {{"inputRadius", 2.0 * scale}}); };
    auto fringe = [&](const Image& in) {
        ChromaticAberration ca;
        ca.setInputRadius(3 * scale);
        ca.setInputAngle(0.3 * 6.283185307179586);
        return engine.applyFilter(&ca, in);
    };
    using Stage = std::function<Image(const Image&)>;
    const std::pair<const char*, Stage> stages[] = {
        {"softening (box 3, alpha 0.3, darken)", soften},
        {"white balance", whiteBalance},
        {"colour controls", colorControls},
        {"box blur, radius 2", box},
        {"colour fringe, radius 3", fringe},
        {"all five in a row", [&](const Image& in) { return fringe(box(colorControls(whiteBalance(soften(in))))); }},
    };

    gfx::Bitmap dst = gfx::Bitmap::allocate(photo.width(), photo.height(), gfx::PixelFormat::RGBA8,
                                            gfx::ColorSpace::sRGB(), gfx::AlphaMode::Premultiplied);
    const double mp = photo.width() * double(photo.height()) / 1e6;
    std::printf(
        "look_front: %dx%d (%.1f MP), best of %d runs; CPU seconds over all threads (noisy when other work "
        "shares the machine)\n",
        photo.width(), photo.height(), mp, runs);
    const Best input = timeRenders(engine, base, dst, runs);
    if (input.cpu < 0) {
        std::printf("look_front: the render failed\n");
        return 1;
    }
    std::printf("  input alone:                          wall %7.1f ms  CPU %7.1f ms\n", input.wall * 1e3,
                input.cpu * 1e3);
    for (const auto& [name, stage] : stages) {
        const Best t = timeRenders(engine, stage(base), dst, runs);
        if (t.cpu < 0) {
            std::printf("look_front: the render of %s failed\n", name);
            return 1;
        }
        std::printf("  %-37s wall %+7.1f ms  CPU %+7.1f ms\n", name, (t.wall - input.wall) * 1e3,
                    (t.cpu - input.cpu) * 1e3);
    }
    // The two box blurs as the chain pulls them: through the stored fringe's tiles, with the
    // stages between them recomputing the blurs' margins.
    const Best without = timeRenders(engine, fringe(colorControls(whiteBalance(base))), dst, runs);
    const Best with = timeRenders(engine, fringe(box(colorControls(whiteBalance(soften(base))))), dst, runs);
    if (without.cpu < 0 || with.cpu < 0) {
        std::printf("look_front: the render of the chain failed\n");
        return 1;
    }
    std::printf("  %-37s wall %+7.1f ms  CPU %+7.1f ms\n", "both boxes in the chain", (with.wall - without.wall) * 1e3,
                (with.cpu - without.cpu) * 1e3);
    return 0;
}
