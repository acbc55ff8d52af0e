// The film-look chain with every stage on: a 12 MP photo decoded and developed to RGBA8 against
// the four-stage chain of the image benchmark, the look preview's quarter-size render, and the
// whole `orvo look` command against ffmpeg's box blur + 3D LUT command.
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "EveryStageOn.h"
#include "../image_engine/BenchUtil.h"
#include "../image_engine/LookChain.h"
#include "engine/FilterController.h"
#include "platform/foundation/Value.h"
#include "platform/imageio/ImageDestination.h"
#include "platform/raw/RawFilter.h"

using namespace orvo;
namespace gfx = platform::graphics;
using platform::foundation::Bytes;
using platform::image::Context;
using platform::image::Rect;

namespace {

using bench::everyStageOn;


// One run as a caller makes it: a fresh decoder over the file's bytes, the chain, one render.
// Seconds, or a negative number when a step fails.
double developOnce(const FilterController& engine, const Bytes& file, const FilmLookParameters& p) {
    const double t0 = bench::now();
    auto raw = platform::raw::RawFilter::fromData(file);
    if (!raw) return -1;
    auto image = engine.applyFilmLook(**raw, p);
    if (!image) {
        std::printf("  film look failed: %s\n", image.error().message.c_str());
        return -1;
    }
    const auto size = (*raw)->outputSize();
    auto out = engine.filterContext().render(*image, Rect{0, 0, double(size.width), double(size.height)},
                                             gfx::PixelFormat::RGBA8);
    if (!out) return -1;
    return bench::now() - t0;
}

// The process's CPU time over all threads: steadier than wall time while other jobs share the cores.
double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}
double lastMeanCpu = 0;  // mean CPU seconds of the last meanOf

// Mean seconds over `runs` after one warm-up run; negative when a run fails.
template <class F>
double meanOf(int runs, F&& once) {
    if (once() < 0) return -1;
    double total = 0;
    const double c0 = cpuSeconds();
    for (int i = 0; i < runs; ++i) {
        const double t = once();
        if (t < 0) return -1;
        total += t;
    }
    lastMeanCpu = (cpuSeconds() - c0) / runs;
    return total / runs;
}

Bytes readBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(f)), {});
}

Bytes pngOf(const gfx::Bitmap& b) {
    auto dest = platform::imageio::ImageDestination::toData(platform::imageio::types::png);
    if (!dest || !dest->addImage(b) || !dest->finalize()) return {};
    return dest->data();
}

// Writes the raw RGBA bytes of a full and a quarter-size development with fixed fringe and
// grain directions, so that two builds' pictures can be compared byte for byte.
int writeRenders(const FilterController& engine, const Bytes& file, const std::string& prefix) {
    orvo::AngleSource angle([] { return 0.3; });
    int grain = 0;
    for (const float scale : {1.0f, 0.25f}) {
        FilmLookParameters p;
        p.name = scale == 1 ? "fixed" : "filterPreview";
        p.sourceFormat = "JPEG";
        if (scale != 1) p.scale = scale;
        p.chromaticAberrationAngle = &angle;
        p.grainAngles = [&grain] { return grain++ % 4; };
        auto raw = platform::raw::RawFilter::fromData(file);
        if (!raw) return 1;
        auto image = engine.applyFilmLook(**raw, p);
        if (!image) return 1;
        const auto size = (*raw)->outputSize();
        auto out = engine.filterContext().render(*image, Rect{0, 0, double(size.width), double(size.height)},
                                                 gfx::PixelFormat::RGBA8);
        if (!out) return 1;
        std::ofstream f(prefix + (scale == 1 ? "-full.rgba" : "-preview.rgba"), std::ios::binary);
        for (int y = 0; y < out->height(); ++y)
            f.write(reinterpret_cast<const char*>(out->row(y)), std::streamsize(out->width()) * 4);
        std::printf("film_look: wrote %dx%d\n", out->width(), out->height());
    }
    return 0;
}

// A whole command run `runs` times: mean and best wall seconds, and the mean CPU seconds
// (user + system) of the processes it started, which other jobs on the machine disturb least.
struct CommandTimes {
    double mean = -1, best = -1, cpu = -1;
};
CommandTimes timeCommand(const std::string& command, int runs) {
    auto childCpu = [] {
        rusage u{};
        getrusage(RUSAGE_CHILDREN, &u);
        return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
    };
    CommandTimes t;
    double total = 0;
    const double c0 = childCpu();
    for (int i = 0; i < runs; ++i) {
        const double t0 = bench::now();
        if (std::system(command.c_str()) != 0) return {};
        const double took = bench::now() - t0;
        total += took;
        t.best = t.best < 0 ? took : std::min(t.best, took);
    }
    t.mean = total / runs;
    t.cpu = (childCpu() - c0) / runs;
    return t;
}

}  // namespace

// Usage: film_look_bench [RUNS] [--case N] [--smoke] [--write PREFIX] [--no-peer]
// --no-peer times only our development in case 1 (for profiling it alone).
int main(int argc, char** argv) {
    const bool smoke = bench::smokeRun(argc, argv);
    int runs = smoke ? 1 : 5, only = 0;
    bool noPeer = false;
    std::string writePrefix;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--case" && i + 1 < argc)
            only = std::atoi(argv[++i]);
        else if (std::string(argv[i]) == "--no-peer")
            noPeer = true;
        else if (std::string(argv[i]) == "--write" && i + 1 < argc)
            writePrefix = argv[++i];
        else if (!smoke && std::atoi(argv[i]) > 0)
            runs = std::atoi(argv[i]);
    }
    auto wanted = [&](int c) { return only == 0 || only == c; };
    const std::string photoPath = bench::sharedBench("photo-12mp.jpg");
    const Bytes file = smoke ? pngOf(bench::syntheticPhoto(64, 48)) : readBytes(photoPath);
    if (file.empty()) {
        std::printf("film_look: benchmark inputs missing under %s/bench\n", ORVO_SHARED_DIR);
        return 0;
    }

    FilterController engine;
    engine.updateFilterSettings(everyStageOn("golden"));
    if (engine.currentFilmStock() != "golden") {
        if (!smoke) {
            std::printf("film_look: the \"golden\" stock is not in the bundle (build orvo_looks)\n");
            return 1;
        }
        std::printf("film_look: no bundled stock; the cube stage passes through\n");
    }

    if (!writePrefix.empty()) return writeRenders(engine, file, writePrefix);

    auto probe = platform::raw::RawFilter::fromData(file);
    if (!probe) {
        std::printf("film_look: the photo cannot be decoded\n");
        return 1;
    }
    const auto native = (*probe)->nativeSize();
    const double mp = native.width * double(native.height) / 1e6;
    std::printf("film_look: %dx%d (%.1f MP), %d runs each (noisy when other work shares the machine)\n", native.width,
                native.height, mp, runs);

    // Case 1: the whole development against the four-stage chain on the decoded pixels.
    if (wanted(1)) {
        FilmLookParameters develop;
        develop.name = "1734250000";  // a capture time: a fresh grain layer every run
        develop.sourceFormat = "JPEG";
        const double ours = meanOf(runs, [&] { return developOnce(engine, file, develop); });
        const double oursCpu = lastMeanCpu;
        if (ours < 0) {
            std::printf("film_look: the development failed\n");
            return 1;
        }
        if (noPeer) {
            std::printf("  case 1, decode + every stage + RGBA8: mean %.3f s, CPU %.3f s\n", ours, oursCpu);
            return 0;
        }

        const gfx::Bitmap decoded = smoke ? bench::syntheticPhoto(64, 48) : bench::decodeJpeg(photoPath);
        int n = 5;
        const platform::image::Bytes cube =
            smoke ? bench::syntheticCube(n) : bench::readCube(bench::sharedBench("look.cube"), n);
        const Context fourStageContext([] {
            platform::image::ContextOptions o;
            o.workingColorSpace = gfx::ColorSpace::extendedSRGB();
            return o;
        }());
        const auto fourStage = bench::lookChain(platform::image::Image::fromBitmap(decoded), cube, n);
        const double peer = meanOf(runs, [&] {
            const double t0 = bench::now();
            auto out = fourStageContext.render(fourStage, fourStage.extent(), gfx::PixelFormat::RGBA8);
            return out ? bench::now() - t0 : -1.0;
        });
        std::printf("  case 1, decode + every stage + RGBA8: mean %.3f s (%.1f MP/s), CPU %.3f s\n", ours, mp / ours,
                    oursCpu);
        std::printf("  four-stage chain of image_engine on decoded pixels: mean %.3f s, CPU %.3f s\n", peer,
                    lastMeanCpu);
        std::printf("  ratio film look / four-stage chain: %.2f (target <= 1.5)\n", ours / peer);
    }

    // Case 2: the look preview: quarter-size decode, the grain layer cached after the first run.
    if (wanted(2)) {
        FilmLookParameters preview;
        preview.name = "filterPreview";
        preview.sourceFormat = "jpg";
        preview.scale = 0.25f;
        const double previewTime = meanOf(runs * 4, [&] { return developOnce(engine, file, preview); });
        std::printf("  case 2, preview at scale 0.25, grain layer cached: mean %.1f ms, CPU %.1f ms\n", previewTime * 1e3,
                    lastMeanCpu * 1e3);
        std::printf("  ratio preview / 40 ms budget: %.2f (target <= 1)\n", previewTime / 0.040);
    }

    // Case 3: whole commands, photo file in and JPEG file out.
    if (smoke || !wanted(3) || std::getenv("ORVO_BENCH_NO_PEER")) return 0;
    const std::string dir = bench::tempDir();
    std::ofstream(dir + "/look.json") << platform::foundation::Value(everyStageOn("golden")).toJson();
    const std::string orvoCommand =
        std::string("'") + ORVO_BINARY + "' look '" + photoPath + "' " + dir + "/ours.jpg --look " + dir + "/look.json";
    const std::string ffmpegCommand = "ffmpeg -v error -y -i '" + photoPath + "' -vf boxblur=3:1,lut3d=file='" +
                                      bench::sharedBench("look.cube") + "' -pix_fmt yuvj420p -q:v 2 -frames:v 1 " +
                                      dir + "/peer.jpg";
    const CommandTimes ours = timeCommand(orvoCommand, runs);
    const CommandTimes ffmpeg =
        std::system("ffmpeg -version >/dev/null 2>&1") == 0 ? timeCommand(ffmpegCommand, runs) : CommandTimes{};
    for (const char* f : {"/look.json", "/ours.jpg", "/peer.jpg"}) std::remove((dir + f).c_str());
    std::remove(dir.c_str());
    if (ours.mean < 0) {
        std::printf("  case 3: `orvo look` failed\n");
        return 1;
    }
    std::printf("  case 3, `orvo look` every stage on, JPEG out: mean %.3f s, best %.3f s, CPU %.3f s\n", ours.mean,
                ours.best, ours.cpu);
    if (ffmpeg.mean < 0) {
        std::printf("  ffmpeg boxblur + lut3d: not available (scripts/setup --bench installs it); no ratio\n");
        return 0;
    }
    std::printf("  ffmpeg boxblur + lut3d, JPEG out: mean %.3f s, best %.3f s, CPU %.3f s\n", ffmpeg.mean, ffmpeg.best,
                ffmpeg.cpu);
    std::printf("  ratio orvo look / ffmpeg, CPU: %.2f\n", ours.cpu / ffmpeg.cpu);
    std::printf("  ratio orvo look / ffmpeg, best wall: %.2f\n", ours.best / ffmpeg.best);
    std::printf("  ratio orvo look / ffmpeg: %.2f (target <= 0.5)\n", ours.mean / ffmpeg.mean);
    return 0;
}
