/*
 * Loads scenes from the bundle, then films the built-in default scene through the built-in phone's
 * triple camera and checks the frames and depth that reach the recorder. The filming test skips
 * itself when the bundle's scene depth image was not built. Otherwise it replaces the rig's small
 * synthetic scene with the loaded one. It then picks a depth format, zooms and sets the frame rate
 * before starting the session on virtual time.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "TestRig.h"

using namespace capture_test;
using namespace std::chrono_literals;

namespace {

// Each call wraps the build-time bundle directory, under which scenes are found by name.
platform::foundation::Bundle bundle() { return platform::foundation::Bundle(ORVO_BUNDLE_DIR); }

}  // namespace

TEST(Scene, UnknownOrUnsafeNamesFindNothing) {
    // Names that climb out of the scene folder, names that lead back up out of it, and the empty
    // name are all refused with the scene error domain, just as an unknown name is.
    for (const char* name : {"no-such-scene", "../default", "default/..", ""}) {
        auto s = Scene::load(name, bundle());
        ASSERT_FALSE(s) << name;
        EXPECT_EQ(s.error().domain, kSceneErrorDomain);
    }
}

TEST(Scene, TheDefaultSceneFilmedByTheProPhonesTripleCamera) {
    if (!std::filesystem::exists(std::filesystem::path(ORVO_BUNDLE_DIR) / "scenes/default/depth.png"))
        GTEST_SKIP() << "the bundle's scenes are not built";
    auto scene = Scene::load("default", bundle());
    ASSERT_TRUE(scene) << scene.error().description;
    EXPECT_GT((*scene)->picture().height(), (*scene)->picture().width()) << "stored upright";

    DeviceDiscovery discovery(device::DeviceProfile::builtInDefault());
    auto triple = discovery.defaultDevice(DeviceType::Triple, MediaType::Video, DevicePosition::Back);
    Rig rig(triple, true);
    rig.session.setScene(*scene);
    // The widest 32-bit float depth format is found by comparing widths, so the result does not
    // depend on the order in which the format lists them.
    std::optional<DepthDataFormat> widestFloat;
    for (const auto& f : triple->activeFormat().supportedDepthDataFormats())
        if (f.mediaSubType() == kDepthFloat32 && (!widestFloat || f.width() > widestFloat->width())) widestFloat = f;
    ASSERT_TRUE(widestFloat);
    ASSERT_TRUE(triple->lockForConfiguration());
    ASSERT_TRUE(triple->setActiveDepthDataFormat(widestFloat));
    ASSERT_TRUE(triple->setVideoZoomFactor(2));
    triple->unlockForConfiguration();
    // At 24 fps a frame lasts about 41.7 ms, so 125 ms of virtual time yields the three
    // collections asserted below.
    rig.setFrameRate(24);
    rig.session.startRunning();
    rig.advance(125ms);
    auto entries = rig.recorder->entries();
    ASSERT_EQ(entries.size(), 3u);

    auto& frame = *entries.back().video->imageBuffer();
    EXPECT_EQ(frame.width(), 1920);
    EXPECT_EQ(frame.height(), 1440);
    // Rows may be padded: the stride is at least the width and a multiple of 64 bytes, so the
    // loops below step rows by the stride, not by the width.
    EXPECT_GE(frame.bytesPerRowOfPlane(0), 1920u);
    EXPECT_EQ(frame.bytesPerRowOfPlane(0) % 64, 0u);

    // Consecutive frames differ by sensor noise and a slight sway, not by their content.
    auto& previous = *entries[1].video->imageBuffer();
    // Plane addresses are read only between lock and unlock.
    ASSERT_TRUE(frame.lockBaseAddress() && previous.lockBaseAddress());
    long long sum = 0, differing = 0;
    for (int j = 0; j < 1440; ++j) {
        const std::uint8_t* a = frame.baseAddressOfPlane(0) + j * frame.bytesPerRowOfPlane(0);
        const std::uint8_t* b = previous.baseAddressOfPlane(0) + j * previous.bytesPerRowOfPlane(0);
        for (int i = 0; i < 1920; ++i) {
            sum += a[i] - b[i];
            differing += a[i] != b[i];
        }
    }
    frame.unlockBaseAddress();
    previous.unlockBaseAddress();
    // More than a quarter of the 2,764,800 pixels must change, yet the mean signed change stays
    // under one level, so both frames show the same picture.
    EXPECT_GT(differing, 1920 * 1440 / 4);
    EXPECT_LT(std::abs(double(sum)) / (1920 * 1440), 1.0);

    // The subject's face is about 1.2 m away in the middle; the wall behind is 7 m away.
    const auto& depth = *entries.back().depth->depthData;
    EXPECT_EQ(depth.width(), 640);
    float nearest = 1e9f, farthest = 0;
    for (int y = 0; y < depth.height(); ++y)
        for (int x = 0; x < depth.width(); ++x) {
            nearest = std::min(nearest, depth.at(x, y));
            farthest = std::max(farthest, depth.at(x, y));
        }
    // The centre sample places the face in the middle, while the full scan finds the extremes.
    EXPECT_NEAR(depth.at(depth.width() / 2, depth.height() / 2), 1.25, 0.1);
    EXPECT_NEAR(nearest, 1.2, 0.05);
    EXPECT_NEAR(farthest, 7.0, 0.2);
}
