/*
 * Runs face detection on a test photograph stored in four orientations, on flat grey, on inputs it
 * must refuse, and under older system versions. The fixture skips every test when the default
 * cascade file is absent. It also sets the current device profile to one that reports system 18.1
 * and restores the saved profile afterwards. As the centre checks show, bounding boxes are in unit
 * coordinates with y growing upward.
 */
#include "platform/vision/FaceRectanglesRequest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/device/Device.h"
#include "platform/imageio/ImageSource.h"

namespace {

using platform::image::Image;
using platform::image::Rect;
using platform::vision::FaceRectanglesRequest;
using platform::vision::VisionError;
namespace device = platform::device;

// Only the system version varies between the profiles these tests build.
device::DeviceProfile profileWithSystem(const std::string& version) {
    auto p = device::DeviceProfile::fromJson(R"({"modelIdentifier": "iPhone17,1", "systemVersion": ")" + version +
                                             R"(", "physicalMemory": 8000000000,
        "screen": {"width": 402, "height": 874, "scale": 3}})");
    EXPECT_TRUE(p.ok());
    return *p;
}

class FaceRectanglesTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(FaceRectanglesRequest::defaultCascadePath()))
            GTEST_SKIP() << "no face cascade installed";
        // The previous profile is saved before it is replaced, so TearDown can put it back.
        saved_ = device::current();
        device::setCurrent(profileWithSystem("18.1"));
    }
    void TearDown() override {
        if (saved_) device::setCurrent(*saved_);
    }
    static Image astronaut() {
        auto source = platform::imageio::ImageSource::fromFile(ORVO_VISION_DATA_DIR "/astronaut.jpg");
        EXPECT_TRUE(source.ok());
        auto bitmap = source->decode();
        EXPECT_TRUE(bitmap.ok());
        return Image::fromBitmap(*bitmap);
    }
    std::optional<device::DeviceProfile> saved_;
};

// The picture as a sensor would store it for each orientation: turning it by the orientation
// gives it back upright.
int inverseOrientation(int o) { return o == 6 ? 8 : o == 8 ? 6 : o; }

TEST_F(FaceRectanglesTest, FindsTheFaceUprightOrTurned) {
    const Image upright = astronaut();
    for (int stored : {1, 3, 6, 8}) {
        SCOPED_TRACE("stored with orientation " + std::to_string(stored));
        const Image sensor = upright.oriented(inverseOrientation(stored));
        // Passing the stored orientation lets the detector turn the picture upright before it
        // searches.
        auto faces = FaceRectanglesRequest().perform(sensor, stored);
        ASSERT_TRUE(faces.ok()) << faces.error().message();
        ASSERT_FALSE(faces->empty());
        const auto& face = faces->front();
        EXPECT_GT(face.confidence, 0.5);
        EXPECT_LE(face.confidence, 1.0);
        // The face sits a little left of centre, high in the picture (y up).
        const double cx = face.boundingBox.x + face.boundingBox.width / 2;
        const double cy = face.boundingBox.y + face.boundingBox.height / 2;
        EXPECT_NEAR(cx, 0.44, 0.06);
        EXPECT_NEAR(cy, 0.78, 0.06);
        EXPECT_GT(face.boundingBox.width, 0.1);
        EXPECT_LT(face.boundingBox.width, 0.5);
        if (stored != 1) {
            // Unturned, the face lies on its side or upside down; it is found all the same,
            // where it lies in the unturned picture.
            auto turned = FaceRectanglesRequest().perform(sensor, 1);
            ASSERT_TRUE(turned.ok());
            ASSERT_FALSE(turned->empty());
            const auto& f = turned->front();
            EXPECT_GT(f.confidence, 0.5);
            // The same transform that turns the upright picture into the stored one carries the
            // expected face centre into the stored picture's unit coordinates.
            const auto where =
                Image::orientationTransform(inverseOrientation(stored), {0, 0, 1, 1}).apply(cx, cy);
            EXPECT_NEAR(f.boundingBox.x + f.boundingBox.width / 2, where[0], 0.06);
            EXPECT_NEAR(f.boundingBox.y + f.boundingBox.height / 2, where[1], 0.06);
        }
    }
}

TEST_F(FaceRectanglesTest, FindsNoFaceInFlatGrey) {
    // The constant colour has no bounds until it is cropped to a finite 640×480.
    const Image grey = Image::constantColor({0.5, 0.5, 0.5, 1, {}}).cropped({0, 0, 640, 480});
    auto faces = FaceRectanglesRequest().perform(grey, 1);
    ASSERT_TRUE(faces.ok());
    EXPECT_TRUE(faces->empty());
}

TEST_F(FaceRectanglesTest, RefusesWhatItCannotDetectOn) {
    struct Case {
        const char* what;
        Image image;
        int orientation;
        std::filesystem::path cascade;
        VisionError error;
    };
    // Left uncropped, this grey is the infinite image case below.
    const Image grey = Image::constantColor({0.5, 0.5, 0.5, 1, {}});
    // Orientations outside 1 to 8 are invalid arguments, an empty or unbounded image is an invalid
    // image, and a missing cascade makes the detector unavailable.
    const Case cases[] = {
        {"orientation 0", grey.cropped({0, 0, 64, 64}), 0, FaceRectanglesRequest::defaultCascadePath(),
         VisionError::InvalidArgument},
        {"orientation 9", grey.cropped({0, 0, 64, 64}), 9, FaceRectanglesRequest::defaultCascadePath(),
         VisionError::InvalidArgument},
        {"empty image", Image(), 1, FaceRectanglesRequest::defaultCascadePath(), VisionError::InvalidImage},
        {"infinite image", grey, 1, FaceRectanglesRequest::defaultCascadePath(), VisionError::InvalidImage},
        {"no cascade file", grey.cropped({0, 0, 64, 64}), 1, "/nonexistent/cascade.xml",
         VisionError::DetectorUnavailable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto faces = FaceRectanglesRequest(c.cascade).perform(c.image, c.orientation);
        ASSERT_FALSE(faces.ok());
        EXPECT_EQ(faces.error().domain, platform::vision::kVisionErrorDomain);
        EXPECT_EQ(faces.error().code, static_cast<int>(c.error));
    }
}

TEST_F(FaceRectanglesTest, SystemsBeforeEighteenHaveNoFaceDetection) {
    const Image upright = astronaut();
    // Every version below 18 fails with Unsupported and the description "unsupported".
    for (const char* version : {"17.5", "16.0"}) {
        device::setCurrent(profileWithSystem(version));
        auto faces = FaceRectanglesRequest().perform(upright, 1);
        ASSERT_FALSE(faces.ok()) << version;
        EXPECT_EQ(faces.error().code, static_cast<int>(VisionError::Unsupported));
        EXPECT_EQ(faces.error().description, "unsupported");
    }
    // 18.0 exactly is enough for detection to succeed.
    device::setCurrent(profileWithSystem("18.0"));
    EXPECT_TRUE(FaceRectanglesRequest().perform(upright, 1).ok());
}

}  // namespace
