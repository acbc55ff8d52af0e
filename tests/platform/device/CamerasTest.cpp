/*
 * Checks how device profiles read their camera list from JSON: every camera field, the messages
 * for malformed cameras, and the defaults of photo features. Each profile wraps a camera array in
 * the minimal phone fields a profile needs, so only the cameras vary from case to case.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/device/Device.h"

using namespace platform::device;

namespace {

// Splices the camera text into an otherwise fixed profile without checking it, so malformed arrays
// reach the parser exactly as written.
std::string profileWith(const std::string& cameras) {
    return R"({"modelIdentifier":"x","systemVersion":"17.5","physicalMemory":4e9,)"
           R"("screen":{"width":1,"height":2,"scale":3},"cameras":)" +
           cameras + "}";
}

// A minimal wide camera; listing it twice in one array repeats its id.
const char* kWide = R"({"id":"w","type":"wide","formats":[{"size":[64,48]}]})";

}  // namespace

TEST(CameraProfile, ReadsEveryFieldOfACamera) {
    // The wide and telephoto cameras before the dual one supply its two constituents; the bad-case
    // list shows that a dual camera without them is refused.
    auto p = DeviceProfile::fromJson(profileWith(std::string("[") + kWide + R"(,
        {"id":"t","type":"telephoto","formats":[{"size":[64,48]}]},
        {"id":"d","name":"Dual","type":"dual","position":"back","constituents":["wide","telephoto"],
         "switchOvers":[2],"zoom":{"min":1,"max":16,"displayMultiplier":1},"iso":{"min":25,"max":2304},
         "exposureBias":[-4,4],"aperture":1.8,"focalLength":4.25,"torch":true,"proRAW":false,
         "formats":[{"pixelFormat":"420f","size":[1920,1440],"frameRate":[1,60],"stabilisation":["standard"],
                     "photoDimensions":[[4032,3024]],"depthFormats":[{"pixelFormat":"fdep","size":[320,240],"maxFrameRate":30}],
                     "depthZoomRanges":[[1,2]]}]}])"));
    ASSERT_TRUE(p) << p.error().description;
    ASSERT_EQ(p->cameras().size(), 3u);
    const Camera& d = p->cameras()[2];
    EXPECT_EQ(d.name, "Dual");
    EXPECT_EQ(d.type, CameraType::Dual);
    EXPECT_TRUE(d.isVirtual());
    EXPECT_EQ(d.switchOvers, std::vector<double>{2});
    EXPECT_EQ(d.zoom, (ValueRange{1, 16}));
    EXPECT_EQ(d.iso, (ValueRange{25, 2304}));
    EXPECT_EQ(d.exposureBias, (ValueRange{-4, 4}));
    EXPECT_TRUE(d.torch);
    EXPECT_FALSE(d.proRAW);
    const CameraFormat& f = d.formats.at(0);
    EXPECT_EQ(f.size, (Dimensions{1920, 1440}));
    EXPECT_EQ(f.photoDimensions.at(0), (Dimensions{4032, 3024}));
    EXPECT_EQ(f.depthFormats.at(0).pixelFormat, "fdep");
    EXPECT_EQ(f.depthFormats.at(0).size, (Dimensions{320, 240}));
    EXPECT_EQ(f.depthZoomRanges.at(0), (ValueRange{1, 2}));
    // A camera without its own position is a back camera; without cameras a phone has none.
    EXPECT_EQ(p->cameras()[0].position, CameraPosition::Back);
    EXPECT_TRUE(DeviceProfile::fromJson(profileWith("[]"))->cameras().empty());
}

TEST(CameraProfile, BadCamerasNameTheCameraAndTheField) {
    struct Case {
        std::string cameras;
        const char* mentions;
    };
    // Each case breaks one thing and names text the error must contain. The breaks are a wrong
    // array or camera shape, an unknown type or position, a missing or zero-sized format, and a
    // reversed frame-rate range. Others are a depth format without a pixel format, a mistyped
    // field, a zoom range starting at 0.5, a repeated id, and a malformed photo section. The last
    // two are a virtual camera whose constituents are absent and a two-constituent camera given
    // two switch-overs.
    const Case cases[] = {
        {"{}", "\"cameras\" must be an array"},
        {"[1]", "camera 0 must be an object"},
        {R"([{"id":"a","type":"fisheye","formats":[{"size":[4,4]}]}])", "fisheye"},
        {R"([{"id":"a","type":"wide","position":"side","formats":[{"size":[4,4]}]}])", "\"position\""},
        {R"([{"id":"a","type":"wide"}])", "\"formats\""},
        {R"([{"id":"a","type":"wide","formats":[{"size":[0,4]}]}])", "\"size\""},
        {R"([{"id":"a","type":"wide","formats":[{"size":[4,4],"frameRate":[30,1]}]}])", "\"frameRate\""},
        {R"([{"id":"a","type":"wide","formats":[{"size":[4,4],"depthFormats":[{"size":[2,2]}]}]}])", "\"pixelFormat\""},
        {R"([{"id":"a","type":"wide","torch":"yes","formats":[{"size":[4,4]}]}])", "\"torch\""},
        {R"([{"id":"a","type":"wide","zoom":{"min":0.5,"max":4},"formats":[{"size":[4,4]}]}])", "\"zoom\""},
        {std::string("[") + kWide + "," + kWide + "]", "used twice"},
        {R"([{"id":"a","type":"wide","photo":[],"formats":[{"size":[4,4]}]}])", "\"photo\""},
        {R"([{"id":"a","type":"wide","photo":{"rawFormats":["raw"]},"formats":[{"size":[4,4]}]}])", "\"rawFormats\""},
        {R"([{"id":"a","type":"wide","photo":{"zeroShutterLag":1},"formats":[{"size":[4,4]}]}])", "\"zeroShutterLag\""},
        {R"([{"id":"a","type":"dual","constituents":["wide","telephoto"],"switchOvers":[2],"formats":[{"size":[4,4]}]}])",
         "constituent"},
        {std::string("[") + kWide +
             R"(,{"id":"u","type":"ultraWide","formats":[{"size":[4,4]}]},{"id":"a","type":"dualWide","constituents":["ultraWide","wide"],"switchOvers":[2,3],"formats":[{"size":[4,4]}]}])",
         "\"switchOvers\""},
    };
    for (const auto& c : cases) {
        auto p = DeviceProfile::fromJson(profileWith(c.cameras));
        ASSERT_FALSE(p) << c.cameras;
        // Matching by substring lets the message carry the camera index and other context around
        // the named field.
        EXPECT_NE(p.error().description.find(c.mentions), std::string::npos) << p.error().description;
    }
}

TEST(CameraProfile, PhotoFeaturesAreReadAndTheFlashFollowsTheTorchUnlessGiven) {
    // Camera a sets every photo flag, b has a torch but turns flash off, and c gives neither, so c
    // shows the defaults.
    auto p = DeviceProfile::fromJson(profileWith(R"([
        {"id":"a","type":"wide","torch":true,"autoFocus":false,"exposurePointOfInterest":false,
         "photo":{"rawFormats":["rgg4","l64r"],"zeroShutterLag":true,"responsiveCapture":true,"fastCapture":true,
                  "shutterSoundSuppression":true,"portraitEffectsMatte":true,"hairMatte":true},
         "formats":[{"size":[4,4]}]},
        {"id":"b","type":"telephoto","torch":true,"photo":{"flash":false},"formats":[{"size":[4,4]}]},
        {"id":"c","type":"ultraWide","formats":[{"size":[4,4]}]}])"));
    ASSERT_TRUE(p) << p.error().description;
    const auto& a = p->cameras()[0];
    EXPECT_EQ(a.photo.rawFormats, (std::vector<std::string>{"rgg4", "l64r"}));
    // a gives no flash field, so its flash follows its torch.
    EXPECT_TRUE(a.photo.flash && a.photo.zeroShutterLag && a.photo.responsiveCapture && a.photo.fastCapture &&
                a.photo.shutterSoundSuppression && a.photo.portraitEffectsMatte && a.photo.hairMatte);
    EXPECT_FALSE(a.autoFocus);
    EXPECT_FALSE(a.exposurePointOfInterest);
    EXPECT_FALSE(p->cameras()[1].photo.flash);
    const auto& c = p->cameras()[2];
    EXPECT_FALSE(c.photo.flash || c.photo.zeroShutterLag || c.photo.hairMatte);
    EXPECT_TRUE(c.photo.rawFormats.empty());
    // Auto focus is on when the field is absent.
    EXPECT_TRUE(c.autoFocus);
    // The profile has no make field, so make() returns its default.
    EXPECT_EQ(p->make(), "Apple");
}
