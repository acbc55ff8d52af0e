// Real phone photos through the whole development road, checked by exiftool.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "../platform/photos/PhotosTestSupport.h"
#include "engine/Develop.h"
#include "library/AlbumStore.h"
#include "library/SDPhotosHelper.h"
#include "platform/capture/CapturePhotoReader.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/RunLoop.h"
#include "platform/photos/PhotoLibrary.h"
#include "platform/raw/RawFilter.h"

using namespace orvo;
namespace fs = std::filesystem;
namespace photos = platform::photos;
using platform::foundation::RunLoop;
using platform::foundation::Value;
using namespace std::chrono_literals;

namespace {

// ORVO_SHARED_DIR is set by the build. A phone file missing under it skips its case instead of
// failing it.
const fs::path kTestData = fs::path(ORVO_SHARED_DIR) / "testdata";

// One phone file and what developing it must show: whether it holds a gain map and depth data, the
// expected headroom, and the fileExt preference passed to the development.
struct PhoneCase {
    const char* file;
    bool gainMap;
    float headroom;  // when it has a gain map
    bool depth;
    const char* fileExt;
};

// Headroom is nonzero only for the first file. The second has a gain map but expects 0.
const PhoneCase kPhones[] = {
    {"heic/iphone15pro_gainmap_hdrgain.heic", true, -0.303f * 1.1846f + 2.303f, false, "heic"},
    {"heic/iphone13pro_portrait_depth_gainmap.heic", true, 0, true, "jpeg"},  // no tag 48
    {"heic/iphone11promax_edited_no_gainmap.heic", false, 0, false, "jpeg"},
    {"heic/iphone8plus_ios11_thumb.heic", false, 0, false, "jpeg"},
    {"jpeg/iphone6_ios8_gps_makernote.jpg", false, 0, false, "jpeg"},
    {"jpeg/iphone7_makernote_gps_8x8.jpg", false, 0, false, "jpeg"},
};

// exiftool's numeric reading of a file, or none when exiftool is not there.
std::optional<platform::foundation::Dict> exiftool(const fs::path& file) {
    // -j prints a JSON array with one object per file, and -n prints raw numbers instead of
    // formatted text. stderr is discarded so that only JSON reaches the parser.
    FILE* p = popen(("exiftool -j -n " + file.string() + " 2>/dev/null").c_str(), "r");
    if (!p) return std::nullopt;
    std::string out;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    // A nonzero exit status, such as a missing tool or an unreadable file, counts as no reading.
    if (pclose(p) != 0) return std::nullopt;
    auto json = Value::fromJson(out);
    if (!json || !json->array() || json->array()->empty()) return std::nullopt;
    // Only the first object is used, since exactly one file is passed.
    return (*json->array())[0].dict();
}

class DevelopRealPhoto : public ::testing::TestWithParam<PhoneCase> {};

TEST_P(DevelopRealPhoto, DevelopsUprightWithItsOwnGainMapAndMetadata) {
    const PhoneCase c = GetParam();
    const fs::path path = kTestData / c.file;
    if (!fs::exists(path)) GTEST_SKIP() << "no " << path;
    if (std::system("exiftool -ver >/dev/null 2>&1") != 0) GTEST_SKIP() << "exiftool is not installed";
    const auto data = *platform::foundation::readFile(path);

    // The same bytes feed the capture reader, the raw decoder and the gain-map extraction.
    auto photo = platform::capture::readCapturePhoto(data);
    ASSERT_TRUE(photo) << photo.error().message();
    EXPECT_EQ(photo->depthData.has_value(), c.depth);

    auto decoder = platform::raw::RawFilter::fromData(data);
    ASSERT_TRUE(decoder);
    // The decoder's output size is upright, and is used below to compare shapes.
    const auto upright = (*decoder)->outputSize();
    const GainMap gainMap = extractGainMap(data);
    EXPECT_EQ(gainMap.image.has_value(), c.gainMap);
    if (c.gainMap) {
        EXPECT_NEAR(gainMap.headroom, c.headroom, 1e-4);
        // Turned like the picture: the same shape.
        const auto e = gainMap.image->extent();
        // Only landscape versus portrait is compared, not sizes.
        EXPECT_EQ(e.width > e.height, upright.width > upright.height);
    }

    photos_test::TempDir dir;
    auto library = photos::PhotoLibrary::open(dir.path() / "Library");
    ASSERT_TRUE(library);
    // Saves go to the shared library, so this temporary one must be shared before developing and
    // unshared at the end.
    photos::PhotoLibrary::setShared(*library);
    installAlbumStore();
    FilterController controller;
    const Dict prefs{{"fileExt", c.fileExt}, {"shootingMode", "portrait"}, {"aperture", 2.8}};
    const Dict extra{{"presetName", "Real Road"}, {"exifUserNote", "from the phone"}};
    std::optional<std::vector<SavedCopy>> result;
    developAndSavePhoto(controller, *photo, data, data, "JPEG", 0, 0.5, 0.5, 4032, prefs, photo->metadata,
                        PhotoLocation{-33.5, 151.2, -3.7}, extra, false,
                        [&](std::vector<SavedCopy> copies) { result = std::move(copies); });
    // Development reports back through the main run loop, which must be pumped here. Up to 300 s
    // is allowed for full-size phone pictures.
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return result.has_value(); }, 300s));
    ASSERT_EQ(result->size(), 1u);
    ASSERT_TRUE((*result)[0].saved) << (*result)[0].failureReason;

    // The saved copy's local identifier finds the asset, and through it the file on disk.
    auto assets = (*library)->fetchAssets(std::vector<std::string>{(*result)[0].localIdentifier});
    ASSERT_TRUE(assets && assets->size() == 1u);
    const auto file = (*library)->photoFile((*assets)[0]);
    ASSERT_TRUE(file);
    const auto tags = exiftool(*file);
    ASSERT_TRUE(tags) << "exiftool cannot read " << *file;
    // The preset name is written as the lens model and the note as the user comment.
    EXPECT_EQ(tags->get("LensModel"), Value("Real Road"));
    EXPECT_EQ(tags->get("UserComment"), Value("from the phone"));
    EXPECT_EQ(tags->get("SceneType"), Value(2));
    EXPECT_NEAR(tags->get("FNumber").number().value_or(0), 2.8, 1e-6);
    EXPECT_NEAR(tags->get("GPSLatitude").number().value_or(0), -33.5, 1e-4);  // -n: signed by its reference
    EXPECT_NEAR(tags->get("GPSLongitude").number().value_or(0), 151.2, 1e-4);
    EXPECT_EQ(tags->get("GPSAltitude").number(), -3.0);  // 3 m below sea level
    EXPECT_EQ(tags->get("GPSAltitudeRef"), Value(1));
    EXPECT_EQ(tags->get("Make"), Value("Apple"));
    // Either no Orientation tag or one of 1 passes.
    EXPECT_FALSE(tags->contains("Orientation") && tags->get("Orientation") != Value(1)) << "pixels are upright";
    // Upright and cropped to 3/4: portrait whatever way the phone stored it.
    const auto w = tags->get("ImageWidth").number().value_or(0), h = tags->get("ImageHeight").number().value_or(0);
    // The shape and size checks apply only to pictures wider than 40 pixels.
    if (upright.width > 40) {
        EXPECT_LT(w, h);
        EXPECT_EQ(tags->get("ExifImageWidth").number(), w);
        EXPECT_EQ(tags->get("ExifImageHeight").number(), h);
    }
    photos::PhotoLibrary::setShared(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Phones, DevelopRealPhoto, ::testing::ValuesIn(kPhones),
                         [](const auto& info) {
                             // gtest names may hold only letters, digits and underscores, so every
                             // other character of the file stem becomes '_'.
                             std::string n = fs::path(info.param.file).stem().string();
                             for (char& ch : n)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

}  // namespace
