// Saves interrupted by SIGKILL at random points: the library must open afterwards with
// every reported photo complete and nothing half-made. Runs alone in its own executable so
// that the process is single-threaded when it forks.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "PhotosTestSupport.h"
#include "platform/photos/PhotoLibrary.h"

using namespace platform::photos;
using namespace photos_test;

namespace {

struct Reported {
    std::uint32_t seed;
    std::size_t size;
};

void writeLine(int fd, const std::string& line) {
    // Shorter than PIPE_BUF, so each line arrives whole or not at all.
    [[maybe_unused]] auto n = ::write(fd, line.data(), line.size());
}

[[noreturn]] void saveBurst(const fs::path& folder, int round, int out) {
    setImageDecoder(fakeDecoder());
    auto opened = PhotoLibrary::open(folder);
    if (!opened) {
        writeLine(out, "E " + opened.error().message() + "\n");
        _exit(1);
    }
    auto lib = *opened;
    writeLine(out, "O\n");
    auto albums = lib->fetchAssetCollections(CollectionType::Album, subtype::kAlbumRegular);
    if (!albums) _exit(2);
    if (albums->empty()) {
        if (!lib->performChangesAndWait([](ChangeRequests& c) { c.createAssetCollection("Roll"); })) _exit(3);
        albums = lib->fetchAssetCollections(CollectionType::Album, subtype::kAlbumRegular);
    }
    const AssetCollection album = albums->front();
    std::mt19937 rng(static_cast<std::uint32_t>(round));
    for (int i = 0; i < 400; ++i) {
        const std::uint32_t seed = static_cast<std::uint32_t>(round * 100000 + i);
        const std::size_t size = 4096 + rng() % (512 * 1024);
        std::string id;
        auto s = lib->performChangesAndWait([&](ChangeRequests& c) {
            auto& a = c.createAsset();
            a.addResource(ResourceType::Photo, fakeImageOfSize(size, seed));
            c.changeRequest(album)->addAssets({a.placeholderForCreatedAsset()});
            id = a.placeholderForCreatedAsset().localIdentifier;
            writeLine(out, "P " + id + " " + std::to_string(seed) + " " + std::to_string(size) + "\n");
        });
        if (!s) _exit(4);
        writeLine(out, "S " + id + "\n");
    }
    _exit(0);
}

TEST(PhotoLibraryCrash, KilledSaveBurstsLeaveACompleteLibrary) {
    TempDir dir;
    const fs::path folder = dir.path() / "Library";
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    std::map<std::string, Reported> attempted;  // a change was under way
    std::set<std::string> reported;             // its success was reported
    int opens = 0;

    constexpr int kRounds = 8;
    for (int round = 0; round < kRounds; ++round) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(fds[0]);
            saveBurst(folder, round + 1, fds[1]);
        }
        ::close(fds[1]);
        // The kill lands during the saves, after the open (a loaded machine, or a sanitizer
        // build, can take longer to open than the shortest wait).
        std::string text;
        char buf[4096];
        while (text.find("O\n") == std::string::npos) {
            const ssize_t n = ::read(fds[0], buf, sizeof buf);
            if (n <= 0) break;
            text.append(buf, static_cast<std::size_t>(n));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(30 + rng() % 400));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
        ::close(fds[0]);
        if (WIFEXITED(status)) {
            ASSERT_EQ(WEXITSTATUS(status), 0) << "round " << round << ": " << text;
        }

        std::istringstream lines(text);
        for (std::string kind; lines >> kind;) {
            if (kind == "O") {
                ++opens;
            } else if (kind == "P") {
                std::string id;
                Reported r{};
                lines >> id >> r.seed >> r.size;
                attempted[id] = r;
            } else if (kind == "S") {
                std::string id;
                lines >> id;
                reported.insert(id);
            } else {
                FAIL() << "round " << round << ": " << text;
            }
        }
    }
    EXPECT_EQ(opens, kRounds) << "every interrupted library opened again";

    setImageDecoder(fakeDecoder());
    auto opened = PhotoLibrary::open(folder);
    ASSERT_TRUE(opened) << opened.error().message();
    auto lib = *opened;
    auto albums = lib->fetchAssetCollections(CollectionType::Album, subtype::kAlbumRegular);
    ASSERT_EQ(albums->size(), 1u);
    auto assets = lib->fetchAssets(albums->front());
    ASSERT_TRUE(assets);
    EXPECT_GT(reported.size(), 0u);
    // Every asset is whole (some committed without being reported, which is fine), and
    // every reported one is there.
    std::set<std::string> present;
    for (const auto& a : *assets) {
        present.insert(a.localIdentifier);
        auto it = attempted.find(a.localIdentifier);
        ASSERT_NE(it, attempted.end()) << a.localIdentifier;
        auto data = lib->photoData(a);
        ASSERT_TRUE(data) << a.localIdentifier;
        EXPECT_EQ(*data, fakeImageOfSize(it->second.size, it->second.seed)) << a.localIdentifier;
    }
    for (const auto& id : reported) EXPECT_TRUE(present.contains(id)) << "reported save " << id << " went missing";
    // No file without a row, no row without a file, no temporary left.
    EXPECT_EQ(photoFileCount(folder), assets->size());
    for (auto& e : fs::directory_iterator(folder / "originals"))
        EXPECT_FALSE(e.path().filename().string().starts_with(".incoming-")) << e.path();
}

}  // namespace
