/*
 * Tests the camera view through the CameraViewTest fixture. Each test calls make (optionally with
 * a system version, a frame and a model), usually start with preferences, and then drives the view
 * directly. The fixture records emitted events, capture settings, developments, completions and
 * deferred callbacks, and tests read them under its mutex through bodies, count and waitFor.
 * Per-press failures and missing file data are injected through failures and withoutData, and
 * autoComplete off leaves album completion to the test. Loops over several cases reset the view
 * and clear those records between cases.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "CameraViewRig.h"
#include "camera/CameraViewManager.h"
#include "engine/ImageCache.h"
#include "platform/audio/HardwareButtons.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Application.h"

using namespace camera_view_test;
using platform::location::SimulatedLocation;
using platform::motion::SimulatedAccelerometer;

namespace {

// The predicate never becomes true, so the main loop runs for the full duration and lets timers
// and animations fire.
void pump(std::chrono::milliseconds d) {
    RunLoop::main().runUntil([] { return false; }, d);
}

}  // namespace

// ---- set-up and the script surface

TEST_F(CameraViewTest, TheViewfinderAndItsVeilLieUnderTheViewWhichTakesTheTaps) {
    make();
    const auto& subviews = view->subviews();
    ASSERT_EQ(subviews.size(), 2u);
    EXPECT_EQ(subviews[0], view->metalViewFinder());
    EXPECT_EQ(subviews[1], view->blurEffectView());
    // The veil starts fully transparent; the view's own background is an opaque grey of 32/255 in
    // each channel.
    EXPECT_EQ(view->blurEffectView()->alpha(), 0);
    EXPECT_EQ(view->backgroundColor(), (ui::Color{32.0 / 255, 32.0 / 255, 32.0 / 255, 1}));
    EXPECT_TRUE(view->clipsToBounds());
    // Touches pass through the two to the view's own tap recogniser.
    EXPECT_EQ(view->hitTest({195, 422}), view.get());
}

TEST_F(CameraViewTest, OneViewForEveryMountAndOneOnReadyAlsoWhenTheCallbackComesLate) {
    // view() hands out the same view on every mount.
    orvo::CameraViewManager manager(environment());
    auto first = manager.view();
    EXPECT_EQ(manager.view(), first);
    adopt(std::static_pointer_cast<CameraView>(first));

    // Nobody listens yet: the poll keeps waiting.
    pump(200ms);
    // With no callback recorded yet, the ready poll keeps running instead of firing into nothing.
    EXPECT_TRUE(view->readyTimerRunning());
    record(CameraEvent::Ready);
    ASSERT_TRUE(waitFor("onReady", 1));
    // A second mount sets the callback again and gets nothing.
    EXPECT_EQ(manager.view(), first);
    record(CameraEvent::Ready);
    pump(200ms);
    const auto ready = bodies("onReady");
    ASSERT_EQ(ready.size(), 1u);
    EXPECT_FALSE(view->readyTimerRunning());
    EXPECT_EQ(ready[0].get("availableLenses"), Value(view->availableLenses()));
    EXPECT_FALSE(view->availableLenses().empty());
    // ram is reported in GiB: 4e9 bytes divided by 1024³ is about 3.73.
    EXPECT_DOUBLE_EQ(*ready[0].get("ram").number(), 4e9 / (1024.0 * 1024.0 * 1024.0));
}

TEST_F(CameraViewTest, PausedStopsOnlyTheDrawingForExactlyTrue) {
    make();
    for (const auto& [paused, draws] : std::vector<std::pair<std::string, bool>>{
             {"true", false}, {"TRUE", true}, {"false", true}, {"", true}, {"true", false}}) {
        view->setPaused(paused);
        EXPECT_EQ(view->metalViewFinder()->doRender(), draws) << paused;
    }
    start();
    view->takePhoto();  // still paused
    // Pausing stops only drawing; a photo is still captured.
    EXPECT_EQ(count("onPhotoCapture"), 1u);
}

TEST_F(CameraViewTest, OnlyTheFourUpperCaseOrientationsChangeTheShutterOrientation) {
    make();
    using O = orvo::ImageOrientation;
    // Only exact upper-case names change the orientation; other text keeps the previous one.
    // Traced: "landscape-left" stays Left, "" stays Down and "Portrait" stays Right.
    // deviceOrientation() keeps the raw text either way.
    const std::vector<std::pair<std::string, O>> steps = {{"LANDSCAPE-LEFT", O::Left},
                                                          {"landscape-left", O::Left},
                                                          {"PORTRAIT-UPSIDEDOWN", O::Down},
                                                          {"", O::Down},
                                                          {"LANDSCAPE-RIGHT", O::Right},
                                                          {"Portrait", O::Right},
                                                          {"PORTRAIT", O::Up}};
    for (const auto& [text, expected] : steps) {
        view->setDeviceOrientation(text);
        EXPECT_EQ(view->currentOrientation(), expected) << text;
        EXPECT_EQ(view->deviceOrientation(), text);
    }
}

TEST_F(CameraViewTest, LocationTrackingStartsOnceForExactlyOneAndStops) {
    make();
    // Tracking runs only for exactly 1. A repeated 1 keeps it running, while 0.5 stops it just as
    // 0 does.
    const std::vector<std::pair<double, bool>> steps = {{1, true}, {1, true}, {0.5, false}, {1, true}, {0, false}};
    for (const auto& [enabled, tracking] : steps) {
        view->setUserPreferences(Dict{{"locationEnabled", enabled}});
        EXPECT_EQ(view->isTrackingLocation(), tracking) << enabled;
        EXPECT_EQ(view->locationManager().isUpdatingLocation(), tracking) << enabled;
    }
    view->setUserPreferences(Dict{{"locationEnabled", 1}});
    EXPECT_EQ(view->locationManager().desiredAccuracy(), platform::location::kAccuracyNearestTenMeters);
    // With location services off nothing starts.
    view->setUserPreferences(Dict{{"locationEnabled", 0}});
    // With location services disabled, a 1 no longer starts tracking.
    SimulatedLocation::setServicesEnabled(false);
    view->setUserPreferences(Dict{{"locationEnabled", 1}});
    EXPECT_FALSE(view->isTrackingLocation());
    // The test also expects the preference changes to have led to a session start within 10 s.
    EXPECT_TRUE(view->cameraController()->waitForSessionStarts(10s));
}

TEST_F(CameraViewTest, FaceDetectionFollowsProtectSkinTonesOfExactlyHalf) {
    make();
    for (const auto& [protect, detects] :
         std::vector<std::pair<Value, bool>>{{0.5, true}, {1, false}, {0.5, true}, {0, false}, {"0.5", false}}) {
        view->setUserPreferences(Dict{{"protectSkinTones", protect}});
        EXPECT_EQ(view->metalViewFinder()->isFaceDetectionEnabled(), detects) << protect.toJson();
    }
    EXPECT_TRUE(view->cameraController()->waitForSessionStarts(10s));
}

// ---- session, background and return, memory, buttons

TEST_F(CameraViewTest, TheSessionReportsOkWhenRunningAndOnlyAnErrorOnARuntimeError) {
    make();
    start();
    ASSERT_TRUE(waitFor("onCameraSessionStatusChange", 1));
    EXPECT_EQ(bodies("onCameraSessionStatusChange")[0], (Dict{{"status", "ok"}}));
    // After the ok status the veil fades out within 300 ms, and the viewfinder fills the view.
    pump(300ms);  // the veil fades out
    EXPECT_EQ(view->blurEffectView()->alpha(), 0);
    EXPECT_EQ(view->metalViewFinder()->frame(), view->bounds());

    {
        std::lock_guard lock(mutex);
        events.clear();
    }
    // After a runtime error the session goes inactive, and the only event sent is one sessionError
    // status.
    view->cameraController()->captureSession().reportRuntimeError(fnd::Error{"CaptureError", -11819, "media reset"});
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return !view->sessionIsActive(); }, 10s));
    pump(50ms);
    std::lock_guard lock(mutex);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "onCameraSessionStatusChange");
    EXPECT_EQ(events[0].body, (Dict{{"status", "sessionError"}}));
}

TEST_F(CameraViewTest, TheBackgroundVeilsAtOnceAndStopsTheSessionWhichComesBackOnReturn) {
    make();
    start();
    auto& center = fnd::NotificationCenter::defaultCenter();
    // Entering the background veils at once and stops the session, and the veil is still there 300
    // ms later.
    center.post(ui::kDidEnterBackgroundNotification);
    EXPECT_EQ(view->blurEffectView()->alpha(), 1);
    EXPECT_FALSE(view->sessionIsActive());
    EXPECT_FALSE(view->cameraController()->captureSession().isRunning());
    pump(300ms);
    EXPECT_EQ(view->blurEffectView()->alpha(), 1);

    center.post(ui::kWillEnterForegroundNotification);
    ASSERT_TRUE(view->cameraController()->waitForSessionStarts(10s));
    // Returning restarts the session and sends a second status event.
    EXPECT_TRUE(waitFor("onCameraSessionStatusChange", 2));
    EXPECT_TRUE(view->sessionIsActive());
}

TEST_F(CameraViewTest, ReturningAfterMoreThanThirtySecondsSwitchesToTheChosenLens) {
    make();
    start();
    const auto& camera = *view->cameraController();
    view->scheduleLensSwitch(kTriple);
    // 29 s: only the session restarts.
    clock.advance(29s);
    view->willEnterForeground();
    ASSERT_TRUE(camera.waitForSessionStarts(10s));
    EXPECT_EQ(camera.selectedLens(), kWide);
    // 31 s: the back camera in "auto" on the chosen lens.
    clock.advance(2s);
    view->willEnterForeground();
    ASSERT_TRUE(camera.waitForSessionStarts(10s));
    EXPECT_EQ(camera.selectedLens(), kTriple);
    EXPECT_EQ(camera.currentCameraPosition(), "back");
    EXPECT_EQ(camera.currentShootingMode(), "auto");
    EXPECT_EQ(view->switchToLensOnActive(), kTriple);  // kept for later returns
}

TEST_F(CameraViewTest, MemoryLevelsBecomeStatesCriticalEmptiesTheImageCacheAndLateEventsDoNothing) {
    make();
    auto& cache = orvo::ImageCache::shared();
    cache.storeImage(platform::graphics::Bitmap::allocate(2, 2, platform::graphics::PixelFormat::RGBA8), "probe");
    using platform::device::MemoryPressureSource;
    // A warning is reported but keeps the cached probe. Critical empties the cache, and normal is
    // reported as a third state.
    MemoryPressureSource::inject(platform::device::kMemoryPressureWarning);
    ASSERT_TRUE(waitFor("onMemoryStateChange", 1));
    EXPECT_TRUE(cache.cachedImage("probe"));
    MemoryPressureSource::inject(platform::device::kMemoryPressureCritical);
    MemoryPressureSource::inject(platform::device::kMemoryPressureNormal);
    ASSERT_TRUE(waitFor("onMemoryStateChange", 3));
    EXPECT_FALSE(cache.cachedImage("probe"));
    const auto states = bodies("onMemoryStateChange");
    EXPECT_EQ(states,
              (std::vector<Dict>{Dict{{"state", "warning"}}, Dict{{"state", "critical"}}, Dict{{"state", "normal"}}}));

    drain();
    view.reset();
    // Once the view is gone, another critical level produces no event, so the count stays at
    // three.
    MemoryPressureSource::inject(platform::device::kMemoryPressureCritical);
    pump(100ms);
    EXPECT_EQ(count("onMemoryStateChange"), 3u);
}

TEST_F(CameraViewTest, AHardwareButtonOnlyReportsAPress) {
    // From 17.2 the capture-event interaction takes the buttons; before, the volume handler.
    for (const std::string system : {"17.5", "17.1"}) {
        make(system);
        start();
        // Exactly one of the two handles the buttons, chosen by system version.
        EXPECT_EQ(view->captureEventInteraction() != nullptr, system == "17.5");
        EXPECT_EQ(view->volumeHandler()->isStarted(), system == "17.1");
        platform::audio::HardwareButtons::pressVolumeUp();
        ASSERT_TRUE(waitFor("onVolumeButtonPressed", 1)) << system;
        pump(100ms);  // a volume press is undone; its echo is no press
        EXPECT_EQ(count("onVolumeButtonPressed"), 1u) << system;
        // A button press is reported only as a press and never takes a photo.
        EXPECT_EQ(count("onPhotoCapture"), 0u);
        drain();
        view.reset();
        events.clear();
    }
}

TEST_F(CameraViewTest, TheHardwareCameraControlIsReportedWithItsTypeAndValue) {
    make("18.0", {0, 0, 390, 844}, "iPhone17,1");
    start();
    auto& session = view->cameraController()->captureSession();
    // Activating the controls reports a touched type with value 1.0.
    ASSERT_TRUE(session.simulateControlsActivation(true));
    ASSERT_TRUE(waitFor("onCameraControlChange", 1));
    EXPECT_EQ(bodies("onCameraControlChange")[0], (Dict{{"type", "touched"}, {"value", 1.0}}));
}

TEST_F(CameraViewTest, ALogErrorNotificationIsLoggedOnlyWithAStringUnderError) {
    if (!fnd::diagnosticsEnabled()) GTEST_SKIP() << "diagnostics are compiled out";
    make();
    fnd::DiagnosticCapture log;
    auto& center = fnd::NotificationCenter::defaultCenter();
    center.post("logError", Dict{{"error", "the album is gone"}});
    // Only the entry whose error is a string is logged; a number and a missing key log nothing.
    center.post("logError", Dict{{"error", 3}});
    center.post("logError", Dict{});
    const std::string text = log.text();
    EXPECT_NE(text.find("ERROR: the album is gone"), std::string::npos);
    // find equal to rfind means "ERROR: " occurs exactly once, given that the line above showed it
    // occurs at all.
    EXPECT_EQ(text.find("ERROR: "), text.rfind("ERROR: "));
}

// ---- the shutter and the road to the album

TEST_F(CameraViewTest, TheShutterOpensThreeTenthsOfASecondAfterTheSessionStarted) {
    make();
    start();
    // sessionStartedAt is in seconds as a double and is converted to a Date so that offsets can be
    // added to it.
    const auto startedAt = fnd::Date(
        std::chrono::duration_cast<fnd::Date::duration>(std::chrono::duration<double>(view->sessionStartedAt())));
    clock.set(startedAt + 200ms);
    view->takePhoto();
    drain();
    // A press at +200 ms is dropped rather than queued: no event and no orientation waiting. The
    // press at +400 ms captures.
    EXPECT_EQ(count("onPhotoCapture"), 0u);
    EXPECT_EQ(view->pendingPhotos().queuedOrientations(), 0u);
    clock.set(startedAt + 400ms);
    view->takePhoto();
    EXPECT_EQ(count("onPhotoCapture"), 1u);
    EXPECT_TRUE(waitFor("onPhotoSave", 1));
}

TEST_F(CameraViewTest, QualityIsAskedForOnlyForSharpeningAboveOneAtExactly4032) {
    make();
    start();
    const struct {
        double resolution, sharpen;
        QualityPrioritization expected;
    } cases[] = {{4032, 1.5, QualityPrioritization::Quality},
                 {4032, 1, QualityPrioritization::Balanced},
                 {8064, 1.5, QualityPrioritization::Balanced},
                 {4032, 0, QualityPrioritization::Balanced}};
    // Quality is requested only when the resolution is exactly 4032 and sharpening is above 1, so
    // a sharpening of exactly 1 stays Balanced. settings.back() is the latest capture's settings.
    for (const auto& c : cases) {
        view->setUserPreferences(Dict{{"photoResolution", c.resolution}, {"rawSharpenAmount", c.sharpen}});
        view->takePhoto();
        drain();
        std::lock_guard lock(mutex);
        ASSERT_FALSE(settings.empty());
        EXPECT_EQ(settings.back().photoQualityPrioritization, c.expected) << c.resolution << " " << c.sharpen;
    }
}

TEST_F(CameraViewTest, AProRawPressIsOneCaptureTwoDeliveriesOneRawDevelopmentAndOneSave) {
    make();
    start();
    view->takePhoto();
    ASSERT_TRUE(waitFor("onPhotoSave", 1));
    drain();
    EXPECT_EQ(count("onPhotoCapture"), 1u);
    EXPECT_EQ(count("onPhotoSave"), 1u);
    std::lock_guard lock(mutex);
    // The press yields two settings entries, one for the RAW photo and one for its processed twin,
    // and a single development.
    ASSERT_EQ(settings.size(), 2u);  // the RAW photo and its processed twin
    ASSERT_EQ(developments.size(), 1u);
    const auto& d = developments[0];
    EXPECT_EQ(d.format, "ProRAW");
    // The RAW bytes become developData, the processed bytes become data, and the photo handed over
    // is the processed one. No RAW stays parked afterwards.
    EXPECT_EQ(textOf(d.developData), "R1");
    EXPECT_EQ(textOf(d.data), "P1");
    EXPECT_FALSE(d.photo->isRawPhoto);
    EXPECT_EQ(d.resolution, 4032);
    EXPECT_FALSE(view->pendingPhotos().hasParkedRaw());
}

// Three quick presses with the phone turned between them; some photos fail on the way.
TEST_F(CameraViewTest, EachDevelopmentTakesItsOwnPressOrientationAndRawTwin) {
    // In the case with no failures, the three presses reach development with orientations 0, 2 and
    // 3.
    struct Expected {
        int orientation;
        std::string format, developData, data;
    };
    const struct {
        const char* name;
        // Each entry is a press number, counted from 1, and whether that press's RAW delivery
        // fails rather than its processed one.
        std::set<std::pair<int, bool>> failures;
        std::vector<Expected> developed;
    } cases[] = {
        {"none fails", {}, {{0, "ProRAW", "R1", "P1"}, {2, "ProRAW", "R2", "P2"}, {3, "ProRAW", "R3", "P3"}}},
        {"middle processed fails", {{2, false}}, {{0, "ProRAW", "R1", "P1"}, {3, "ProRAW", "R3", "P3"}}},
        // The failed press's parked RAW never develops with a later photo.
        {"middle processed and last RAW fail",
         {{2, false}, {3, true}},
         {{0, "ProRAW", "R1", "P1"}, {3, "JPEG", "P3", "P3"}}},
        {"middle RAW fails",
         {{2, true}},
         {{0, "ProRAW", "R1", "P1"}, {2, "JPEG", "P2", "P2"}, {3, "ProRAW", "R3", "P3"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        make();
        failures = c.failures;
        start();
        for (const char* orientation : {"PORTRAIT", "LANDSCAPE-LEFT", "LANDSCAPE-RIGHT"}) {
            view->setDeviceOrientation(orientation);
            view->takePhoto();
        }
        ASSERT_TRUE(waitFor("onPhotoSave", c.developed.size()));
        drain();
        EXPECT_EQ(count("onPhotoCapture"), 3u);
        EXPECT_EQ(count("onPhotoSave"), c.developed.size());
        EXPECT_EQ(view->pendingPhotos().queuedOrientations(), 0u);
        EXPECT_FALSE(view->pendingPhotos().hasParkedRaw());
        {
            std::lock_guard lock(mutex);
            ASSERT_EQ(developments.size(), c.developed.size());
            for (std::size_t i = 0; i < developments.size(); ++i) {
                EXPECT_EQ(developments[i].orientation, c.developed[i].orientation) << i;
                EXPECT_EQ(developments[i].format, c.developed[i].format) << i;
                EXPECT_EQ(textOf(developments[i].developData), c.developed[i].developData) << i;
                EXPECT_EQ(textOf(developments[i].data), c.developed[i].data) << i;
            }
        }
        // The records are cleared so each case counts only its own three presses.
        view.reset();
        events.clear();
        developments.clear();
        settings.clear();
        presses.clear();
    }
}

TEST_F(CameraViewTest, OnPhotoSaveWaitsForTheAlbumAndNamesAFailure) {
    const struct {
        const char* name;
        std::vector<std::pair<bool, std::string>> copies;  // saved, failure reason
        Dict expected;
    } cases[] = {
        {"both saved", {{true, ""}, {true, ""}}, Dict()},
        {"developed copy failed",
         {{true, ""}, {false, "the disk is full"}},
         Dict{{"error", "developed: the disk is full"}}},
        {"nothing developed", {}, Dict{{"error", "nothing was developed"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        make();
        // With autoComplete off, the development's completion is stored instead of run, so
        // onPhotoSave waits until the test calls it.
        autoComplete = false;
        // saveOriginal 1 makes two copies, and the first of two is marked as the original.
        start(Dict{{"saveOriginal", 1}});
        view->takePhoto();
        ASSERT_TRUE(waitForDevelopments(1));
        drain();
        EXPECT_EQ(count("onPhotoSave"), 0u);  // developed, not yet in the album
        orvo::DevelopCompletion done;
        {
            std::lock_guard lock(mutex);
            ASSERT_EQ(completions.size(), 1u);
            done = completions[0];
        }
        std::vector<orvo::SavedCopy> copies;
        for (std::size_t i = 0; i < c.copies.size(); ++i) {
            orvo::SavedCopy copy;
            copy.isOriginal = i == 0 && c.copies.size() == 2;
            copy.saved = c.copies[i].first;
            copy.failureReason = c.copies[i].second;
            copies.push_back(copy);
        }
        done(copies);
        drain();
        // Traced: both copies saved gives an empty body. A failed second copy gives "developed: "
        // plus its reason, and no copies at all give "nothing was developed".
        EXPECT_EQ(bodies("onPhotoSave"), std::vector<Dict>{c.expected});
        view.reset();
        events.clear();
        developments.clear();
        completions.clear();
        presses.clear();
    }
}

TEST_F(CameraViewTest, APhotoWithoutFileDataIsSkippedAndTheNextPressKeepsItsOrientation) {
    make();
    // Press 1's processed photo arrives without file data.
    withoutData = {{1, false}};
    start();
    view->setDeviceOrientation("LANDSCAPE-LEFT");
    view->takePhoto();
    view->setDeviceOrientation("LANDSCAPE-RIGHT");
    view->takePhoto();
    ASSERT_TRUE(waitFor("onPhotoSave", 2));
    drain();
    const auto saves = bodies("onPhotoSave");
    ASSERT_EQ(saves.size(), 2u);
    // That press reports an error and is not developed. Press 2 still develops with its own
    // LANDSCAPE-RIGHT orientation, 3, and its own R2.
    EXPECT_TRUE(saves[0].contains("error"));
    EXPECT_EQ(saves[1], Dict());
    std::lock_guard lock(mutex);
    ASSERT_EQ(developments.size(), 1u);
    EXPECT_EQ(developments[0].orientation, 3);
    EXPECT_EQ(textOf(developments[0].developData), "R2");
}

TEST_F(CameraViewTest, WithoutACameraInputAPhotoDevelopsFocusedOnTheCentre) {
    make();
    CapturePhoto photo;
    photo.fileData = bytesOf("P");
    // The photo is handed over without a started session.
    view->handleCapturedPhoto(photo, "JPEG");
    ASSERT_TRUE(waitForDevelopments(1));
    std::lock_guard lock(mutex);
    // With no camera input, the view develops with the focus at the centre and orientation 0.
    EXPECT_EQ(developments[0].focusX, 0.5);
    EXPECT_EQ(developments[0].focusY, 0.5);
    EXPECT_EQ(developments[0].format, "JPEG");
    EXPECT_EQ(developments[0].orientation, 0);
}

TEST_F(CameraViewTest, DevelopmentGetsTheLocationOnlyWhenEnabledAndOnceAFixArrived) {
    make();
    start(Dict{{"locationEnabled", 1}, {"photoResolution", 2016}});
    view->setPresetExtraData(Dict{{"presetName", "Golden Hour"}});
    view->takePhoto();
    ASSERT_TRUE(waitForDevelopments(1));
    // The first shot happens before any fix and gets no location. The second gets this fix, and
    // the third, taken after disabling, gets none.
    SimulatedLocation::moveTo({48.85, 2.35, 35});
    view->takePhoto();
    ASSERT_TRUE(waitForDevelopments(2));
    view->setUserPreferences(Dict{{"locationEnabled", 0}, {"photoResolution", 2016}});
    view->takePhoto();
    ASSERT_TRUE(waitForDevelopments(3));
    drain();
    std::lock_guard lock(mutex);
    EXPECT_FALSE(developments[0].location);
    ASSERT_TRUE(developments[1].location);
    EXPECT_EQ(developments[1].location->latitude, 48.85);
    EXPECT_EQ(developments[1].location->altitude, 35);
    EXPECT_FALSE(developments[2].location);
    for (const auto& d : developments) {
        EXPECT_EQ(d.resolution, 2016);
        EXPECT_EQ(d.presetExtraData, (Dict{{"presetName", "Golden Hour"}}));
    }
    // The development's preferences are its own copy.
    developments[0].preferences.set("photoResolution", 1);
    EXPECT_EQ(view->userPreferences().get("photoResolution"), Value(2016));
}

// ---- focus, reset and torch

TEST_F(CameraViewTest, ATapFocusesAndExposesAtItsPointInTheSensorsSpace) {
    make();
    start();
    const struct {
        ui::Point tap;
        double x, y;
    } cases[] = {{{195, 422}, 0.5, 0.5}, {{0, 0}, 0, 1}, {{390, 844}, 1, 0}, {{-20, 900}, 1, 1}};
    auto camera = view->cameraController()->camera();
    for (const auto& c : cases) {
        view->tapToFocus(c.tap);
        EXPECT_EQ(view->focusPoint(), (ui::Point{c.x, c.y}));
        EXPECT_EQ(camera->focusPointOfInterest(), (Point{c.x, c.y}));
        EXPECT_EQ(camera->exposurePointOfInterest(), (Point{c.x, c.y}));
        EXPECT_EQ(camera->focusMode(), FocusMode::AutoFocus);
        EXPECT_EQ(camera->exposureMode(), ExposureMode::AutoExpose);
        EXPECT_EQ(bodies("onFocus").back(), (Dict{{"auto", 0}, {"x", c.x}, {"y", c.y}}));
    }
    EXPECT_EQ(count("onFocus"), std::size(cases));
}

TEST_F(CameraViewTest, ATapOnAViewWithoutASizeIsIgnored) {
    // With an empty frame the tap is ignored, and focus stays continuous.
    make("17.5", ui::Rect{});
    start();
    view->tapToFocus({0, 0});
    EXPECT_EQ(count("onFocus"), 0u);
    EXPECT_EQ(view->cameraController()->camera()->focusMode(), FocusMode::ContinuousAutoFocus);
}

TEST_F(CameraViewTest, MovingThePhoneAfterATapResetsOnceAndNeverOnTheFrontCamera) {
    for (const std::string position : {"back", "front"}) {
        SCOPED_TRACE(position);
        make();
        start(Dict{{"cameraPosition", position}});
        view->tapToFocus({100, 100});
        const std::vector<platform::motion::Acceleration> readings = {
            {0, 0, -1}, {0.05, 0, -1}, {0.15, 0, -1}, {0.2, 0, -1}, {0, 0.3, -1}};
        for (const auto& r : readings) {
            SimulatedAccelerometer::deliver(r);
            RunLoop::main().runPending();
            drain();
        }
        const auto focus = bodies("onFocus");
        if (position == "back") {
            ASSERT_EQ(focus.size(), 2u);
            EXPECT_EQ(focus[1], (Dict{{"auto", 1}, {"x", 0}, {"y", 0}}));
            EXPECT_EQ(view->cameraController()->camera()->focusMode(), FocusMode::ContinuousAutoFocus);
        } else {
            EXPECT_EQ(focus.size(), 1u);  // the tap's only
        }
        // Both positions end with the view's focus point at the centre.
        EXPECT_EQ(view->focusPoint(), (ui::Point{0.5, 0.5}));
        view.reset();
        events.clear();
    }
}

TEST_F(CameraViewTest, AResetWithoutACameraStillReports) {
    make();
    view->resetFocusAndExposure();
    // Even without a started camera, a reset reports auto 1 at (0,0) and centres the focus point.
    EXPECT_EQ(bodies("onFocus"), (std::vector<Dict>{Dict{{"auto", 1}, {"x", 0}, {"y", 0}}}));
    EXPECT_EQ(view->focusPoint(), (ui::Point{0.5, 0.5}));
}

TEST_F(CameraViewTest, TheTorchBlinksForThreeTenthsOfASecondOnACameraThatHasOne) {
    make();
    view->flashTorch();  // no camera yet
    // later holds each deferred callback with its delay; with no camera, no timer is scheduled.
    EXPECT_TRUE(later.empty());
    start();
    auto camera = view->cameraController()->camera();
    view->flashTorch();
    EXPECT_TRUE(camera->isTorchActive());
    // Each blink schedules its own 0.3 s off-timer. The first timer turns the torch off, and the
    // second leaves it off.
    view->flashTorch();  // a second blink: both timers turn it off
    ASSERT_EQ(later.size(), 2u);
    EXPECT_EQ(later[0].first, 0.3);
    auto first = std::move(later[0].second);
    first();
    EXPECT_FALSE(camera->isTorchActive());
    later[1].second();
    EXPECT_FALSE(camera->isTorchActive());
    later.clear();

    // After switching to the front camera, which has no torch, a blink schedules nothing.
    view->setUserPreferences(Dict{{"cameraPosition", "front"}});  // no torch
    ASSERT_TRUE(view->cameraController()->waitForSessionStarts(10s));
    view->flashTorch();
    EXPECT_TRUE(later.empty());
}
