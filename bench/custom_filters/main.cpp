// Chromatic aberration (radius 2) and edge smoothing on a 12 MP photo against the platform's
// colour controls on the same picture, in the same run. `--smoke`: a tiny synthetic picture,
// one run each, no timing asserted.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "../image_engine/BenchUtil.h"
#include "filters/ChromaticAberration.h"
#include "filters/EdgeSmooth/EdgeSmooth.h"
#include "platform/image/Context.h"
#include "platform/image/Filter.h"

using namespace platform;
using image::Image;

namespace {

// An opaque RGBA gradient that stands in for the 12 MP photo in smoke mode.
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

// Steady-clock seconds since an unspecified epoch; only differences between two readings are
// meaningful.
double seconds() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Mean wall time of rendering `img` over the picture into `dst` (reused, so no fresh memory is
// timed).
double timeRender(const image::Context& ctx, const Image& img, graphics::Bitmap& dst, int runs, bool& ok) {
    const image::Rect picture{0, 0, double(dst.width()), double(dst.height())};
    double total = 0;
    // Renders runs + 1 times: with runs 5 it renders six times and averages the last five.
    for (int i = 0; i <= runs; ++i) {
        const double t0 = seconds();
        const auto status = ctx.render(img, picture, dst);
        const double t = seconds() - t0;
        if (!status) {
            std::printf("render failed: %s\n", status.error().message().c_str());
            // ok stays false for the rest of main and this call returns 0. Later timeRender calls
            // still run, and main exits 1 once they finish.
            ok = false;
            return 0;
        }
        // With runs 0 (smoke), the single render is the one counted, and it is divided by max(1,
        // 0) = 1.
        if (i > 0 || runs == 0) total += t;  // the first run warms tables and the thread pool
    }
    return total / std::max(1, runs);
}

}  // namespace

int main(int argc, char** argv) {
    const bool smoke = argc > 1 && std::strcmp(argv[1], "--smoke") == 0;
    // A first argument other than --smoke is taken as the run count. A non-numeric value or one
    // below 1 becomes 1, and no argument gives 5.
    const int runs = smoke ? 0 : (argc > 1 ? std::max(1, std::atoi(argv[1])) : 5);
    graphics::Bitmap photo =
        smoke ? syntheticPicture(64, 48) : bench::decodeJpeg(std::string(ORVO_SHARED_DIR) + "/bench/photo-12mp.jpg");
    if (!photo.valid()) {
        std::printf("custom_filters: bench/photo-12mp.jpg missing under %s\n", ORVO_SHARED_DIR);
        // A missing photo exits with status 0, so a machine without the shared files still passes.
        return 0;
    }
    // Example: 4032 × 3024 gives 12.19 MP.
    const double mp = photo.width() * double(photo.height()) / 1e6;
    std::printf("custom_filters: %dx%d (%.1f MP), %d runs each%s\n", photo.width(), photo.height(), mp,
                std::max(1, runs), smoke ? " (smoke)" : "");

    image::ContextOptions options;
    options.workingColorSpace = graphics::ColorSpace::extendedSRGB();  // as the engine renders
    const image::Context ctx(options);
    // A single 8-bit sRGB destination, reused by every timing so that no allocation is measured.
    graphics::Bitmap dst = graphics::Bitmap::allocate(photo.width(), photo.height(), graphics::PixelFormat::RGBA8,
                                                      graphics::ColorSpace::sRGB());
    const Image src = Image::fromBitmap(photo);

    auto controls = image::makeFilter("CIColorControls");
    controls->setValue("inputImage", src);
    controls->setValue("inputSaturation", 1.1);
    controls->setValue("inputBrightness", 0.02);
    controls->setValue("inputContrast", 1.05);

    orvo::ChromaticAberration aberration;
    aberration.setInputImage(src);
    aberration.setInputRadius(2);
    aberration.setInputAngle(0.9);

    orvo::EdgeSmooth smooth;
    smooth.setInputImage(src);

    // All three images are built before any rendering. If any one is missing, main exits with 1
    // before timing starts.
    const auto controlsImage = controls->outputImage();
    const auto aberrationImage = aberration.outputImage();
    const auto smoothImage = smooth.outputImage();
    if (!controlsImage || !aberrationImage || !smoothImage) {
        std::printf("custom_filters: a filter gave no image (is bundle/default.metallib built?)\n");
        return 1;
    }

    bool ok = true;
    const double base = timeRender(ctx, *controlsImage, dst, runs, ok);
    const double ca = timeRender(ctx, *aberrationImage, dst, runs, ok);
    const double es = timeRender(ctx, *smoothImage, dst, runs, ok);
    // Where the fringe's time goes: one channel's shift alone, sub-pixel and whole-pixel.
    const Image fractional = src.transformed(image::Affine::translation(1.57, 1.24)).cropped(src.extent());
    const Image whole = src.transformed(image::Affine::translation(2, 1)).cropped(src.extent());
    const double shiftFrac = timeRender(ctx, fractional, dst, runs, ok);
    const double shiftWhole = timeRender(ctx, whole, dst, runs, ok);
    // Any failed render among the five timings stops here with status 1, before anything is
    // printed.
    if (!ok) return 1;
    std::printf("  CIAffineTransform sub-pixel shift alone:   %8.2f ms\n", shiftFrac * 1e3);
    std::printf("  CIAffineTransform whole-pixel shift alone: %8.2f ms\n", shiftWhole * 1e3);
    // MP/s is megapixels divided by seconds: 12.19 MP in 0.05 s gives 243.8 MP/s.
    std::printf("  CIColorControls:              %8.2f ms  %6.1f MP/s\n", base * 1e3, mp / base);
    std::printf("  ChromaticAberration radius 2: %8.2f ms  %6.1f MP/s\n", ca * 1e3, mp / ca);
    std::printf("  EdgeSmooth:                   %8.2f ms  %6.1f MP/s\n", es * 1e3, mp / es);
    // A ratio above 3 is only printed; the exit status stays 0.
    std::printf("  chromatic aberration / colour controls (target <= 3) ratio %.2f\n", ca / base);
    std::printf("  edge smoothing / colour controls (target <= 3) ratio %.2f\n", es / base);
    return 0;
}
