// Shutter to photo: from the capture request to the delivered processed photo (a 12 MP HEIC
// at the encoder's fast setting), alone and with its RAW twin (a linear DNG).
//   capture_bench [--runs N] [--smoke]
// --smoke: one tiny photo of a scene made in code, to check the benchmark still runs.
// The scene is the bundle's "default" one when the bundle is there, else one made in code.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/capture/CaptureSession.h"
#include "platform/capture/DeviceDiscovery.h"
#include "platform/capture/PhotoOutput.h"

using namespace platform::capture;
using Clock = std::chrono::steady_clock;
namespace device = platform::device;

namespace {

// Builds a profile whose one back camera lists exactly width × height as its photo dimensions.
// main sets the same pair as the output's maximum and as each request's, so all three agree.
std::string phoneJson(int width, int height) {
    char json[1024];
    std::snprintf(json, sizeof json, R"({"name": "Bench Phone", "modelIdentifier": "Bench1,1", "systemVersion": "17.5",
      "physicalMemory": 8e9, "screen": {"width": 393, "height": 852, "scale": 3},
      "cameras": [{"id": "wide", "name": "Back Camera", "type": "wide", "position": "back", "proRAW": true,
        "torch": true, "photo": {"rawFormats": ["l64r"], "zeroShutterLag": true, "responsiveCapture": true,
        "fastCapture": true}, "formats": [{"size": [1920, 1440], "frameRate": [1, 30], "photoDimensions": [[%d, %d]]}]}]})",
                  width, height);
    return json;
}

// A portrait-shaped picture with a near subject, made in code.
std::shared_ptr<const Scene> syntheticScene(int w, int h) {
    auto picture = platform::graphics::Bitmap::allocate(w, h, platform::graphics::PixelFormat::RGBA8);
    auto depth = platform::imageio::DepthData::allocate(w, h, platform::imageio::DepthDataType::Depth);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The subject is a disc around the centre with radius w/3. For the 1536 × 2048 scene,
            // that is every pixel within 512 of (768, 1024).
            const bool subject = (x - w / 2) * (x - w / 2) + (y - h / 2) * (y - h / 2) < w * w / 9;
            std::uint8_t* p = picture.row(y) + 4 * x;
            // The background is a gradient: red rises from 40 at the left towards 190, green from
            // 60 at the top towards 180, and blue stays 120.
            p[0] = std::uint8_t(subject ? 220 : 40 + 150 * x / w);
            p[1] = std::uint8_t(subject ? 170 : 60 + 120 * y / h);
            p[2] = std::uint8_t(subject ? 140 : 120);
            p[3] = 255;
            // Subject pixels get depth 1.2 and the background 7.0, which puts a near subject in
            // front of a far backdrop.
            depth->row(y)[x] = subject ? 1.2f : 7.0f;
        }
    return Scene::make(std::move(picture), std::move(*depth));
}

// Times each photo of a request from the moment it was asked for.
class Stopwatch : public PhotoCaptureDelegate {
public:
    // Must run before capturePhoto. It clears done_ so that wait does not return on the previous
    // request's completion, and it sets both times to -1 so a photo that never arrives reads as
    // -1.
    void start() {
        std::lock_guard lock(mutex_);
        start_ = Clock::now();
        raw_ = processed_ = -1;
        done_ = false;
        error_.clear();
    }
    void didFinishProcessingPhoto(PhotoOutput&, const CapturePhoto& photo,
                                  const std::optional<platform::foundation::Error>& error) override {
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start_).count();
        std::lock_guard lock(mutex_);
        (photo.isRawPhoto ? raw_ : processed_) = ms;
        // On error the byte count keeps the value from an earlier photo.
        if (error) error_ = error->message();
        else bytes_ = photo.fileData ? photo.fileData->size() : 0;
    }
    void didFinishCapture(PhotoOutput&, std::int64_t, const std::optional<platform::foundation::Error>&) override {
        std::lock_guard lock(mutex_);
        // Setting done_ under the mutex and notifying wakes wait(). Because wait checks a
        // predicate, a completion that arrives before wait starts is not lost.
        done_ = true;
        changed_.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return done_; });
    }
    double raw() const { return raw_; }
    double processed() const { return processed_; }
    const std::string& error() const { return error_; }
    std::size_t bytes() const { return bytes_; }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    Clock::time_point start_;
    double raw_ = -1, processed_ = -1;
    bool done_ = false;
    std::string error_;
    std::size_t bytes_ = 0;
};

// CPU time of the whole process (every thread), in milliseconds: on a loaded machine it says
// more than the wall clock.
double cpuMs() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    // Sums user and system time. Example: 1 s 200000 µs of user time plus 300000 µs of system time
    // gives 1000 + 500 = 1500 ms.
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-3;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    // Takes the middle element after sorting; with an even count it takes the upper of the two
    // middles, so {10, 20, 30, 40} gives 30. An empty vector gives 0.
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    bool smoke = false;
    int runs = 3;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--smoke")) smoke = true;
        else if (!std::strcmp(argv[i], "--runs") && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
    }
    // Smoke always makes one run of a 64 × 48 photo and skips the warm-up.
    if (smoke) runs = 1;
    const int width = smoke ? 64 : 4032, height = smoke ? 48 : 3024;

    auto profile = device::DeviceProfile::fromJson(phoneJson(width, height));
    if (!profile) {
        std::fprintf(stderr, "profile: %s\n", profile.error().description.c_str());
        return 1;
    }
    std::shared_ptr<const Scene> scene;
    if (!smoke) {
        // If the scene fails to load, the code falls back to the synthetic one; the printout says
        // which scene was used.
        if (auto loaded = Scene::load("default", platform::foundation::Bundle::main())) scene = *loaded;
    }
    const bool bundled = bool(scene);
    // The synthetic scene is portrait, 1536 × 2048 (48 × 64 in smoke), whatever the photo size is.
    if (!scene) scene = syntheticScene(smoke ? 48 : 1536, smoke ? 64 : 2048);

    DeviceDiscovery discovery(*profile);
    auto camera = discovery.defaultDevice(DeviceType::Wide, MediaType::Video, DevicePosition::Back);
    CaptureSession session(*profile);
    session.setClock(std::make_shared<VirtualClock>());  // no live frames compete with the photo
    session.setScene(scene);
    auto output = PhotoOutput::make();
    // The input, the output and the output's options all go into one configuration block, which is
    // committed before the session starts running.
    session.beginConfiguration();
    session.setSessionPreset(SessionPreset::Photo);
    session.addInput(*CaptureDeviceInput::make(camera));
    session.addOutput(output);
    output->setAppleProRAWEnabled(true);
    // Matches the dimensions the profile lists for the camera, since both come from width and
    // height.
    output->setMaxPhotoDimensions({width, height});
    output->setZeroShutterLagEnabled(true);
    output->setResponsiveCaptureEnabled(true);
    output->setFastCapturePrioritizationEnabled(true);
    session.commitConfiguration();
    session.startRunning();

    auto watch = std::make_shared<Stopwatch>();
    int failures = 0;
    double lastCpu = 0;
    // One timed request. The CPU delta covers the whole request across all threads. Because wait
    // blocks until didFinishCapture, the values read from watch afterwards belong to this request.
    auto shoot = [&](bool raw) {
        const platform::foundation::Dict hevc{{kVideoCodecKey, kVideoCodecTypeHEVC}};
        // With raw, the request asks for a RAW photo alongside the HEVC-coded processed one;
        // without it, only the processed photo is requested.
        PhotoSettings s = raw ? PhotoSettings::withRawPixelFormat(kRawAppleProRAW64, hevc) : PhotoSettings::withFormat(hevc);
        s.maxPhotoDimensions = {width, height};
        s.photoQualityPrioritization = QualityPrioritization::Balanced;  // the fast encoder setting
        const double cpu = cpuMs();
        watch->start();
        output->capturePhoto(s, watch);
        watch->wait();
        lastCpu = cpuMs() - cpu;
        if (!watch->error().empty()) {
            std::printf("a photo failed: %s\n", watch->error().c_str());
            ++failures;
        }
    };

    std::printf("capture: %d × %d photos of the %s scene, %d run(s)\n", width, height,
                bundled ? "bundle's default" : "made-in-code", runs);
    // Its times are thrown away, but an error in it still counts towards failures.
    if (!smoke) shoot(false);  // warm-up: first-use costs (encoder set-up, the turned scene)
    std::vector<double> processed, pairRaw, pairProcessed, cpuAlone, cpuPair;
    for (int i = 0; i < runs; ++i) {
        shoot(false);
        processed.push_back(watch->processed());
        cpuAlone.push_back(lastCpu);
        shoot(true);
        // The CPU time and both delivery times for the pair come from the second shot of each run.
        cpuPair.push_back(lastCpu);
        pairRaw.push_back(watch->raw());
        pairProcessed.push_back(watch->processed());
    }
    session.stopRunning();

    const double alone = median(processed), withRaw = median(pairProcessed);
    std::printf("shutter to processed HEIC: %.0f ms (target 2500 ms; %zu bytes)\n", alone, watch->bytes());
    std::printf("with the RAW twin: RAW delivered at %.0f ms, processed at %.0f ms, %.0f ms more (target 500 ms)\n",
                median(pairRaw), withRaw, withRaw - alone);
    std::printf("CPU time per shot (all threads): processed %.0f ms, RAW + processed %.0f ms\n", median(cpuAlone),
                median(cpuPair));
    // Example: a 2000 ms median gives 0.80.
    std::printf("ratio of the processed photo's time to its 2.5 s target: %.2f\n", alone / 2500.0);
    // Exits with 1 if any request reported an error, the warm-up included.
    return failures == 0 ? 0 : 1;
}
