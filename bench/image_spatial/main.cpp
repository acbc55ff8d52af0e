// Spatial and resampling filters on a 12 MP photo and on the viewfinder's half frame.
#include <cstdio>
#include <fstream>
#include <functional>

#include "../image_engine/BenchUtil.h"
#include "platform/image/Context.h"
#include "platform/image/Filter.h"

using namespace platform;
using image::Context;
using image::Image;

namespace {

// Sets inputImage first, then each (key, value) pair in list order, and returns the image the
// filter produces from them.
Image filtered(const char* name, const Image& in, std::vector<std::pair<const char*, image::FilterValue>> params) {
    auto f = image::makeFilter(name);
    f->setValue("inputImage", in);
    for (auto& [k, v] : params) f->setValue(k, v);
    return *f->outputImage();
}

// The system's pattern: clamp, filter, crop back.
Image clampCrop(const char* name, const Image& in, std::vector<std::pair<const char*, image::FilterValue>> params) {
    // The filter runs on the edge-clamped input, and the result is cropped back to the input's own
    // extent, so the rendered image has the same size as the source.
    return filtered(name, in.clampedToExtent(), std::move(params)).cropped(in.extent());
}

// mean and best are wall seconds per render; cpu defaults to zero so a two-value initialiser such
// as gauss{0, 0} is valid.
struct Timing {
    double mean, best, cpu = 0;  // cpu: processor seconds per render, all threads
};

Timing timeRender(const Context& ctx, const Image& img, int runs) {
    double total = 0, best = 1e9, cpu = 0;
    // Makes runs + 1 renders and drops the first, so runs = 3 gives four renders and averages
    // three.
    for (int i = 0; i <= runs; ++i) {
        // Wall and processor clocks are read together so both measure the same render.
        const double t0 = bench::now(), c0 = bench::cpuSeconds();
        auto out = ctx.render(img, img.extent(), graphics::PixelFormat::RGBA8, graphics::ColorSpace::sRGB());
        const double t = bench::now() - t0;
        // A failed render is reported but its time still counts toward the mean and best.
        if (!out) std::printf("render failed: %s\n", out.error().message().c_str());
        // The warm-up render is excluded from all three totals.
        if (i == 0) continue;  // warm-up
        cpu += bench::cpuSeconds() - c0;
        total += t;
        best = std::min(best, t);
    }
    // Dividing by runs is valid because main never passes less than 1.
    return {total / runs, best, cpu / runs};
}

void line(const char* what, const Timing& t, double mp) {
    // Throughput uses the mean, not the best time: 12.19 MP at a 50 ms mean prints 243.8 MP/s.
    std::printf("  %-44s mean %8.2f ms  best %8.2f ms  %7.1f MP/s  cpu %8.2f ms\n", what, t.mean * 1e3, t.best * 1e3,
                mp / t.mean, t.cpu * 1e3);
}

}  // namespace

int main(int argc, char** argv) {
    const bool smoke = bench::smokeRun(argc, argv);
    // Smoke runs use 1; otherwise the first argument gives at least 1, so a non-number (atoi gives
    // 0) still gives 1; with no argument the default is 3.
    const int runs = smoke ? 1 : argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    // A second argument picks one measurement: box, gauss, lanczos, morph, masked.
    const std::string only = argc > 2 && !smoke ? argv[2] : "";
    // With no filter word, every measurement is wanted.
    auto want = [&](const char* k) { return only.empty() || only == k; };
    const graphics::Bitmap photo =
        smoke ? bench::syntheticPhoto(160, 120) : bench::decodeJpeg(bench::sharedBench("photo-12mp.jpg"));
    // A missing photo ends the run with status 0 rather than as a failure.
    if (!photo.valid()) {
        std::printf("image_spatial: %s/bench/photo-12mp.jpg missing\n", ORVO_SHARED_DIR);
        return 0;
    }
    image::ContextOptions o;
    o.workingColorSpace = graphics::ColorSpace::extendedSRGB();
    const Context ctx(o);
    const Image src = Image::fromBitmap(photo);
    // Megapixels from the decoded size: 4032 x 3024 gives 12.19.
    const double mp = photo.width() * double(photo.height()) / 1e6;
    std::printf("image_spatial: %dx%d, %d runs each\n", photo.width(), photo.height(), runs);

    if (want("box")) {
        const Timing box3 = timeRender(ctx, clampCrop("CIBoxBlur", src, {{"inputRadius", 3.0}}), runs);
        const Timing box40 = timeRender(ctx, clampCrop("CIBoxBlur", src, {{"inputRadius", 40.0}}), runs);
        line("box blur r=3, 12 MP", box3, mp);
        line("box blur r=40, 12 MP", box40, mp);
        // Compares the r=40 mean with the r=3 mean, which is expected to stay at or below 1.5 as
        // the radius grows.
        std::printf("  ratio box r=40 / r=3: %.2f (target <= 1.5)\n", box40.mean / box3.mean);
    }
    // Stays zero unless measured; the ImageMagick ratio below only runs when "gauss" was wanted,
    // so it always sees a measured value.
    Timing gauss{0, 0};
    if (want("gauss")) {
        gauss = timeRender(ctx, clampCrop("CIGaussianBlur", src, {{"inputRadius", 10.0}}), runs);
        line("Gaussian sigma=10, 12 MP", gauss, mp);
    }

    // Built even when "lanczos" is not wanted, because the morphology measurement starts from this
    // half-size image.
    const Image half = filtered("CILanczosScaleTransform", src, {{"inputScale", 0.5}});
    if (want("lanczos")) line("Lanczos 4032x3024 -> 2016x1512", timeRender(ctx, half, runs), mp);

    // Rendering to a bitmap first means the morphology timing starts from stored pixels rather
    // than re-running the Lanczos scale.
    const graphics::Bitmap halfBmp =
        *ctx.render(half, half.extent(), graphics::PixelFormat::RGBA8, graphics::ColorSpace::sRGB());
    const Image halfImg = Image::fromBitmap(halfBmp);
    if (want("morph"))
        line("morphology maximum r=19, 2016x1512",
             timeRender(ctx, clampCrop("CIMorphologyMaximum", halfImg, {{"inputRadius", 19.0}}), runs),
             halfBmp.width() * double(halfBmp.height()) / 1e6);

    // Viewfinder half frame with a blur-amount mask (sharp centre, blurred edges).
    const Image frame =
        filtered("CILanczosScaleTransform", src, {{"inputScale", 960.0 / 4032.0}}).cropped({0, 0, 960, 720});
    // The downscaled frame is rendered once to BGRA8 pixels, so the masked blur is timed on a
    // plain bitmap.
    const graphics::Bitmap frameBmp =
        *ctx.render(frame, {0, 0, 960, 720}, graphics::PixelFormat::BGRA8, graphics::ColorSpace::sRGB());
    graphics::Bitmap maskBmp = graphics::Bitmap::allocate(960, 720, graphics::PixelFormat::RGBA8);
    for (int y = 0; y < 720; ++y)
        for (int x = 0; x < 960; ++x) {
            // Distance from the centre (480, 360) divided by 600, which is the distance to a
            // corner, hypot(480, 360); so d is 0 at the centre and 1 at each corner.
            const double d = std::hypot(x - 480.0, y - 360.0) / 600.0;
            std::uint8_t* p = maskBmp.row(y) + x * 4;
            // Only the green byte holds the ramp, capped at 255: a corner gets 255 and the centre
            // gets 0; red and blue are 0 and alpha is opaque.
            p[0] = p[2] = 0, p[1] = static_cast<std::uint8_t>(std::min(255.0, d * 255)), p[3] = 255;
        }
    const Image fImg = Image::fromBitmap(frameBmp);
    const Image masked = filtered("CIMaskedVariableBlur", fImg.clampedToExtent(),
                                  {{"inputMask", Image::fromBitmap(maskBmp)}, {"inputRadius", 5.0}})
                             .cropped(fImg.extent());
    if (want("masked")) {
        // At least 10 timed runs outside smoke mode.
        const Timing mvb = timeRender(ctx, masked, smoke ? 1 : std::max(runs, 10));
        line("masked variable blur r=5, 960x720", mvb, 960 * 720 / 1e6);
        std::printf("  masked variable blur: %.1f ms (target <= 15 ms)\n", mvb.mean * 1e3);
    }
    // The peer comparison needs the Gaussian mean, so it is skipped in smoke runs and whenever
    // "gauss" was not measured.
    if (smoke || !want("gauss")) return 0;

    // Peer: ImageMagick's Gaussian on the same pixels (PPM in and out, on a memory-backed folder).
    const std::string dir = bench::tempDir();
    // Uses the memory-backed folder when it can be opened; otherwise falls back to the temporary
    // folder.
    const bool haveShm = std::ifstream("/dev/shm").good();
    const std::string shm = haveShm ? "/dev/shm" : dir;
    const std::string in = shm + "/orvo-bench-photo.ppm", out = shm + "/orvo-bench-out.ppm";
    {
        std::ofstream f(in, std::ios::binary);
        // Binary PPM header: width, height, and a maximum sample of 255.
        f << "P6\n" << photo.width() << " " << photo.height() << "\n255\n";
        // Writes the first three of every four bytes of each pixel, dropping the fourth.
        for (int y = 0; y < photo.height(); ++y)
            for (int x = 0; x < photo.width(); ++x) f.write(reinterpret_cast<const char*>(photo.row(y) + x * 4), 3);
    }
    // -1 when ORVO_BENCH_NO_PEER is set; otherwise the command is timed over at most 2 runs.
    const double peer = std::getenv("ORVO_BENCH_NO_PEER")
                            ? -1
                            : bench::timeCommand("convert-im6.q16 " + in + " -blur 0x10 " + out, std::min(runs, 2));
    std::remove(in.c_str());
    std::remove(out.c_str());
    // Removes the temporary folder, which stays unused when /dev/shm took the files.
    std::remove(dir.c_str());
    // Catches both the -1 set by the environment variable and any non-positive time returned by
    // timeCommand.
    if (peer <= 0) {
        std::printf("  ImageMagick: not run (missing, or ORVO_BENCH_NO_PEER set; scripts/setup --bench installs it)\n");
        return 0;
    }
    std::printf("  ImageMagick -blur 0x10 (PPM in/out): mean %.3f s\n", peer);
    // Values below 1 mean our Gaussian is faster; the target is at most 0.2.
    std::printf("  ratio ours Gaussian / ImageMagick: %.3f (target <= 0.2)\n", gauss.mean / peer);
    return 0;
}
