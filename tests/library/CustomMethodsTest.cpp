/*
 * Checks the script-facing photo methods of CustomMethods — the windowed photo list, the latest
 * thumbnail, per-photo info, the EXIF summary and image sharing — against a temporary photo
 * library that is made the shared one for each test. Helpers encode small real pictures with
 * chosen metadata and fill albums with photos at given creation dates. Answer records every
 * response under a mutex, and the tests run the main loop until a response arrives. The list is
 * checked as up to three photos at or after a moment, oldest first, then up to two before it,
 * newest first. Sharing tests present an activity sheet on a root view controller, and the last
 * test calls the methods from a script bundle run by ScriptHost.
 */
#include "library/CustomMethods.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <limits>
#include <mutex>
#include <sstream>

#include "../platform/photos/PhotosTestSupport.h"
#include "library/SDPhotosHelper.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/RunLoop.h"
#include "platform/imageio/ImageDestination.h"
#include "platform/photos/PhotoLibrary.h"
#include "platform/script/ScriptHost.h"
#include "platform/ui/ActivityViewController.h"
#include "platform/ui/WindowScene.h"

using namespace orvo;
using namespace photos_test;
using platform::foundation::Array;
using platform::foundation::Bytes;
using platform::foundation::Date;
using platform::foundation::Dict;
using platform::foundation::isMainThread;
using platform::foundation::RunLoop;
using platform::foundation::Value;
namespace photos = platform::photos;
namespace imageio = platform::imageio;
namespace ui = platform::ui;
using namespace std::chrono_literals;

namespace {

Date at(double seconds) {
    // Whole seconds and the fraction are converted separately, and the fraction is rounded to
    // Date's tick. For example, 1700000000.25 becomes 1700000000 s plus 250 ms, and -1.5 becomes
    // -2 s plus 0.5 s, because floor rounds down for negatives.
    const double whole = std::floor(seconds);
    return Date(std::chrono::duration_cast<Date::duration>(std::chrono::seconds(static_cast<std::int64_t>(whole))) +
                std::chrono::round<Date::duration>(std::chrono::duration<double>(seconds - whole)));
}

// A small real picture of the given type, with the given metadata as its whole metadata.
Bytes picture(std::string_view type = imageio::types::jpeg, const Dict& properties = {}, int w = 12, int h = 8) {
    using namespace platform::graphics;
    // An opaque RGBA bitmap whose bytes are i*7 cut to 8 bits, encoded with the given properties
    // as its only metadata; finalize must run before data() is read.
    Bitmap b = Bitmap::allocate(w, h, PixelFormat::RGBA8, ColorSpace::sRGB(), AlphaMode::Opaque);
    for (std::size_t i = 0; i < b.byteCount(); ++i) b.data()[i] = static_cast<std::uint8_t>(i * 7);
    auto d = imageio::ImageDestination::toData(type);
    EXPECT_TRUE(d);
    EXPECT_TRUE(d->addImage(b, properties));
    EXPECT_TRUE(d->finalize());
    return d->data();
}

// The dictionary goes under the EXIF key, so its entries are written as EXIF fields.
Dict withExif(Dict exif) { return Dict{{imageio::keys::exif, exif}}; }

// What one call answered, and how often.
struct Answer {
    // Guards all fields, because a response may be called off the main thread.
    std::mutex mutex;
    int calls = 0;
    Array value;
    bool onMain = false;
    CustomMethods::Response response() {
        // The callback captures `this`, so the Answer must outlive the call; every helper waits
        // for the response before the Answer goes out of scope.
        return [this](const Array& a) {
            std::lock_guard lock(mutex);
            ++calls;
            value = a;
            // Records whether the last answer arrived on the main thread.
            onMain = isMainThread();
        };
    }
    int count() {
        std::lock_guard lock(mutex);
        return calls;
    }
    // Waits for the first answer, then a little longer for any stray second one.
    bool wait() {
        // True once the first answer has come; the extra 30 ms gives a stray second call time to
        // raise the count.
        bool ok = RunLoop::main().runUntil([&] { return count() > 0; }, 10s);
        RunLoop::main().runUntil([] { return false; }, 30ms);
        return ok;
    }
};

class CustomMethodsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The codec decoder must be set before photos are read. The library lives in the test's
        // temporary directory and is made the shared one.
        photos::setImageDecoder(photos::codecImageDecoder());
        auto opened = photos::PhotoLibrary::open(dir.path() / "Library");
        ASSERT_TRUE(opened) << opened.error().message();
        lib = *opened;
        photos::PhotoLibrary::setShared(lib);
        // Every connected scene is disconnected, so no test inherits a window from an earlier one.
        for (const auto& s : ui::connectedScenes()) ui::disconnectScene(*s);
    }
    void TearDown() override {
        // The short run lets pending main-queue work finish while the library is still the shared
        // one.
        RunLoop::main().runUntil([] { return false; }, 20ms);
        photos::PhotoLibrary::setShared(nullptr);
    }

    // A new album holding one photo per date (seconds since 1970); answers the asset identifiers.
    std::vector<std::string> album(const std::vector<double>& dates, const std::string& title = kProductAlbumTitle,
                                   int subtype = photos::subtype::kAlbumRegular,
                                   photos::CollectionType type = photos::CollectionType::Album) {
        std::vector<Date> exact;
        for (double d : dates) exact.push_back(at(d));
        return albumAt(exact, title, subtype, type);
    }
    // The same with exact dates.
    std::vector<std::string> albumAt(const std::vector<Date>& dates, const std::string& title = kProductAlbumTitle,
                                     int subtype = photos::subtype::kAlbumRegular,
                                     photos::CollectionType type = photos::CollectionType::Album) {
        std::vector<std::string> ids;
        // One change block creates the collection and all its assets. The identifiers come from
        // the placeholders, in the order of the dates given.
        EXPECT_TRUE(lib->performChangesAndWait([&](photos::ChangeRequests& c) {
            auto& a = c.createAssetCollection(title, type, subtype);
            for (Date d : dates) {
                auto& asset = c.createAsset();
                asset.addResource(photos::ResourceType::Photo, picture());
                asset.setCreationDate(d);
                a.addAssets({asset.placeholderForCreatedAsset()});
                ids.push_back(asset.placeholderForCreatedAsset().localIdentifier);
            }
        }));
        return ids;
    }

    Array getPhotos(double timestamp) {
        Answer a;
        // A temporary CustomMethods per call; the helper expects exactly one answer, delivered on
        // the main thread.
        CustomMethods().getPhotos(timestamp, a.response());
        EXPECT_TRUE(a.wait());
        EXPECT_EQ(a.count(), 1);
        EXPECT_TRUE(a.onMain);
        return a.value;
    }
    Array latest(double timestamp) {
        Answer a;
        CustomMethods().getLatestThumbnail(timestamp, a.response());
        EXPECT_TRUE(a.wait());
        EXPECT_EQ(a.count(), 1);
        return a.value;
    }
    // The timestamps of a getPhotos answer, in order.
    static std::vector<double> timestamps(const Array& answer) {
        std::vector<double> out;
        // {-1} marks an answer that is not a single array, so any comparison with real timestamps
        // fails visibly.
        if (answer.size() != 1 || !answer[0].array()) return {-1};
        for (const auto& info : answer[0].array()->items()) out.push_back(info.dict()->get("timestamp").number().value());
        return out;
    }

    TempDir dir;
    std::shared_ptr<photos::PhotoLibrary> lib;
};

TEST_F(CustomMethodsTest, GetPhotosAnswersThreeAtOrAfterTheMomentThenTwoBeforeIt) {
    album({10, 20, 30, 40, 50, 60, 70});
    struct Case {
        double timestamp;
        std::vector<double> expected;
    };
    // At 35, the photos at or after it are 40, 50 and 60, and the two before it are 30 and 20,
    // newest first. A moment past every photo leaves only the before part, and a moment before
    // every photo leaves only the after part.
    const Case cases[] = {
        {35, {40, 50, 60, 30, 20}},
        {40, {40, 50, 60, 30, 20}},  // an equal date belongs to the later window
        {40.000001, {50, 60, 70, 40, 30}},
        {1000, {70, 60}},  // later than every photo: the two newest, newest first
        {5, {10, 20, 30}},
        {-1e9, {10, 20, 30}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.timestamp);
        EXPECT_EQ(timestamps(getPhotos(c.timestamp)), c.expected);
    }
}

TEST_F(CustomMethodsTest, APhotosOwnTimestampFindsItAtOrAfterTheMoment) {
    // Dates with sub-millisecond parts that a double cannot hold exactly, some a nanosecond
    // apart, one before 1970, so the reported timestamp differs from the date itself.
    const auto ns = [](std::int64_t n) { return Date(std::chrono::nanoseconds(n)); };
    const std::vector<Date> dates = {
        ns(-1'500'000'123),           ns(1'700'000'000'123'456'789), ns(1'700'000'000'123'456'790),
        ns(1'700'000'000'999'999'999), ns(1'700'000'001'000'000'001), ns(1'700'000'001'000'250'031),
        ns(4'000'000'000'000'000'017),
    };
    albumAt(dates);
    const auto reported = [](Date d) {
        // photoInfo on a stand-alone asset with the same date gives the timestamp a listing
        // carries, and that timestamp is fed back as the moment.
        return CustomMethods::photoInfo(photos::Asset{"X/L0/001", d, 1, 1}).get("timestamp").number().value();
    };
    for (Date date : dates) {
        const double t = reported(date);
        SCOPED_TRACE(testing::Message() << "timestamp " << std::setprecision(17) << t);
        // The dates ascend: at or after the moment are those reporting `t` or later, oldest
        // first; before it the rest, newest first.
        std::vector<double> expected, earlier;
        // Reported doubles are compared instead of dates. Near 1.7e9 s a double steps by about 238
        // ns, so the two dates a nanosecond apart can report the same value and both then fall at
        // or after it.
        for (Date d : dates)
            if (reported(d) >= t) {
                if (expected.size() < 3) expected.push_back(reported(d));
            } else
                earlier.insert(earlier.begin(), reported(d));
        // At most two of the earlier photos follow the at-or-after part.
        for (std::size_t j = 0; j < earlier.size() && j < 2; ++j) expected.push_back(earlier[j]);
        const std::vector<double> got = timestamps(getPhotos(t));
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got.front(), t) << "the photo is the first at or after its own timestamp";
        EXPECT_EQ(got, expected);
    }
}

TEST_F(CustomMethodsTest, ATimestampThatIsNoDateAnswersAnEmptyWindow) {
    album({10, 20});
    // Each of these is expected to answer one empty array and not fail: NaN, both infinities and
    // two values whose magnitude is far outside the range of the dates used here.
    for (double t : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                     1e300, -1e19}) {
        SCOPED_TRACE(t);
        EXPECT_EQ(getPhotos(t), (Array{Array{}}));
    }
}

TEST_F(CustomMethodsTest, PhotoInfoCarriesIdentifierDateAndSizeWithExifOnlyInGetPhotos) {
    const auto ids = album({1700000000.25});
    const Array photos = getPhotos(0);
    ASSERT_EQ(timestamps(photos).size(), 1u);
    Dict info = *photos[0].array()->items()[0].dict();
    EXPECT_EQ(info.get("localIdentifier"), Value(ids[0]));
    EXPECT_EQ(info.get("timestamp"), Value(1700000000.25));
    // Width and height are the picture's default 12 by 8 pixels.
    EXPECT_EQ(info.get("width"), Value(12));
    EXPECT_EQ(info.get("height"), Value(8));
    // A picture without EXIF still gets the key, holding an empty dictionary.
    EXPECT_EQ(info.get("exifData"), Value(Dict{})) << "a picture without EXIF";

    const Array thumb = latest(0);
    ASSERT_EQ(thumb.size(), 1u);
    // The thumbnail answer is the same info dictionary without the exifData key.
    info.remove("exifData");
    EXPECT_EQ(thumb[0], Value(info));
}

TEST_F(CustomMethodsTest, AnAssetWithoutADateHasTimestampZero) {
    photos::Asset asset{"X/L0/001", std::nullopt, 4, 3};
    const Dict info = CustomMethods::photoInfo(asset);
    // Without a creation date the timestamp is the integer 0, not a double.
    EXPECT_EQ(info.get("timestamp").kind(), Value::Kind::Integer);
    EXPECT_EQ(info.get("timestamp"), Value(0));
}

TEST_F(CustomMethodsTest, LatestThumbnailIgnoresItsTimestampAndAnswersAnEmptyDictionaryForNoPhoto) {
    // No album at all, then an empty one, then one with photos.
    EXPECT_EQ(latest(0), (Array{Dict{}}));
    EXPECT_EQ(getPhotos(0), (Array{Array{}}));
    album({});
    EXPECT_EQ(latest(0), (Array{Dict{}}));
    EXPECT_EQ(getPhotos(50), (Array{Array{}}));
    album({10, 70, 40});  // a second album with the title: the first one is the album
    // Still empty, because the empty album created first is the one used, not the second album
    // with photos.
    EXPECT_EQ(latest(0), (Array{Dict{}}));
}

TEST_F(CustomMethodsTest, LatestThumbnailAnswersTheNewestPhotoWhateverTheTimestamp) {
    album({10, 70, 40});
    // The timestamp is ignored, even when it is NaN; the newest photo, at 70, is always answered.
    for (double t : {0.0, 15.0, 1e12, std::nan("")}) {
        SCOPED_TRACE(t);
        const Array a = latest(t);
        ASSERT_EQ(a.size(), 1u);
        EXPECT_EQ(a[0].dict()->get("timestamp"), Value(70.0));
        EXPECT_FALSE(a[0].dict()->contains("exifData"));
    }
}

TEST_F(CustomMethodsTest, AnyAlbumKindWithTheExactTitleIsTheAlbum) {
    // A shared album comes first: found here, though album access skips it.
    album({5}, kProductAlbumTitle, photos::subtype::kAlbumCloudShared);
    album({10, 20});
    // getPhotos uses the shared album created first, while findAlbum skips it and answers the
    // regular one.
    EXPECT_EQ(timestamps(getPhotos(0)), (std::vector<double>{5}));
    EXPECT_EQ(SDPhotosHelper::findAlbum(kProductAlbumTitle)->subtype, photos::subtype::kAlbumRegular);
}

TEST_F(CustomMethodsTest, SmartAlbumsAndOtherTitlesAreNotTheAlbum) {
    // The title in upper case does not match, because the comparison is exact.
    std::string upper = kProductAlbumTitle;
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    album({1}, upper);
    // A smart album with the exact title is skipped too, leaving only the third album's photo at
    // 3.
    album({2}, kProductAlbumTitle, photos::subtype::kSmartAlbumGeneric, photos::CollectionType::SmartAlbum);
    album({3});
    EXPECT_EQ(timestamps(getPhotos(0)), (std::vector<double>{3}));
}

TEST_F(CustomMethodsTest, APhotoWhoseDataCannotBeDeliveredIsListedWithoutExif) {
    const auto ids = album({10, 20, 30});
    auto gone = lib->fetchAssets(std::vector<std::string>{ids[1]});
    ASSERT_TRUE(gone && gone->size() == 1);
    // With its file gone, the photo is still listed, but without any exifData key.
    std::filesystem::remove(*lib->photoFile(gone->front()));
    const Array answer = getPhotos(0);
    ASSERT_EQ(timestamps(answer), (std::vector<double>{10, 20, 30}));
    const auto& items = answer[0].array()->items();
    EXPECT_TRUE(items[0].dict()->contains("exifData"));
    EXPECT_FALSE(items[1].dict()->contains("exifData"));
    EXPECT_TRUE(items[2].dict()->contains("exifData"));
}

TEST_F(CustomMethodsTest, DamagedPhotoFilesAreListedWithWhatTheirDataHolds) {
    std::vector<std::string> ids;
    ASSERT_TRUE(lib->performChangesAndWait([&](photos::ChangeRequests& c) {
        auto& a = c.createAssetCollection(kProductAlbumTitle);
        for (double d : {10, 20, 30}) {
            auto& asset = c.createAsset();
            asset.addResource(photos::ResourceType::Photo,
                              picture(imageio::types::heic, withExif(Dict{{"LensModel", "Tele"}})));
            asset.setCreationDate(at(d));
            a.addAssets({asset.placeholderForCreatedAsset()});
            ids.push_back(asset.placeholderForCreatedAsset().localIdentifier);
        }
    }));
    auto assets = lib->fetchAssets(std::vector<std::string>{ids[1], ids[2]});
    ASSERT_TRUE(assets && assets->size() == 2);
    // A file cut to 40 bytes and an empty file both still get exifData, as an empty dictionary; a
    // missing file instead gets no key at all.
    std::filesystem::resize_file(*lib->photoFile(assets->at(0)), 40);  // cut inside the container
    std::filesystem::resize_file(*lib->photoFile(assets->at(1)), 0);
    const Array answer = getPhotos(0);
    ASSERT_EQ(timestamps(answer), (std::vector<double>{10, 20, 30}));
    const auto& items = answer[0].array()->items();
    EXPECT_EQ(items[0].dict()->get("exifData").dict()->get("LensModel"), Value("Tele"));
    EXPECT_EQ(items[1].dict()->get("exifData"), Value(Dict{}));
    EXPECT_EQ(items[2].dict()->get("exifData"), Value(Dict{}));
}

TEST(ReadExifSummary, ReadsTheFourFieldsWithTheirDefaults) {
    struct Case {
        const char* name;
        Bytes data;
        Dict expected;
    };
    const Dict full{{"LensModel", "Back Camera 6.86mm f/1.78"},
                    {"FNumber", 2.8},
                    {"ShootingMode", "portrait"},
                    {"UserComment", "Portra 400"}};
    // Defaults for missing fields: LensModel "", FNumber -1, ShootingMode "auto" and UserComment
    // "". SceneType 2 gives "portrait", and 1 or no scene type gives "auto"; other fields such as
    // ExposureTime are dropped.
    const Case cases[] = {
        {"all four", picture(imageio::types::jpeg, withExif(Dict{{"LensModel", "Back Camera 6.86mm f/1.78"},
                                                                 {"FNumber", 2.8},
                                                                 {"SceneType", 2},
                                                                 {"UserComment", "Portra 400"}})),
         full},
        {"scene type 1, nothing else", picture(imageio::types::jpeg, withExif(Dict{{"SceneType", 1}})),
         Dict{{"LensModel", ""}, {"FNumber", -1}, {"ShootingMode", "auto"}, {"UserComment", ""}}},
        {"no scene type", picture(imageio::types::jpeg, withExif(Dict{{"FNumber", 1.8}, {"ExposureTime", 0.01}})),
         Dict{{"LensModel", ""}, {"FNumber", 1.8}, {"ShootingMode", "auto"}, {"UserComment", ""}}},
        {"HEIC", picture(imageio::types::heic, withExif(Dict{{"SceneType", 2}, {"LensModel", "Tele"}})),
         Dict{{"LensModel", "Tele"}, {"FNumber", -1}, {"ShootingMode", "portrait"}, {"UserComment", ""}}},
        {"no EXIF", picture(imageio::types::png), Dict{}},
        {"not an image", Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}, Dict{}},
        {"no bytes", Bytes{}, Dict{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CustomMethods::readExifSummary(c.data), c.expected);
    }
}

TEST_F(CustomMethodsTest, DevelopedPhotosReadBackWithLensNoteAndSceneType) {
    // Saved as the development road saves them: HEIC with the engine's four fields.
    bool created = false;
    // The album must exist before saveImageData can put photos into it, so its creation is awaited
    // first.
    SDPhotosHelper::createAlbumIfNeeded(kProductAlbumTitle, [&](bool ok, auto) { created = ok; });
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return created; }, 10s));
    struct Shot {
        int sceneType;
        double fNumber;
        const char* lens;
        const char* note;
    };
    const Shot shots[] = {{2, 2.8, "Back Camera 6.86mm f/1.78", "Portra 400, portrait"},
                          {1, 1.78, "Back Ultra Wide Camera 2.22mm f/2.2", "Tri-X 400"}};
    for (const auto& s : shots) {
        int saved = 0;
        // Each save is awaited before the next, so the creation order matches the shots array; any
        // failure callback fails the test.
        SDPhotosHelper::saveImageData(
            picture(imageio::types::heic, withExif(Dict{{"SceneType", s.sceneType},
                                                        {"FNumber", s.fNumber},
                                                        {"LensModel", s.lens},
                                                        {"UserComment", s.note}})),
            kProductAlbumTitle, [&](const std::string&) { ++saved; }, [&](auto) { ADD_FAILURE(); });
        ASSERT_TRUE(RunLoop::main().runUntil([&] { return saved == 1; }, 10s));
    }
    const Array answer = getPhotos(0);  // both are later than 1970: oldest first
    ASSERT_EQ(answer.size(), 1u);
    const auto& items = answer[0].array()->items();
    ASSERT_EQ(items.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const Dict exif = *items[i].dict()->get("exifData").dict();
        EXPECT_EQ(exif.get("ShootingMode"), Value(shots[i].sceneType == 2 ? "portrait" : "auto"));
        EXPECT_EQ(exif.get("LensModel"), Value(shots[i].lens));
        EXPECT_EQ(exif.get("UserComment"), Value(shots[i].note));
        // FNumber is compared within 0.01, not exactly.
        EXPECT_NEAR(exif.get("FNumber").number().value_or(0), shots[i].fNumber, 0.01);
    }
}

// ---- sharing

class ShareImageTest : public CustomMethodsTest {
protected:
    void SetUp() override {
        CustomMethodsTest::SetUp();
        // The activity sheet's save-to-folder action writes into this folder inside the temporary
        // directory.
        ui::ActivityViewController::setSaveFolder(dir.path() / "Saved");
        window = std::make_shared<ui::Window>(ui::Rect{0, 0, 200, 400});
        root = std::make_shared<ui::ViewController>();
        // A key, visible window with a root view controller gives shareImage somewhere to present
        // the sheet.
        window->setRootViewController(root);
        window->makeKeyAndVisible();
    }
    void TearDown() override {
        ui::ActivityViewController::setSaveFolder(std::nullopt);
        CustomMethodsTest::TearDown();
    }
    std::shared_ptr<ui::ActivityViewController> waitForSheet() {
        RunLoop::main().runUntil([&] { return root->presentedViewController() != nullptr; }, 10s);
        // Null if nothing is presented within ten seconds, or if what is presented is not an
        // activity sheet.
        return std::dynamic_pointer_cast<ui::ActivityViewController>(root->presentedViewController());
    }
    bool sheetGone() {
        return RunLoop::main().runUntil([&] { return !root->presentedViewController(); }, 10s);
    }
    std::shared_ptr<ui::Window> window;
    std::shared_ptr<ui::ViewController> root;
};

TEST_F(ShareImageTest, TheSheetSharesTheFullPhotoAsJpegAndAnswersOnceWhenDismissed) {
    const auto ids = album({10});
    // One round cancels and one saves; either way the response comes only after dismissal, once,
    // as an empty array.
    for (bool save : {false, true}) {
        SCOPED_TRACE(save);
        Answer a;
        CustomMethods().shareImage(ids[0], a.response());
        auto sheet = waitForSheet();
        ASSERT_TRUE(sheet);
        EXPECT_EQ(a.count(), 0) << "no answer while the sheet is up";
        ASSERT_EQ(sheet->activityItems().size(), 1u);
        // The single item is encoded JPEG bytes at the photo's full 12-pixel width.
        const Bytes* jpeg = sheet->activityItems()[0].bytes();
        ASSERT_TRUE(jpeg);
        auto source = imageio::ImageSource::fromData(*jpeg);
        ASSERT_TRUE(source);
        EXPECT_EQ(source->type(), imageio::types::jpeg);
        EXPECT_EQ(source->properties()->get(imageio::keys::pixelWidth), Value(12));
        const auto& excluded = sheet->excludedActivityTypes();
        EXPECT_NE(std::find(excluded.begin(), excluded.end(), ui::kActivityTypePrint), excluded.end());
        EXPECT_NE(std::find(excluded.begin(), excluded.end(), ui::kActivityTypeAddToReadingList), excluded.end());

        ASSERT_TRUE(save ? sheet->choose(ui::kActivityTypeSaveToFolder) : sheet->cancel());
        // A sheet that already has an outcome refuses a second one.
        EXPECT_FALSE(sheet->cancel()) << "one outcome per sheet";
        ASSERT_TRUE(a.wait());
        EXPECT_EQ(a.count(), 1);
        EXPECT_EQ(a.value, Array{});
        EXPECT_TRUE(sheetGone());
    }
    ASSERT_TRUE(std::filesystem::exists(dir.path() / "Saved"));
    // Only the saving round writes a file, so the folder holds exactly one.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path() / "Saved"), {}), 1);
}

TEST_F(ShareImageTest, NothingToShowOrNowhereToShowItAnswersAnEmptyArrayOnce) {
    const auto ids = album({10, 20});
    auto busy = std::make_shared<ui::ViewController>();
    struct Case {
        const char* name;
        std::function<std::string()> arrange;  // answers the identifier to share
    };
    // The cases build on each other: "no image" deletes a file, "already presenting" leaves busy
    // presented, and the next case dismisses it and clears the root before the scene is
    // disconnected.
    const Case cases[] = {
        {"unknown identifier", [] { return std::string("no-such-asset"); }},
        {"empty identifier", [] { return std::string(); }},
        {"no image", [&] {
             std::filesystem::remove(*lib->photoFile(lib->fetchAssets(std::vector<std::string>{ids[1]})->front()));
             return ids[1];
         }},
        {"already presenting", [&] {
             EXPECT_TRUE(root->present(busy, false));
             return ids[0];
         }},
        {"no root view controller", [&] {
             root->dismiss(false);
             window->setRootViewController(nullptr);
             return ids[0];
         }},
        {"no key window", [&] {
             ui::disconnectScene(*window->windowScene());
             return ids[0];
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = c.arrange();
        Answer a;
        CustomMethods().shareImage(id, a.response());
        ASSERT_TRUE(a.wait());
        EXPECT_EQ(a.count(), 1);
        EXPECT_EQ(a.value, Array{});
        // No activity sheet may be presented; in the "already presenting" case the presented
        // controller is busy.
        EXPECT_FALSE(std::dynamic_pointer_cast<ui::ActivityViewController>(root->presentedViewController()));
    }
}

// ---- through the script host

std::string readText(const char* path) {
    // Reads the whole file; a file that cannot be opened gives an empty string.
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST_F(CustomMethodsTest, TheScriptCallbackReceivesTheAnswersElementsAsArguments) {
    album({10, 20, 30});
    std::mutex m;
    std::vector<std::string> lines;
    // Console lines are collected under a mutex, because the sink may be called off the main
    // thread.
    platform::script::ScriptHost::setConsoleSink([&](const std::string& line) {
        std::lock_guard lock(m);
        lines.push_back(line);
    });
    const auto bundle = dir.path() / "test.jsbundle";
    // The bundle is the script runtime followed by this script. Each callback logs its name, the
    // number of arguments it got, and the arguments as JSON.
    std::ofstream(bundle) << readText(ORVO_SCRIPT_RUNTIME) << R"JS(
Orvo.AppRegistry.registerComponent('Test', () => Orvo.createView('View', {}));
const report = (name) => (...args) => console.log(name + ' ' + args.length + ' ' + JSON.stringify(args));
Orvo.NativeModules.CustomMethods.getLatestThumbnail(0, report('latest'));
Orvo.NativeModules.CustomMethods.getPhotos(25, report('photos'));
Orvo.NativeModules.CustomMethods.getPhotos('soon', report('bad'));
Orvo.NativeModules.CustomMethods.shareImage('nothing', report('share'));
)JS";
    auto rootView = std::make_shared<ui::View>(ui::Rect{0, 0, 100, 100});
    auto host = std::make_unique<platform::script::ScriptHost>(
        platform::script::ScriptHost::Options{bundle, "Test", std::nullopt, std::nullopt, rootView});
    auto find = [&](const std::string& prefix) -> std::optional<std::string> {
        std::lock_guard lock(m);
        for (const auto& l : lines)
            if (l.find(prefix) != std::string::npos) return l.substr(l.find(prefix) + prefix.size());
        return std::nullopt;
    };
    ASSERT_TRUE(RunLoop::main().runUntil(
        [&] { return find("latest ") && find("photos ") && find("bad ") && find("share "); }, 10s));
    // Skips the argument count and parses the JSON of the arguments.
    auto json = [](const std::string& s) { return Value::fromJson(s.substr(s.find(' ') + 1)).value(); };
    EXPECT_EQ(find("latest ")->substr(0, 2), "1 ");
    EXPECT_EQ(json(*find("latest ")).array()->items()[0].dict()->get("timestamp"), Value(30));
    EXPECT_EQ(find("photos ")->substr(0, 2), "1 ");
    // At 25, photos 30, then 20 and 10 make three entries in the single array argument.
    EXPECT_EQ(json(*find("photos ")).array()->items()[0].array()->size(), 3u);
    // A timestamp that is not a number still answers one empty array.
    EXPECT_EQ(*find("bad "), "1 [[]]");
    // An empty answer reaches the callback as no arguments at all.
    EXPECT_EQ(*find("share "), "0 []");
    EXPECT_TRUE(host->errors().empty());
    // The host is destroyed before the sink is cleared, because the sink captures this test's
    // locals.
    host.reset();
    platform::script::ScriptHost::setConsoleSink(nullptr);
}

}  // namespace
