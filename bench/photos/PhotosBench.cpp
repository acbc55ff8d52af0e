// Photo library speed: durable saves of 3 MB photos, and the "around a moment" query
// (three at or after, two before) on an album of 100 000 assets.
//   photos_bench [--saves N] [--assets N] [--dir PATH] [--moments-dir PATH] [--smoke]
// --smoke: a few small saves and a small album, to check the benchmark still runs.
// Saves go to --dir (default: the temp folder, a real disk); the 100 000-asset album is
// seeded in --moments-dir (default /dev/shm when present) since seeding is not measured.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/imageio/ImageDestination.h"
#include "platform/photos/PhotoLibrary.h"

namespace fs = std::filesystem;
using namespace platform::photos;
using Clock = std::chrono::steady_clock;

namespace {

// Milliseconds on the steady clock since t, kept as a double so sub-millisecond query times are
// not rounded away.
double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

void fillRandom(std::uint8_t* p, std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    // Writes whole 4-byte words only: for n = 10 it fills bytes 0 to 7 and leaves 8 and 9 as they
    // were. The same seed gives the same bytes on every run.
    for (std::size_t i = 0; i + 4 <= n; i += 4) {
        std::uint32_t v = rng();
        std::memcpy(p + i, &v, 4);
    }
}

// A real JPEG (the library refuses anything else) of noise.
Bytes noiseJpeg(int w, int h) {
    using namespace platform::graphics;
    Bitmap b = Bitmap::allocate(w, h, PixelFormat::RGBA8, ColorSpace::sRGB(), AlphaMode::Opaque);
    // The fixed seed makes every call with the same size produce the same noise picture.
    fillRandom(b.data(), b.byteCount(), 7);
    auto d = platform::imageio::ImageDestination::toData(platform::imageio::types::jpeg);
    // Any failure while encoding yields an empty Bytes rather than an error.
    if (!d || !d->addImage(b) || !d->finalize()) return Bytes{};
    return d->data();
}

// A real JPEG padded after its end marker with random bytes to `n` bytes (when larger than
// the picture itself), so every photo has its own content.
Bytes photoOfSize(std::size_t n, std::uint32_t seed) {
    // Encoded once per process as a function-local static and shared by every photo; only the
    // padding differs between seeds.
    static const Bytes base = noiseJpeg(256, 192);
    Bytes out = base;
    // When n does not exceed the base JPEG's size, the copy comes back unpadded, so such photos
    // are identical.
    if (out.size() < n) {
        out.resize(n);
        // Padding starts right after the base bytes and runs to n, seeded per photo so each file's
        // content differs.
        fillRandom(out.data() + base.size(), n - base.size(), seed);
    }
    return out;
}

// Peer: the bare file work of a durable save (write, fsync, rename, fsync folder).
double plainDurableWrites(const fs::path& dir, const std::vector<Bytes>& photos) {
    // Write under a temporary name, fsync the data, rename into place, then fsync the folder so
    // the rename itself is durable.
    fs::create_directories(dir);
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    auto t = Clock::now();
    for (std::size_t i = 0; i < photos.size(); ++i) {
        std::string tmp = ".tmp" + std::to_string(i), name = std::to_string(i) + ".jpg";
        int fd = ::openat(dfd, tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || ::write(fd, photos[i].data(), photos[i].size()) != static_cast<ssize_t>(photos[i].size()) ||
            ::fsync(fd) != 0) {
            // Errors are only reported and the loop carries on, so the timing still spans every
            // photo.
            std::perror("peer write");
        }
        ::close(fd);
        ::renameat(dfd, tmp.c_str(), dfd, name.c_str());
        ::fsync(dfd);
    }
    // Timing stops before the folder's descriptor is closed; creating and opening the folder are
    // not counted.
    double ms = msSince(t);
    ::close(dfd);
    return ms;
}

}  // namespace

int main(int argc, char** argv) {
    int saves = 200;
    int assets = 100000;
    std::size_t photoBytes = 3 * 1024 * 1024;
    int queries = 2000;
    fs::path base = fs::temp_directory_path();
    // /dev/shm is memory-backed on Linux, so seeding the large album there is quick while saves
    // stay on a real disk.
    fs::path momentsBase = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : base;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--smoke") {
            // --smoke shrinks all four counts; flags after it can still override saves and assets,
            // but not queries.
            saves = 3, assets = 50, photoBytes = 64 * 1024, queries = 20;
            continue;
        }
        // A value flag in last place has no argument, so parsing stops. Clamping keeps saves at
        // least 1 and assets at least 10, also when atoi reads a non-number as 0.
        if (i + 1 >= argc) break;
        if (a == "--saves")
            saves = std::max(1, std::atoi(argv[++i]));
        else if (a == "--assets")
            assets = std::max(10, std::atoi(argv[++i]));
        else if (a == "--dir")
            base = argv[++i];
        else if (a == "--moments-dir")
            momentsBase = argv[++i];
    }
    // The process id keeps concurrent runs apart; remove_all clears anything left under the same
    // name.
    const fs::path root = base / ("orvo-photos-bench-" + std::to_string(::getpid()));
    fs::remove_all(root);

    // ---- saves
    std::vector<Bytes> photos;
    for (int i = 0; i < saves; ++i) photos.push_back(photoOfSize(photoBytes, static_cast<std::uint32_t>(i)));
    // The peer writes the same photos first, so the printed ratio compares equal bytes; its folder
    // is gone before the library saves.
    const double peerMs = plainDurableWrites(root / "peer", photos);
    fs::remove_all(root / "peer");
    {
        auto lib = *PhotoLibrary::open(root / "saves");
        AssetCollection album;
        // The album gets its own transaction before the clock starts; only its identifier is kept
        // for later change requests.
        lib->performChangesAndWait([&](ChangeRequests& c) {
            album.localIdentifier =
                c.createAssetCollection("Roll").placeholderForCreatedAssetCollection().localIdentifier;
        });
        auto t = Clock::now();
        for (const auto& p : photos) {
            // One transaction per photo, so each save pays its own commit, as each peer file pays
            // its own fsyncs.
            auto s = lib->performChangesAndWait([&](ChangeRequests& c) {
                auto& a = c.createAsset();
                a.addResource(ResourceType::Photo, p);
                a.setCreationDate(std::chrono::system_clock::now());
                c.changeRequest(album)->addAssets({a.placeholderForCreatedAsset()});
            });
            if (!s) {
                std::fprintf(stderr, "save failed: %s\n", s.error().message().c_str());
                return 1;
            }
        }
        const double ms = msSince(t);
        // The first photo's size stands for all, since every padded photo is exactly photoBytes
        // long.
        const double mb = double(photos.front().size()) / (1024 * 1024);
        std::printf(
            "save %d photos of %.3g MB: %.0f ms (%.2f ms/photo, %.0f MB/s); peer write+fsync+rename: %.0f ms; "
            "ratio %.2f\n",
            saves, mb, ms, ms / saves, saves * mb / (ms / 1000), peerMs, ms / peerMs);
    }
    // Frees the photo buffers (200 × 3 MiB = 600 MiB by default) before seeding.
    photos.clear();
    fs::remove_all(root / "saves");

    // ---- around a moment
    const fs::path momentsRoot = momentsBase / ("orvo-photos-bench-" + std::to_string(::getpid()));
    const fs::path libDir = momentsRoot / "moments";
    std::vector<Date> dates;
    AssetCollection album;
    {
        auto lib = *PhotoLibrary::open(libDir);
        lib->performChangesAndWait([&](ChangeRequests& c) {
            album.localIdentifier =
                c.createAssetCollection("Roll").placeholderForCreatedAssetCollection().localIdentifier;
        });
        const Bytes tiny = noiseJpeg(8, 8);
        const Date start = std::chrono::system_clock::now() - std::chrono::hours(24 * 365);
        auto t = Clock::now();
        // 2000 assets per transaction: 100 000 assets take 50 commits, and min cuts the last batch
        // at assets.
        constexpr int kBatch = 2000;
        for (int done = 0; done < assets; done += kBatch) {
            auto s = lib->performChangesAndWait([&](ChangeRequests& c) {
                auto* r = c.changeRequest(album);
                for (int i = done; i < std::min(assets, done + kBatch); ++i) {
                    auto& a = c.createAsset();
                    a.addResource(ResourceType::Photo, tiny);
                    // Creation dates are 300 s apart from a year ago, so asset 3 is at start + 900
                    // s; dates ends up in ascending order.
                    Date d = start + std::chrono::seconds(i * 300);
                    a.setCreationDate(d);
                    dates.push_back(d);
                    r->addAssets({a.placeholderForCreatedAsset()});
                }
            });
            if (!s) {
                std::fprintf(stderr, "seeding failed: %s\n", s.error().message().c_str());
                return 1;
            }
        }
        std::printf("seeded %d assets in %.1f s\n", assets, msSince(t) / 1000);
    }
    // Reopening after the seeding library has closed times a cold open, recovery scan included.
    auto t = Clock::now();
    auto lib = *PhotoLibrary::open(libDir);
    std::printf("open with recovery scan of %d assets: %.0f ms\n", assets, msSince(t));

    std::mt19937 rng(42);
    std::vector<double> times;
    for (int q = 0; q < queries; ++q) {
        // Moments between photos and on a photo's own date, across the whole album.
        const Date moment = dates[rng() % dates.size()] + std::chrono::seconds(rng() % 2 ? 0 : 150);
        auto qt = Clock::now();
        FetchOptions after, before;
        // At-or-after sorted ascending with limit 3 gives the three nearest from the moment on; a
        // moment on an asset's date counts that asset here.
        after.predicates = {{AssetKey::CreationDate, DatePredicate::Op::GreaterOrEqual, moment}};
        after.sortDescriptors = {{AssetKey::CreationDate, true}};
        after.fetchLimit = 3;
        // Strictly before, sorted descending with limit 2, gives the two nearest earlier assets.
        before.predicates = {{AssetKey::CreationDate, DatePredicate::Op::Less, moment}};
        before.sortDescriptors = {{AssetKey::CreationDate, false}};
        before.fetchLimit = 2;
        auto a = lib->fetchAssets(album, after);
        auto b = lib->fetchAssets(album, before);
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - qt).count());
        // Only both results empty counts as failure: near the album's start "before" can rightly
        // be empty.
        if (!a || !b || a->size() + b->size() == 0) {
            std::fprintf(stderr, "query failed\n");
            return 1;
        }
    }
    std::sort(times.begin(), times.end());
    // With 2000 queries the median is times[1000] and p99 times[1980]; with --smoke's 20,
    // times[10] and times[19].
    const double median = times[times.size() / 2], p99 = times[times.size() * 99 / 100];
    constexpr double kTargetMs = 2.0;
    std::printf(
        "around a moment (3 at or after + 2 before) in %d assets: median %.3f ms, p99 %.3f ms; "
        "target %.1f ms, ratio p99/target %.3f\n",
        assets, median, p99, kTargetMs, p99 / kTargetMs);
    // The library is closed before the folders it uses are removed.
    lib.reset();
    fs::remove_all(root);
    fs::remove_all(momentsRoot);
    return 0;
}
