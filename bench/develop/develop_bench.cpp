// A 12 MP HEIC and a 12 MP JPEG through the whole development road: decode, look with every
// stage on, crop, orientation, metadata, encode, album save. Prints each step's time, the
// share that is ours (everything but the codecs' own decode and encode), each step's peak
// resident memory and the HEIC road's peak. --smoke: a tiny synthetic picture, one run, no
// shared files.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <functional>
#include <optional>
#include <random>

#include "engine/Develop.h"
#include "engine/ImageCache.h"
#include "library/AlbumStore.h"
#include "platform/capture/CapturePhotoReader.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/imageio/ImageDestination.h"
#include "platform/photos/PhotoLibrary.h"
#include "platform/raw/RawFilter.h"

using namespace orvo;
namespace fs = std::filesystem;
namespace imageio = platform::imageio;
namespace graphics = platform::graphics;
using Clock = std::chrono::steady_clock;
using platform::foundation::RunLoop;
using platform::foundation::Value;

namespace {

double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// Wall time, and the process's CPU time over all threads: the machine is shared, and the CPU
// time is what other programs' load disturbs least. With them the resident memory's peak
// during the step (0 where the system cannot tell).
struct Span {
    double wall = 0, cpu = 0;  // ms
    double peakMB = 0;
    Span operator+(const Span& o) const { return {wall + o.wall, cpu + o.cpu, std::max(peakMB, o.peakMB)}; }
    Span operator-(const Span& o) const { return {wall - o.wall, cpu - o.cpu, peakMB}; }
};

// The resident peak since the last reset (VmHWM), in MB; 0 when unknown.
double residentPeakMB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

// Starts the peak afresh from what is resident now.
void resetResidentPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

double cpuMs() {
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

Span timed(const std::function<void()>& fn) {
    resetResidentPeak();
    const auto t = Clock::now();
    const double c = cpuMs();
    fn();
    return {msSince(t), cpuMs() - c, residentPeakMB()};
}

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "develop_bench: %s\n", why.c_str());
    std::exit(1);
}

// Every stage of the look on, at ordinary strengths.
Dict everyStageLook() {
    Dict d = defaultFilterSettings().copy();
    const std::pair<const char*, Value> on[] = {
        {"filmStock", "golden"},   {"postExposure", 0.1},       {"sharpness", -0.2},      {"tint", 5},
        {"temp", -300},            {"contrast", 1.1},           {"saturation", 1.05},     {"chromaticAberrationStrength", 2},
        {"bloomIntensity", 0.3},   {"bloomRadius", 12},         {"halationStrength", 0.6}, {"halationSize", 25},
        {"grainStrength", 0.4},    {"grainSize", 2},            {"filmStrength", 0.9},    {"shadowsAmount", 0.03},
        {"midpointAmount", 0.01},  {"highlightsAmount", -0.02}, {"fadeAmount", 0.05},     {"muteAmount", 0.05},
    };
    for (const auto& [k, v] : on) d.set(k, v);
    return d;
}

Bytes encodeAs(const graphics::Bitmap& b, std::string_view type) {
    auto d = imageio::ImageDestination::toData(type);
    if (!d || !d->addImage(b, Dict{{imageio::keys::lossyCompressionQuality, kPhotoEncodingQuality}}) || !d->finalize())
        fail("cannot encode");
    return d->data();
}

graphics::Bitmap syntheticPicture(int w, int h) {
    auto b = graphics::Bitmap::allocate(w, h, graphics::PixelFormat::RGBA8, graphics::ColorSpace::sRGB(),
                                        graphics::AlphaMode::Opaque);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = b.row(y) + x * 4;
            p[0] = std::uint8_t(x * 255 / (w - 1)), p[1] = std::uint8_t(y * 255 / (h - 1)), p[2] = 120, p[3] = 255;
        }
    return b;
}

// The 12 MP HEIC made once from the bench JPEG, in a child process so that making it does not
// count in this process's peak memory.
Bytes cachedHeic(const Bytes& jpeg) {
    const fs::path cache = fs::path(ORVO_BENCH_CACHE_DIR) / "photo-12mp.heic";
    if (!fs::exists(cache)) {
        std::printf("making %s once (HEVC encoding takes a while)...\n", cache.c_str());
        std::fflush(stdout);
        const pid_t child = ::fork();
        if (child == 0) {
            auto pixels = imageio::ImageSource::fromData(jpeg)->decode(0);
            if (!pixels) _exit(1);
            const Bytes heic = encodeAs(*pixels, imageio::types::heic);
            fs::create_directories(cache.parent_path());
            auto d = imageio::ImageDestination::toFile(cache, imageio::types::heic);
            _exit(d && d->addImageFromSource(*imageio::ImageSource::fromData(heic), 0) && d->finalize() ? 0 : 1);
        }
        int status = 0;
        if (child < 0 || ::waitpid(child, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            fail("cannot make the cached HEIC");
    }
    auto data = platform::foundation::readFile(cache);
    if (!data) fail("cannot read " + cache.string());
    return *data;
}

// developAndSavePhoto until its completion has arrived.
Span wholeRoad(const FilterController& controller, const platform::capture::CapturePhoto& photo, const Bytes& file,
                 const Dict& prefs) {
    std::optional<std::vector<SavedCopy>> result;
    const Span span = timed([&] {
        developAndSavePhoto(controller, photo, file, file, "JPEG", 2, 0.5, 0.5, 4032, prefs, photo.metadata,
                            PhotoLocation{-33.5, 151.2, -3.7}, {}, false,
                            [&](std::vector<SavedCopy> copies) { result = std::move(copies); });
        RunLoop::main().runUntil([&] { return result.has_value(); }, std::chrono::minutes(5));
    });
    if (!result || result->empty() || !(*result)[0].saved) fail("the whole road did not save");
    return span;
}

struct RoadTimes {
    Span wholeCold, whole;  // the first road (fresh memory) and a second one
    Span open, decode, gainMap, look, cropOrientMetadata, render, encode, embed, save;
    Span codecDecode;  // the codec alone on the same file
    std::size_t outputBytes = 0;
    double peakMB = 0;  // the process's, right after the whole road
};

// The road as the camera runs it (first, for the peak memory), then its pieces one by one.
RoadTimes measure(const FilterController& controller, const Bytes& file, const std::string& fileExt) {
    RoadTimes t;
    const Dict prefs{{"fileExt", fileExt}};
    auto photo = platform::capture::readCapturePhoto(file);
    if (!photo) fail("cannot read the photo: " + photo.error().message());

    t.wholeCold = wholeRoad(controller, *photo, file, prefs);
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    t.peakMB = double(usage.ru_maxrss) / 1024.0;

    // Every camera photo is new to the decoder: its picture is never in the process's cache of
    // decoded pictures, which a memory warning empties.
    auto forgetDecodes = [] {
        platform::foundation::NotificationCenter::defaultCenter().post(kMemoryPressureNotification);
    };
    t.codecDecode = timed([&] {
        if (!imageio::ImageSource::fromData(file)->decode(0)) fail("codec decode failed");
    });

    std::shared_ptr<platform::raw::RawFilter> raw;
    forgetDecodes();
    t.open = timed([&] {
        auto r = platform::raw::RawFilter::fromData(file);
        if (!r) fail("cannot open the decoder: " + r.error().message());
        raw = *r;
    });
    t.decode = timed([&] {
        if (!raw->outputImage()) fail("the decoder yields no image");
    });
    GainMap gainMap;
    t.gainMap = timed([&] {
        gainMap = extractGainMap(file);
        if (!gainMap.image) {
            if (auto decoded = raw->outputImage()) gainMap = {syntheticGainMap(*decoded), kSyntheticGainMapHeadroom};
        }
    });
    std::optional<Image> image;
    t.look = timed([&] {
        FilmLookParameters p;
        p.name = "bench";
        p.photo = &*photo;
        p.sourceFormat = "JPEG";
        p.aperture = 0.0f;
        p.gainMap = gainMap.image;
        p.headroom = gainMap.headroom;
        p.scale = 1.0f;
        auto r = controller.applyFilmLook(*raw, p);
        if (!r) fail("the look failed: " + r.error().message);
        image = *r;
    });
    Dict properties;
    t.cropOrientMetadata = timed([&] {
        image = cropToAspectRatio(*image, "3/4").oriented(photoOrientation(2, false));
        properties = buildMetadata(*photo, "Bench", 2.8f, "auto", "bench", PhotoLocation{-33.5, 151.2, -3.7});
    });
    std::optional<graphics::Bitmap> bitmap;
    t.render = timed([&] {
        bitmap = renderForEncoding(controller.filterContext(), *image);  // as the road renders it
        if (!bitmap) fail("render failed");
    });
    Bytes encoded;
    t.encode = timed([&] { encoded = encodeAs(*bitmap, fileExt == "jpeg" ? imageio::types::jpeg : imageio::types::heic); });
    Bytes embedded;
    t.embed = timed([&] {
        auto e = embedMetadata(properties, encoded);
        if (!e) fail("cannot embed the metadata");
        embedded = std::move(*e);
    });
    t.outputBytes = embedded.size();
    bool saved = false;
    t.save = timed([&] {
        albumStore()(embedded, SavedCopy{}, [&](auto outcome) {
            if (!outcome) fail("album save failed: " + outcome.error().message());
            saved = true;
        });
        RunLoop::main().runUntil([&] { return saved; }, std::chrono::minutes(5));
    });
    bitmap.reset();  // the second road starts with what the first one had
    image.reset();
    raw.reset();
    forgetDecodes();
    t.whole = wholeRoad(controller, *photo, file, prefs);

    return t;
}

void print(const char* name, const RoadTimes& t) {
    std::printf("%s%*s %10s %10s %10s\n", name, int(28 - std::strlen(name)), "", "wall ms", "cpu ms", "peak MB");
    const std::pair<const char*, Span> steps[] = {
        {"open decoder", t.open},
        {"decode (decoder's own)", t.decode},
        {"gain map", t.gainMap},
        {"look recipe", t.look},
        {"crop, orient, metadata", t.cropOrientMetadata},
        {"render to 8-bit", t.render},
        {"encode (codec)", t.encode},
        {"embed metadata", t.embed},
        {"album save", t.save},
    };
    Span sum;
    for (const auto& [label, span] : steps) {
        std::printf("  %-26s %10.1f %10.1f %10.0f\n", label, span.wall, span.cpu, span.peakMB);
        sum = sum + span;
    }
    std::printf("  %-26s %10.1f %10.1f\n", "sum of the steps", sum.wall, sum.cpu);
    std::printf("  %-26s %10.1f %10.1f %10.0f (%zu bytes out)\n", "whole road", t.whole.wall, t.whole.cpu,
                t.whole.peakMB, t.outputBytes);
    std::printf("  %-26s %10.1f %10.1f %10.0f\n", "first whole road", t.wholeCold.wall, t.wholeCold.cpu,
                t.wholeCold.peakMB);
    std::printf("  %-26s %10.1f %10.1f %10.0f\n", "codec decode alone", t.codecDecode.wall, t.codecDecode.cpu,
                t.codecDecode.peakMB);
}

}  // namespace

int main(int argc, char** argv) {
    bool smoke = false;
    for (int i = 1; i < argc; ++i) smoke = smoke || std::strcmp(argv[i], "--smoke") == 0;

    std::random_device rd;
    const fs::path libraryDir = fs::temp_directory_path() / ("orvo-develop-bench-" + std::to_string(rd()));
    auto library = platform::photos::PhotoLibrary::open(libraryDir);
    if (!library) fail(library.error().message());
    platform::photos::PhotoLibrary::setShared(*library);
    installAlbumStore();

    FilterController controller;
    controller.updateFilterSettings(everyStageLook());

    Bytes jpeg, heic;
    if (smoke) {
        const auto picture = syntheticPicture(96, 72);
        jpeg = encodeAs(picture, imageio::types::jpeg);
        heic = encodeAs(picture, imageio::types::heic);
    } else {
        auto data = platform::foundation::readFile(ORVO_SHARED_DIR "/bench/photo-12mp.jpg");
        if (!data) fail("missing " ORVO_SHARED_DIR "/bench/photo-12mp.jpg");
        jpeg = *data;
        heic = cachedHeic(jpeg);
    }
    const char* size = smoke ? "tiny" : "12 MP";

    // HEIC first, so the peak memory is the HEIC road's.
    const RoadTimes h = measure(controller, heic, "heic");
    print((std::string("HEIC ") + size + " -> HEIF").c_str(), h);
    const Span hOurs = h.whole - h.codecDecode - h.encode;
    std::printf("  peak memory (maxrss) %.0f MB (target <= 1024 MB)\n", h.peakMB);
    std::printf("  ours = whole - codec decode - codec encode = %.1f ms wall, %.1f ms cpu (target: <= 0.20 of the whole)\n",
                hOurs.wall, hOurs.cpu);
    std::printf("  HEIC ours / whole road ratio, wall %.3f\n", hOurs.wall / h.whole.wall);
    std::printf("  HEIC ours / whole road ratio, cpu %.3f\n", hOurs.cpu / h.whole.cpu);

    const RoadTimes j = measure(controller, jpeg, "jpeg");
    print((std::string("JPEG ") + size + " -> JPEG").c_str(), j);
    // What `orvo look` does with the same file and look: decode, look, render, encode.
    const Span look = j.open + j.decode + j.look + j.render + j.encode;
    std::printf("  look alone (decode, look, render, encode in process): %.1f ms wall, %.1f ms cpu\n", look.wall,
                look.cpu);
    std::printf("  (target: whole road <= 1.3 x `orvo look` of the same file; the command itself is not timed here)\n");
    std::printf("  JPEG whole road / look alone ratio, wall %.3f\n", j.whole.wall / look.wall);
    std::printf("  JPEG whole road / look alone ratio, cpu %.3f\n", j.whole.cpu / look.cpu);

    platform::photos::PhotoLibrary::setShared(nullptr);
    library->reset();
    std::error_code ec;
    fs::remove_all(libraryDir, ec);
    return 0;
}
