/*
 * Tests the camera controller on the simulated phone from CameraRig.h. It covers how switchCamera
 * and applyUserPreferences set up the capture session, the photo output, the device and the
 * viewfinder. It also checks what happens on a missing camera, a failed lock, a failed input or a
 * request nested inside a reconfiguration, and it covers the lens catalogue and the hardware
 * capture controls. Session starts run in the background, so most tests wait with settled() or
 * configure() before reading state. Log lines are expected only when diagnosticsEnabled() reports
 * logging on.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "CameraRig.h"
#include "platform/foundation/Log.h"

using namespace camera_test;
using platform::foundation::Array;
using platform::foundation::DiagnosticCapture;
using platform::foundation::diagnosticsEnabled;

namespace {

// The position defaults to "back" and the mode to "auto", the values most tests use.
Dict preferences(const std::string& lens, const std::string& position = "back", const std::string& mode = "auto") {
    return Dict{{"selectedLensType", lens}, {"cameraPosition", position}, {"shootingMode", mode}};
}

// Each item is dereferenced as a number, so the array must hold only numbers.
std::vector<float> floats(const Array& a) {
    std::vector<float> out;
    for (const auto& v : a.items()) out.push_back(static_cast<float>(*v.number()));
    return out;
}

}  // namespace

TEST(CameraController, TheSameLensSideAndModeConfigureOnceAndOnlyTheFiguresChange) {
    Rig rig;
    Dict prefs = preferences(kWide);
    prefs.set("nativeZoomLevel", 1.0);
    rig.controller->applyUserPreferences(prefs);
    ASSERT_TRUE(rig.settled());
    const auto output = rig.controller->output();

    // The lens, position and mode keep their values; only the figures change for the second apply.
    prefs.set("nativeZoomLevel", 2.0);
    prefs.set("exposureBias", 1.0);
    prefs.set("flashEnabled", 1);
    prefs.set("aperture", 2.8);
    prefs.set("zoomLevel", 3.0);
    rig.controller->applyUserPreferences(prefs);
    ASSERT_TRUE(rig.settled());

    // One viewfinder configuration means the second apply did not reconfigure the session.
    EXPECT_EQ(rig.viewFinder->configurations.size(), 1u);
    EXPECT_EQ(rig.controller->output(), output);
    // switchCamera answers false when lens, position and mode match the running configuration.
    EXPECT_FALSE(rig.controller->switchCamera(kWide, "back", "auto"));
    const auto camera = rig.controller->camera();
    // nativeZoomLevel drives the device's zoom factor, while zoomLevel and aperture go only to the
    // viewfinder.
    EXPECT_DOUBLE_EQ(camera->videoZoomFactor(), 2.0);
    EXPECT_DOUBLE_EQ(camera->exposureTargetBias(), 1.0);
    EXPECT_EQ(rig.controller->useFlash(), 1);
    EXPECT_FLOAT_EQ(rig.viewFinder->aperture, 2.8f);
    EXPECT_FLOAT_EQ(rig.viewFinder->zoomLevel, 3.0f);
    EXPECT_TRUE(rig.controller->captureSession().isRunning());
}

TEST(CameraController, AMissingCameraLogsAndKeepsTheRunningConfiguration) {
    Rig rig;
    ASSERT_TRUE(rig.configure(kWide));
    const auto output = rig.controller->output();
    for (const auto& [lens, position] : std::vector<std::pair<std::string, std::string>>{
             {kTriple, "front"}, {"AVCaptureDeviceTypeBuiltInLiDARDepthCamera", "back"}, {"", "back"}}) {
        DiagnosticCapture log;
        EXPECT_FALSE(rig.configure(lens, position)) << lens << " " << position;
        // The log line is expected only when diagnostics are enabled.
        EXPECT_EQ(log.contains("Error could not find camera"), diagnosticsEnabled());
        // After each failed request, the running lens, position, output and session stay as they
        // were.
        EXPECT_EQ(rig.controller->selectedLens(), kWide);
        EXPECT_EQ(rig.controller->currentCameraPosition(), "back");
        EXPECT_EQ(rig.controller->output(), output);
        EXPECT_FALSE(rig.controller->configuringCamera());
        EXPECT_TRUE(rig.controller->captureSession().isRunning());
    }
}

TEST(CameraController, PortraitTurnsProRawOffAndDepthOn) {
    struct Case {
        std::string lens, mode;
        bool proRAW, depth, matte;
    };
    // Dual with "auto" keeps ProRAW. Dual with "portrait" trades ProRAW for depth and mattes. Wide
    // with "portrait" loses ProRAW but gets no depth, because the wide camera has no depth
    // formats. "Portrait" with a capital letter is not treated as portrait.
    for (const auto& c : std::vector<Case>{{kDual, "auto", true, false, false},
                                           {kDual, "portrait", false, true, true},
                                           {kWide, "portrait", false, false, false},
                                           {kWide, "Portrait", true, false, false}}) {
        Rig rig;
        ASSERT_TRUE(rig.configure(c.lens, "back", c.mode));
        const auto output = rig.controller->output();
        ASSERT_TRUE(output);
        EXPECT_EQ(output->isAppleProRAWEnabled(), c.proRAW) << c.lens << " " << c.mode;
        EXPECT_EQ(output->isDepthDataDeliveryEnabled(), c.depth) << c.lens << " " << c.mode;
        EXPECT_EQ(output->isPortraitEffectsMatteDeliveryEnabled(), c.matte) << c.lens << " " << c.mode;
        // Segmentation matte types are present exactly when the portrait matte is on.
        EXPECT_EQ(output->enabledSemanticSegmentationMatteTypes().empty(), !c.matte);
        ASSERT_EQ(rig.viewFinder->configurations.size(), 1u);
        // The viewfinder is told depth is on for any lowercase "portrait", even on the wide
        // camera, which gets no depth output.
        EXPECT_EQ(rig.viewFinder->configurations[0], c.mode == "portrait");
    }
}

TEST(CameraController, ThePhotoOutputIsSetUpForTheCamera) {
    Rig rig;
    ASSERT_TRUE(rig.configure(kWide));
    const auto output = rig.controller->output();
    ASSERT_TRUE(output);
    // The widest of the supported sizes, the first of equal widths.
    EXPECT_EQ(output->maxPhotoDimensions(), (device::Dimensions{128, 96}));
    // The photo output is expected to prioritize quality and the device to use continuous auto
    // exposure.
    EXPECT_EQ(output->maxPhotoQualityPrioritization(), QualityPrioritization::Quality);
    EXPECT_EQ(rig.controller->camera()->exposureMode(), ExposureMode::ContinuousAutoExposure);
    // The session's first output is the photo output.
    ASSERT_FALSE(rig.controller->captureSession().outputs().empty());
    EXPECT_EQ(rig.controller->captureSession().outputs().front(), output);
}

TEST(CameraController, ZoomAndBiasAreClampedToTheDevice) {
    struct Case {
        double nativeZoom, bias;
        double zoom, appliedBias;
    };
    Rig rig;
    // The wide camera zooms from 1 to 10 and biases from -2 to 2. So 0.5 becomes 1, 50 becomes 10,
    // 9 becomes 2 and -9 becomes -2, while in-range values pass through unchanged.
    for (const auto& c : std::vector<Case>{{0.5, 0, 1, 0}, {3, 1.5, 3, 1.5}, {50, 9, 10, 2}, {2, -9, 2, -2}}) {
        Dict prefs = preferences(kWide);
        prefs.set("nativeZoomLevel", c.nativeZoom);
        prefs.set("exposureBias", c.bias);
        rig.controller->applyUserPreferences(prefs);
        ASSERT_TRUE(rig.settled());
        EXPECT_DOUBLE_EQ(rig.controller->camera()->videoZoomFactor(), c.zoom) << c.nativeZoom;
        EXPECT_DOUBLE_EQ(rig.controller->camera()->exposureTargetBias(), c.appliedBias) << c.bias;
    }
}

TEST(CameraController, FlashIsOnlyOnForTheInteger1) {
    struct Case {
        platform::foundation::Value flash;
        int useFlash;
    };
    Rig rig;
    // useFlash takes a numeric or boolean flashEnabled as an integer: 2 stays 2, while 1.0 and
    // true give 1. A string or a missing key gives 0.
    for (const auto& c : std::vector<Case>{{1, 1}, {2, 2}, {0, 0}, {"1", 0}, {{}, 0}, {1.0, 1}, {true, 1}}) {
        Dict prefs = preferences(kWide);
        // The empty Value case leaves flashEnabled unset.
        if (!c.flash.isNone()) prefs.set("flashEnabled", c.flash);
        rig.controller->applyUserPreferences(prefs);
        EXPECT_EQ(rig.controller->useFlash(), c.useFlash) << c.flash.toJson();
    }
    // useFlash is read without waiting after each apply, so the background starts are waited for
    // only once, at the end.
    ASSERT_TRUE(rig.settled());
}

TEST(CameraController, TheCatalogueListsEveryCameraWithItsZoomFigures) {
    Rig rig;
    const Array lenses = rig.controller->listAvailableLenses();
    std::vector<std::string> types;
    for (const auto& v : lenses.items()) types.push_back(*v.dict()->get("deviceType").string());
    // Six entries in this order, with the wide type twice: once for the back camera and once for
    // the front.
    EXPECT_EQ(types, (std::vector<std::string>{kDual, kTriple, "AVCaptureDeviceTypeBuiltInTelephotoCamera", kWide,
                                               kWide, "AVCaptureDeviceTypeBuiltInUltraWideCamera"}));

    struct Case {
        std::size_t index;
        float factor;
        bool isVirtual, depth;
        std::vector<float> switches, powers;
        float minPortrait, maxPortrait;
        int position;
    };
    // lensPowers are the device's minimum zoom and its switch-overs times its display multiplier.
    // For the triple (multiplier 0.5), min 1 and switch-overs 2 and 6 give 0.5, 1 and 3, and its
    // last depth range [2, 8] gives portrait zoom 1 to 4. lensConversionFactor is 2 for the triple
    // and 1 for the others. Index 4 is the front wide camera.
    for (const auto& c : std::vector<Case>{
             {1, 2, true, true, {2, 6}, {0.5f, 1, 3}, 1, 4, 1},  // the last format with ranges wins
             {0, 1, true, true, {2}, {1, 2}, 1, 4, 1},
             {4, 1, false, false, {}, {1}, 0, 0, 2},
         }) {
        const Dict entry = *lenses[c.index].dict();
        EXPECT_EQ(entry.get("lensConversionFactor"), platform::foundation::Value(c.factor));
        EXPECT_EQ(entry.get("isVirtualDevice"), platform::foundation::Value(c.isVirtual));
        EXPECT_EQ(entry.get("hasDepthSupport"), platform::foundation::Value(c.depth));
        EXPECT_EQ(floats(*entry.get("virtualDeviceSwitches").array()), c.switches);
        EXPECT_EQ(floats(*entry.get("lensPowers").array()), c.powers);
        EXPECT_FLOAT_EQ(*entry.get("minimumPortraitZoom").number(), c.minPortrait);
        EXPECT_FLOAT_EQ(*entry.get("maximumPortraitZoom").number(), c.maxPortrait);
        EXPECT_EQ(entry.get("position"), platform::foundation::Value(c.position));
    }

    // Before system 17.2 the depth zoom ranges are not read.
    Rig older(phone("Test1,1", "17.1"));
    // Index 1 is the triple camera in the catalogue order checked above.
    const Dict triple = *older.controller->listAvailableLenses()[1].dict();
    EXPECT_EQ(*triple.get("maximumPortraitZoom").number(), 0);
}

TEST(CameraController, ControlsOnlyWithTheHardwareControl) {
    struct Case {
        std::string model, system;
        bool controls;
    };
    // Controls are expected only on model iPhone17,1 with system 18.0. The same model on 17.5, or
    // another model on 18.0, gets none.
    for (const auto& c : std::vector<Case>{{"Test1,1", "18.0", false}, {"iPhone17,1", "17.5", false},
                                           {"iPhone17,1", "18.0", true}}) {
        Rig rig(phone(c.model, c.system));
        // The callback runs on the controls queue, so the reports are guarded by a lock.
        std::mutex mutex;
        std::vector<std::pair<std::string, float>> reports;
        rig.controller->setCaptureControlDidChange([&](const std::string& type, float value) {
            std::lock_guard lock(mutex);
            reports.emplace_back(type, value);
        });
        ASSERT_TRUE(rig.configure(kTriple));
        auto& session = rig.controller->captureSession();
        EXPECT_EQ(session.controls().size(), c.controls ? 2u : 0u) << c.model << " " << c.system;
        // Activation succeeds only when the session has controls.
        EXPECT_EQ(session.simulateControlsActivation(true), c.controls);
        // Draining lets the activation report arrive before it is checked.
        rig.drainControls();
        std::lock_guard lock(mutex);
        if (!c.controls) {
            EXPECT_TRUE(reports.empty());
            EXPECT_FALSE(rig.controller->captureControlTouched());
        } else {
            EXPECT_EQ(reports, (std::vector<std::pair<std::string, float>>{{"touched", 1.0f}}));
            EXPECT_TRUE(rig.controller->captureControlTouched());
        }
    }
}

TEST(CameraController, SlidersReportAndTheOverlayHoldsTheScriptZoom) {
    Rig rig(phone("iPhone17,2", "18.1"));
    std::mutex mutex;
    std::vector<std::pair<std::string, float>> reports;
    rig.controller->setCaptureControlDidChange([&](const std::string& type, float value) {
        std::lock_guard lock(mutex);
        reports.emplace_back(type, value);
    });
    Dict prefs = preferences(kTriple);
    prefs.set("nativeZoomLevel", 2.0);
    rig.controller->applyUserPreferences(prefs);
    ASSERT_TRUE(rig.settled());
    auto& session = rig.controller->captureSession();
    ASSERT_TRUE(session.simulateControlsActivation(true));
    rig.drainControls();

    // While the controls overlay is active, the script's zoom of 5 and bias of 1 are ignored, and
    // the device keeps 2.0 and 0.0.
    prefs.set("nativeZoomLevel", 5.0);
    prefs.set("exposureBias", 1.0);
    rig.controller->applyUserPreferences(prefs);
    EXPECT_DOUBLE_EQ(rig.controller->camera()->videoZoomFactor(), 2.0);
    EXPECT_DOUBLE_EQ(rig.controller->camera()->exposureTargetBias(), 0.0);

    const auto controls = session.controls();
    ASSERT_EQ(controls.size(), 2u);
    // The zoom slider comes first and the bias slider second. A user zoom of 8 is reported as 4 (8
    // × 0.5).
    ASSERT_TRUE(std::dynamic_pointer_cast<SystemZoomSlider>(controls[0])->simulateUserChange(8));
    ASSERT_TRUE(std::dynamic_pointer_cast<SystemExposureBiasSlider>(controls[1])->simulateUserChange(-1));
    // Deactivating the controls is reported as "touched" with the value 0.
    ASSERT_TRUE(session.simulateControlsActivation(false));
    rig.drainControls();
    {
        std::lock_guard lock(mutex);
        // The zoom is reported × the display multiplier (0.5).
        EXPECT_EQ(reports, (std::vector<std::pair<std::string, float>>{
                               {"touched", 1.0f}, {"zoom", 4.0f}, {"exposure", -1.0f}, {"touched", 0.0f}}));
    }
    // Once the overlay goes, the script's zoom applies again.
    rig.controller->applyUserPreferences(prefs);
    EXPECT_DOUBLE_EQ(rig.controller->camera()->videoZoomFactor(), 5.0);
}

TEST(CameraController, AFailedLockAnswersFalseAndALaterStartWorks) {
    Rig rig;
    ASSERT_TRUE(rig.configure(kWide));
    auto triple = rig.controller->findDevice(kTriple, "back");
    ASSERT_TRUE(triple);
    // Only the triple camera fails to lock, so the later switch back to the wide camera can still
    // succeed.
    triple->setLockFailsForTesting(true);
    {
        DiagnosticCapture log;
        EXPECT_FALSE(rig.configure(kTriple));
        EXPECT_EQ(log.contains("Unable to lock exposure the camera!"), diagnosticsEnabled());
    }
    // The session is left stopped and the selected lens is still the wide camera, though its input
    // and output were removed.
    EXPECT_FALSE(rig.controller->configuringCamera());
    EXPECT_FALSE(rig.controller->captureSession().isRunning());
    EXPECT_EQ(rig.controller->selectedLens(), kWide);
    // Nothing points at the removed input and output.
    EXPECT_FALSE(rig.controller->input());
    EXPECT_FALSE(rig.controller->output());

    // An explicit start brings the session back without another switch.
    rig.controller->startRunningCameraSession();
    ASSERT_TRUE(rig.settled());
    EXPECT_TRUE(rig.controller->captureSession().isRunning());

    triple->setLockFailsForTesting(false);
    EXPECT_TRUE(rig.configure(kTriple));
    EXPECT_EQ(rig.controller->selectedLens(), kTriple);
    EXPECT_TRUE(rig.controller->output());
    EXPECT_TRUE(rig.controller->captureSession().isRunning());
}

TEST(CameraController, AnInputThatCannotBeMadeLeavesNoStaleInputOrOutput) {
    Rig rig;
    ASSERT_TRUE(rig.configure(kWide));
    auto dual = rig.controller->findDevice(kDual, "back");
    dual->setInputCreationFailsForTesting(true);
    DiagnosticCapture log;
    // A failed input still counts as a switch: the dual camera becomes current, but the session
    // runs with no inputs or outputs.
    EXPECT_TRUE(rig.configure(kDual));
    EXPECT_EQ(log.contains("Error: "), diagnosticsEnabled());
    EXPECT_FALSE(rig.controller->input());
    EXPECT_FALSE(rig.controller->output());
    EXPECT_EQ(rig.controller->camera(), dual);
    EXPECT_TRUE(rig.controller->captureSession().outputs().empty());
    EXPECT_TRUE(rig.controller->captureSession().inputs().empty());
    EXPECT_EQ(rig.controller->selectedLens(), kDual);
    EXPECT_TRUE(rig.controller->captureSession().isRunning());
}

TEST(CameraController, ARequestDuringAReconfigurationIsDroppedAndSaysSo) {
    Rig rig;
    std::optional<bool> nested;
    rig.viewFinder->duringConfiguration = [&] {
        // This nested switch runs while the first configuration is still in progress, and is
        // expected to answer false.
        nested = rig.controller->switchCamera(kDual, "back", "auto");
        rig.controller->startRunningCameraSession();
        EXPECT_TRUE(rig.settled());
        // A start asked for during the reconfiguration leaves the session stopped until the outer
        // configuration finishes.
        EXPECT_FALSE(rig.controller->captureSession().isRunning());
    };
    EXPECT_TRUE(rig.configure(kWide));
    ASSERT_TRUE(nested);
    EXPECT_FALSE(*nested);
    EXPECT_EQ(rig.controller->selectedLens(), kWide);
    EXPECT_TRUE(rig.controller->captureSession().isRunning());
}

TEST(CameraController, TheViewfinderIsMirroredForTheFrontCamera) {
    for (const auto& [position, orientation] : std::vector<std::pair<std::string, int>>{
             {"back", 6}, {"front", 5}, {"", 5}, {"FRONT", 5}}) {
        Rig rig;
        ASSERT_TRUE(rig.configure(kWide, position));
        EXPECT_EQ(rig.viewFinder->orientation, orientation) << '"' << position << '"';
        EXPECT_EQ(rig.controller->camera()->position(),
                  position == "back" ? DevicePosition::Back : DevicePosition::Front);
    }
}
