// Library changes, fetches, recovery after interruption and durability rules.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include "PhotosTestSupport.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/RunLoop.h"
#include "platform/photos/PhotoLibrary.h"

using namespace platform::photos;
using namespace photos_test;
using platform::foundation::RunLoop;
using namespace std::chrono_literals;

namespace {

// Turns seconds since the epoch into a Date; duration_cast truncates toward zero, so the
// whole-second values used here come out exact.
Date at(double seconds) {
    return Date(std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(seconds)));
}

class PhotoLibraryTest : public ::testing::Test {
protected:
    // Each test gets a new library in its own temporary folder, with the fake decoder installed.
    void SetUp() override {
        setImageDecoder(fakeDecoder());
        auto opened = PhotoLibrary::open(dir.path() / "Library");
        ASSERT_TRUE(opened) << opened.error().message();
        lib = *opened;
    }
    void reopen() {
        // The old library is released first, because opening a folder that is still open fails, as
        // UnusableFoldersAndDatabasesGiveClearErrors shows.
        lib.reset();
        auto opened = PhotoLibrary::open(dir.path() / "Library");
        ASSERT_TRUE(opened) << opened.error().message();
        lib = *opened;
    }

    // Builds the returned collection from the placeholder identifier and the arguments instead of
    // fetching it, so it holds exactly what was asked for.
    AssetCollection makeAlbum(const std::string& title, CollectionType type = CollectionType::Album,
                              int sub = subtype::kAlbumRegular) {
        std::string id;
        EXPECT_TRUE(lib->performChangesAndWait([&](ChangeRequests& c) {
            id = c.createAssetCollection(title, type, sub).placeholderForCreatedAssetCollection().localIdentifier;
        }));
        return {id, type, sub, title};
    }

    std::string addPhoto(const AssetCollection& album, std::optional<Date> date, Bytes data = fakeImage(4, 3)) {
        std::string id;
        auto s = lib->performChangesAndWait([&](ChangeRequests& c) {
            auto& a = c.createAsset();
            a.addResource(ResourceType::Photo, data);
            if (date) a.setCreationDate(*date);
            // changeRequest is null for collections other than regular albums; in that case the
            // photo is saved without joining one.
            if (auto* r = c.changeRequest(album)) r->addAssets({a.placeholderForCreatedAsset()});
            id = a.placeholderForCreatedAsset().localIdentifier;
        });
        EXPECT_TRUE(s) << s.error().message();
        return id;
    }

    // Dereferences creationDate, so every asset passed in must have a date.
    std::vector<double> seconds(const std::vector<Asset>& assets) {
        std::vector<double> out;
        for (const auto& a : assets)
            out.push_back(std::chrono::duration<double>(a.creationDate->time_since_epoch()).count());
        return out;
    }

    TempDir dir;
    std::shared_ptr<PhotoLibrary> lib;
};

TEST_F(PhotoLibraryTest, CollectionsFetchByTypeAndSubtypeInCreationOrder) {
    makeAlbum("B");
    makeAlbum("Smart", CollectionType::SmartAlbum, subtype::kSmartAlbumGeneric);
    makeAlbum("A");
    makeAlbum("Shared", CollectionType::Album, subtype::kAlbumCloudShared);

    auto titles = [&](CollectionType t, int s) {
        std::vector<std::string> out;
        auto found = lib->fetchAssetCollections(t, s);
        for (auto& c : *found) out.push_back(*c.localizedTitle);
        return out;
    };
    // Only regular albums are returned, in creation order; the shared album has the Album type but
    // another subtype.
    EXPECT_EQ(titles(CollectionType::Album, subtype::kAlbumRegular), (std::vector<std::string>{"B", "A"}));
    // kAny takes every album subtype, still in creation order, and leaves the smart album out.
    EXPECT_EQ(titles(CollectionType::Album, subtype::kAny), (std::vector<std::string>{"B", "A", "Shared"}));
    EXPECT_EQ(titles(CollectionType::SmartAlbum, subtype::kAny), (std::vector<std::string>{"Smart"}));
    EXPECT_TRUE(titles(CollectionType::Moment, subtype::kAny).empty());
}

TEST_F(PhotoLibraryTest, TitlesAndIdentifiersWithQuotesAndSqlAreStoredAsText) {
    // Quotes, SQL text, LIKE wildcards, a backslash and a non-ASCII character must all come back
    // unchanged.
    const std::string title = "Robert'); DROP TABLE assets; --\" % _ \\ \xC3\xA9";
    auto album = makeAlbum(title);
    addPhoto(album, at(5));
    auto albums = lib->fetchAssetCollections(CollectionType::Album, subtype::kAny);
    ASSERT_EQ(albums->size(), 1u);
    EXPECT_EQ(albums->front().localizedTitle, title);
    EXPECT_EQ(lib->fetchAssets(albums->front())->size(), 1u);
    // Identifiers from outside match nothing rather than everything.
    EXPECT_TRUE(lib->fetchAssets(std::vector<std::string>{"' OR '1'='1", "%"})->empty());
    // A collection whose identifier is SQL text holds no assets.
    AssetCollection bogus{"' OR 1=1 --", CollectionType::Album, subtype::kAlbumRegular, std::nullopt};
    EXPECT_TRUE(lib->fetchAssets(bogus)->empty());
}

// Photographs dated 10 … 70 s; the two windows around a moment that the library module asks for.
TEST_F(PhotoLibraryTest, DatePredicatesSortAndLimit) {
    auto album = makeAlbum("Roll");
    auto other = makeAlbum("Other");
    // The photos are added out of date order, so the unsorted fetch below shows adding order and
    // not date order.
    for (double s : {40.0, 10.0, 70.0, 30.0, 50.0, 20.0, 60.0}) addPhoto(album, at(s));
    // A photo in another album, dated between the others; no case returns it, which shows fetches
    // stay within the album.
    addPhoto(other, at(35));

    using Op = DatePredicate::Op;
    struct Case {
        const char* name;
        Op op;
        double moment;
        bool ascending;
        std::size_t limit;
        std::vector<double> expected;
    };
    // E.g. Less than 35, newest first, limit 2: the photos before 35 are 10, 20 and 30, sorted
    // descending and cut to 30, 20. A limit of 0 means no limit.
    const Case cases[] = {
        {"at or after, oldest first", Op::GreaterOrEqual, 35, true, 3, {40, 50, 60}},
        {"before, newest first", Op::Less, 35, false, 2, {30, 20}},
        {"equal date is at or after", Op::GreaterOrEqual, 40, true, 3, {40, 50, 60}},
        {"equal date is not before", Op::Less, 40, false, 2, {30, 20}},
        {"after the newest", Op::GreaterOrEqual, 80, true, 3, {}},
        {"before, after the newest", Op::Less, 80, false, 2, {70, 60}},
        {"no limit", Op::Greater, 40, true, 0, {50, 60, 70}},
        {"at most", Op::LessOrEqual, 20, false, 0, {20, 10}},
        {"equal", Op::Equal, 30, true, 0, {30}},
    };
    for (const auto& c : cases) {
        FetchOptions o;
        o.predicates = {{AssetKey::CreationDate, c.op, at(c.moment)}};
        o.sortDescriptors = {{AssetKey::CreationDate, c.ascending}};
        o.fetchLimit = c.limit;
        auto r = lib->fetchAssets(album, o);
        ASSERT_TRUE(r) << c.name;
        EXPECT_EQ(seconds(*r), c.expected) << c.name;
    }
    // Without sorting: the album's own order (order of adding).
    EXPECT_EQ(seconds(*lib->fetchAssets(album)), (std::vector<double>{40, 10, 70, 30, 50, 20, 60}));
}

TEST_F(PhotoLibraryTest, DatesKeepSubMicrosecondPrecision) {
    auto album = makeAlbum("Roll");
    // A system_clock time can carry digits finer than a microsecond, and it must be stored
    // exactly. The GreaterOrEqual match on the same moment and the equality check would fail if it
    // were shortened.
    const Date moment = std::chrono::system_clock::now();
    addPhoto(album, moment);
    FetchOptions o;
    o.predicates = {{AssetKey::CreationDate, DatePredicate::Op::GreaterOrEqual, moment}};
    auto r = lib->fetchAssets(album, o);
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ(r->front().creationDate, moment);
}

TEST_F(PhotoLibraryTest, FetchByIdentifiersKeepsGivenOrderAndSkipsUnknown) {
    auto album = makeAlbum("Roll");
    auto a = addPhoto(album, at(1)), b = addPhoto(album, at(2)), c = addPhoto(album, at(3));
    auto ids = [](const std::vector<Asset>& v) {
        std::vector<std::string> out;
        for (auto& x : v) out.push_back(x.localIdentifier);
        return out;
    };
    // Unknown identifiers are skipped, and a repeated one is returned once, at its first place:
    // {c, nope, a, c} gives {c, a}.
    EXPECT_EQ(ids(*lib->fetchAssets(std::vector<std::string>{c, "nope", a, c})), (std::vector<std::string>{c, a}));
    FetchOptions newestFirst;
    newestFirst.sortDescriptors = {{AssetKey::CreationDate, false}};
    newestFirst.fetchLimit = 2;
    // Sorting and the limit override the given order: dates 1, 2 and 3, newest first and cut to
    // two, give c, b.
    EXPECT_EQ(ids(*lib->fetchAssets(std::vector<std::string>{a, b, c}, newestFirst)), (std::vector<std::string>{c, b}));
}

TEST_F(PhotoLibraryTest, PhotoBytesAndSizeSurviveReopen) {
    auto album = makeAlbum("Roll");
    const Bytes data = fakeImage(6, 4, /*orientation*/ 6);
    // Saved with no decoder installed, since the fake decoder would reject it; the library still
    // keeps its bytes and stores the file with a .jpg extension.
    const Bytes jpegLike = [] {
        Bytes b = {0xFF, 0xD8, 0xFF, 0xE0};
        Bytes img = fakeImage(2, 2);
        // Not decodable by the fake decoder; saved only while no decoder is installed.
        b.insert(b.end(), img.begin(), img.end());
        return b;
    }();
    auto id = addPhoto(album, at(1), data);
    setImageDecoder({});
    auto jpegId = addPhoto(album, at(2), jpegLike);
    setImageDecoder(fakeDecoder());
    // Reopening shows that the rows, sizes and bytes were written to disk and were not only held
    // by the open library.
    reopen();

    auto assets = lib->fetchAssets(std::vector<std::string>{id, jpegId});
    ASSERT_EQ(assets->size(), 2u);
    // Orientation 6 turns the stored 6 × 4 into a 4 × 6 photograph.
    EXPECT_EQ(assets->at(0).pixelWidth, 4);
    EXPECT_EQ(assets->at(0).pixelHeight, 6);
    EXPECT_EQ(*lib->photoData(assets->at(0)), data);
    EXPECT_EQ(*lib->photoData(assets->at(1)), jpegLike);
    EXPECT_EQ(lib->photoFile(assets->at(1))->extension(), ".jpg");
    // There is exactly one file per saved photo.
    EXPECT_EQ(photoFileCount(lib->folder()), 2u);
}

// A change applies whole or not at all: a bad part leaves no row and no file behind.
TEST_F(PhotoLibraryTest, FailedChangeLeavesNothing) {
    auto album = makeAlbum("Roll");
    addPhoto(album, at(1));
    // An identifier for an album that was never created.
    AssetCollection gone{"00000000-0000-4000-8000-000000000000/L0/040", CollectionType::Album, subtype::kAlbumRegular,
                         "Gone"};
    struct Case {
        const char* name;
        std::function<void(ChangeRequests&)> change;
        int code;
    };
    auto smart = makeAlbum("Smart", CollectionType::SmartAlbum, subtype::kSmartAlbumGeneric);
    // The smart album's identifier, typed as a regular album. changeRequest then gives a change
    // object, but the library has no regular album with that identifier, so the save fails with
    // kErrorNotFound.
    AssetCollection smartPosingAsRegular = smart;
    smartPosingAsRegular.type = CollectionType::Album;
    smartPosingAsRegular.subtype = subtype::kAlbumRegular;
    const Case cases[] = {
        {"empty data",
         [&](ChangeRequests& c) {
             c.createAsset().addResource(ResourceType::Photo, fakeImage(2, 2));
             c.createAsset().addResource(ResourceType::Photo, {});
         },
         kErrorInvalidResource},
        {"not an image",
         [&](ChangeRequests& c) {
             c.createAsset().addResource(ResourceType::Photo, {1, 2, 3});
         },
         kErrorInvalidResource},
        {"no resource", [&](ChangeRequests& c) { c.createAsset(); }, kErrorInvalidRequest},
        {"two photo resources",
         [&](ChangeRequests& c) {
             auto& a = c.createAsset();
             a.addResource(ResourceType::Photo, fakeImage(1, 1));
             a.addResource(ResourceType::Photo, fakeImage(1, 1));
         },
         kErrorInvalidRequest},
        {"album no longer there",
         [&](ChangeRequests& c) {
             // The new album made in the same change must be rolled back with the rest.
             c.createAssetCollection("New");
             auto& a = c.createAsset();
             a.addResource(ResourceType::Photo, fakeImage(2, 2));
             c.changeRequest(gone)->addAssets({a.placeholderForCreatedAsset()});
         },
         kErrorNotFound},
        {"smart album",
         [&](ChangeRequests& c) {
             auto& a = c.createAsset();
             a.addResource(ResourceType::Photo, fakeImage(2, 2));
             c.changeRequest(smartPosingAsRegular)->addAssets({a.placeholderForCreatedAsset()});
         },
         kErrorNotFound},
    };
    for (const auto& c : cases) {
        auto s = lib->performChangesAndWait(c.change);
        ASSERT_FALSE(s) << c.name;
        EXPECT_EQ(s.error().domain, kErrorDomain) << c.name;
        EXPECT_EQ(s.error().code, c.code) << c.name;
        // After each failure, Roll is still the only album, it holds one photo, the smart album
        // holds none and one file is on disk.
        EXPECT_EQ(lib->fetchAssetCollections(CollectionType::Album, subtype::kAny)->size(), 1u) << c.name;
        EXPECT_EQ(lib->fetchAssets(album)->size(), 1u) << c.name;
        EXPECT_TRUE(lib->fetchAssets(smart)->empty()) << c.name;
        EXPECT_EQ(photoFileCount(lib->folder()), 1u) << c.name;
    }
}

TEST_F(PhotoLibraryTest, ChangeRequestOnlyForRegularAlbums) {
    ChangeRequests* seen = nullptr;
    // seen shows the block ran before performChangesAndWait returned. changeRequest gives non-null
    // here even for an identifier that was never saved, but only for the regular album.
    lib->performChangesAndWait([&](ChangeRequests& c) {
        seen = &c;
        EXPECT_NE(c.changeRequest({"x/L0/040", CollectionType::Album, subtype::kAlbumRegular, "x"}), nullptr);
        EXPECT_EQ(c.changeRequest({"y/L0/040", CollectionType::SmartAlbum, subtype::kSmartAlbumGeneric, "y"}), nullptr);
        EXPECT_EQ(c.changeRequest({"z/L0/040", CollectionType::Album, subtype::kAlbumCloudShared, "z"}), nullptr);
    });
    EXPECT_NE(seen, nullptr);
}

TEST_F(PhotoLibraryTest, PerformChangesReportsOnTheMainQueueOnce) {
    int calls = 0;
    bool onMain = false, ok = false;
    lib->performChanges([](ChangeRequests& c) { c.createAssetCollection("Roll"); },
                        [&](bool success, std::optional<Error> error) {
                            ++calls;
                            onMain = platform::foundation::isMainThread();
                            ok = success && !error;
                        });
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return calls > 0; }, 10s));
    // Runs 50 ms more after the first call to show that no second call follows.
    RunLoop::main().runUntil([] { return false; }, 50ms);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(onMain);
    EXPECT_TRUE(ok);

    std::optional<Error> failure;
    // An empty resource fails the change, and the failure also reaches the main queue, with
    // success false and the error.
    lib->performChanges([](ChangeRequests& c) { c.createAsset().addResource(ResourceType::Photo, {}); },
                        [&](bool success, std::optional<Error> error) {
                            EXPECT_FALSE(success);
                            failure = error;
                        });
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return failure.has_value(); }, 10s));
    EXPECT_EQ(failure->code, kErrorInvalidResource);
}

// What an interrupted save or an outside hand leaves behind goes at the next open.
TEST_F(PhotoLibraryTest, OpenRemovesOrphans) {
    auto album = makeAlbum("Roll");
    auto kept = addPhoto(album, at(1));
    auto lost = addPhoto(album, at(2));
    const fs::path originals = lib->folder() / "originals";
    // Its file path is taken before closing, so the row stays while the file goes.
    const fs::path lostFile = *lib->photoFile(*lib->fetchAssets(std::vector<std::string>{lost})->begin());
    lib.reset();
    // With the library closed, one photo's file is removed and two files the library never
    // recorded are left: a temporary and a photo with no row.
    fs::remove(lostFile);
    std::ofstream(originals / ".incoming-0F0F.jpg") << "half";
    std::ofstream(originals / "ABCDEF00-0000-4000-8000-000000000000.jpg") << "no row";
    // Opening drops the row whose file is gone and deletes both stray files.
    reopen();

    auto assets = lib->fetchAssets(album);
    ASSERT_EQ(assets->size(), 1u);
    EXPECT_EQ(assets->front().localIdentifier, kept);
    EXPECT_TRUE(lib->fetchAssets(std::vector<std::string>{lost})->empty());
    // Only the kept photo's file remains.
    EXPECT_EQ(photoFileCount(lib->folder()), 1u);
    EXPECT_TRUE(lib->photoData(assets->front()));
}

TEST_F(PhotoLibraryTest, UnusableFoldersAndDatabasesGiveClearErrors) {
    std::ofstream(dir.path() / "plain-file") << "x";
    std::vector<std::pair<std::string, fs::path>> folders = {
        {"under a file", dir.path() / "plain-file" / "Library"},
        {"on a read-only file system", "/proc/orvo-library"},
        {"empty path", ""},
    };
    if (geteuid() != 0) {  // permissions do not stop root
        fs::create_directories(dir.path() / "locked");
        fs::permissions(dir.path() / "locked", fs::perms::owner_read | fs::perms::owner_exec);
        folders.push_back({"read-only folder", dir.path() / "locked" / "Library"});
    }
    // Each folder must fail to open with kErrorLibraryUnavailable and not with another code.
    for (const auto& [name, folder] : folders) {
        auto r = PhotoLibrary::open(folder);
        ASSERT_FALSE(r) << name;
        EXPECT_EQ(r.error().code, kErrorLibraryUnavailable) << name << ": " << r.error().message();
    }

    // The same folder twice at once: the second open would see the first one's work in flight.
    auto second = PhotoLibrary::open(lib->folder());
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().code, kErrorLibraryUnavailable);
}

TEST_F(PhotoLibraryTest, CorruptDatabaseIsReportedAndKept) {
    auto album = makeAlbum("Roll");
    addPhoto(album, at(1));
    const fs::path folder = lib->folder();
    lib.reset();
    // The SQLite write-ahead log and shared-memory files are removed, so only the overwritten main
    // file is there to read.
    for (const char* name : {"Photos.sqlite-wal", "Photos.sqlite-shm"}) fs::remove(folder / name);
    // 8192 filler bytes that form no valid database.
    std::string garbage(8192, '\x5A');
    std::ofstream(folder / "Photos.sqlite", std::ios::binary | std::ios::trunc) << garbage;

    auto r = PhotoLibrary::open(folder);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, kErrorLibraryDamaged) << r.error().message();
    // The damaged file is left at its size, neither replaced nor deleted.
    EXPECT_EQ(fs::file_size(folder / "Photos.sqlite"), garbage.size());
    EXPECT_EQ(photoFileCount(folder), 1u);  // photos are not touched either
}

TEST_F(PhotoLibraryTest, LibraryFromANewerVersionIsLeftAlone) {
    const fs::path folder = lib->folder();
    lib.reset();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((folder / "Photos.sqlite").c_str(), &db), SQLITE_OK);
    // Sets the schema version stored in the file to 99, which the test treats as newer, so open
    // must refuse and say that the library is newer.
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA user_version=99", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    auto r = PhotoLibrary::open(folder);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, kErrorLibraryUnavailable);
    EXPECT_NE(r.error().description.find("newer"), std::string::npos) << r.error().description;
}

TEST_F(PhotoLibraryTest, VanishedFolderFailsTheSaveCleanly) {
    auto album = makeAlbum("Roll");
    // Removes the photo folder while the library is open; the save then fails with kErrorIO and
    // adds no row.
    fs::remove_all(lib->folder() / "originals");
    auto s = lib->performChangesAndWait([&](ChangeRequests& c) {
        auto& a = c.createAsset();
        a.addResource(ResourceType::Photo, fakeImage(2, 2));
        c.changeRequest(album)->addAssets({a.placeholderForCreatedAsset()});
    });
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().code, kErrorIO);
    EXPECT_TRUE(lib->fetchAssets(album)->empty());
}

TEST(PhotoLibraryFolder, DefaultFolderFollowsXdg) {
    const char* savedXdg = std::getenv("XDG_DATA_HOME");
    // Copied at once, because a later setenv may overwrite the string getenv returned.
    const std::string keepXdg = savedXdg ? savedXdg : "";
    setenv("XDG_DATA_HOME", "/data/xdg", 1);
    EXPECT_EQ(PhotoLibrary::defaultFolder(), fs::path("/data/xdg/orvo/Library"));
    // A relative XDG_DATA_HOME is ignored, and the folder falls back to one under HOME.
    setenv("XDG_DATA_HOME", "relative/ignored", 1);
    EXPECT_EQ(PhotoLibrary::defaultFolder(), fs::path(std::getenv("HOME")) / ".local/share/orvo/Library");
    // Restores the variable, or removes it if it was not set, so later tests see the same
    // environment.
    if (savedXdg)
        setenv("XDG_DATA_HOME", keepXdg.c_str(), 1);
    else
        unsetenv("XDG_DATA_HOME");
}

}  // namespace
