// Photo development: the tables, the crop, the metadata and whole developments into an album,
// read back through the image reader.
#include "engine/Develop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <limits>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "../platform/photos/PhotosTestSupport.h"
#include "library/AlbumStore.h"
#include "library/SDPhotosHelper.h"
#include "platform/capture/CapturePhotoReader.h"
#include "platform/foundation/RunLoop.h"
#include "platform/image/Context.h"
#include "platform/imageio/ImageDestination.h"
#include "platform/photos/PhotoLibrary.h"

using namespace orvo;
using platform::foundation::RunLoop;
using platform::foundation::Value;
using platform::graphics::AlphaMode;
using platform::graphics::Bitmap;
using platform::graphics::ColorSpace;
using platform::graphics::PixelFormat;
using platform::image::Rect;
namespace capture = platform::capture;
namespace imageio = platform::imageio;
namespace photos = platform::photos;
using namespace std::chrono_literals;

// A full disk for the library's photo files: while set, writes to regular files fail.
namespace {
// Read by the write override below. TearDown clears it, so a test that stops midway cannot leave
// every later write failing.
std::atomic<bool> gDiskFull{false};
}

// Replaces the C library's write for the whole test binary. While gDiskFull is set, writes to
// regular files fail with ENOSPC, while pipes and terminals still work, so test output is not
// lost. All other writes go straight to the system call, because calling ::write here would land
// in this function again.
extern "C" ssize_t write(int fd, const void* buffer, size_t size) {
    struct stat st {};
    // If fstat fails on the descriptor, the write goes through.
    if (gDiskFull.load() && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        errno = ENOSPC;
        return -1;
    }
    return ::syscall(SYS_write, fd, buffer, size);
}

namespace {

// An opaque picture, left half red and right half blue.
Bitmap halves(int w, int h) {
    // Red on the left half and blue on the right, so one pixel shows whether a picture was
    // mirrored.
    Bitmap b = Bitmap::allocate(w, h, PixelFormat::RGBA8, ColorSpace::sRGB(), AlphaMode::Opaque);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = b.row(y) + x * 4;
            p[0] = x < w / 2 ? 220 : 20;
            p[2] = x < w / 2 ? 20 : 220;
            p[1] = 30;
            p[3] = 255;
        }
    return b;
}

// The default properties put PixelXDimension 1 in the EXIF, a value the development must replace
// with the real width: 25 in the album tests.
Bytes jpegFile(int w, int h, const Dict& properties = Dict{{"{Exif}", Dict{{"PixelXDimension", 1}}}}) {
    auto d = imageio::ImageDestination::toData(imageio::types::jpeg);
    EXPECT_TRUE(d->addImage(halves(w, h), properties));
    EXPECT_TRUE(d->finalize());
    return d->data();
}

Dict propertiesOf(const Bytes& file) {
    auto source = imageio::ImageSource::fromData(file);
    EXPECT_TRUE(source) << source.error().message();
    // An unreadable file gives an empty dictionary after the failed expectation, so callers can
    // keep reading keys.
    return source ? source->properties(0).value() : Dict{};
}

// A missing or non-dictionary {Exif} gives an empty dictionary.
Dict exifOf(const Dict& properties) { return properties.get("{Exif}").dict().value_or(Dict{}); }

// Only the metadata is filled; every other field keeps its default.
capture::CapturePhoto photoWith(Dict metadata) {
    capture::CapturePhoto photo;
    photo.metadata = std::move(metadata);
    return photo;
}

TEST(DevelopTables, OrientationForEachCodeAndSide) {
    // o:                 0  1  2  3  4  5  6  7  8  -1
    const int front[] = {1, 3, 6, 8, 2, 4, 5, 7, 1, 1};
    const int back[] = {1, 3, 8, 6, 2, 4, 5, 7, 1, 1};
    const int codes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, -1};
    // Front and back differ only for codes 2 and 3, where 6 and 8 swap. Codes 0, 8 and -1 all give
    // 1.
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(photoOrientation(codes[i], true), front[i]) << "front o=" << codes[i];
        EXPECT_EQ(photoOrientation(codes[i], false), back[i]) << "back o=" << codes[i];
    }
}

TEST(DevelopTables, HeadroomForEachBranchAndMissingTags) {
    struct Case {
        std::optional<double> a, b;
        float expected;
    } cases[] = {
        {0.5, 0.005, -20 * 0.005f + 1.8f},    {0.5, 0.5, -0.101f * 0.5f + 1.601f},
        {1.01, 0.01, -70 * 0.01f + 3},        {1.01, 1.1846, -0.303f * 1.1846f + 2.303f},
        {std::nullopt, 0.5, 0},               {0.8786, std::nullopt, 0},
        {std::nullopt, std::nullopt, 0},
    };
    // Two values of the first argument and two ranges of the second cover four formulas. Either
    // argument missing gives 0.
    for (const auto& c : cases) EXPECT_NEAR(headroomFromMakerTags(c.a, c.b), c.expected, 1e-5);
}

// A cropped constant colour gives an image whose extent is exactly w × h, which is all the crop
// reads.
Image extentOnly(double w, double h) {
    return Image::constantColor({0.5, 0.5, 0.5, 1, ColorSpace::sRGB()}).cropped({0, 0, w, h});
}

TEST(DevelopCrop, CentresTheRatioAndTakesTenPixelsOffEachSide) {
    struct Case {
        double w, h;
        const char* ratio;
        Rect expected;
    } cases[] = {
        {3024, 4032, "1/1", {10, 514, 3004, 3004}},
        {3024, 4032, "3/4", {10, 10, 3004, 4012}},
        {80, 60, "3/4", {27, 10, 25, 40}},
        {4032, 3024, "//16//9/", {10, 388, 4012, 2248}},
    };
    // 1/1 on 3024 × 4032: side 3024, y = (4032 − 3024) / 2 + 10 = 514, size 3024 − 20 = 3004. 16/9
    // on 4032 × 3024: height 2268, y = (3024 − 2268) / 2 + 10 = 388, height 2248, with the stray
    // slashes ignored. 3/4 on 80 × 60: width 45, x = 17.5 + 10, kept as 27.
    for (const auto& c : cases)
        EXPECT_EQ(cropToAspectRatio(extentOnly(c.w, c.h), c.ratio).extent(), c.expected) << c.ratio;
}

TEST(DevelopCrop, UnusableRatiosAndTinyPicturesStayUncropped) {
    // Non-numbers, a missing part, zero, negatives, infinity, NaN and trailing characters all
    // leave the extent as it was.
    for (const char* text : {"abc", "", "3", "0/4", "3/0", "-3/4", "inf/1", "nan/2", "3x/4"})
        EXPECT_EQ(cropToAspectRatio(extentOnly(300, 400), text).extent(), (Rect{0, 0, 300, 400})) << text;
    // 16 × 16 stays whole, since taking 10 pixels off each side would leave a negative size.
    EXPECT_EQ(cropToAspectRatio(extentOnly(16, 16), "1/1").extent(), (Rect{0, 0, 16, 16}));
}

TEST(DevelopEncode, BothEncodersTakeTheWholeExtentWhereverItStarts) {
    // The crop starts at (10, 7), not at the origin, and both encoders must still write the whole
    // 40 × 30.
    const Image picture = Image::fromBitmap(halves(64, 48)).cropped({10, 7, 40, 30});
    platform::image::Context context;
    const std::pair<std::optional<Bytes>, std::string_view> encoded[] = {
        {encodeJPEG(context, picture), imageio::types::jpeg}, {encodeHEIF(context, picture), imageio::types::heic}};
    for (const auto& [data, type] : encoded) {
        ASSERT_TRUE(data) << type;
        auto source = imageio::ImageSource::fromData(*data);
        ASSERT_TRUE(source);
        EXPECT_EQ(source->type(), type);
        auto pixels = source->decode(0);
        ASSERT_TRUE(pixels);
        EXPECT_EQ(pixels->width(), 40);
        EXPECT_EQ(pixels->height(), 30);
    }
    // An empty image encodes to nothing.
    EXPECT_FALSE(encodeJPEG(context, Image()));
}

TEST(DevelopMetadata, LensCommentSceneTypeAndFNumberByMode) {
    const auto photo = photoWith(Dict{{"Orientation", 6}, {"{Exif}", Dict{{"ExposureTime", 0.01}}}});
    struct Case {
        const char* mode;
        int sceneType;
        bool fNumber;
    } cases[] = {{"auto", 1, false}, {"portrait", 2, true}, {"", 1, false}};
    for (const auto& c : cases) {
        // No location is given, so no GPS dictionary may appear in the file.
        const Dict p = buildMetadata(photo, "Lens X", 2.8f, c.mode, "a note", std::nullopt);
        const Dict back = propertiesOf(*embedMetadata(p, jpegFile(8, 8)));
        const Dict exif = exifOf(back);
        EXPECT_EQ(exif.get("LensModel"), Value("Lens X")) << c.mode;
        EXPECT_EQ(exif.get("UserComment"), Value("a note"));
        EXPECT_EQ(exif.get("SceneType").integer(), c.sceneType) << c.mode;
        EXPECT_EQ(exif.contains("FNumber"), c.fNumber) << c.mode;
        if (c.fNumber) {
            EXPECT_NEAR(*exif.get("FNumber").number(), 2.8, 1e-6);
        }
        EXPECT_NEAR(*exif.get("ExposureTime").number(), 0.01, 1e-9);
        // The photo's Orientation 6 is not carried into the output.
        EXPECT_FALSE(back.contains("Orientation"));
        EXPECT_FALSE(back.contains("{GPS}"));
    }
    // The photo's own dictionary is left alone.
    EXPECT_EQ(photo.metadata.get("Orientation"), Value(6));
    EXPECT_FALSE(photo.metadata.get("{Exif}").dict()->contains("LensModel"));
}

TEST(DevelopMetadata, GpsFromLocationAndOrderlyFallbacks) {
    // The negative latitude is stored as 33.5 with S, and the −3.7 m altitude as 3 with reference
    // 1.
    const Dict withGps = buildMetadata(photoWith({}), "L", std::nullopt, "auto", "n", PhotoLocation{-33.5, 151.2, -3.7});
    const Dict gps = propertiesOf(*embedMetadata(withGps, jpegFile(8, 8))).get("{GPS}").dict().value_or(Dict{});
    EXPECT_NEAR(*gps.get("Latitude").number(), 33.5, 1e-4);
    EXPECT_EQ(gps.get("LatitudeRef"), Value("S"));
    EXPECT_NEAR(*gps.get("Longitude").number(), 151.2, 1e-4);
    EXPECT_EQ(gps.get("LongitudeRef"), Value("E"));
    EXPECT_EQ(gps.get("Altitude").number(), 3.0);
    EXPECT_EQ(gps.get("AltitudeRef").integer(), 1);
    EXPECT_TRUE(gps.contains("GPSVersion"));

    // No EXIF dictionary: a fresh one; a NaN altitude: the position without altitude.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // (51.5, −0.1) gives N and W. The NaN altitude leaves out both altitude keys but keeps the
    // position.
    const Dict p = buildMetadata(photoWith({}), "L", std::nullopt, "auto", "n", PhotoLocation{51.5, -0.1, nan});
    const Dict back = propertiesOf(*embedMetadata(p, jpegFile(8, 8)));
    // photoWith({}) has no EXIF dictionary, so the lens model must go into a new one.
    EXPECT_EQ(exifOf(back).get("LensModel"), Value("L"));
    const Dict gps2 = back.get("{GPS}").dict().value_or(Dict{});
    EXPECT_EQ(gps2.get("LatitudeRef"), Value("N"));
    EXPECT_EQ(gps2.get("LongitudeRef"), Value("W"));
    EXPECT_FALSE(gps2.contains("Altitude"));
    EXPECT_FALSE(gps2.contains("AltitudeRef"));
}

TEST(DevelopGainMap, SyntheticIsTheSmallestComponentToTheFifthPower) {
    Bitmap b = Bitmap::allocate(1, 1, PixelFormat::RGBAf, ColorSpace::extendedLinearSRGB(), AlphaMode::Premultiplied);
    float* p = b.rowAs<float>(0);
    // The smallest component is 0.5, and 0.5⁵ = 0.03125 is expected in each colour channel.
    p[0] = 0.9f, p[1] = 0.5f, p[2] = 0.8f, p[3] = 1;
    platform::image::Context context;
    auto out = context.render(syntheticGainMap(Image::fromBitmap(b)), {0, 0, 1, 1}, PixelFormat::RGBAf,
                              ColorSpace::extendedLinearSRGB());
    ASSERT_TRUE(out);
    const float* q = out->rowAs<float>(0);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(q[c], std::pow(0.5f, 5.0f), 1e-3) << c;
    EXPECT_EQ(kSyntheticGainMapHeadroom, 2.0f);
}

TEST(DevelopGainMap, NoneWithoutOneOrWhenItsDescriptionDoesNotFitItsData) {
    // A plain JPEG has no gain map and three bytes are no image; both give none.
    EXPECT_FALSE(extractGainMap(jpegFile(8, 8)).image);
    EXPECT_FALSE(extractGainMap(Bytes{'a', 'b', 'c'}).image);

    imageio::AuxiliaryData aux;
    // 24 bytes: a 6 × 4 map at one byte per pixel.
    aux.data = Bytes(6 * 4, 128);
    aux.description = Dict{{"Width", 6}, {"Height", 4}, {"BytesPerRow", 6}};
    // Orientation 6 turns the 6 × 4 map into 4 × 6.
    auto turned = gainMapImage(aux, 6);
    ASSERT_TRUE(turned);
    EXPECT_EQ(turned->extent(), (Rect{0, 0, 4, 6}));
    // Each is rejected: a height of 5 needs 30 bytes, a stride of 5 is under the width of 6, the
    // stride is missing, or the width is zero.
    for (Dict bad : {Dict{{"Width", 6}, {"Height", 5}, {"BytesPerRow", 6}}, Dict{{"Width", 6}, {"Height", 4}, {"BytesPerRow", 5}},
                     Dict{{"Width", 6}, {"Height", 4}}, Dict{{"Width", 0}, {"Height", 4}, {"BytesPerRow", 6}}}) {
        aux.description = bad;
        EXPECT_FALSE(gainMapImage(aux, 1));
    }
}

// Whole developments into a library of its own.
class DevelopAndSave : public ::testing::Test {
protected:
    void SetUp() override {
        installAlbumStore();
        openLibrary();
    }
    // Clears the disk-full flag, reinstalls the album store and unshares the library, so the next
    // test starts without this one's state.
    void TearDown() override {
        gDiskFull = false;
        installAlbumStore();
        photos::PhotoLibrary::setShared(nullptr);
    }

    // Opens the library in this test's own temporary directory and shares it, so developments save
    // there.
    void openLibrary() {
        auto opened = photos::PhotoLibrary::open(dir.path() / "Library");
        ASSERT_TRUE(opened) << opened.error().message();
        library = *opened;
        photos::PhotoLibrary::setShared(library);
    }

    // An unreadable file still reaches the development as an empty CapturePhoto, so its failure
    // shows in the returned copies. Waits up to 60 s on the main run loop and returns no copies if
    // the callback never arrives.
    std::vector<SavedCopy> develop(const Bytes& file, const Dict& preferences, const Dict& extra = {}, int o = 0,
                                   std::optional<PhotoLocation> location = std::nullopt) {
        auto photo = capture::readCapturePhoto(file);
        const capture::CapturePhoto captured = photo ? *photo : capture::CapturePhoto{};
        std::optional<std::vector<SavedCopy>> result;
        developAndSavePhoto(controller, captured, file, file, "JPEG", o, 0.5, 0.5, 4032, preferences, {}, location,
                            extra, false, [&](std::vector<SavedCopy> copies) { result = std::move(copies); });
        EXPECT_TRUE(RunLoop::main().runUntil([&] { return result.has_value(); }, 60s));
        return result.value_or(std::vector<SavedCopy>{});
    }

    // The saved files of the product album, oldest first.
    std::vector<Bytes> savedFiles() {
        std::vector<Bytes> out;
        auto albums = library->fetchAssetCollections(photos::CollectionType::Album, photos::subtype::kAny);
        EXPECT_TRUE(albums);
        std::size_t matching = 0;
        for (const auto& album : *albums) {
            // Only albums titled kProductAlbumTitle count; finding more than one fails the check
            // below.
            if (album.localizedTitle != std::string(kProductAlbumTitle)) continue;
            ++matching;
            photos::FetchOptions options;
            // Ascending creation date puts the oldest first, so back() is the latest save.
            options.sortDescriptors = {{photos::AssetKey::CreationDate, true}};
            auto assets = library->fetchAssets(album, options);
            EXPECT_TRUE(assets);
            if (!assets) continue;
            for (const auto& asset : *assets) out.push_back(*library->photoData(asset));
        }
        EXPECT_LE(matching, 1u) << "one product album";
        return out;
    }

    photos_test::TempDir dir;
    std::shared_ptr<photos::PhotoLibrary> library;
    FilterController controller;
};

TEST_F(DevelopAndSave, UnstyledCopyFirstThenTheDevelopedOneBothWithTheNote) {
    const Dict extra{{"presetName", "Golden Hour"}, {"exifUserNote", "roll 7"}};
    // saveOriginal 1 also asks for the unstyled copy, which must come first.
    const auto copies = develop(jpegFile(80, 60), Dict{{"saveOriginal", 1}, {"fileExt", "jpeg"}}, extra);
    ASSERT_EQ(copies.size(), 2u);
    EXPECT_TRUE(copies[0].isOriginal);
    for (const auto& c : copies) EXPECT_TRUE(c.saved) << c.failureReason;
    const auto files = savedFiles();
    ASSERT_EQ(files.size(), 2u);
    // The unstyled copy carries the original lens model and the developed one the preset name;
    // both carry the note.
    const char* lenses[] = {"PLUME: STOCK DIGI-N", "Golden Hour"};
    for (std::size_t i = 0; i < 2; ++i) {
        const Dict p = propertiesOf(files[i]);
        EXPECT_EQ(exifOf(p).get("LensModel"), Value(lenses[i]));
        EXPECT_EQ(exifOf(p).get("UserComment"), Value("roll 7"));
        // 80 × 60 cropped to 3/4, less 10 pixels a side; the copied pixel size follows.
        EXPECT_EQ(p.get("PixelWidth"), Value(25));
        EXPECT_EQ(p.get("PixelHeight"), Value(40));
        EXPECT_EQ(exifOf(p).get("PixelXDimension").integer(), 25);
        EXPECT_EQ(exifOf(p).get("PixelYDimension").integer(), 40);
    }
    // Without "saveOriginal" 1 only the developed copy, named "PLUME" by default.
    const auto one = develop(jpegFile(80, 60), Dict{{"saveOriginal", 2}, {"fileExt", "jpeg"}});
    ASSERT_EQ(one.size(), 1u);
    EXPECT_FALSE(one[0].isOriginal);
    EXPECT_EQ(exifOf(propertiesOf(savedFiles().back())).get("LensModel"), Value("PLUME"));
}

TEST_F(DevelopAndSave, CopiesGoToTheStoreSetUpFromAboveOrFailWithoutOne) {
    std::vector<std::string> stored;
    // This store takes the place of the library. It records each copy's lens model, checks that
    // the bytes decode, and answers kept-1, kept-2 in call order.
    setDefaultCopyStore([&](Bytes data, const SavedCopy& copy, CopyStoreDone done) {
        stored.push_back(copy.lensModel);
        EXPECT_TRUE(imageio::ImageSource::fromData(std::move(data)).ok());
        done(std::string("kept-") + std::to_string(stored.size()));
    });
    const auto kept = develop(jpegFile(80, 60), Dict{{"saveOriginal", 1}, {"fileExt", "jpeg"}});
    ASSERT_EQ(kept.size(), 2u);
    // The developed copy is the second call, so its identifier is kept-2.
    EXPECT_EQ(kept[1].localIdentifier, "kept-2");
    EXPECT_EQ(stored, (std::vector<std::string>{kOriginalLensModel, "PLUME"}));
    // Nothing reached the library while the custom store was set.
    EXPECT_TRUE(savedFiles().empty());

    // An empty store leaves nowhere to save, and the copy fails with that reason.
    setDefaultCopyStore({});
    const auto lost = develop(jpegFile(80, 60), Dict{{"fileExt", "jpeg"}});
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_FALSE(lost[0].saved);
    EXPECT_NE(lost[0].failureReason.find("no place to save"), std::string::npos) << lost[0].failureReason;
}

TEST_F(DevelopAndSave, FileExtensionChoosesTheFormat) {
    struct Case {
        Value ext;
        std::string_view type;
    } cases[] = {{"jpeg", imageio::types::jpeg}, {"jpg", imageio::types::heic}, {"heic", imageio::types::heic},
                 {"", imageio::types::heic}, {"JPEG", imageio::types::heic}};
    for (const auto& c : cases) {
        const auto copies = develop(jpegFile(80, 60), Dict{{"fileExt", c.ext}});
        ASSERT_EQ(copies.size(), 1u);
        ASSERT_TRUE(copies[0].saved) << copies[0].failureReason;
        EXPECT_EQ(imageio::ImageSource::fromData(savedFiles().back())->type(), c.type) << c.ext.toJson();
    }
}

TEST_F(DevelopAndSave, TurnedByTheShutterOrientationAndMirroredForSelfies) {
    struct Case {
        const char* position;
        int mirror, o;
        int width, height;
        bool redLeft;  // in the saved picture
    } cases[] = {
        {"back", 0, 0, 60, 40, true},    // upright, uncropped ("abc")
        {"back", 0, 2, 40, 60, false},   // 8: turned a quarter
        {"front", 1, 0, 60, 40, false},  // mirrored
        {"front", 0, 0, 60, 40, true},   // mirroring only when asked exactly
        {"back", 1, 0, 60, 40, true},    // and only for the front camera
    };
    for (const auto& c : cases) {
        // aspectRatio abc is unusable, so the 60 × 40 picture stays uncropped and only turning
        // changes its shape.
        const Dict prefs{{"fileExt", "jpeg"}, {"aspectRatio", "abc"}, {"cameraPosition", c.position},
                         {"mirrorSelfie", c.mirror}};
        const auto copies = develop(jpegFile(60, 40), prefs, {}, c.o);
        ASSERT_EQ(copies.size(), 1u);
        ASSERT_TRUE(copies[0].saved) << copies[0].failureReason;
        auto source = imageio::ImageSource::fromData(savedFiles().back());
        auto pixels = source->decode(0);
        ASSERT_TRUE(pixels);
        EXPECT_EQ(pixels->width(), c.width) << c.position << " o=" << c.o;
        EXPECT_EQ(pixels->height(), c.height);
        // The colour side is checked only for o 0, where the picture is not turned.
        if (c.o == 0) {
            // x = 4 on the middle row is in the left half; red over blue there means the picture
            // was not mirrored.
            const std::uint8_t* left = pixels->row(c.height / 2) + 4 * 4;
            EXPECT_EQ(left[0] > left[2], c.redLeft) << c.position << " mirror=" << c.mirror;
        }
    }
}

TEST_F(DevelopAndSave, BadInputFailsOrDegradesAndTheRestStillSaves) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Dict jpeg{{"fileExt", "jpeg"}};

    // Bytes that are no image fail with a reason that mentions decoding.
    const auto corrupt = develop(Bytes{'a', 'b', 'c'}, jpeg);
    ASSERT_EQ(corrupt.size(), 1u);
    EXPECT_FALSE(corrupt[0].saved);
    EXPECT_NE(corrupt[0].failureReason.find("decoded"), std::string::npos) << corrupt[0].failureReason;

    Bytes truncated = jpegFile(80, 60);
    // A JPEG cut to a third of its bytes must also fail to save.
    truncated.resize(truncated.size() / 3);
    const auto cut = develop(truncated, jpeg);
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_FALSE(cut[0].saved);

    // The unusable ratio keeps the full 80 width, and the NaN altitude still leaves a position
    // with N and no altitude.
    const auto uncropped = develop(jpegFile(80, 60), Dict{{"fileExt", "jpeg"}, {"aspectRatio", "abc"}}, {}, 0,
                                   PhotoLocation{10, 20, nan});
    ASSERT_TRUE(uncropped.at(0).saved) << uncropped[0].failureReason;
    const Dict p = propertiesOf(savedFiles().back());
    EXPECT_EQ(p.get("PixelWidth"), Value(80));
    const Dict gps = p.get("{GPS}").dict().value_or(Dict{});
    EXPECT_EQ(gps.get("LatitudeRef"), Value("N"));
    EXPECT_FALSE(gps.contains("Altitude"));

    // With writes to regular files failing, both copies must fail with the system's no-space
    // message. The flag is cleared right after, so later saves can write.
    gDiskFull = true;
    const auto full = develop(jpegFile(80, 60), Dict{{"fileExt", "jpeg"}, {"saveOriginal", 1}});
    gDiskFull = false;
    ASSERT_EQ(full.size(), 2u);
    for (const auto& c : full) {
        EXPECT_FALSE(c.saved);
        EXPECT_NE(c.failureReason.find("No space left"), std::string::npos) << c.failureReason;
    }

    const auto after = develop(jpegFile(80, 60), jpeg);
    ASSERT_TRUE(after.at(0).saved) << after[0].failureReason;
    // Two files: the uncropped save and this one. The disk-full attempt left nothing in the album.
    EXPECT_EQ(savedFiles().size(), 2u);

    // Opened afresh, the library holds exactly the saved photos, each readable.
    photos::PhotoLibrary::setShared(nullptr);
    library.reset();
    openLibrary();
    const auto files = savedFiles();
    ASSERT_EQ(files.size(), 2u);
    for (const auto& f : files) EXPECT_TRUE(imageio::ImageSource::fromData(f));
}

}  // namespace
