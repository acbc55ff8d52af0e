// A captured photo's files down the development road, as the camera view hands them over.
#include <gtest/gtest.h>

#include <chrono>

#include "engine/Develop.h"
#include "platform/capture/PhotoFile.h"
#include "platform/foundation/RunLoop.h"
#include "platform/imageio/ImageSource.h"

namespace {

using namespace std::chrono_literals;
using orvo::SavedCopy;
using platform::foundation::Bytes;
using platform::foundation::Dict;
using platform::foundation::RunLoop;
using platform::graphics::Bitmap;
using platform::graphics::PixelFormat;
namespace capture = platform::capture;
namespace imageio = platform::imageio;

// Builds the request both test photos share: a 96 × 72 RGBA gradient whose blue jumps from 90 to
// 255 past column 60, orientation 6, maker values 1.2 and 0.2, and a 24 × 18 depth map.
capture::PhotoFileRequest request() {
    capture::PhotoFileRequest r;
    r.picture = Bitmap::allocate(96, 72, PixelFormat::RGBA8, platform::graphics::ColorSpace::sRGB(),
                                 platform::graphics::AlphaMode::Opaque);
    for (int y = 0; y < 72; ++y)
        for (int x = 0; x < 96; ++x) {
            std::uint8_t* p = r.picture.row(y) + x * 4;
            // The largest values, x * 2 = 190 and y * 3 = 213, still fit a byte, so the gradient
            // never wraps.
            p[0] = std::uint8_t(x * 2), p[1] = std::uint8_t(y * 3), p[2] = x > 60 ? 255 : 90, p[3] = 255;
        }
    r.exifOrientation = 6;
    r.model = "iPhone 15 Pro";
    r.lensModel = "iPhone 15 Pro back camera 6.86mm f/1.78";
    r.makerValues = capture::PhotoMakerValues{1.2, 0.2};
    auto depth = *imageio::DepthData::allocate(24, 18, imageio::DepthDataType::Depth);
    for (int y = 0; y < 18; ++y)
        for (int x = 0; x < 24; ++x) depth.row(y)[x] = x < 12 ? 1.0f : 3.0f;
    r.depth = depth;
    return r;
}

// Develops into a store that keeps the finished files.
std::vector<Bytes> develop(const capture::CapturePhoto& photo, const Bytes& toDevelop, const std::string& type) {
    // Each stored copy is appended to files and named "copy-1", "copy-2" and so on from the
    // running count, so the names follow the order of storage.
    orvo::FilterController controller;
    std::vector<Bytes> files;
    std::optional<std::vector<SavedCopy>> result;
    const orvo::CopyStore store = [&](Bytes data, const SavedCopy&, orvo::CopyStoreDone done) {
        files.push_back(std::move(data));
        done(std::string("copy-") + std::to_string(files.size()));
    };
    // With saveOriginal set, the test below expects two stored files for each development.
    const Dict prefs{{"fileExt", "heic"}, {"shootingMode", "portrait"}, {"aperture", 2.8}, {"saveOriginal", 1}};
    orvo::developAndSavePhoto(controller, photo, *photo.fileData, toDevelop, type, 0, 0.5, 0.5, 4032, prefs,
                              photo.metadata, std::nullopt, Dict{{"presetName", "Road"}}, false,
                              [&](std::vector<SavedCopy> copies) { result = std::move(copies); }, store);
    // If the 120 s run-loop wait times out, result stays empty and the loop below checks nothing,
    // so only the caller's file count shows the failure.
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return result.has_value(); }, 120s));
    for (const auto& copy : result.value_or(std::vector<SavedCopy>{})) EXPECT_TRUE(copy.saved) << copy.failureReason;
    return files;
}

TEST(PhotoFileDevelop, DevelopmentFindsTheGainMapAndHeadroomAndDevelopsBothFiles) {
    const auto r = request();
    // The same request gives the processed photo (false) and the RAW one (true).
    auto processed = capture::makeCapturePhoto(r, false);
    auto raw = capture::makeCapturePhoto(r, true);
    ASSERT_TRUE(processed) << processed.error().message();
    ASSERT_TRUE(raw) << raw.error().message();

    const orvo::GainMap gainMap = orvo::extractGainMap(*processed->fileData);
    ASSERT_TRUE(gainMap.image);
    // The expected headroom is worked out from the request's own maker values, 1.2 and 0.2.
    EXPECT_NEAR(gainMap.headroom, orvo::headroomFromMakerTags(1.2, 0.2), 1e-5);
    // Turned like the picture (orientation 6): taller than wide.
    EXPECT_GT(gainMap.image->extent().height, gainMap.image->extent().width);

    // The processed photo, and the RAW one developed with its processed twin's file data.
    for (const auto& [toDevelop, type] :
         {std::pair{*processed->fileData, std::string("JPEG")}, std::pair{*raw->fileData, std::string("ProRAW")}}) {
        // The processed photo always supplies the photo and metadata; only the bytes to develop
        // and their type change between the two passes.
        const auto files = develop(*processed, toDevelop, type);
        ASSERT_EQ(files.size(), 2u) << type;  // the unstyled copy and the developed one
        for (const auto& f : files) {
            // Each stored file must read back as an image with properties at index 0.
            auto source = imageio::ImageSource::fromData(f);
            ASSERT_TRUE(source) << type;
            auto p = source->properties(0);
            ASSERT_TRUE(p);
            // Upright: the sensor's 96 × 72 turned by 6, less the crop.
            EXPECT_GT(p->get(imageio::keys::pixelHeight).integer().value_or(0),
                      p->get(imageio::keys::pixelWidth).integer().value_or(0))
                << type;
        }
    }
}

}  // namespace
