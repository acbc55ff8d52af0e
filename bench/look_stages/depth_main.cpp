// The portrait depth blur of a 12 MP photo (a 768 × 576 disparity map, as phones store it)
// against the platform's colour controls on the same picture, in the same run. `--smoke`: a
// tiny synthetic picture and map, one run each, no timing asserted.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "engine/DepthBlur.h"
#include "platform/image/Context.h"
#include "platform/image/Filter.h"
#include "platform/imageio/DepthData.h"
#include "platform/imageio/ImageSource.h"

using namespace platform;
using image::Image;

namespace {

graphics::Bitmap syntheticPicture(int w, int h) {
    auto bmp = graphics::Bitmap::allocate(w, h, graphics::PixelFormat::RGBA8, graphics::ColorSpace::sRGB(),
                                          graphics::AlphaMode::Opaque);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = bmp.row(y) + x * 4;
            p[0] = std::uint8_t(x * 255 / w), p[1] = std::uint8_t(y * 255 / h), p[2] = std::uint8_t((x ^ y) & 255),
            p[3] = 255;
        }
    return bmp;
}

// A near subject (an ellipse around the focus point) in front of a wall that recedes upward.
imageio::DepthData syntheticDisparity(int w, int h) {
    auto d = imageio::DepthData::allocate(w, h, imageio::DepthDataType::Disparity);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double u = (x - 0.5 * w) / (0.2 * w), v = (y - 0.6 * h) / (0.3 * h);
            d->row(y)[x] = u * u + v * v < 1 ? 3.0f : float(1.5 + 0.5 * y / h);
        }
    return *d;
}

double seconds() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }
// The process's CPU time over all threads: steadier than wall time while other jobs share the cores.
double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// Wall and CPU time of one run of `work`; negative when it fails.
struct Times {
    double wall = -1, cpu = -1;
};
template <class F>
Times timeOnce(F&& work) {
    const double t0 = seconds(), c0 = cpuSeconds();
    if (!work()) return {};
    return {seconds() - t0, cpuSeconds() - c0};
}

// Rounds that each run the baseline and then the stage, so both see the same load on a busy
// machine; medians of the times and of each round's ratios. The first round warms tables,
// caches and the thread pool and is not counted.
struct Paired {
    double stage = 0, base = 0, ratio = 0, cpuRatio = 0;
};
template <class B, class F>
Paired timePaired(int runs, B&& base, F&& stage, bool& ok) {
    std::vector<double> ts, bs, rs, cs;
    for (int i = 0; i <= runs; ++i) {
        const Times b = timeOnce(base), t = timeOnce(stage);
        if (b.wall < 0 || t.wall < 0) {
            ok = false;
            return {};
        }
        if (i == 0 && runs > 0) continue;
        bs.push_back(b.wall), ts.push_back(t.wall), rs.push_back(t.wall / std::max(b.wall, 1e-9));
        cs.push_back(t.cpu / std::max(b.cpu, 1e-9));
    }
    return {median(ts), median(bs), median(rs), median(cs)};
}

}  // namespace

int main(int argc, char** argv) {
    const bool smoke = argc > 1 && std::strcmp(argv[1], "--smoke") == 0;
    const int runs = smoke ? 0 : (argc > 1 ? std::max(1, std::atoi(argv[1])) : 3);
    graphics::Bitmap photo;
    if (smoke) {
        photo = syntheticPicture(64, 48);
    } else {
        auto source = imageio::ImageSource::fromFile(std::string(ORVO_SHARED_DIR) + "/bench/photo-12mp.jpg");
        if (auto decoded = source ? source->decode(0) : foundation::Result<graphics::Bitmap>(foundation::Error{}))
            photo = *decoded;
    }
    if (!photo.valid()) {
        std::printf("look_stages_depth: bench/photo-12mp.jpg missing under %s\n", ORVO_SHARED_DIR);
        return 0;
    }
    const imageio::DepthData disparity = smoke ? syntheticDisparity(16, 12) : syntheticDisparity(768, 576);
    const double mp = photo.width() * double(photo.height()) / 1e6;
    std::printf("look_stages_depth: %dx%d (%.1f MP), disparity %dx%d, %d runs each%s\n", photo.width(), photo.height(),
                mp, disparity.width(), disparity.height(), std::max(1, runs), smoke ? " (smoke)" : "");

    image::ContextOptions options;
    options.workingColorSpace = graphics::ColorSpace::extendedSRGB();  // as the engine renders
    const image::Context ctx(options);
    graphics::Bitmap dst = graphics::Bitmap::allocate(photo.width(), photo.height(), graphics::PixelFormat::RGBA8,
                                                      graphics::ColorSpace::sRGB());
    const Image src = Image::fromBitmap(photo);
    const image::Rect picture = src.extent();

    auto controls = image::makeFilter("CIColorControls");
    controls->setValue("inputImage", src);
    controls->setValue("inputSaturation", 1.1);
    controls->setValue("inputContrast", 1.05);
    const auto controlsImage = controls->outputImage();
    if (!controlsImage) return 1;

    bool ok = true;
    const auto base = [&] { return ctx.render(*controlsImage, picture, dst).ok(); };
    // The whole stage as development runs it: the filter is built from the photo's map (copy,
    // normalisation, edge smoothing, self-blur) and its output rendered to a bitmap.
    const Paired depth = timePaired(
        runs, base,
        [&] {
            const double focusX = 0.5, focusY = 0.6;
            auto filter = orvo::makeDepthBlurFilter(ctx, src, orvo::depthBlurFocusRect(focusX, focusY), &disparity,
                                                    nullptr, nullptr, focusX, focusY, 2.8);
            auto out = filter ? filter->outputImage() : std::nullopt;
            if (!out) {
                std::printf("look_stages_depth: no depth-blur image (is bundle/default.metallib built?)\n");
                return false;
            }
            return ctx.render(*out, picture, dst).ok();
        },
        ok);
    // Where the stage's time goes: the platform's effect alone, over the bare normalised map
    // (no edge smoothing, no self-blur), everything else set as the stage sets it.
    auto bare = orvo::makeDisparityImage(disparity, false, 0.5, 0.6);
    auto effect = bare ? ctx.depthBlurEffectFilter(src, *bare, std::nullopt, std::nullopt, orvo::kDepthOrientation)
                       : std::nullopt;
    if (!effect) return 1;
    effect->setValue("inputAperture", orvo::depthEffectAperture(2.8));
    effect->setValue("inputScale", orvo::kDepthBlurScale);
    const auto rect = orvo::depthBlurFocusRect(0.5, 0.6);
    effect->setValue("inputFocusRect", image::Vector{rect.x, rect.y, rect.width, rect.height});
    const auto effectImage = effect->outputImage();
    const Paired effectOnly = timePaired(
        runs, base, [&] { return effectImage && ctx.render(*effectImage, picture, dst).ok(); }, ok);
    if (!ok) return 1;
    const double controlsTime = median({depth.base, effectOnly.base});
    std::printf("  (medians over the rounds; each ratio against the colour controls of its own rounds)\n");
    std::printf("  CIColorControls:          %8.2f ms  %6.1f MP/s\n", controlsTime * 1e3, mp / controlsTime);
    std::printf("  depth-blur effect alone:   %8.2f ms  %6.1f MP/s\n", effectOnly.stage * 1e3, mp / effectOnly.stage);
    std::printf("  depth blur (aperture 2.8): %8.2f ms  %6.1f MP/s\n", depth.stage * 1e3, mp / depth.stage);
    std::printf("  depth-blur effect alone / colour controls ratio %.2f\n", effectOnly.ratio);
    std::printf("  depth blur / colour controls, CPU time, ratio %.2f\n", depth.cpuRatio);
    std::printf("  depth blur / colour controls ratio %.2f\n", depth.ratio);
    return 0;
}
