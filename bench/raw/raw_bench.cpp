// Decode times of the RAW-capable decoder on a 12 MP picture in each of its forms.
#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/image/Context.h"
#include "platform/imageio/ImageDestination.h"
#include "platform/imageio/ImageSource.h"
#include "platform/raw/RawFilter.h"

using namespace platform;
using Clock = std::chrono::steady_clock;

namespace {

double medianMs(int runs, const std::function<void()>& fn) {
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) {
        auto a = Clock::now();
        fn();
        t.push_back(std::chrono::duration<double, std::milli>(Clock::now() - a).count());
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

// The decoder settings the film look develops with (no extended range, no sharpness).
raw::RawSettings filmLookSettings() {
    raw::RawSettings s;
    s.exposure = 0;
    s.colorNoiseReductionAmount = s.luminanceNoiseReductionAmount = -0.5f;
    s.moireReductionAmount = 0.2f;
    s.localToneMapAmount = 1;
    s.gamutMappingEnabled = true;
    s.boostAmount = 1;
    s.boostShadowAmount = 2;
    s.extendedDynamicRangeAmount = 0;
    s.detailAmount = 2;
    s.contrastAmount = 0;
    s.sharpnessAmount = 0;
    return s;
}

std::shared_ptr<raw::RawFilter> openDecoder(const foundation::Bytes& data, float scale, bool filmLook) {
    auto f = raw::RawFilter::fromData(data);
    if (!f) {
        std::fprintf(stderr, "open failed: %s\n", f.error().message().c_str());
        std::exit(1);
    }
    (*f)->settings() = filmLook ? filmLookSettings() : raw::RawSettings{.boostAmount = 0};
    (*f)->settings().scaleFactor = scale;
    return *f;
}

// Empties the decodes kept for new decoders of the same file, as memory pressure does.
void forgetDecodes() { foundation::NotificationCenter::defaultCenter().post(raw::kMemoryPressureNotification); }

// A fresh decoder each run: the figure is a whole open + decode + adjust, the codec's decode
// included unless `kept` (then a decode of the same file kept from an earlier run answers).
void decodeOnce(const foundation::Bytes& data, float scale, bool filmLook, bool kept = false) {
    if (!kept) forgetDecodes();
    auto b = openDecoder(data, scale, filmLook)->outputBitmap();
    if (!b) {
        std::fprintf(stderr, "decode failed: %s\n", b.error().message().c_str());
        std::exit(1);
    }
}

// The process's CPU time over all threads: steadier than wall time on a shared machine.
double cpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) * 1e-6;
}

// Open, decode and render the output image to RGBA8 through a context, as a caller does; the
// codec's decode included unless `kept`. With `into` the render reuses that bitmap (fresh
// pages of a new one would cost more than the develop itself).
void decodeAndRender(const foundation::Bytes& data, bool filmLook, const image::Context& context, bool kept,
                     graphics::Bitmap* into = nullptr) {
    if (!kept) forgetDecodes();
    auto img = openDecoder(data, 1, filmLook)->outputImage();
    if (!img) {
        std::fprintf(stderr, "decode failed\n");
        std::exit(1);
    }
    if (into) {
        if (!into->valid())
            *into = graphics::Bitmap::allocate(static_cast<int>(img->extent().width),
                                               static_cast<int>(img->extent().height), graphics::PixelFormat::RGBA8);
        if (auto done = context.render(*img, img->extent(), *into); !done) {
            std::fprintf(stderr, "render failed: %s\n", done.error().message().c_str());
            std::exit(1);
        }
        return;
    }
    auto b = context.render(*img, img->extent(), graphics::PixelFormat::RGBA8);
    if (!b) {
        std::fprintf(stderr, "render failed: %s\n", b.error().message().c_str());
        std::exit(1);
    }
}

// The film look's decode against the neutral decode of the same file in the same run, through
// a context with the default (linear) working space or a gamma-encoded one as the filter
// engine's. With `kept` the codec's decode comes from an earlier run: the figures are the
// develop stage alone.
void compareFilmLook(const char* name, const foundation::Bytes& data, int runs, bool encodedWorkingSpace = false,
                     bool kept = false) {
    image::ContextOptions options;
    if (encodedWorkingSpace) options.workingColorSpace = graphics::ColorSpace::extendedSRGB();
    const image::Context context(options);
    graphics::Bitmap destination;  // reused when the decode is kept: the figures are the develop's
    auto renderOnce = [&](const foundation::Bytes& d, bool look) {
        decodeAndRender(d, look, context, kept, kept ? &destination : nullptr);
    };
    renderOnce(data, false);  // the first run faults in the buffers both reuse (and keeps the decode)
    // Alternating runs, so a change in the machine's load touches both figures alike.
    std::vector<double> neutralRuns, lookRuns, neutralCpu, lookCpu;
    for (int i = 0; i < runs; ++i)
        for (bool look : {false, true}) {
            const double c0 = cpuMs();
            (look ? lookRuns : neutralRuns).push_back(medianMs(1, [&] { renderOnce(data, look); }));
            (look ? lookCpu : neutralCpu).push_back(cpuMs() - c0);
        }
    for (auto* v : {&neutralRuns, &lookRuns, &neutralCpu, &lookCpu}) std::sort(v->begin(), v->end());
    const double neutral = neutralRuns[neutralRuns.size() / 2], look = lookRuns[lookRuns.size() / 2];
    std::printf("%s%s to RGBA8%s: neutral %.1f ms (CPU best %.1f), film look's settings %.1f ms (CPU best %.1f)\n",
                name, kept ? ", decode kept, into one bitmap" : "", encodedWorkingSpace ? " (extended sRGB working space)" : "", neutral,
                neutralCpu.front(), look, lookCpu.front());
    // The target is for whole decodes; the develop alone has no codec to share the time with.
    std::printf("  film look / neutral%s ratio %.2f\n", kept ? "" : " (target <= 1.5)", look / neutral);
}

foundation::Bytes encodeAs(const graphics::Bitmap& b, std::string_view type, foundation::Dict props = {}) {
    auto d = imageio::ImageDestination::toData(type);
    if (!d || !d->addImage(b, props) || !d->finalize()) {
        std::fprintf(stderr, "cannot encode %.*s\n", static_cast<int>(type.size()), type.data());
        std::exit(1);
    }
    return d->data();
}

// --smoke: a tiny synthetic picture in each form, one run each; asserts no time.
bool hasFlag(int argc, char** argv, const char* flag) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], flag) == 0) return true;
    return false;
}

graphics::Bitmap syntheticPicture(int w, int h) {
    auto b = graphics::Bitmap::allocate(w, h, graphics::PixelFormat::RGBA8, graphics::ColorSpace::sRGB(),
                                        graphics::AlphaMode::Opaque);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = b.row(y) + x * 4;
            p[0] = static_cast<std::uint8_t>(x * 255 / (w - 1)), p[1] = static_cast<std::uint8_t>(y * 255 / (h - 1));
            p[2] = static_cast<std::uint8_t>(((x / 4) ^ (y / 4)) * 16), p[3] = 255;
        }
    return b;
}

// --write PREFIX: the film look's decode of the file as floats, through each working space, so
// two builds' developments can be compared byte for byte.
int writeDevelops(const foundation::Bytes& data, const std::string& prefix) {
    for (bool encoded : {false, true}) {
        image::ContextOptions options;
        if (encoded) options.workingColorSpace = graphics::ColorSpace::extendedSRGB();
        const image::Context context(options);
        auto img = openDecoder(data, 1, true)->outputImage();
        if (!img) return 1;
        auto b = context.render(*img, img->extent(), graphics::PixelFormat::RGBAf,
                                encoded ? graphics::ColorSpace::extendedSRGB() : graphics::ColorSpace::extendedLinearSRGB());
        if (!b) return 1;
        std::ofstream f(prefix + (encoded ? "-encoded.rgbaf" : "-linear.rgbaf"), std::ios::binary);
        for (int y = 0; y < b->height(); ++y)
            f.write(reinterpret_cast<const char*>(b->row(y)), std::streamsize(b->width()) * 16);
        std::printf("wrote %dx%d\n", b->width(), b->height());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const bool smoke = hasFlag(argc, argv, "--smoke");
    // --ratio-only: just the film look's decode against the neutral one.
    const bool ratioOnly = hasFlag(argc, argv, "--ratio-only");
    std::optional<foundation::Bytes> jpeg;
    if (smoke) {
        jpeg = encodeAs(syntheticPicture(96, 64), imageio::types::jpeg, {{"LossyCompressionQuality", 0.9}});
    } else {
        jpeg = foundation::readFile(ORVO_SHARED_DIR "/bench/photo-12mp.jpg");
        if (!jpeg) {
            std::fprintf(stderr, "missing %s\n", ORVO_SHARED_DIR "/bench/photo-12mp.jpg");
            return 1;
        }
    }
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--write") == 0) {
            // The JPEG, and a camera raw through every stage when the test data is there.
            const std::string prefix = argv[i + 1];
            if (writeDevelops(*jpeg, prefix + "-jpeg") != 0) return 1;
            auto real = foundation::readFile(ORVO_SHARED_DIR "/testdata/dng/canon6d_linearraw_lossy_small.dng");
            return real ? writeDevelops(*real, prefix + "-dng") : 0;
        }
    // --develop-only: just the develop stage alone, as the film look renders it.
    const bool developOnly = hasFlag(argc, argv, "--develop-only");
    if (!developOnly) {
        compareFilmLook(smoke ? "tiny JPEG, scale 1" : "JPEG 12 MP, scale 1", *jpeg, smoke ? 1 : 7);
        compareFilmLook(smoke ? "tiny JPEG, scale 1" : "JPEG 12 MP, scale 1", *jpeg, smoke ? 1 : 5, true);
    }
    compareFilmLook(smoke ? "tiny JPEG, scale 1" : "JPEG 12 MP, scale 1", *jpeg, smoke ? 1 : 7, true, true);
    if (developOnly) return 0;
    {
        // The floor of a first decode: the codec's own full-size decode of the same file (one
        // thread), against a whole first neutral decode rendered to RGBA8 as the film look renders.
        image::ContextOptions options;
        options.workingColorSpace = graphics::ColorSpace::extendedSRGB();
        const image::Context context(options);
        const int runs = smoke ? 1 : 7;
        const double codec = medianMs(runs, [&] { (void)imageio::ImageSource::fromData(*jpeg)->decode(0); });
        const double ours = medianMs(runs, [&] { decodeAndRender(*jpeg, false, context, false); });
        std::printf("first decode at scale 1: codec alone %.1f ms, ours neutral to RGBA8 %.1f ms (ours / codec %.2f)\n",
                    codec, ours, ours / codec);
    }
    if (!smoke) {
        // A real camera DNG from the test data, when present.
        const char* path = ORVO_SHARED_DIR "/testdata/dng/canon6d_linearraw_lossy_small.dng";
        if (auto real = foundation::readFile(path))
            compareFilmLook("camera DNG (canon6d_linearraw_lossy_small), scale 1", *real, 7);
        else
            std::printf("no camera DNG at %s: its case is skipped\n", path);
    }
    if (ratioOnly) return 0;

    auto src = imageio::ImageSource::fromData(*jpeg);
    auto pixels = src->decode(0);
    if (!pixels) {
        std::fprintf(stderr, "cannot decode the picture: %s\n", pixels.error().message().c_str());
        return 1;
    }
    std::printf("preparing a %s HEIF and a linear DNG...\n", smoke ? "tiny synthetic" : "12 MP");
    const auto heif = encodeAs(*pixels, imageio::types::heic, {{"LossyCompressionQuality", 0.95}});
    // The DNG holds 16-bit linear data, as the camera's ProRAW stand-in writes it.
    auto rgb16 = graphics::Bitmap::allocate(pixels->width(), pixels->height(), graphics::PixelFormat::RGBA16);
    for (int y = 0; y < pixels->height(); ++y)
        for (int x = 0; x < pixels->width() * 4; ++x) {
            float v = pixels->row(y)[x] / 255.0f;
            v = v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
            rgb16.rowAs<std::uint16_t>(y)[x] = static_cast<std::uint16_t>(v * 65535 + 0.5f);
        }
    const auto dng = encodeAs(rgb16, imageio::types::dng);
    if (smoke) compareFilmLook("tiny linear DNG, scale 1", dng, 1);

    struct Case {
        const char* name;
        const foundation::Bytes* data;
        float scale;
        int runs;
    };
    const Case cases[] = {{"JPEG 12 MP, scale 1", &*jpeg, 1, 5},     {"JPEG 12 MP, scale 0.25", &*jpeg, 0.25f, 15},
                          {"HEIF 12 MP, scale 1", &heif, 1, 3},      {"HEIF 12 MP, scale 0.25", &heif, 0.25f, 3},
                          {"linear DNG 12 MP, scale 1", &dng, 1, 3}, {"linear DNG 12 MP, scale 0.25", &dng, 0.25f, 3}};
    std::printf("%-32s %12s %14s %14s\n", "decode (median of runs)", "neutral ms", "film look ms", "again ms");
    for (const auto& c : cases) {
        const int runs = smoke ? 1 : c.runs;
        double neutral = medianMs(runs, [&] { decodeOnce(*c.data, c.scale, false); });
        double chain = medianMs(runs, [&] { decodeOnce(*c.data, c.scale, true); });
        // A new decoder of a file decoded before, as the look preview's re-renders make it.
        decodeOnce(*c.data, c.scale, true);
        double again = medianMs(runs, [&] { decodeOnce(*c.data, c.scale, true, true); });
        std::printf("%-32s %12.1f %14.1f %14.1f\n", c.name, neutral, chain, again);
        if (c.data == &*jpeg && c.scale < 1) {
            // The floor: the codec's own 1/4-scale decode of the same file.
            double codec = medianMs(runs, [&] {
                imageio::DecodeOptions o;
                o.scaleDenominator = 4;
                (void)imageio::ImageSource::fromData(*jpeg)->decode(0, o);
            });
            std::printf("  codec alone, 1/4 DCT-scaled decode: %.1f ms (ours / codec = %.2f)\n", codec,
                        neutral / codec);
            std::printf("  target: 0.25-scale JPEG decode <= 40 ms -> %s\n", neutral <= 40 ? "met" : "NOT met");
            std::printf("  film look's decode again from the kept picture / first decode: ratio %.2f\n", again / chain);
        }
        if (c.data == &heif && c.scale < 1) {
            // A quarter-size decode must not cost more than the full-size one.
            const Case& full = cases[2];
            double fullNeutral = medianMs(runs, [&] { decodeOnce(*full.data, full.scale, false); });
            std::printf("  HEIF scale 0.25 / scale 1 (target < 1): ratio %.2f\n", neutral / fullNeutral);
        }
    }
    return 0;
}
