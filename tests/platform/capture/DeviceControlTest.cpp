/*
 * Tests one camera's settings against a two-camera profile. Setters need the configuration lock
 * and refuse values outside the camera's ranges. ISO follows the scene's exposure value and the
 * bias. Focus, exposure and torch calls depend on what each camera declares, and test hooks make
 * the lock and input creation fail. Each test builds a Phone, takes the lock before setting
 * anything and releases it afterwards.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "TestRig.h"

using namespace capture_test;

namespace {

// A bright back camera with a torch and a fixed-focus front camera without one.
const char* kProfile = R"({
  "modelIdentifier": "Test1,1", "systemVersion": "17.5", "physicalMemory": 4e9,
  "screen": {"width": 390, "height": 844, "scale": 3},
  "cameras": [
    {"id": "wide", "type": "wide", "position": "back", "zoom": {"min": 1, "max": 10, "displayMultiplier": 1},
     "iso": {"min": 50, "max": 3200}, "exposureBias": [-4, 4], "aperture": 1.78, "torch": true,
     "formats": [{"size": [64, 48], "frameRate": [1, 30], "photoDimensions": [[64, 48]]}]},
    {"id": "front", "type": "wide", "position": "front", "iso": {"min": 25, "max": 2000}, "autoFocus": false,
     "focusPointOfInterest": false, "exposurePointOfInterest": false,
     "formats": [{"size": [64, 48], "frameRate": [1, 30]}]}
  ]})";

// Members initialise in declaration order: the profile before discovery and discovery before both
// devices, so this order must be kept.
struct Phone {
    device::DeviceProfile profile = *device::DeviceProfile::fromJson(kProfile);
    DeviceDiscovery discovery{profile};
    std::shared_ptr<CaptureDevice> back = discovery.defaultDevice(DeviceType::Wide, MediaType::Video, DevicePosition::Back);
    std::shared_ptr<CaptureDevice> front =
        discovery.defaultDevice(DeviceType::Wide, MediaType::Video, DevicePosition::Front);
};

}  // namespace

TEST(DeviceControl, SettingsOutsideTheDeviceRangesAreRefusedAndNeedTheLock) {
    Phone phone;
    auto& d = *phone.back;
    // Without the lock both setters return false and change nothing.
    EXPECT_FALSE(d.setExposureTargetBias(1)) << "unlocked";
    EXPECT_FALSE(d.setVideoZoomFactor(2)) << "unlocked";
    ASSERT_TRUE(d.lockForConfiguration());
    EXPECT_EQ(d.minExposureTargetBias(), -4);
    EXPECT_EQ(d.maxExposureTargetBias(), 4);
    // Values just past either end of [-4, 4] are refused, and so is NaN.
    for (double bias : {-4.5, 4.01, std::nan("")}) EXPECT_FALSE(d.setExposureTargetBias(bias)) << bias;
    // Refused attempts leave the bias at its default of 0.
    EXPECT_EQ(d.exposureTargetBias(), 0);
    // Atomic because the completion handler may run on another thread after the setter returns.
    std::atomic<bool> completed{false};
    EXPECT_TRUE(d.setExposureTargetBias(-4, [&] { completed = true; }));
    EXPECT_EQ(d.exposureTargetBias(), -4);
    // The zoom range is 1 to 10 from the profile; the maximum itself is accepted.
    for (double zoom : {0.5, 10.5}) EXPECT_FALSE(d.setVideoZoomFactor(zoom)) << zoom;
    EXPECT_TRUE(d.setVideoZoomFactor(10));
    EXPECT_EQ(d.activeFormat().minISO(), 50);
    EXPECT_EQ(d.activeFormat().maxISO(), 3200);
    d.unlockForConfiguration();
    // Polls every 2 ms for up to about 1 s after the unlock for the completion handler.
    for (int i = 0; i < 500 && !completed; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_TRUE(completed);
}

TEST(DeviceControl, IsoFollowsTheSceneLightAndTheBiasWithinTheCameraRange) {
    Phone phone;
    auto& d = *phone.back;
    struct Case {
        double ev, bias, iso;
    };
    // f/1.78 and at most 1/30 s: EV 5.57 needs about ISO 200, EV 2.57 about ISO 1600.
    const Case cases[] = {{14, 0, 50}, {5.57, 0, 200}, {2.57, 0, 1600}, {4.57, 2, 1600}, {-3, 0, 3200}};
    ASSERT_TRUE(d.lockForConfiguration());
    for (const auto& c : cases) {
        d.setSceneExposureValue(c.ev);
        ASSERT_TRUE(d.setExposureTargetBias(c.bias));
        EXPECT_NEAR(d.iso(), c.iso, c.iso * 0.02) << "EV " << c.ev << " bias " << c.bias;
        // Whatever the light, the exposure never runs longer than one frame at 30 fps.
        EXPECT_LE(d.exposureDuration(), frameDuration(30));
    }
    // A locked exposure keeps its ISO whatever the light does.
    ASSERT_TRUE(d.setExposureTargetBias(0));
    d.setSceneExposureValue(5.57);
    ASSERT_TRUE(d.setExposureMode(ExposureMode::Locked));
    d.setSceneExposureValue(2.57);
    EXPECT_NEAR(d.iso(), 200, 4);
    ASSERT_TRUE(d.setExposureMode(ExposureMode::ContinuousAutoExposure));
    // Back in continuous mode, the ISO catches up with the darker light that arrived while it was
    // locked.
    EXPECT_NEAR(d.iso(), 1600, 32);
    d.unlockForConfiguration();

    // A session hands its scene's light to the device of its input.
    CaptureSession session(phone.profile);
    auto dark = testScene();
    // Rebuilds the test scene with the same picture and depth but EV 2.57, so the expected ISO is
    // again about 1600.
    session.setScene(Scene::make(dark->picture(), dark->depth(), 2.57));
    ASSERT_TRUE(session.addInput(*CaptureDeviceInput::make(phone.back)));
    EXPECT_NEAR(phone.back->iso(), 1600, 32);
}

TEST(DeviceControl, FocusExposureAndTorchFollowWhatTheCameraHas) {
    Phone phone;
    auto& back = *phone.back;
    auto& front = *phone.front;
    EXPECT_EQ(back.focusMode(), FocusMode::ContinuousAutoFocus);
    EXPECT_EQ(back.exposureMode(), ExposureMode::ContinuousAutoExposure);
    EXPECT_TRUE(back.isFocusModeSupported(FocusMode::AutoFocus));
    // The front camera's profile turns autofocus off, so only Locked focus is left to it.
    EXPECT_FALSE(front.isFocusModeSupported(FocusMode::ContinuousAutoFocus));
    EXPECT_TRUE(front.isFocusModeSupported(FocusMode::Locked));
    EXPECT_FALSE(front.isExposurePointOfInterestSupported());

    ASSERT_TRUE(back.lockForConfiguration());
    ASSERT_TRUE(front.lockForConfiguration());
    EXPECT_TRUE(back.setExposurePointOfInterest({0.25, 0.75}));
    EXPECT_EQ(back.exposurePointOfInterest(), (Point{0.25, 0.75}));
    // A point of interest must lie within 0 to 1 on each axis; x = 1.5 is refused.
    EXPECT_FALSE(back.setExposurePointOfInterest({1.5, 0}));
    EXPECT_TRUE(back.setFocusMode(FocusMode::AutoFocus));
    EXPECT_TRUE(back.setExposureMode(ExposureMode::AutoExpose));
    EXPECT_EQ(back.focusMode(), FocusMode::AutoFocus);
    EXPECT_FALSE(front.setFocusMode(FocusMode::AutoFocus));
    EXPECT_FALSE(front.setExposurePointOfInterest({0.5, 0.5}));

    // Torch: on at a level, off again; refused where there is none or while unavailable.
    EXPECT_TRUE(back.hasTorch() && back.isTorchAvailable());
    EXPECT_TRUE(back.setTorchModeOnWithLevel(0.5f));
    EXPECT_TRUE(back.isTorchActive());
    EXPECT_EQ(back.torchLevel(), 0.5f);
    EXPECT_TRUE(back.setTorchMode(TorchMode::Off));
    EXPECT_EQ(back.torchLevel(), 0.0f);
    // A level of 0 is refused as a way to turn the torch on.
    EXPECT_FALSE(back.setTorchModeOnWithLevel(0.0f));
    // The hook leaves hasTorch true but makes the torch unavailable, and then On is refused.
    back.setTorchUnavailableForTesting(true);
    EXPECT_FALSE(back.isTorchAvailable());
    EXPECT_FALSE(back.setTorchMode(TorchMode::On));
    EXPECT_FALSE(front.hasTorch());
    // Turning off a torch the camera lacks succeeds; turning it on does not.
    EXPECT_TRUE(front.setTorchMode(TorchMode::Off));
    EXPECT_FALSE(front.setTorchMode(TorchMode::On));
    back.unlockForConfiguration();
    front.unlockForConfiguration();
}

TEST(DeviceControl, TestHooksFailTheLockAndTheInput) {
    Phone phone;
    phone.back->setLockFailsForTesting(true);
    // The result converts to false on failure and carries an error.
    auto lock = phone.back->lockForConfiguration();
    EXPECT_FALSE(lock);
    EXPECT_FALSE(phone.back->isLockedForConfiguration());
    phone.back->setLockFailsForTesting(false);
    EXPECT_TRUE(phone.back->lockForConfiguration());
    phone.back->unlockForConfiguration();

    phone.back->setInputCreationFailsForTesting(true);
    auto input = CaptureDeviceInput::make(phone.back);
    ASSERT_FALSE(input);
    // The failure description must contain "Cannot use"; the streamed description shows the actual
    // text if it does not.
    EXPECT_NE(input.error().description.find("Cannot use"), std::string::npos) << input.error().description;
    phone.back->setInputCreationFailsForTesting(false);
    EXPECT_TRUE(CaptureDeviceInput::make(phone.back));
}
