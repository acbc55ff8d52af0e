/*
 * Exercises SDPhotosHelper's album lookup, album creation and image saving against a PhotoLibrary
 * opened in a per-test temporary folder and installed as the shared library. None of the helper's
 * calls takes a library, so the shared slot is the only way they reach one. The fixture makes
 * albums in two ways: libraryAlbum goes straight through library change requests, so tests can
 * build duplicates and album kinds the helper would not make, while createAlbum goes through the
 * helper. Results arrive either before a call returns or later on the main queue, so the helpers
 * pump the main run loop until a callback has run and then a little longer to catch a second one.
 * SetUp must install the decoder and the shared library before any helper call, and TearDown
 * drains the main queue while that library is still shared.
 */
#include "library/SDPhotosHelper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "../platform/photos/PhotosTestSupport.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/RunLoop.h"
#include "platform/photos/PhotoLibrary.h"

using namespace orvo;
using namespace photos_test;
using platform::foundation::Error;
using platform::foundation::isMainThread;
using platform::foundation::RunLoop;
namespace photos = platform::photos;
using namespace std::chrono_literals;

namespace {

class SDPhotosHelperTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Installed before the library opens, so it is in place for every save the tests make.
        photos::setImageDecoder(fakeDecoder());
        auto opened = photos::PhotoLibrary::open(dir.path() / "Library");
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs without a
        // library.
        ASSERT_TRUE(opened) << opened.error().message();
        lib = *opened;
        photos::PhotoLibrary::setShared(lib);
    }
    void TearDown() override {
        RunLoop::main().runUntil([] { return false; }, 20ms);  // no stray completion
        photos::PhotoLibrary::setShared(nullptr);
    }

    // Creates an album directly through the library rather than the helper, so any type, subtype
    // and duplicate title can be set up. EXPECT rather than ASSERT lets the caller go on, and a
    // failed change returns an empty identifier.
    photos::AssetCollection libraryAlbum(const std::string& title,
                                         photos::CollectionType type = photos::CollectionType::Album,
                                         int subtype = photos::subtype::kAlbumRegular) {
        std::string id;
        EXPECT_TRUE(lib->performChangesAndWait([&](photos::ChangeRequests& c) {
            id = c.createAssetCollection(title, type, subtype).placeholderForCreatedAssetCollection().localIdentifier;
        }));
        return {id, type, subtype, title};
    }

    // Counts regular and smart albums of every subtype, so an album created by any path raises the
    // total.
    std::size_t collectionCount() {
        return lib->fetchAssetCollections(photos::CollectionType::Album, photos::subtype::kAny)->size() +
               lib->fetchAssetCollections(photos::CollectionType::SmartAlbum, photos::subtype::kAny)->size();
    }

    void createAlbum(const std::string& title) {
        bool done = false, ok = false;
        // done is set only inside the completion, so the wait below works whether the helper
        // answers inline or later on the main queue.
        SDPhotosHelper::createAlbumIfNeeded(title, [&](bool success, std::optional<Error>) {
            done = true;
            ok = success;
        });
        // ASSERT here only returns from createAlbum, so the calling test goes on after a failure.
        ASSERT_TRUE(RunLoop::main().runUntil([&] { return done; }, 10s));
        ASSERT_TRUE(ok);
    }

    // Both callbacks are counted so a test can check that exactly one of them fired, and fired
    // once. onMain holds the thread of whichever callback ran last.
    struct SaveOutcome {
        int successes = 0, failures = 0;
        std::string identifier;
        std::optional<Error> error;
        bool onMain = false;
    };
    SaveOutcome save(const platform::foundation::Bytes& data, const std::string& title = kProductAlbumTitle) {
        SaveOutcome o;
        SDPhotosHelper::saveImageData(
            data, title,
            [&](const std::string& id) {
                ++o.successes;
                o.identifier = id;
                o.onMain = isMainThread();
            },
            [&](std::optional<Error> e) {
                ++o.failures;
                o.error = e;
                o.onMain = isMainThread();
            });
        // A timeout is not asserted: the outcome comes back with zero counts and the test's own
        // checks fail. The extra 20 ms lets a second, unexpected callback be counted.
        RunLoop::main().runUntil([&] { return o.successes + o.failures > 0; }, 10s);
        RunLoop::main().runUntil([] { return false; }, 20ms);
        return o;
    }

    TempDir dir;
    // Reassigned inside SmartAndSharedAlbumsAreNeverMatched, which reopens the fixture's library
    // before it ends.
    std::shared_ptr<photos::PhotoLibrary> lib;
};

// When the album already exists, the completion runs on the calling thread before
// createAlbumIfNeeded returns, and no collection is added.
TEST_F(SDPhotosHelperTest, PresentAlbumAnswersAtOnceWithoutAChange) {
    createAlbum(kProductAlbumTitle);
    ASSERT_EQ(collectionCount(), 1u);
    int calls = 0;
    SDPhotosHelper::createAlbumIfNeeded(kProductAlbumTitle, [&](bool success, std::optional<Error> error) {
        ++calls;
        EXPECT_TRUE(success);
        EXPECT_FALSE(error);
        EXPECT_TRUE(isMainThread());  // the calling thread
    });
    EXPECT_EQ(calls, 1) << "answered before returning";
    // Pumping the main queue would bring out a second completion dispatched after the inline one.
    RunLoop::main().runUntil([] { return false; }, 50ms);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(collectionCount(), 1u);
}

// A missing album is created even when the request comes from a background thread, and the single
// completion is delivered on the main thread.
TEST_F(SDPhotosHelperTest, MissingAlbumIsCreatedWithCompletionOnTheMainQueue) {
    std::atomic<int> calls{0};
    bool onMain = false;
    std::thread caller([&] {
        SDPhotosHelper::createAlbumIfNeeded(kProductAlbumTitle, [&](bool success, std::optional<Error> error) {
            onMain = isMainThread();
            EXPECT_TRUE(success);
            EXPECT_FALSE(error);
            ++calls;
        });
    });
    // The test body runs on the main thread, so a main-queue completion can only run once the run
    // loop is pumped on the next line.
    caller.join();
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return calls > 0; }, 10s));
    RunLoop::main().runUntil([] { return false; }, 50ms);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(onMain);
    // The album the helper creates is a regular album.
    auto album = SDPhotosHelper::findAlbum(kProductAlbumTitle);
    ASSERT_TRUE(album);
    EXPECT_EQ(album->type, photos::CollectionType::Album);
    EXPECT_EQ(album->subtype, photos::subtype::kAlbumRegular);
}

// With two albums of the same title, findAlbum returns the one created first, and saves go only
// into it.
TEST_F(SDPhotosHelperTest, FirstOfTwoSameTitledAlbumsWins) {
    auto first = libraryAlbum(kProductAlbumTitle);
    auto second = libraryAlbum(kProductAlbumTitle);
    EXPECT_EQ(SDPhotosHelper::findAlbum(kProductAlbumTitle)->localIdentifier, first.localIdentifier);
    auto o = save(fakeImage(3, 2));
    ASSERT_EQ(o.successes, 1);
    EXPECT_EQ(lib->fetchAssets(first)->size(), 1u);
    EXPECT_TRUE(lib->fetchAssets(second)->empty());
}

// Each case uses its own library in a fresh folder holding a single album with the product title:
// a smart album, a cloud-shared album or an imported album. findAlbum ignores it, a save fails
// with albumNotFoundError, and createAlbumIfNeeded adds a regular album beside it, making a count
// of 2.
TEST_F(SDPhotosHelperTest, SmartAndSharedAlbumsAreNeverMatched) {
    struct Case {
        const char* name;
        photos::CollectionType type;
        int subtype;
    };
    for (const Case& c : {Case{"smart", photos::CollectionType::SmartAlbum, photos::subtype::kSmartAlbumGeneric},
                          Case{"shared", photos::CollectionType::Album, photos::subtype::kAlbumCloudShared},
                          Case{"imported", photos::CollectionType::Album, photos::subtype::kAlbumImported}}) {
        TempDir own;
        lib = *photos::PhotoLibrary::open(own.path());
        photos::PhotoLibrary::setShared(lib);
        auto other = libraryAlbum(kProductAlbumTitle, c.type, c.subtype);
        EXPECT_FALSE(SDPhotosHelper::findAlbum(kProductAlbumTitle)) << c.name;
        EXPECT_EQ(save(fakeImage(1, 1)).error, SDPhotosHelper::albumNotFoundError()) << c.name;
        createAlbum(kProductAlbumTitle);
        EXPECT_EQ(collectionCount(), 2u) << c.name << ": a regular album beside it";
        auto found = SDPhotosHelper::findAlbum(kProductAlbumTitle);
        ASSERT_TRUE(found) << c.name;
        EXPECT_NE(found->localIdentifier, other.localIdentifier) << c.name;
        EXPECT_EQ(found->subtype, photos::subtype::kAlbumRegular) << c.name;
        // Releases the case's library and clears the shared slot before the folder held by own is
        // removed at the end of the iteration.
        lib.reset();
        photos::PhotoLibrary::setShared(nullptr);
    }
    // Restores a library in the fixture folder, so TearDown and the fixture state match every
    // other test.
    lib = *photos::PhotoLibrary::open(dir.path() / "Library");
    photos::PhotoLibrary::setShared(lib);
}

// Lookup compares titles exactly: a change of case, a leading or trailing space, a prefix, a
// trailing newline and the empty title all miss.
TEST_F(SDPhotosHelperTest, TitlesMatchExactly) {
    const std::string sqlish = "Orvo'); DELETE FROM collections; --";
    libraryAlbum("Orvo");
    // A title holding quotes and statement text is stored and matched as written, and the count of
    // 2 at the end shows no collection was removed.
    libraryAlbum(sqlish);
    for (const char* near : {"orvo", "ORVO", "Orvo ", " Orvo", "Orv", "Orvo\n", ""})
        EXPECT_FALSE(SDPhotosHelper::findAlbum(near)) << '"' << near << '"';
    EXPECT_EQ(SDPhotosHelper::findAlbum("Orvo")->localizedTitle, "Orvo");
    EXPECT_EQ(SDPhotosHelper::findAlbum(sqlish)->localizedTitle, sqlish);
    EXPECT_EQ(collectionCount(), 2u);
}

// A save to an absent album fails before saveImageData returns, with no asynchronous step, and
// neither an album nor a photo file is created.
TEST_F(SDPhotosHelperTest, SavingToAMissingAlbumFailsAtOnceAndCreatesNothing) {
    libraryAlbum("orvo");  // differs in case only
    int failures = 0, successes = 0;
    std::optional<Error> error;
    SDPhotosHelper::saveImageData(
        fakeImage(2, 2), kProductAlbumTitle, [&](const std::string&) { ++successes; },
        [&](std::optional<Error> e) {
            ++failures;
            error = e;
        });
    EXPECT_EQ(failures, 1) << "reported before returning";
    RunLoop::main().runUntil([] { return false; }, 50ms);
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(successes, 0);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, "SDPhotosHelper");
    EXPECT_EQ(error->code, 1003);
    EXPECT_EQ(error->description, "Album with given name was not found");
    // albumNotFoundError returns the same object on every call, so its address is stable.
    EXPECT_EQ(&SDPhotosHelper::albumNotFoundError(), &SDPhotosHelper::albumNotFoundError());
    EXPECT_EQ(collectionCount(), 1u);
    EXPECT_EQ(photoFileCount(lib->folder()), 0u);
}

// Two saves in a row land in the album in save order. Each stored asset holds exactly the caller's
// bytes and gets a creation date between the clock readings taken around the saves, strictly later
// for the second.
TEST_F(SDPhotosHelperTest, SavedPhotoIsTheCallersBytesDatedAtSaveTime) {
    createAlbum(kProductAlbumTitle);
    const auto dataA = fakeImage(5, 3, 1, 1), dataB = fakeImage(3, 5, 6, 2);
    const auto before = std::chrono::system_clock::now();
    auto a = save(dataA);
    auto b = save(dataB);
    const auto after = std::chrono::system_clock::now();
    ASSERT_EQ(a.successes, 1);
    ASSERT_EQ(b.successes, 1);
    EXPECT_EQ(a.failures + b.failures, 0);
    EXPECT_TRUE(a.onMain);

    auto album = *SDPhotosHelper::findAlbum(kProductAlbumTitle);
    auto inAlbum = lib->fetchAssets(album);
    ASSERT_EQ(inAlbum->size(), 2u);
    EXPECT_EQ(inAlbum->at(0).localIdentifier, a.identifier);
    EXPECT_EQ(inAlbum->at(1).localIdentifier, b.identifier);
    const auto& assetA = inAlbum->at(0);
    const auto& assetB = inAlbum->at(1);
    EXPECT_EQ(*lib->photoData(assetA), dataA);
    EXPECT_EQ(*lib->photoData(assetB), dataB);
    ASSERT_TRUE(assetA.creationDate && assetB.creationDate);
    EXPECT_LE(before, *assetA.creationDate);
    EXPECT_LT(*assetA.creationDate, *assetB.creationDate);
    EXPECT_LE(*assetB.creationDate, after);
    EXPECT_EQ(assetB.pixelWidth, 5);  // orientation 6 turns 3 × 5
    EXPECT_EQ(assetB.pixelHeight, 3);
}

// Empty data and four bytes that are not an image are both refused with kErrorInvalidResource,
// reported on the main thread. Neither leaves an asset in the album or a file in the folder.
TEST_F(SDPhotosHelperTest, RefusedDataFailsOnTheMainQueueAndKeepsNothing) {
    createAlbum(kProductAlbumTitle);
    for (const auto& data : {platform::foundation::Bytes{}, platform::foundation::Bytes{'n', 'o', 'p', 'e'}}) {
        auto o = save(data);
        EXPECT_EQ(o.successes, 0);
        ASSERT_EQ(o.failures, 1);
        EXPECT_TRUE(o.onMain);
        ASSERT_TRUE(o.error);
        EXPECT_EQ(o.error->code, photos::kErrorInvalidResource) << o.error->message();
    }
    EXPECT_TRUE(lib->fetchAssets(*SDPhotosHelper::findAlbum(kProductAlbumTitle))->empty());
    EXPECT_EQ(photoFileCount(lib->folder()), 0u);
}

// Forty-eight saves (8 threads × 6) race into one album. Every one must succeed, report a distinct
// identifier, and appear in the album with its own bytes.
TEST_F(SDPhotosHelperTest, EightThreadsSavingAtOnceLoseNothing) {
    createAlbum(kProductAlbumTitle);
    constexpr int kThreads = 8, kEach = 6;
    std::mutex mutex;
    std::set<std::string> reported;
    std::atomic<int> answered{0}, failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                // Payload i of thread t has size 2048 + i and seed t * 100 + i. Since i stays
                // below 6, seeds never collide: for example, thread 3's fourth save uses size 2051
                // and seed 303.
                SDPhotosHelper::saveImageData(
                    fakeImageOfSize(2048 + static_cast<std::size_t>(i), static_cast<std::uint32_t>(t * 100 + i)),
                    kProductAlbumTitle,
                    [&](const std::string& id) {
                        // The mutex guards the set in case callbacks run on more than one thread.
                        std::lock_guard lock(mutex);
                        reported.insert(id);
                        ++answered;
                    },
                    [&](std::optional<Error>) {
                        ++failed;
                        // answered counts both outcomes, so the wait below ends even if some saves
                        // fail.
                        ++answered;
                    });
            }
        });
    // Threads are joined before pumping; completions delivered on the main queue run inside the
    // wait that follows.
    for (auto& th : threads) th.join();
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return answered == kThreads * kEach; }, 30s));
    EXPECT_EQ(failed, 0);
    // 48 entries in the set means no two saves reported the same identifier.
    EXPECT_EQ(reported.size(), static_cast<std::size_t>(kThreads * kEach));

    // Bytes are turned into strings so payloads can be compared as sets, whatever order the
    // threads saved in.
    auto text = [](const platform::foundation::Bytes& b) { return std::string(b.begin(), b.end()); };
    std::set<std::string> expected;
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kEach; ++i)
            expected.insert(
                text(fakeImageOfSize(2048 + static_cast<std::size_t>(i), static_cast<std::uint32_t>(t * 100 + i))));
    auto assets = lib->fetchAssets(*SDPhotosHelper::findAlbum(kProductAlbumTitle));
    std::set<std::string> stored;
    std::set<std::string> bytes;
    for (const auto& a : *assets) {
        stored.insert(a.localIdentifier);
        bytes.insert(text(*lib->photoData(a)));
    }
    EXPECT_EQ(stored, reported);
    EXPECT_EQ(bytes, expected);
}

// With no usable library the album cannot be made: the completion says so on the main queue.
TEST(SDPhotosHelperWithoutLibrary, CreationFailureReachesTheCompletion) {
    photos::PhotoLibrary::setShared(nullptr);
    // The previous value is kept so it can be put back at the end; an unset variable is restored
    // as unset, not as empty.
    const char* saved = std::getenv("XDG_DATA_HOME");
    const std::string keep = saved ? saved : "";
    // A folder cannot be created under /proc, so opening the default library fails.
    setenv("XDG_DATA_HOME", "/proc/orvo-no-library", 1);  // shared() opens the default folder

    int calls = 0;
    bool success = true, onMain = false;
    std::optional<Error> error;
    // Creation fails, and the failure still arrives exactly once on the main queue, with an error
    // from the photo library's domain.
    SDPhotosHelper::createAlbumIfNeeded(kProductAlbumTitle, [&](bool ok, std::optional<Error> e) {
        ++calls;
        success = ok;
        error = e;
        onMain = isMainThread();
    });
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return calls > 0; }, 10s));
    RunLoop::main().runUntil([] { return false; }, 20ms);
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(success);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, photos::kErrorDomain);
    EXPECT_TRUE(onMain);

    std::optional<Error> saveError;
    // With no library, the save reports albumNotFoundError before returning; the check follows
    // with no run-loop pumping in between.
    SDPhotosHelper::saveImageData(
        fakeImage(1, 1), kProductAlbumTitle, [](const std::string&) { ADD_FAILURE(); },
        [&](std::optional<Error> e) { saveError = e; });
    EXPECT_EQ(saveError, SDPhotosHelper::albumNotFoundError());

    // Restores the environment for later tests in the same process.
    if (saved)
        setenv("XDG_DATA_HOME", keep.c_str(), 1);
    else
        unsetenv("XDG_DATA_HOME");
}

}  // namespace
