/*
 * Tests device discovery against the shipped phone profiles and the built-in default, and how
 * virtual multi-lens cameras behave. Each shipped profile's cameras are checked for order,
 * position, formats, switch-over factors, ProRAW and depth support. Later tests use the test
 * profile's triple camera. They check which constituent leads at each zoom, that repeated look-ups
 * return the same device object, and that its setters need the lock and keep to their ranges.
 */
#include <gtest/gtest.h>

#include "TestRig.h"

using namespace capture_test;
using platform::capture::DeviceType;

namespace {

// The requested order. Results follow it type by type, each type's back camera before its front
// one, and a type a phone lacks is skipped: iphonexs has no DualWide, so its list starts at Dual.
const std::vector<DeviceType> kLensOrder{DeviceType::DualWide,  DeviceType::Dual, DeviceType::Triple,
                                         DeviceType::Telephoto, DeviceType::Wide, DeviceType::UltraWide,
                                         DeviceType::TrueDepth};

// Reads a profile from the source tree's resources/devices folder. A failed load is reported with
// its error, and an empty default profile is returned so the test goes on to fail its
// expectations.
device::DeviceProfile shippedProfile(const std::string& name) {
    auto p = device::DeviceProfile::load(std::string(ORVO_SOURCE_DIR) + "/resources/devices/" + name + ".json");
    EXPECT_TRUE(p) << name << ": " << (p ? "" : p.error().description);
    return p ? *p : device::DeviceProfile{};
}

}  // namespace

TEST(DeviceDiscovery, FindsEachShippedPhonesCamerasInTheRequestedOrder) {
    struct Case {
        const char* profile;
        std::vector<std::pair<DeviceType, DevicePosition>> expected;
        // The loop overwrites this for each virtual camera, so only the last one in lens order
        // counts: the triple on iphone15pro with 2 and 6, and the dual or dual-wide on the others.
        std::vector<double> backVirtualSwitches;  // of the last virtual back camera found
        bool proRAW;
    };
    const auto B = DevicePosition::Back, F = DevicePosition::Front;
    const Case cases[] = {
        {"iphone15pro",
         {{DeviceType::DualWide, B}, {DeviceType::Dual, B}, {DeviceType::Triple, B}, {DeviceType::Telephoto, B},
          {DeviceType::Wide, B}, {DeviceType::Wide, F}, {DeviceType::UltraWide, B}, {DeviceType::TrueDepth, F}},
         {2, 6},
         true},
        {"iphonexs",
         {{DeviceType::Dual, B}, {DeviceType::Telephoto, B}, {DeviceType::Wide, B}, {DeviceType::Wide, F},
          {DeviceType::TrueDepth, F}},
         {2},
         false},
        {"iphone15",
         {{DeviceType::DualWide, B}, {DeviceType::Wide, B}, {DeviceType::Wide, F}, {DeviceType::UltraWide, B},
          {DeviceType::TrueDepth, F}},
         {2},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.profile);
        DeviceDiscovery discovery(shippedProfile(c.profile));
        // Unspecified position returns both back and front cameras, which is why Wide appears
        // twice.
        auto found = discovery.devices(kLensOrder, MediaType::Video, DevicePosition::Unspecified);
        ASSERT_EQ(found.size(), c.expected.size());
        std::vector<double> switches;
        for (std::size_t i = 0; i < found.size(); ++i) {
            EXPECT_EQ(found[i]->deviceType(), c.expected[i].first) << i;
            EXPECT_EQ(found[i]->position(), c.expected[i].second) << i;
            EXPECT_FALSE(found[i]->formats().empty());
            if (found[i]->isVirtualDevice()) {
                // Every virtual camera found must also deliver depth.
                EXPECT_TRUE(found[i]->supportsDepthDataDelivery());
                switches = found[i]->virtualDeviceSwitchOverVideoZoomFactors();
            }
        }
        EXPECT_EQ(switches, c.backVirtualSwitches);
        // Front cameras never form a triple; the back wide camera is always there.
        EXPECT_EQ(discovery.defaultDevice(DeviceType::Triple, MediaType::Video, DevicePosition::Front), nullptr);
        auto wide = discovery.defaultDevice(DeviceType::Wide, MediaType::Video, DevicePosition::Back);
        ASSERT_NE(wide, nullptr);
        // Only the pro profile advertises ProRAW.
        EXPECT_EQ(wide->profile().proRAW, c.proRAW);
        EXPECT_EQ(wide->activeFormat().mediaSubType(), kPixelFormat420f);
        // Only depth-capable cameras answer a depth look-up.
        for (const auto& d : discovery.devices(kLensOrder, MediaType::DepthData, DevicePosition::Unspecified))
            EXPECT_TRUE(d->supportsDepthDataDelivery());
    }
}

TEST(DeviceDiscovery, TheBuiltInDefaultIsTheShippedProPhone) {
    DeviceDiscovery discovery(device::DeviceProfile::builtInDefault());
    auto triple = discovery.defaultDevice(DeviceType::Triple, MediaType::Video, DevicePosition::Back);
    ASSERT_NE(triple, nullptr);
    // The device type maps to the platform's raw type string.
    EXPECT_STREQ(deviceTypeRawValue(triple->deviceType()), "AVCaptureDeviceTypeBuiltInTripleCamera");
    // A multiplier of 0.5 means a zoom factor of 2 displays as 1×.
    EXPECT_EQ(triple->displayVideoZoomFactorMultiplier(), 0.5);
    const auto& format = triple->activeFormat();
    EXPECT_EQ(format.width(), 1920);
    EXPECT_EQ(format.height(), 1440);
    EXPECT_FALSE(format.supportedVideoZoomRangesForDepthDataDelivery().empty());
    EXPECT_TRUE(format.isVideoStabilizationModeSupported(VideoStabilizationMode::Standard));
    int floatDepth = 0;
    // Counts the depth formats whose subtype is 32-bit float depth; the comparison adds 1 or 0.
    for (const auto& d : format.supportedDepthDataFormats()) floatDepth += d.mediaSubType() == kDepthFloat32;
    EXPECT_GE(floatDepth, 1);
}

TEST(CaptureDevice, VirtualDeviceHandsOverToItsConstituentsAtTheSwitchOvers) {
    DeviceDiscovery discovery(testProfile());
    auto triple = discovery.defaultDevice(DeviceType::Triple, MediaType::Video, DevicePosition::Back);
    ASSERT_NE(triple, nullptr);
    ASSERT_EQ(triple->constituentDevices().size(), 3u);
    // The test profile switches over at 2 and 6: below 2 the ultra wide leads, from 2 up to 6 the
    // wide, from 6 to the maximum of 20 the telephoto. The values 1.99 and 5.9 check the side just
    // below each switch.
    const std::pair<double, DeviceType> cases[] = {{1, DeviceType::UltraWide}, {1.99, DeviceType::UltraWide},
                                                   {2, DeviceType::Wide},      {5.9, DeviceType::Wide},
                                                   {6, DeviceType::Telephoto}, {20, DeviceType::Telephoto}};
    ASSERT_TRUE(triple->lockForConfiguration());
    for (auto [zoom, type] : cases) {
        ASSERT_TRUE(triple->setVideoZoomFactor(zoom));
        ASSERT_NE(triple->activePrimaryConstituentDevice(), nullptr);
        EXPECT_EQ(triple->activePrimaryConstituentDevice()->deviceType(), type) << zoom;
    }
    triple->unlockForConfiguration();
    auto wide = discovery.defaultDevice(DeviceType::Wide, MediaType::Video, DevicePosition::Back);
    // A single-lens camera has no primary constituent and no switch-over factors.
    EXPECT_EQ(wide->activePrimaryConstituentDevice(), nullptr);
    EXPECT_TRUE(wide->virtualDeviceSwitchOverVideoZoomFactors().empty());
    // The same camera object answers every look-up, so its settings persist.
    EXPECT_EQ(discovery.defaultDevice(DeviceType::Triple, MediaType::Video, DevicePosition::Back), triple);
    // The zoom of 20 set in the loop above is still there after the unlock.
    EXPECT_EQ(triple->videoZoomFactor(), 20);
}

TEST(CaptureDevice, SettingsChangeOnlyWhileLockedAndWithinRange) {
    DeviceDiscovery discovery(testProfile());
    auto triple = discovery.defaultDevice(DeviceType::Triple, MediaType::Video, DevicePosition::Back);
    // A reference into the active format's list, taken before the format switch below.
    const auto& depthFormats = triple->activeFormat().supportedDepthDataFormats();

    // Unlocked: every setter refuses and nothing changes.
    EXPECT_FALSE(triple->setVideoZoomFactor(2));
    EXPECT_FALSE(triple->setFocusPointOfInterest({0.2, 0.2}));
    EXPECT_FALSE(triple->setActiveVideoMinFrameDuration(frameDuration(24)));
    EXPECT_FALSE(triple->setActiveDepthDataFormat(depthFormats[1]));
    // The defaults are zoom 1, a centred focus point and a minimum frame duration of one frame at
    // 30 fps.
    EXPECT_EQ(triple->videoZoomFactor(), 1);
    EXPECT_EQ(triple->focusPointOfInterest(), (Point{0.5, 0.5}));
    EXPECT_EQ(triple->activeVideoMinFrameDuration(), frameDuration(30));

    ASSERT_TRUE(triple->lockForConfiguration());
    // 0.5 is below the minimum and 21 above the maximum of 20; 120 fps lies outside the format's
    // frame-rate range.
    EXPECT_FALSE(triple->setVideoZoomFactor(0.5));
    EXPECT_FALSE(triple->setVideoZoomFactor(21));
    EXPECT_FALSE(triple->setFocusPointOfInterest({1.2, 0}));
    EXPECT_FALSE(triple->setActiveVideoMinFrameDuration(frameDuration(120)));
    // The range ends are inclusive, so the corner (0, 1) is accepted.
    EXPECT_TRUE(triple->setFocusPointOfInterest({0, 1}));
    EXPECT_TRUE(triple->setActiveVideoMinFrameDuration(frameDuration(24)));
    EXPECT_TRUE(triple->setActiveDepthDataFormat(depthFormats[2]));
    EXPECT_TRUE(triple->setActiveDepthDataMinFrameDuration(frameDuration(24)));
    EXPECT_EQ(triple->activeDepthDataFormat(), depthFormats[2]);
    // A depth format of another camera's list is refused; switching format clears the choice.
    auto front = discovery.defaultDevice(DeviceType::TrueDepth, MediaType::Video, DevicePosition::Front);
    // A 99 × 99 depth format is not in the triple's list, so it is refused even while locked.
    EXPECT_FALSE(triple->setActiveDepthDataFormat(
        DepthDataFormat(device::DepthFormat{"fdep", {99, 99}, 30})));
    // Chooses the second format by index; its width is 32, and the depth format picked earlier is
    // cleared.
    EXPECT_TRUE(triple->setActiveFormat(1));
    EXPECT_EQ(triple->activeDepthDataFormat(), std::nullopt);
    EXPECT_EQ(triple->activeFormat().width(), 32);
    triple->unlockForConfiguration();
    EXPECT_FALSE(triple->isLockedForConfiguration());

    // The test hook makes the lock fail, as a camera in use elsewhere would.
    front->setLockFailsForTesting(true);
    auto refused = front->lockForConfiguration();
    ASSERT_FALSE(refused);
    // A failed lock always carries a non-empty description.
    EXPECT_FALSE(refused.error().description.empty());
    EXPECT_FALSE(front->isLockedForConfiguration());
    front->setLockFailsForTesting(false);
    EXPECT_TRUE(front->lockForConfiguration());
    front->unlockForConfiguration();
}
