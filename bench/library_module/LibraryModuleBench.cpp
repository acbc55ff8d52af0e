// The photo-library module's "photos around a moment" (getPhotos): two date-window fetches,
// five synchronous data reads with their EXIF parses, the answer on the main queue, on an
// album of 10 000 photos of 3 MB HEIC.
//   library_module_bench [--photos N] [--photo-mb M] [--calls N] [--budget-gb G] [--dir PATH] [--cold] [--smoke]
// The album is built once under the build folder (or --dir) and reused while its parameters
// stay the same. Disk: the 3 MB photos get at most a quarter of the free space (or --budget-gb);
// when that is short, the album keeps its 10 000 photos but only a block of them is full size,
// the rest small, and every measured moment lies inside the block (a note says so).
// --cold: before each call the album's files leave the page cache (as in an album larger than
// the memory), so the call reads from disk what it touches.
// --smoke: a small album in the temp folder and a few calls, checking the answers only.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "library/CustomMethods.h"
#include "library/SDPhotosHelper.h"
#include "platform/foundation/RunLoop.h"
#include "platform/imageio/ImageDestination.h"
#include "platform/photos/PhotoLibrary.h"

namespace fs = std::filesystem;
using namespace platform::photos;
using platform::foundation::Array;
using platform::foundation::Dict;
using platform::foundation::RunLoop;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kTargetMs = 50;
constexpr std::int64_t kSpacingSeconds = 300;
constexpr std::int64_t kFirstDate = 1'600'000'000;

// A developed photo as the engine writes it: HEIC with the four EXIF fields the module reads.
Bytes developedHeic() {
    using namespace platform::graphics;
    const int w = 512, h = 384;
    Bitmap b = Bitmap::allocate(w, h, PixelFormat::RGBA8, ColorSpace::sRGB(), AlphaMode::Opaque);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = b.row(y) + 4 * x;
            p[0] = static_cast<std::uint8_t>(x / 2), p[1] = static_cast<std::uint8_t>(y / 2),
            p[2] = static_cast<std::uint8_t>((x ^ y) & 255), p[3] = 255;
        }
    Dict exif{{"LensModel", "Back Camera 6.86mm f/1.78"},
              {"FNumber", 2.8},
              {"SceneType", 2},
              {"UserComment", "Portra 400"},
              {"ExposureTime", 0.008},
              {"ISOSpeedRatings", platform::foundation::Array{100}}};
    auto d = platform::imageio::ImageDestination::toData(platform::imageio::types::heic);
    if (!d || !d->addImage(b, Dict{{platform::imageio::keys::exif, exif}}) || !d->finalize()) return {};
    return d->data();
}

// The photo grown to `size` bytes by a top-level "free" box of varied bytes, which readers skip.
Bytes paddedTo(const Bytes& heic, std::size_t size, std::uint32_t seed) {
    Bytes out = heic;
    if (size < heic.size() + 8) return out;
    const std::size_t box = size - heic.size();
    out.resize(size);
    std::uint8_t* p = out.data() + heic.size();
    p[0] = static_cast<std::uint8_t>(box >> 24), p[1] = static_cast<std::uint8_t>(box >> 16);
    p[2] = static_cast<std::uint8_t>(box >> 8), p[3] = static_cast<std::uint8_t>(box);
    std::memcpy(p + 4, "free", 4);
    std::mt19937 rng(seed);
    for (std::size_t i = 8; i + 4 <= box; i += 4) {
        const std::uint32_t v = rng();
        std::memcpy(p + i, &v, 4);
    }
    return out;
}

// CPU time of the whole process: every thread the call uses. On a shared machine the wall
// time also holds the waits for a core.
double processCpuMs() {
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Drops the cached pages of every file under `folder`.
void evictFromPageCache(const fs::path& folder) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        const int fd = ::open(it->path().c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
}

Date dateOf(int i) { return Date(std::chrono::seconds(kFirstDate + kSpacingSeconds * i)); }

struct Plan {
    int photos = 10000;
    std::size_t photoBytes = 3u << 20;
    int big = 0, firstBig = 0;  // the block of full-size photos
    std::string key() const {  // as the marker file holds it
        return std::to_string(photos) + " " + std::to_string(photoBytes) + " " + std::to_string(big) + " " +
               std::to_string(firstBig) + " v1";
    }
};

// A complete album of this many photos of this size in `folder`, whatever its block.
std::optional<Plan> existingAlbum(const fs::path& folder, const Plan& wanted) {
    std::ifstream in(folder / "complete");
    Plan p;
    std::string version;
    if (in >> p.photos >> p.photoBytes >> p.big >> p.firstBig >> version && version == "v1" &&
        p.photos == wanted.photos && p.photoBytes == wanted.photoBytes)
        return p;
    return std::nullopt;
}

// Builds the album in `folder`, replacing what is there.
bool buildAlbum(const fs::path& folder, const Plan& plan) {
    const fs::path marker = folder / "complete";
    fs::remove_all(folder);
    auto opened = PhotoLibrary::open(folder / "Library");
    if (!opened) {
        std::fprintf(stderr, "cannot open the library: %s\n", opened.error().message().c_str());
        return false;
    }
    auto lib = *opened;
    const Bytes heic = developedHeic();
    if (heic.empty()) {
        std::fprintf(stderr, "cannot encode the HEIC photo\n");
        return false;
    }
    const auto t = Clock::now();
    AssetCollection album;
    lib->performChangesAndWait([&](ChangeRequests& c) {
        album.localIdentifier = c.createAssetCollection(orvo::kProductAlbumTitle)
                                    .placeholderForCreatedAssetCollection()
                                    .localIdentifier;
    });
    constexpr int kBatch = 16;  // 48 MB of photo data per change
    for (int done = 0; done < plan.photos; done += kBatch) {
        auto s = lib->performChangesAndWait([&](ChangeRequests& c) {
            auto* request = c.changeRequest(album);
            for (int i = done; i < std::min(plan.photos, done + kBatch); ++i) {
                const bool big = i >= plan.firstBig && i < plan.firstBig + plan.big;
                auto& a = c.createAsset();
                a.addResource(ResourceType::Photo, big ? paddedTo(heic, plan.photoBytes, i) : heic);
                a.setCreationDate(dateOf(i));
                if (request) request->addAssets({a.placeholderForCreatedAsset()});
            }
        });
        if (!s) {
            std::fprintf(stderr, "building the album failed: %s\n", s.error().message().c_str());
            return false;
        }
    }
    std::ofstream(marker) << plan.key() << "\n";
    std::printf("built the album of %d photos in %.1f s\n", plan.photos,
                std::chrono::duration<double>(Clock::now() - t).count());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Plan plan;
    int calls = 100;
    double budgetGb = -1;
    bool smoke = false, cold = false;
    fs::path folder = ORVO_LIBRARY_BENCH_DIR;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--smoke" || a == "--cold") {
            (a == "--smoke" ? smoke : cold) = true;
            continue;
        }
        if (i + 1 >= argc) break;
        if (a == "--photos")
            plan.photos = std::max(10, std::atoi(argv[++i]));
        else if (a == "--photo-mb")
            plan.photoBytes = static_cast<std::size_t>(std::max(0.01, std::atof(argv[++i])) * (1 << 20));
        else if (a == "--calls")
            calls = std::max(1, std::atoi(argv[++i]));
        else if (a == "--budget-gb")
            budgetGb = std::atof(argv[++i]);
        else if (a == "--dir")
            folder = argv[++i];
    }
    if (smoke) {
        plan.photos = 40, plan.photoBytes = 64 << 10, calls = 5;
        folder = fs::temp_directory_path() / ("orvo-library-module-smoke-" + std::to_string(::getpid()));
    }

    // Disk: full-size photos within the budget, the rest small. An album built before is
    // reused as it is (the space it takes is no longer free).
    fs::create_directories(folder);
    if (auto built = existingAlbum(folder, plan); built && budgetGb < 0) plan = *built;
    std::error_code ec;
    const auto space = fs::space(folder, ec);
    const double budget = budgetGb >= 0 ? budgetGb * (1u << 30) : (ec ? 0.0 : double(space.available) / 4);
    if (plan.big == 0) plan.big = std::min<int>(plan.photos, static_cast<int>(budget / double(plan.photoBytes)));
    if (plan.big < 16) {
        std::fprintf(stderr, "not enough disk for the album (budget %.1f GB)\n", budget / (1u << 30));
        return 1;
    }
    plan.firstBig = (plan.photos - plan.big) / 2;
    if (plan.big < plan.photos)
        std::printf(
            "note: disk budget: the album has %d photos, %d of them %.1f MB (the ones measured), the rest the "
            "same HEIC unpadded (a quarter of the free space, %.1f GB free now)\n",
            plan.photos, plan.big, double(plan.photoBytes) / (1 << 20), double(space.available) / (1u << 30));
    if (!existingAlbum(folder, plan) || existingAlbum(folder, plan)->key() != plan.key())
        if (!buildAlbum(folder, plan)) return 1;

    auto opened = PhotoLibrary::open(folder / "Library");
    if (!opened) return 1;
    PhotoLibrary::setShared(*opened);

    // Moments inside the full-size block, between photos and on a photo's own date.
    std::mt19937 rng(7);
    std::vector<double> times;
    double cpuMs = 0;
    int wrong = 0;
    const orvo::CustomMethods module;
    for (int c = 0; c < calls; ++c) {
        const int i = plan.firstBig + 2 + static_cast<int>(rng() % std::max(1, plan.big - 5));
        const double moment = double(kFirstDate + kSpacingSeconds * i) + (c % 2 ? 0 : kSpacingSeconds / 2.0);
        Array answer;
        bool done = false;
        if (cold) evictFromPageCache(folder / "Library");
        const auto t = Clock::now();
        const double cpu0 = processCpuMs();
        module.getPhotos(moment, [&](const Array& a) {
            answer = a;
            done = true;
        });
        RunLoop::main().runUntil([&] { return done; }, std::chrono::seconds(60));
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t).count());
        cpuMs += processCpuMs() - cpu0;
        // Five photos, each with the portrait summary read from its EXIF.
        const auto list = done && answer.size() == 1 ? answer[0].array() : std::nullopt;
        bool ok = list && list->size() == 5;
        for (std::size_t k = 0; ok && k < list->size(); ++k) {
            const auto exif = (*list)[k].dict()->get("exifData").dict();
            ok = exif && exif->get("ShootingMode") == platform::foundation::Value("portrait");
        }
        wrong += ok ? 0 : 1;
    }
    PhotoLibrary::setShared(nullptr);
    if (smoke) fs::remove_all(folder);

    std::vector<double> sorted = times;
    std::sort(sorted.begin(), sorted.end());
    double sum = 0;
    for (double t : times) sum += t;
    const double mean = sum / times.size();
    const double median = sorted[sorted.size() / 2];
    const double p95 = sorted[std::min(sorted.size() - 1, sorted.size() * 95 / 100)];
    std::printf("getPhotos on %d photos (%.1f MB each where read, %s page cache), %d calls: first %.1f ms, mean %.2f ms, "
                "median %.2f ms, p95 %.2f ms per call; CPU %.2f ms per call\n",
                plan.photos, double(plan.photoBytes) / (1 << 20), cold ? "cold" : "warm", calls, times.front(), mean, median, p95,
                cpuMs / calls);
    std::printf("getPhotos time per call / %.0f ms target: ratio %.3f\n", kTargetMs, mean / kTargetMs);
    if (wrong) {
        std::fprintf(stderr, "%d answers were not five portrait photos\n", wrong);
        return 1;
    }
    return 0;
}
