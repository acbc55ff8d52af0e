// Decode and encode a 12 MP photo as JPEG and HEIF, beside the peers a user would reach for
// (TurboJPEG in process, ImageMagick and heif-enc as whole commands) measured in the same run.
// Targets: JPEG encode ≤ 0.1 s; reduced (1/4) JPEG decode ≤ 40 ms; HEIF encode ≤ 3 s at
// ≥ 45 dB PSNR and ≤ 4 MB. With --smoke: a small picture made in code, each step once, no
// peer commands.
#include <turbojpeg.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include "Internal.h"
#include "platform/foundation/Bundle.h"

using namespace platform::imageio;
using platform::graphics::Bitmap;
namespace fs = std::filesystem;

namespace {

// Wall time of one call to f, taken from the monotonic steady clock.
double seconds(const std::function<void()>& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Sorts the per-run times and takes the element at size/2: 5 runs give the third fastest, 9 runs
// the fifth; for an even count this is the upper of the two middle values.
double median(int runs, const std::function<void()>& f) {
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) t.push_back(seconds(f));
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

// Relies on the shell's `command -v`, which exits with 0 only when the name resolves, with all
// output discarded.
bool haveTool(const char* name) {
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Returns 0 when the sizes differ, which also reads as the worst score in the table.
double psnr(const Bitmap& a, const Bitmap& b) {
    if (a.width() != b.width() || a.height() != b.height()) return 0;
    double se = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto* p = a.row(y);
        const auto* q = b.row(y);
        for (int x = 0; x < a.width() * 4; ++x) {
            // The fourth byte of each pixel is skipped, so only three channels count.
            if (x % 4 == 3) continue;
            const double d = double(p[x]) - double(q[x]);
            se += d * d;
        }
    }
    // Squared error averaged over width x height x 3 samples.
    const double mse = se / (double(a.width()) * a.height() * 3);
    // Identical images give 99 instead of infinity; an MSE of 1 gives 10 * log10(65025), about
    // 48.1 dB.
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// A small photo-like picture for the smoke run.
Bitmap syntheticPhoto(int w, int h) {
    Bitmap b = Bitmap::allocate(w, h, platform::graphics::PixelFormat::RGBA8, platform::graphics::ColorSpace::sRGB(),
                                platform::graphics::AlphaMode::Opaque);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            auto* p = b.row(y) + x * 4;
            // Red rises across the width, green down the height, and (x ^ y) * 7 is truncated to 8
            // bits into a busy blue texture.
            p[0] = std::uint8_t(x * 255 / w), p[1] = std::uint8_t(y * 255 / h), p[2] = std::uint8_t((x ^ y) * 7),
            p[3] = 255;
        }
    return b;
}

void writeFile(const fs::path& p, const Bytes& b) {
    // The temporary stream writes the whole buffer and closes when the statement ends.
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

}  // namespace

int main(int argc, char** argv) {
    // Smoke mode is only recognised as the first argument.
    const bool smoke = argc > 1 && std::string(argv[1]) == "--smoke";
    // Quarter-scale decodes are short, so they get more runs (9) for a steadier median.
    const int runs = smoke ? 1 : 5, quarterRuns = smoke ? 1 : 9;
    const fs::path photo = fs::path(ORVO_SHARED_DIR) / "bench" / "photo-12mp.jpg";
    std::optional<Bytes> bytes;
    if (smoke) {
        auto made = encodeJpeg(syntheticPhoto(160, 120), 0.95, {});
        // If encoding fails, bytes stays empty and the run reports the photo as missing.
        if (made) bytes = std::move(*made);
    } else {
        bytes = platform::foundation::readFile(photo);
    }
    if (!bytes) {
        std::printf("imageio bench: %s missing, nothing measured\n", photo.c_str());
        return 0;
    }
    // The folder name includes the process id, so runs at the same time do not share files.
    const fs::path tmp = fs::temp_directory_path() / ("orvo-imageio-bench-" + std::to_string(::getpid()));
    fs::create_directories(tmp);
    auto source = ImageSource::fromData(*bytes);
    if (!source) {
        std::printf("cannot open %s: %s\n", photo.c_str(), source.error().message().c_str());
        return 1;
    }
    // One full decode gives the pixels that every JPEG and HEIF encode below starts from.
    Bitmap pixels = *source->decode(0);
    const double mp = double(pixels.width()) * pixels.height() / 1e6;
    std::printf("photo: %dx%d (%.1f MP)\n\n", pixels.width(), pixels.height(), mp);

    // ---- JPEG ----
    const double ourDecode = median(runs, [&] { (void)source->decode(0); });
    DecodeOptions quarter;
    // Asks the decoder for a 1/4-scale image.
    quarter.scaleDenominator = 4;
    const double ourQuarter = median(quarterRuns, [&] { (void)source->decode(0, quarter); });
    Bytes jpegOut;
    const double ourEncode = median(runs, [&] { jpegOut = *encodeJpeg(pixels, 0.95, {}); });

    tjhandle dec = tjInitDecompress(), enc = tjInitCompress();
    // One full-size RGBA buffer is reused by both TurboJPEG decodes; the quarter decode fills only
    // its start.
    std::vector<std::uint8_t> raw(std::size_t(pixels.width()) * pixels.height() * 4);
    const double peerDecode = median(runs, [&] {
        // A pitch of 0 asks TurboJPEG for tightly packed rows.
        tjDecompress2(dec, bytes->data(), bytes->size(), raw.data(), pixels.width(), 0, pixels.height(), TJPF_RGBA, 0);
    });
    const double peerQuarter = median(quarterRuns, [&] {
        // Rounding up, 4032 x 3024 asks for 1008 x 756; TurboJPEG picks the scaling factor that
        // fits within that size.
        tjDecompress2(dec, bytes->data(), bytes->size(), raw.data(), (pixels.width() + 3) / 4, 0,
                      (pixels.height() + 3) / 4, TJPF_RGBA, 0);
    });
    const double peerEncode = median(runs, [&] {
        unsigned char* out = nullptr;
        unsigned long size = 0;
        // Quality 95 with 4:2:0 subsampling matches our 0.95 setting; TurboJPEG allocates out, and
        // it is freed after every run.
        tjCompress2(enc, pixels.data(), pixels.width(), 0, pixels.height(), TJPF_RGBA, &out, &size, TJSAMP_420, 95, 0);
        tjFree(out);
    });
    tjDestroy(dec);
    tjDestroy(enc);

    std::printf("%-40s %9s %9s %8s\n", "JPEG (quality 0.95 = 95, 4:2:0)", "ours", "peer", "ratio");
    std::printf("%-40s %7.1fms %7.1fms %8.2f  (%.0f MP/s; peer TurboJPEG in process)\n", "decode full", ourDecode * 1e3,
                peerDecode * 1e3, ourDecode / peerDecode, mp / ourDecode);
    std::printf("%-40s %7.1fms %7.1fms %8.2f  (target <= 40 ms; peer without fast DCT)\n", "decode 1/4 (DCT scaling)",
                ourQuarter * 1e3, peerQuarter * 1e3, ourQuarter / peerQuarter);
    std::printf("%-40s %7.1fms %7.1fms %8.2f  (%.2f MB; target <= 100 ms)\n", "encode", ourEncode * 1e3,
                peerEncode * 1e3, ourEncode / peerEncode, jpegOut.size() / 1e6);
    if (!smoke && haveTool("convert-im6.q16")) {
        // Ours starts from the JPEG bytes already in memory and ends with a file write, while the
        // peer command reads the photo from disk inside its own process.
        const double ourRoundTrip = median(3, [&] {
            auto s = ImageSource::fromData(*bytes);
            writeFile(tmp / "ours.jpg", *encodeJpeg(*s->decode(0), 0.95, {}));
        });
        const std::string cmd =
            "convert-im6.q16 " + photo.string() + " -quality 95 -sampling-factor 2x2 " + (tmp / "im.jpg").string();
        // The command's exit status is ignored; only its time is kept.
        const double im = median(3, [&] { (void)std::system(cmd.c_str()); });
        std::printf("%-40s %7.1fms %7.1fms %8.2f  (peer: ImageMagick 6 command)\n", "decode + encode, file to file",
                    ourRoundTrip * 1e3, im * 1e3, ourRoundTrip / im);
    }

    // ---- HEIF ----
    struct Setting {
        const char* preset;
        int quality;
    };
    // The x265 quality our 0.95 setting maps to; it marks our row in the table and sets the
    // heif-enc peer run.
    const int ours = heifQualityFor(0.95);
    const Setting settings[] = {{"ultrafast", 60}, {"ultrafast", 70},   {"ultrafast", ours},
                                {"ultrafast", 85}, {"superfast", ours}, {"veryfast", ours}};
    std::fflush(stdout);
    std::printf("\nHEIF (x265; ours = quality 0.95 -> ultrafast q%d)\n%-22s %9s %9s %9s\n", ours, "setting", "encode",
                "size", "PSNR");
    Bytes heifOurs;
    for (const auto& s : settings) {
        // Smoke runs encode only our own setting.
        if (smoke && !(std::string(s.preset) == "ultrafast" && s.quality == ours)) continue;
        Bytes out;
        // A single timed encode per setting, not a median.
        const double t = seconds([&] { out = *encodeHeifWith(pixels, s.quality, s.preset, {}); });
        // The encoded file is decoded again so that PSNR compares it with the source pixels.
        auto back = ImageSource::fromData(out)->decode(0);
        // A failed decode shows as 0 dB.
        const double db = back ? psnr(pixels, *back) : 0;
        const bool isOurs = std::string(s.preset) == "ultrafast" && s.quality == ours;
        // Our encode is kept for the decode timing below.
        if (isOurs) heifOurs = out;
        std::printf("%-12s q%-8d %8.2fs %7.2fMB %7.1fdB%s\n", s.preset, s.quality, t, out.size() / 1e6, db,
                    isOurs ? "  <- ours" : "");
    }
    // Decodes our HEIF once; in smoke runs heifOurs is always set, because our setting is the only
    // one encoded.
    const double heifDecode = seconds([&] { (void)ImageSource::fromData(heifOurs)->decode(0); });
    std::printf("HEIF decode (ours, 12 MP): %.2fs\n", heifDecode);
    if (!smoke && haveTool("heif-enc")) {
        // Peers as whole commands from the same JPEG: heif-enc as shipped (preset slow, once) and
        // at our setting, alternated with ours (JPEG decode + HEIF encode) to share the noise.
        const std::string in = photo.string();
        const std::string slow = "heif-enc -q 95 " + in + " -o " + (tmp / "slow.heic").string() + " >/dev/null";
        const std::string fast = "heif-enc -q " + std::to_string(ours) + " -p preset=ultrafast " + in + " -o " +
                                 (tmp / "fast.heic").string() + " >/dev/null";
        std::vector<double> oursT, peerT;
        // Ours and the peer alternate three times so noise on the machine falls on both; after
        // sorting, index 1 is each median.
        for (int i = 0; i < 3; ++i) {
            oursT.push_back(seconds(
                [&] { (void)encodeHeifWith(*ImageSource::fromData(*bytes)->decode(0), ours, "ultrafast", {}); }));
            peerT.push_back(seconds([&] { (void)std::system(fast.c_str()); }));
        }
        std::sort(oursT.begin(), oursT.end());
        std::sort(peerT.begin(), peerT.end());
        // The shipped slow preset runs once only.
        const double tSlow = seconds([&] { (void)std::system(slow.c_str()); });
        std::printf(
            "JPEG -> HEIF, median of 3: ours %.2fs; peer heif-enc -q %d ultrafast %.2fs (%.2f MB) -> ratio %.2f\n",
            oursT[1], ours, peerT[1], fs::file_size(tmp / "fast.heic") / 1e6, oursT[1] / peerT[1]);
        std::printf("peer heif-enc -q 95 as shipped (preset slow): %.2fs, %.2f MB -> ratio %.2f\n", tSlow,
                    fs::file_size(tmp / "slow.heic") / 1e6, oursT[1] / tSlow);
    }
    // Removes the temporary folder and every file the peers wrote into it.
    fs::remove_all(tmp);
    return 0;
}

// libx265 keeps about 1 KB per encoder it opens (not ours to free); the smoke run under the
// address sanitizer would report it.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }
