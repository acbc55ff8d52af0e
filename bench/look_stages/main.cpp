// Grain and halation on a 12 MP photo against the platform's colour controls on the same
// picture, in the same run. `--smoke`: a tiny synthetic picture, one run each, no timing
// asserted. `--render DIR [photo.jpg|synthetic]`: writes the stages' results as PNG files to look at, and
// each whole render's raw RGBA bytes to compare builds.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "../image_engine/BenchUtil.h"
#include "engine/FilterController.h"
#include "engine/Halation.h"
#include "platform/graphics/BitmapOps.h"
#include "platform/image/Filter.h"
#include "platform/imageio/ImageDestination.h"
#include "platform/imageio/ImageSource.h"

using namespace platform;
using image::Image;

namespace {

// Gradients with a few bright lamps on a darker ground.
graphics::Bitmap syntheticPicture(int w, int h) {
    auto bmp = graphics::Bitmap::allocate(w, h, graphics::PixelFormat::RGBA8, graphics::ColorSpace::sRGB(),
                                          graphics::AlphaMode::Opaque);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = bmp.row(y) + x * 4;
            // A pixel is a lamp when it lies in the top-left 3×3 corner of its 8×8 cell and the
            // cell's column plus row index is a multiple of 3. For example, x=1, y=1 sits in cell
            // (0,0), so it is a lamp; x=17, y=2 sits in cell (2,0), where 2+0 is not a multiple of
            // 3, so it is not.
            const bool lamp = (x / 8 + y / 8) % 3 == 0 && (x % 8) < 3 && (y % 8) < 3;
            // The ground's red and green ramps stop at 159 (x*160/w with x < w), and its blue
            // stays under 128, so the near-white lamps are clearly the brightest areas.
            p[0] = lamp ? 255 : std::uint8_t(x * 160 / w), p[1] = lamp ? 250 : std::uint8_t(y * 160 / h);
            p[2] = lamp ? 240 : std::uint8_t((x ^ y) & 127), p[3] = 255;
        }
    return bmp;
}

// A stand-in HDR gain map at half size: how far each area's brightness rises above 0.7.
graphics::Bitmap gainMapFor(const graphics::Bitmap& photo) {
    // The map is half the photo's size, never below 1×1, so a 1-pixel photo still yields a valid
    // map.
    const int w = std::max(1, photo.width() / 2), h = std::max(1, photo.height() / 2);
    auto g = graphics::Bitmap::allocate(w, h, graphics::PixelFormat::Gray8, graphics::ColorSpace::gray(),
                                        graphics::AlphaMode::Opaque);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Nearest sampling at (2x, 2y), clamped to the last row and column in case a half-size
            // coordinate runs past an odd-sized photo; the photo's pixels are read as 4 bytes with
            // red, green and blue first.
            const std::uint8_t* p =
                photo.row(std::min(photo.height() - 1, 2 * y)) + std::min(photo.width() - 1, 2 * x) * 4;
            // Rec. 709 luma weights over 0–255 channels give a luma from 0 to 1.
            const double luma = (0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2]) / 255;
            // Luma 0.7 or below maps to 0 and luma 1 maps to 255. For example, luma 0.85 gives
            // (0.15/0.3)=0.5, and 0.5*255+0.5 = 128 after truncation.
            g.row(y)[x] = static_cast<std::uint8_t>(std::clamp((luma - 0.7) / 0.3, 0.0, 1.0) * 255 + 0.5);
        }
    return g;
}

double seconds() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }
// The process's CPU time over all threads: steadier than wall time while other jobs share the cores.
double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Wall and CPU time of making the image and rendering it over the picture into `dst` (reused,
// so no fresh output memory is timed); a negative time when the render fails.
struct Times {
    double wall = -1, cpu = -1;
};
// make() runs inside the timed window, so building the image graph counts as well as rendering it.
// The status is checked only after both clocks are read.
Times renderOnce(const image::Context& ctx, const std::function<Image()>& make, graphics::Bitmap& dst) {
    const image::Rect picture{0, 0, double(dst.width()), double(dst.height())};
    const double t0 = seconds(), c0 = cpuSeconds();
    const auto status = ctx.render(make(), picture, dst);
    const Times t{seconds() - t0, cpuSeconds() - c0};
    if (!status) {
        std::printf("render failed: %s\n", status.error().message().c_str());
        return {};
    }
    return t;
}

double median(std::vector<double> v) {
    // Empty gives 0. An odd count takes the middle value ({3,1,2} gives 2), and an even count
    // averages the middle two ({4,1,3,2} gives 2.5).
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// A stage timed in rounds, each rendering the baseline and then the stage, so both see the
// same load on a busy machine; the median of the rounds' ratios and of each time. The first
// round warms tables, caches and pools and is not counted.
struct Paired {
    double stage = 0, base = 0, ratio = 0, cpuRatio = 0;
};
Paired timePaired(const image::Context& ctx, const std::function<Image()>& base, const std::function<Image()>& stage,
                  graphics::Bitmap& dst, int runs, bool& ok) {
    std::vector<double> ts, bs, rs, cs;
    // With runs=3 there are 4 rounds and the first is dropped. With runs=0 (smoke) the single
    // round is kept, because the skip below needs runs > 0.
    for (int i = 0; i <= runs; ++i) {
        // Both renders write into the same dst, so neither measure includes allocating output.
        const Times b = renderOnce(ctx, base, dst), t = renderOnce(ctx, stage, dst);
        // One failed render marks the whole benchmark as failed through ok and returns zeros.
        // Callers check ok only after all stages have run.
        if (b.wall < 0 || t.wall < 0) {
            ok = false;
            return {};
        }
        if (i == 0 && runs > 0) continue;
        // The 1e-9 floor keeps a near-zero baseline from dividing by zero. Each ratio pairs times
        // from the same round, so load shared by both cancels out.
        bs.push_back(b.wall), ts.push_back(t.wall), rs.push_back(t.wall / std::max(b.wall, 1e-9));
        cs.push_back(t.cpu / std::max(b.cpu, 1e-9));
    }
    return {median(ts), median(bs), median(rs), median(cs)};
}

bool writePNG(const std::string& path, const graphics::Bitmap& b) {
    // Succeeds only if the destination opens, takes the image and finalizes. The && chain stops at
    // the first step that fails.
    auto dest = imageio::ImageDestination::toFile(path, imageio::types::png);
    return dest && dest->addImage(b) && dest->finalize();
}

int render(const std::string& dir, const std::string& photoPath) {
    // "synthetic": the lamps picture at 3 MP, bright enough for every glow to show.
    const bool synthetic = photoPath == "synthetic";
    // With "synthetic" the source is opened with an empty path and never used afterwards.
    auto source = imageio::ImageSource::fromFile(synthetic ? std::string() : photoPath);
    // When neither synthetic nor readable, the source's own error is carried into decoded so that
    // one check covers both failures.
    auto decoded = synthetic ? foundation::Result<graphics::Bitmap>(syntheticPicture(2016, 1512))
                   : source  ? source->decode(0)
                             : foundation::Result<graphics::Bitmap>(source.error());
    if (!decoded) {
        std::printf("look_stages: cannot read %s\n", photoPath.c_str());
        return 1;
    }
    const graphics::Bitmap photo = *decoded;
    orvo::FilterController engine;
    const Image src = Image::fromBitmap(photo);
    // Sizes scale with the long side against 4032 pixels: a 4032-wide photo gives 1.0, and the
    // 2016×1512 synthetic picture gives 0.5.
    const double scaleData = std::max(photo.width(), photo.height()) / 4032.0;
    // The photo's own gain map when it has one.
    auto aux = synthetic ? std::nullopt : std::optional(source->auxiliaryData(0, imageio::AuxiliaryType::HDRGainMap));
    const graphics::Bitmap gain = aux && *aux && **aux ? (**aux)->bitmap() : gainMapFor(photo);
    struct Out {
        const char* name;
        Image image;
    };
    auto wide = [&](const char* name, double radius) {
        auto f = image::makeFilter(name);
        // Only CIBloom gets the unclamped image. The plain blur samples repeated edge pixels, so
        // it does not fade into the empty area beyond the picture.
        f->setValue("inputImage", name == std::string("CIBloom") ? src : src.clampedToExtent());
        f->setValue("inputRadius", radius);
        // A missing filter or output leaves the original in its slot, so every file is still
        // written.
        return f->outputImage().value_or(src);
    };
    const Out outs[] = {
        {"original", src},
        {"grain", engine.applyGrain(src, "photo", 3, 0.8, scaleData).value_or(src)},
        {"halation", engine.applyHalation(src, 0.8, 25 * scaleData)},
        {"gainmap-halation", engine.applyGainMapHalation(src, Image::fromBitmap(gain), 1.0, 25, 0, 2.0)},
        {"bloom", wide("CIBloom", 37.5 * scaleData)},
        {"gaussian", wide("CIGaussianBlur", 37.5 * scaleData)},
    };
    for (const auto& o : outs) {
        // Each stage is rendered at the picture's own extent into a fresh RGBA8 bitmap, which the
        // crop and raw dump below index as 4 bytes per pixel.
        auto full =
            engine.filterContext().render(o.image.cropped(src.extent()), src.extent(), graphics::PixelFormat::RGBA8);
        if (!full) return 1;
        // The whole picture at about 1000 pixels wide, and a crop at full size from the middle.
        const int f = std::max(1, photo.width() / 1000);
        const graphics::Bitmap small = graphics::resampled(*full, photo.width() / f, photo.height() / f);
        // For a 4032×3024 photo, the 800×600 crop starts at (1616, 1212), the centre offsets.
        // Smaller photos shrink the crop to fit.
        const int cw = std::min(photo.width(), 800), ch = std::min(photo.height(), 600);
        // crop is built from a raw pointer into full's pixels with full's row stride, so it relies
        // on full staying alive. It is cloned before writing.
        auto crop = graphics::Bitmap::wrap(full->row((photo.height() - ch) / 2) + (photo.width() - cw) / 2 * 4, cw, ch,
                                           full->format(), full->bytesPerRow(), full->colorSpace(), full->alphaMode());
        if (!writePNG(dir + "/" + o.name + ".png", small) || !writePNG(dir + "/" + o.name + "-crop.png", crop.clone()))
            return 1;
        // The whole render's bytes, to compare builds exactly.
        std::ofstream raw(dir + "/" + o.name + ".rgba", std::ios::binary);
        // Only width*4 bytes of each row are written, so any row padding is left out and the file
        // holds exactly width*height*4 bytes.
        for (int y = 0; y < full->height(); ++y)
            raw.write(reinterpret_cast<const char*>(full->row(y)), std::streamsize(full->width()) * 4);
        // Checked once after the loop; a failed write leaves the stream's fail state set.
        if (!raw) return 1;
    }
    std::printf("look_stages: wrote the stages of %s to %s\n", photoPath.c_str(), dir.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // --render needs a directory, and the photo argument defaults to the shared 12 MP file.
    if (argc > 2 && std::strcmp(argv[1], "--render") == 0)
        return render(argv[2], argc > 3 ? argv[3] : std::string(ORVO_SHARED_DIR) + "/bench/photo-12mp.jpg");
    const bool smoke = argc > 1 && std::strcmp(argv[1], "--smoke") == 0;
    // A non-numeric first argument gives atoi 0, which is raised to 1 run.
    const int runs = smoke ? 0 : (argc > 1 ? std::max(1, std::atoi(argv[1])) : 3);
    const graphics::Bitmap photo =
        smoke ? syntheticPicture(96, 64) : bench::decodeJpeg(std::string(ORVO_SHARED_DIR) + "/bench/photo-12mp.jpg");
    if (!photo.valid()) {
        std::printf("look_stages: bench/photo-12mp.jpg missing under %s\n", ORVO_SHARED_DIR);
        return 0;
    }
    const double mp = photo.width() * double(photo.height()) / 1e6;
    std::printf("look_stages: %dx%d (%.1f MP), %d runs each%s\n", photo.width(), photo.height(), mp, std::max(1, runs),
                smoke ? " (smoke)" : "");

    orvo::FilterController engine;
    const image::Context& ctx = engine.filterContext();
    graphics::Bitmap dst = graphics::Bitmap::allocate(photo.width(), photo.height(), graphics::PixelFormat::RGBA8,
                                                      graphics::ColorSpace::sRGB());
    const Image src = Image::fromBitmap(photo);
    const Image gain = Image::fromBitmap(gainMapFor(photo));
    const double scaleData = std::max(photo.width(), photo.height()) / 4032.0;

    auto controls = image::makeFilter("CIColorControls");
    controls->setValue("inputImage", src);
    controls->setValue("inputSaturation", 1.1);
    controls->setValue("inputBrightness", 0.02);
    controls->setValue("inputContrast", 1.05);
    const auto controlsImage = controls->outputImage();
    if (!controlsImage) return 1;

    auto grain = [&](const char* caller) {
        // The returned lambda outlives this call, so it copies caller and scaleData and holds
        // engine and src by reference, both of which live until main returns. The caller string is
        // the only difference between the fresh and cached grain rows below.
        return [&engine, &src, scaleData, caller] {
            return engine.applyGrain(src, caller, 3, 0.5, scaleData).value_or(src).cropped(src.extent());
        };
    };
    // An optional second argument names the one stage to run (for profiling).
    const std::string only = !smoke && argc > 2 ? argv[2] : "";
    bool ok = true;
    // The baseline returns an already built image, so its time is render alone. The halation
    // stages below rebuild their graph on every call.
    const std::function<Image()> base = [&] { return *controlsImage; };
    auto timed = [&](const std::function<Image()>& stage) { return timePaired(ctx, base, stage, dst, runs, ok); };
    const std::function<Image()> halation = [&] { return engine.applyHalation(src, 0.6, 25 * scaleData); };
    const std::function<Image()> gainHalation = [&] {
        return engine.applyGainMapHalation(src, gain, 0.6, 25, 0, 2.0).cropped(src.extent());
    };
    // The gain-map halation as one fused stage, and with the filters one by one.
    const std::function<Image()> gainHalationFused = [&] {
        return orvo::gainMapHalation(engine, src, gain, 0.6, 25, 2.0, orvo::GainMapHalationRoute::fused)
            .cropped(src.extent());
    };
    const std::function<Image()> gainHalationFilters = [&] {
        return orvo::gainMapHalation(engine, src, gain, 0.6, 25, 2.0, orvo::GainMapHalationRoute::filters)
            .cropped(src.extent());
    };
    // Profiling mode times just the named stage, which prints alongside its own baseline, and ends
    // early. Neither mode name matched means the full table below.
    if (only == "gainmap" || only == "halation") {
        const bool fusedOnly = argc > 3 && std::strcmp(argv[3], "fused") == 0;
        const Paired t = timed(only == "gainmap" ? (fusedOnly ? gainHalationFused : gainHalation) : halation);
        std::printf("  %s %.2f ms, colour controls %.2f ms, CPU-time ratio %.2f, ratio %.2f\n", only.c_str(),
                    t.stage * 1e3, t.base * 1e3, t.cpuRatio, t.ratio);
        // A third argument "fused" times the fused stage alone (for profiling it).
        if (only == "gainmap" && !fusedOnly) {
            const Paired u = timed(gainHalationFused);
            std::printf("  gainmap, fused stage %.2f ms, colour controls %.2f ms, CPU-time ratio %.2f, ratio %.2f\n",
                        u.stage * 1e3, u.base * 1e3, u.cpuRatio, u.ratio);
            const Paired f = timed(gainHalationFilters);
            std::printf("  gainmap, filters one by one %.2f ms, colour controls %.2f ms, CPU-time ratio %.2f, ratio %.2f\n",
                        f.stage * 1e3, f.base * 1e3, f.cpuRatio, f.ratio);
        }
        return ok ? 0 : 1;
    }
    const Paired grainFresh = timed(grain("photo"));
    const Paired grainCached = timed(grain("filterPreview"));
    const Paired halo = timed(halation);
    const Paired gainHalo = timed(gainHalation);
    const Paired gainHaloFilters = timed(gainHalationFilters);
    const Paired gainHaloFused = timed(gainHalationFused);
    // The wide blurs the glows lean on, alone.
    auto wide = [&](const char* name, double radius, const Image& in) {
        auto f = image::makeFilter(name);
        f->setValue("inputImage", in);
        f->setValue("inputRadius", radius);
        const Image out = f->outputImage().value_or(src).cropped(src.extent());
        // The blur's image is built once, outside the timed lambda, so only its render is
        // measured.
        return timed([out] { return out; });
    };
    const Paired gaussian = wide("CIGaussianBlur", 37.5, src.clampedToExtent());
    const Paired bloom = wide("CIBloom", 37.5, src);  // clamps by itself
    if (!ok) return 1;
    // Six baselines, one from each stage's rounds; the median of an even count averages the middle
    // two.
    const double controlsTime =
        median({grainFresh.base, grainCached.base, halo.base, gainHalo.base, gainHaloFilters.base, gainHaloFused.base});
    std::printf("  (medians over the rounds; each ratio against the colour controls of its own rounds)\n");
    std::printf("  CIGaussianBlur radius 37.5:     %8.2f ms\n", gaussian.stage * 1e3);
    std::printf("  CIBloom radius 37.5:            %8.2f ms\n", bloom.stage * 1e3);
    std::printf("  CIColorControls:                %8.2f ms  %6.1f MP/s\n", controlsTime * 1e3, mp / controlsTime);
    std::printf("  grain, fresh layer:             %8.2f ms\n", grainFresh.stage * 1e3);
    std::printf("  grain, cached layer:            %8.2f ms\n", grainCached.stage * 1e3);
    std::printf("  halation, size 25:              %8.2f ms\n", halo.stage * 1e3);
    std::printf("  gain-map halation, size 25:     %8.2f ms\n", gainHalo.stage * 1e3);
    std::printf("  the same, filters one by one:   %8.2f ms\n", gainHaloFilters.stage * 1e3);
    std::printf("  the same, fused stage:          %8.2f ms\n", gainHaloFused.stage * 1e3);
    std::printf("  Gaussian radius 37.5 / colour controls ratio %.2f\n", gaussian.ratio);
    std::printf("  bloom radius 37.5 / colour controls ratio %.2f\n", bloom.ratio);
    std::printf("  grain fresh / colour controls ratio %.2f\n", grainFresh.ratio);
    std::printf("  grain cached / colour controls ratio %.2f\n", grainCached.ratio);
    std::printf("  halation / colour controls, CPU time, ratio %.2f\n", halo.cpuRatio);
    std::printf("  gain-map halation / colour controls, CPU time, ratio %.2f\n", gainHalo.cpuRatio);
    // The target is only printed; the exit code ignores it and depends on ok alone.
    std::printf("  halation / colour controls (target <= 4) ratio %.2f\n", halo.ratio);
    std::printf("  gain-map halation, filters one by one / colour controls ratio %.2f\n", gainHaloFilters.ratio);
    std::printf("  gain-map halation, fused stage / colour controls (target <= 4) ratio %.2f\n", gainHaloFused.ratio);
    std::printf("  gain-map halation / colour controls (target <= 4) ratio %.2f\n", gainHalo.ratio);
    return 0;
}
