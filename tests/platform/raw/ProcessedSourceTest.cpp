/*
 * Checks RawFilter on ordinary PNG and JPEG pictures rather than raw files. Each test encodes a
 * synthetic two-tone grey picture in memory through ImageDestination and opens it with
 * RawFilter::fromData. The tests then check four things: decoding to linear float values, raw-only
 * settings having no effect, orientation and scale taken from the file, and truncated input giving
 * an error instead of a partial picture.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "platform/imageio/ImageDestination.h"
#include "platform/raw/RawFilter.h"

using namespace platform::raw;
using platform::foundation::Bytes;
using platform::foundation::Dict;
using platform::graphics::Bitmap;
using platform::graphics::PixelFormat;
namespace imageio = platform::imageio;

namespace {

// An 8-bit sRGB picture: left half `left`, right half `right` (grey levels 0…255).
Bitmap twoTone(int w, int h, std::uint8_t left, std::uint8_t right) {
    Bitmap b = Bitmap::allocate(w, h, PixelFormat::RGBA8);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = b.row(y) + 4 * x;
            // Columns below w / 2 take the left level: for w = 64, columns 0 to 31 are left and 32
            // to 63 are right.
            p[0] = p[1] = p[2] = x < w / 2 ? left : right;
            p[3] = 255;
        }
    return b;
}

// EXPECT rather than ASSERT lets the helper return a value; any property in props, such as
// Orientation, is passed to addImage together with the picture.
Bytes encode(const Bitmap& b, std::string_view type, Dict props = {}) {
    auto dest = imageio::ImageDestination::toData(type);
    EXPECT_TRUE(dest);
    EXPECT_TRUE(dest->addImage(b, props));
    EXPECT_TRUE(dest->finalize());
    return dest->data();
}

// The standard sRGB decoding curve, used to predict linear output: 60/255 ≈ 0.235 gives about
// 0.045.
float srgbToLinear(float v) { return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f); }

// Points at pixel (x, y) of an RGBAf bitmap, four floats per pixel.
const float* at(const Bitmap& b, int x, int y) { return b.rowAs<float>(y) + 4 * x; }

}  // namespace

TEST(ProcessedSource, PngAndJpegDecodeToLinearLight) {
    for (auto type : {imageio::types::png, imageio::types::jpeg}) {
        auto f = RawFilter::fromData(encode(twoTone(64, 48, 60, 200), type));
        ASSERT_TRUE(f) << f.error().message();
        EXPECT_FALSE((*f)->isRaw());
        EXPECT_EQ((*f)->nativeSize(), (Size{64, 48}));
        auto b = (*f)->outputBitmap();
        ASSERT_TRUE(b) << b.error().message();
        // JPEG is lossy, so its tolerance is far wider than the PNG one.
        const float tol = type == imageio::types::png ? 1e-4f : 0.01f;
        // x = 8 lies in the left half and x = 56 in the right half of the 64-wide picture.
        EXPECT_NEAR(at(*b, 8, 24)[1], srgbToLinear(60 / 255.f), tol) << type;
        EXPECT_NEAR(at(*b, 56, 24)[1], srgbToLinear(200 / 255.f), tol) << type;
    }
}

TEST(ProcessedSource, RawOnlySettingsLeaveAProcessedPictureAlone) {
    auto f = RawFilter::fromData(encode(twoTone(64, 48, 30, 220), imageio::types::png));
    ASSERT_TRUE(f);
    RawSettings s;
    s.boostAmount = 0;
    (*f)->settings() = s;
    // The clone keeps the reference pixels apart from any buffer the filter hands back again on
    // later calls.
    Bitmap plain = (*f)->outputBitmap()->clone();
    // Boost, shadow boost, tone mapping, noise and moiré reduction are all turned on here, and
    // none of them may change a processed picture.
    s.boostAmount = 1;
    s.boostShadowAmount = 2;
    s.localToneMapAmount = 1;
    s.luminanceNoiseReductionAmount = 1;
    s.moireReductionAmount = 0.2f;
    (*f)->settings() = s;
    auto b = (*f)->outputBitmap();
    ASSERT_TRUE(b);
    EXPECT_FLOAT_EQ(at(*b, 5, 5)[0], at(plain, 5, 5)[0]);
    EXPECT_FLOAT_EQ(at(*b, 60, 40)[2], at(plain, 60, 40)[2]);
    s.exposure = 1;
    s.extendedDynamicRangeAmount = 1;
    (*f)->settings() = s;
    // Exposure 1 multiplies linear values by 2^1, so the dark left-half value must exactly double.
    EXPECT_NEAR(at(*(*f)->outputBitmap(), 5, 5)[0], 2 * at(plain, 5, 5)[0], 1e-5) << "exposure still applies";
}

TEST(ProcessedSource, SmallScaleAndOrientationFromTheFile) {
    Dict props{{"Orientation", 6}};
    auto f = RawFilter::fromData(encode(twoTone(400, 300, 0, 255), imageio::types::jpeg, props));
    ASSERT_TRUE(f) << f.error().message();
    EXPECT_EQ((*f)->orientation(), 6);
    (*f)->settings().scaleFactor = 0.25f;
    auto img = (*f)->outputImage();
    ASSERT_TRUE(img);
    EXPECT_EQ(img->extent().width, 75);
    EXPECT_EQ(img->extent().height, 100);
    auto b = (*f)->outputBitmap();
    // The stored left (black) half is the upright top half after a quarter turn clockwise.
    EXPECT_LT(at(*b, 37, 10)[0], 0.05f);
    EXPECT_GT(at(*b, 37, 90)[0], 0.8f);
}

TEST(ProcessedSource, BrokenPicturesAreClearErrors) {
    Bytes jpeg = encode(twoTone(64, 48, 10, 250), imageio::types::jpeg);
    // Keeping only the first third of the JPEG leaves a valid header but removes most of the
    // compressed data.
    Bytes cut(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(jpeg.size() / 3));
    auto f = RawFilter::fromData(cut);
    // Both outcomes pass: either opening fails with a non-empty description, or opening succeeds
    // and both outputs must fail.
    if (f) {
        auto b = (*f)->outputBitmap();
        EXPECT_FALSE(b) << "a truncated JPEG must not decode as if whole";
        EXPECT_FALSE((*f)->outputImage());
    } else {
        EXPECT_FALSE(f.error().description.empty());
    }
}
