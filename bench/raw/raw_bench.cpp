// Decode times of the RAW-capable decoder on a 12 MP picture in each of its forms.
#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <functional>
#include <vector>

#include "platform/foundation/Bundle.h"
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

// The decoder settings the film look develops with.
raw::RawSettings filmLookSettings() {
    raw::RawSettings s;
    s.colorNoiseReductionAmount = s.luminanceNoiseReductionAmount = -0.5f;
    s.moireReductionAmount = 0.2f;
    s.localToneMapAmount = 1;
    s.boostAmount = 1;
    s.boostShadowAmount = 2;
    s.detailAmount = 2;
    s.sharpnessAmount = 1;
    return s;
}

// A fresh decoder each run: the figure is a whole open + decode + adjust.
void decodeOnce(const foundation::Bytes& data, float scale, bool filmLook) {
    auto f = raw::RawFilter::fromData(data);
    if (!f) {
        std::fprintf(stderr, "open failed: %s\n", f.error().message().c_str());
        std::exit(1);
    }
    (*f)->settings() = filmLook ? filmLookSettings() : raw::RawSettings{.boostAmount = 0};
    (*f)->settings().scaleFactor = scale;
    auto b = (*f)->outputBitmap();
    if (!b) {
        std::fprintf(stderr, "decode failed: %s\n", b.error().message().c_str());
        std::exit(1);
    }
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
bool smokeRun(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--smoke") == 0) return true;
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

}  // namespace

int main(int argc, char** argv) {
    const bool smoke = smokeRun(argc, argv);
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

    struct Case {
        const char* name;
        const foundation::Bytes* data;
        float scale;
        int runs;
    };
    const Case cases[] = {{"JPEG 12 MP, scale 1", &*jpeg, 1, 5},     {"JPEG 12 MP, scale 0.25", &*jpeg, 0.25f, 15},
                          {"HEIF 12 MP, scale 1", &heif, 1, 3},      {"HEIF 12 MP, scale 0.25", &heif, 0.25f, 3},
                          {"linear DNG 12 MP, scale 1", &dng, 1, 3}, {"linear DNG 12 MP, scale 0.25", &dng, 0.25f, 3}};
    std::printf("%-32s %12s %14s\n", "decode (median of runs)", "neutral ms", "film look ms");
    for (const auto& c : cases) {
        const int runs = smoke ? 1 : c.runs;
        double neutral = medianMs(runs, [&] { decodeOnce(*c.data, c.scale, false); });
        double chain = medianMs(runs, [&] { decodeOnce(*c.data, c.scale, true); });
        std::printf("%-32s %12.1f %14.1f\n", c.name, neutral, chain);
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
        }
    }
    return 0;
}
