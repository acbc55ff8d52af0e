// The captured photos' files read back through imageio and the RAW decoder.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "platform/capture/CapturePhotoReader.h"
#include "platform/capture/PhotoFile.h"
#include "platform/imageio/DepthData.h"
#include "platform/imageio/ImageSource.h"
#include "platform/raw/RawFilter.h"

namespace {

using namespace platform::capture;
using platform::foundation::Bytes;
using platform::foundation::Dict;
using platform::graphics::Bitmap;
using platform::graphics::PixelFormat;
namespace imageio = platform::imageio;
namespace keys = imageio::keys;

// 64 × 48, sensor-oriented: a dark blue-grey ground, a red patch on the left, a white
// (clipped) patch on the right.
Bitmap testPicture(int w = 64, int h = 48) {
    // With the defaults, the patch rows are 12 to 35 (h / 4 to 3h / 4), the red columns 8 to 23 (w
    // / 8 to 3w / 8) and the white columns 40 to 55 (5w / 8 to 7w / 8).
    Bitmap b = Bitmap::allocate(w, h, PixelFormat::RGBA8, platform::graphics::ColorSpace::sRGB(),
                                platform::graphics::AlphaMode::Opaque);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = b.row(y) + x * 4;
            const bool patchRows = y >= h / 4 && y < 3 * h / 4;
            const bool red = patchRows && x >= w / 8 && x < 3 * w / 8;
            const bool white = patchRows && x >= 5 * w / 8 && x < 7 * w / 8;
            // The ground (40, 50, 70) has more blue than red, which the RAW test checks after
            // decoding.
            p[0] = red ? 220 : white ? 255 : 40;
            p[1] = red ? 30 : white ? 255 : 50;
            p[2] = red ? 30 : white ? 255 : 70;
            p[3] = 255;
        }
    return b;
}

PhotoFileRequest testRequest() {
    PhotoFileRequest r;
    r.picture = testPicture();
    // Orientation 6 is only recorded, never applied: the processed file keeps the 64 × 48 sensor
    // size and the RAW decoder turns it.
    r.exifOrientation = 6;
    r.iso = 640;
    r.exposureTime = 1.0 / 50.0;
    r.fNumber = 1.78;
    r.focalLength = 6.86;
    r.focalLengthIn35mmFilm = 24;
    r.lensModel = "iPhone 15 Pro back camera 6.86mm f/1.78";
    r.model = "iPhone 15 Pro";
    r.software = "18.1";
    // The capture time must come back as EXIF's colon-separated DateTimeOriginal text.
    r.captureDate = std::chrono::sys_days{std::chrono::year{2026} / 3 / 14} + std::chrono::hours{9} +
                    std::chrono::minutes{26} + std::chrono::seconds{53};
    // These two values come back as the Apple maker tags "33" and "48".
    r.makerValues = PhotoMakerValues{1.05, 0.004};
    r.requestUniqueID = 42;
    return r;
}

// A portrait's depth: 16 × 12 metres, near (0.8 m) in the middle, far (4 m) around it.
imageio::DepthData testDepth() {
    // The trailing bytes are the camera calibration data, which the portrait test expects to pass
    // through unchanged; the near block covers columns 4 to 11 and rows 3 to 8.
    auto d = *imageio::DepthData::allocate(16, 12, imageio::DepthDataType::Depth, 0, Bytes{1, 2, 3, 4});
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 16; ++x) d.row(y)[x] = (x >= 4 && x < 12 && y >= 3 && y < 9) ? 0.8f : 4.0f;
    return d;
}

// A missing group or key gives NaN, and NaN compares unequal to every number, so EXPECT_EQ and
// EXPECT_NEAR both fail instead of passing on a default zero.
double number(const Dict& d, const char* group, const char* key) {
    return d.get(group).dict().value_or(Dict{}).get(key).number().value_or(NAN);
}
// A missing value or one that is not a string gives an empty string.
std::string text(const Dict& d, const char* group, const char* key) {
    auto s = d.get(group).dict().value_or(Dict{}).get(key);
    return s.string() ? *s.string() : std::string();
}

TEST(PhotoFile, ProcessedPhotoIsAHeicWithExifMakerNoteAndGainMap) {
    const PhotoFileRequest request = testRequest();
    auto file = makeProcessedPhotoFile(request);
    ASSERT_TRUE(file) << file.error().message();
    auto source = imageio::ImageSource::fromData(*file);
    ASSERT_TRUE(source) << source.error().message();
    EXPECT_EQ(source->type(), imageio::types::heic);
    EXPECT_EQ(source->count(), 1u);  // the auxiliary images are not top-level pictures

    const Dict p = *source->properties(0);
    EXPECT_EQ(p.get(keys::pixelWidth).integer(), 64);
    EXPECT_EQ(p.get(keys::pixelHeight).integer(), 48);
    EXPECT_EQ(p.get(keys::orientation).integer(), 6);
    EXPECT_EQ(number(p, keys::exif, "ISOSpeedRatings"), 640);
    EXPECT_NEAR(number(p, keys::exif, "ExposureTime"), 0.02, 1e-6);
    EXPECT_NEAR(number(p, keys::exif, "FNumber"), 1.78, 1e-6);
    EXPECT_NEAR(number(p, keys::exif, "FocalLength"), 6.86, 1e-6);
    EXPECT_EQ(number(p, keys::exif, "FocalLengthIn35mmFilm"), 24);
    EXPECT_EQ(text(p, keys::exif, "LensModel"), request.lensModel);
    EXPECT_EQ(text(p, keys::exif, "DateTimeOriginal"), "2026:03:14 09:26:53");
    EXPECT_EQ(text(p, keys::tiff, "Make"), "Apple");
    EXPECT_EQ(text(p, keys::tiff, "Model"), "iPhone 15 Pro");
    EXPECT_EQ(text(p, keys::tiff, "Software"), "18.1");
    EXPECT_NEAR(number(p, keys::makerApple, "33"), 1.05, 1e-6);
    EXPECT_NEAR(number(p, keys::makerApple, "48"), 0.004, 1e-6);

    // The picture itself, in sensor orientation: the red patch stays red.
    auto pixels = source->decode(0);
    ASSERT_TRUE(pixels);
    ASSERT_EQ(pixels->width(), 64);
    // Pixel (16, 24) lies inside the red patch (columns 8 to 23, rows 12 to 35).
    const std::uint8_t* red = pixels->row(24) + 16 * 4;
    EXPECT_GT(red[0], 180);
    EXPECT_LT(red[1], 80);

    // The gain map: grey, a quarter per side (16 × 12, stored 6 times larger: the coder's
    // smallest side is 64), bright where the picture is clipped.
    auto aux = source->auxiliaryData(0, imageio::AuxiliaryType::HDRGainMap);
    ASSERT_TRUE(aux && *aux);
    const Bitmap gain = (*aux)->bitmap();
    ASSERT_TRUE(gain.valid());
    ASSERT_EQ(gain.width(), 96);
    ASSERT_EQ(gain.height(), 72);
    // Each gain-map cell is a 6 × 6 block, so at(x, y) reads the block's centre at (x * 6 + 3, y *
    // 6 + 3). At a quarter scale, cell (12, 6) covers picture pixel (48, 24) in the white patch,
    // (4, 6) covers (16, 24) in the red patch, and (8, 1) covers (32, 4) on the ground.
    const auto at = [&](int x, int y) { return gain.row(y * 6 + 3)[x * 6 + 3]; };
    EXPECT_GT(at(12, 6), 200);  // the white patch
    EXPECT_LT(at(4, 6), 40);    // the red patch
    EXPECT_LT(at(8, 1), 40);    // the dark ground
    EXPECT_EQ((*aux)->metadata.get("HDRGainMapVersion").integer(), 131072);
    // Not a portrait: no depth.
    EXPECT_FALSE(*source->auxiliaryData(0, imageio::AuxiliaryType::Disparity));
    EXPECT_FALSE(*source->auxiliaryData(0, imageio::AuxiliaryType::Depth));
}

TEST(PhotoFile, PortraitCarriesDepthAndMattes) {
    PhotoFileRequest request = testRequest();
    request.fastEncode = false;  // the encoder's slower setting gives the same file layout
    request.depth = testDepth();
    request.portraitEffectsMatte = Bitmap::allocate(32, 24, PixelFormat::Gray8);
    request.hairSegmentationMatte = Bitmap::allocate(16, 12, PixelFormat::Gray8);

    auto photo = makeCapturePhoto(request, false);
    ASSERT_TRUE(photo) << photo.error().message();
    EXPECT_FALSE(photo->isRawPhoto);
    EXPECT_EQ(photo->requestUniqueID, 42);
    ASSERT_TRUE(photo->depthData);
    // Cell (8, 6) lies inside the near block, so it holds exactly 0.8 before any encoding.
    EXPECT_EQ(photo->depthData->at(8, 6), 0.8f);  // the capture's own float map
    EXPECT_EQ(photo->depthData->cameraCalibrationData(), (Bytes{1, 2, 3, 4}));
    ASSERT_TRUE(photo->portraitEffectsMatte && photo->hairSegmentationMatte);
    EXPECT_EQ(photo->portraitEffectsMatte->width(), 32);
    EXPECT_EQ(photo->metadata.get(keys::orientation).integer(), 6);
    ASSERT_TRUE(photo->fileData);

    // The file's own depth, as development reads it back: disparity over its range.
    auto read = readCapturePhoto(*photo->fileData);
    ASSERT_TRUE(read) << read.error().message();
    ASSERT_TRUE(read->depthData);
    const auto& d = *read->depthData;
    ASSERT_EQ(d.width(), 16 * 6);  // stored enlarged, as the gain map
    ASSERT_EQ(d.height(), 12 * 6);
    EXPECT_EQ(d.type(), imageio::DepthDataType::Disparity);
    // The centre of cell (8, 6) is (51, 39), a near pixel: disparity 1 / 0.8 = 1.25. Corner (3, 3)
    // is far: 1 / 4 = 0.25. The 0.02 tolerance absorbs the file's quantisation.
    EXPECT_NEAR(d.at(8 * 6 + 3, 6 * 6 + 3), 1.0f / 0.8f, 0.02f);
    EXPECT_NEAR(d.at(3, 3), 1.0f / 4.0f, 0.02f);
    // The gain map is still there beside the depth.
    auto source = imageio::ImageSource::fromData(*photo->fileData);
    EXPECT_TRUE(*source->auxiliaryData(0, imageio::AuxiliaryType::HDRGainMap));
}

TEST(PhotoFile, RawPhotoIsALinearDngTheRawDecoderReads) {
    const PhotoFileRequest request = testRequest();
    auto photo = makeCapturePhoto(request, true);
    ASSERT_TRUE(photo) << photo.error().message();
    EXPECT_TRUE(photo->isRawPhoto);
    auto source = imageio::ImageSource::fromData(*photo->fileData);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->type(), imageio::types::dng);
    const Dict& p = photo->metadata;
    EXPECT_EQ(p.get(keys::orientation).integer(), 6);
    EXPECT_EQ(number(p, keys::exif, "ISOSpeedRatings"), 640);
    EXPECT_NEAR(number(p, keys::exif, "FNumber"), 1.78, 1e-6);
    EXPECT_EQ(text(p, keys::exif, "LensModel"), request.lensModel);
    EXPECT_EQ(text(p, keys::tiff, "Model"), "iPhone 15 Pro");

    auto raw = platform::raw::RawFilter::fromData(*photo->fileData);
    ASSERT_TRUE(raw) << raw.error().message();
    EXPECT_TRUE((*raw)->isRaw());
    // The native size is the sensor's 64 × 48; only the decoded output is turned.
    EXPECT_EQ((*raw)->nativeSize(), (platform::raw::Size{64, 48}));
    EXPECT_EQ((*raw)->orientation(), 6);
    auto out = (*raw)->outputBitmap();
    ASSERT_TRUE(out) << out.error().message();
    // Upright (turned by 6): 48 × 64; the sensor's (16, 24) lands at (48 - 1 - 24, 16).
    ASSERT_EQ(out->width(), 48);
    ASSERT_EQ(out->height(), 64);
    // Each output pixel is four floats, so column 23 starts 23 * 4 floats into the row. Red must
    // be more than twice green and blue.
    const float* red = reinterpret_cast<const float*>(out->row(16)) + (47 - 24) * 4;
    EXPECT_GT(red[0], 2 * red[1]) << red[0] << " " << red[1] << " " << red[2];
    EXPECT_GT(red[0], 2 * red[2]);
    // Pixel (2, 2) lies above the patch rows, on the ground.
    const float* ground = reinterpret_cast<const float*>(out->row(2)) + 2 * 4;
    EXPECT_GT(ground[2], ground[0]);  // the blue-grey ground stays bluer than red
}

TEST(PhotoFile, MakerValuesFollowTheHighlights) {
    // A picture with clipped highlights asks for a large headroom, a dim one for a small one.
    const PhotoMakerValues bright = makerValuesForPicture(testPicture());
    // The test picture's clipped white patch should give tag33 at least 0.3 and tag48 at most
    // 0.01.
    EXPECT_GE(bright.tag33, 0.3);
    EXPECT_LE(bright.tag48, 0.01);
    // Only red (30) and alpha (255) are written on each pixel, so nothing comes near clipping.
    Bitmap dim = Bitmap::allocate(64, 48, PixelFormat::RGBA8);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) dim.row(y)[x * 4] = 30, dim.row(y)[x * 4 + 3] = 255;
    const PhotoMakerValues low = makerValuesForPicture(dim);
    EXPECT_LT(low.tag33, 1.0);
    EXPECT_GT(low.tag48, 0.01);
}

// Both an empty bitmap and a one-channel Gray8 picture must be refused by all three file makers.
TEST(PhotoFile, UnusablePicturesAreErrors) {
    PhotoFileRequest empty = testRequest();
    empty.picture = Bitmap();
    PhotoFileRequest grey = testRequest();
    grey.picture = Bitmap::allocate(8, 8, PixelFormat::Gray8);
    for (const auto* r : {&empty, &grey}) {
        EXPECT_FALSE(makeProcessedPhotoFile(*r));
        EXPECT_FALSE(makeRawPhotoFile(*r));
        EXPECT_FALSE(makeCapturePhoto(*r, false));
    }
}

}  // namespace
