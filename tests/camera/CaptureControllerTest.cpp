/*
 * Drives shutter presses through CaptureController on a configured camera rig. It checks the photo
 * settings each press asks for, the photos and errors handed on, and that capture keeps working
 * while another thread switches cameras. CaptureRig hooks the photo output so each request's
 * settings are recorded and one-byte files come back in place of encoded ones. It also hooks the
 * controller's callbacks so delivered photos and errors are collected under one mutex with a
 * condition variable. Tests start a capture, wait on that condition for the expected count, then
 * drain the output's capture queue before reading the recorded settings.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "CameraRig.h"
#include "camera/CaptureController.h"
#include "platform/foundation/Log.h"

using namespace camera_test;
using platform::foundation::DiagnosticCapture;
using platform::foundation::diagnosticsEnabled;
using platform::foundation::Error;
using namespace std::chrono_literals;

// Cameras switched during a capture get outputs with the real photo-file writer: libx265 keeps
// about 1 KB per encoder it opens (and libnuma its CPU map), Exiv2 the XMP namespaces it
// registers, for the life of the process; every other leak still fails a sanitizer run.
extern "C" const char* __lsan_default_suppressions() {
    // Patterns are newline-separated; LeakSanitizer skips a reported leak whose stack matches any
    // of these library or function names.
    return "leak:libx265.so\nleak:libnuma.so\nleak:Exiv2::XmpProperties::registerNs\n";
}

namespace {

// A configured camera and a capture controller whose photo output records each request's
// settings and answers tiny files instead of encoding.
struct CaptureRig : Rig {
    // Configures the given lens on the back camera in the given mode first, so the output taken
    // next is the one belonging to that configuration and the hooks land on it.
    explicit CaptureRig(const std::string& lens, const std::string& mode = "auto", device::DeviceProfile p = phone())
        : Rig(std::move(p)) {
        EXPECT_TRUE(configure(lens, "back", mode));
        output = controller->output();
        // Runs for each RAW or processed half of a request; the settings are recorded before the
        // failure flags are checked, so a failed half still shows up in settings and in
        // lastSettings.
        output->setCaptureErrorForTesting([this](const PhotoSettings& s, bool raw) -> std::optional<Error> {
            std::lock_guard lock(mutex);
            settings.push_back(s);
            // Both failure paths return the same code and description, which the failed-delivery
            // test looks for in errors and in the log.
            if (failRaw && raw) return Error{"CaptureError", -11800, "the photo could not be made"};
            if (failProcessed && !raw) return Error{"CaptureError", -11800, "the photo could not be made"};
            return std::nullopt;
        });
        // Each made photo is a single byte, 'R' for RAW and 'P' for processed, carrying the
        // request's unique ID copied from the file request.
        output->setPhotoMakerForTesting([](const PhotoFileRequest& r, bool raw) {
            CapturePhoto photo;
            photo.fileData = platform::foundation::Bytes{raw ? std::uint8_t('R') : std::uint8_t('P')};
            photo.isRawPhoto = raw;
            photo.requestUniqueID = r.requestUniqueID;
            return platform::foundation::Result<CapturePhoto>(std::move(photo));
        });
        // Both callbacks append under the mutex and notify, so waitFor on the test thread wakes on
        // every delivery or error.
        capture->setOnDidFinishProcessing([this](const CapturePhoto& photo, const std::string& type) {
            std::lock_guard lock(mutex);
            delivered.emplace_back(photo.isRawPhoto, type);
            changed.notify_all();
        });
        capture->setOnCaptureError([this](const Error& error, const std::string& type, std::int64_t requestID) {
            std::lock_guard lock(mutex);
            errors.emplace_back(error.code, type);
            errorRequests.push_back(requestID);
            changed.notify_all();
        });
    }
    // Draining the capture queue first keeps queued work from calling the hooks, which capture
    // this rig's mutex and vectors, after the rig is gone.
    ~CaptureRig() {
        if (output) output->captureQueue().sync([] {});
    }
    // Waits until `n` photos were handed on or reported failed.
    bool waitFor(std::size_t n) {
        std::unique_lock lock(mutex);
        // Successes and failures count together because a failed half still ends its part of a
        // request; after 10 seconds it returns false so the ASSERT stops the test instead of
        // hanging.
        return changed.wait_for(lock, 10s, [&] { return delivered.size() + errors.size() >= n; });
    }
    PhotoSettings lastSettings() {
        // The empty sync task returns only after everything already queued has run, so the latest
        // request's settings are recorded before they are read.
        output->captureQueue().sync([] {});
        std::lock_guard lock(mutex);
        EXPECT_FALSE(settings.empty());
        // With nothing recorded the EXPECT flags it and default settings are returned so the
        // caller can go on comparing.
        return settings.empty() ? PhotoSettings() : settings.back();
    }

    std::shared_ptr<PhotoOutput> output;
    // Each rig makes its own controller, so callbacks from one loop iteration never reach another
    // rig's vectors.
    std::shared_ptr<orvo::CaptureController> capture = orvo::CaptureController::make();
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<PhotoSettings> settings;
    std::vector<std::pair<bool, std::string>> delivered;
    std::vector<std::pair<int, std::string>> errors;
    std::vector<std::int64_t> errorRequests;
    // Set by a test before it starts a capture; the error hook reads them on every request.
    bool failRaw = false, failProcessed = false;
};

}  // namespace

// Quality 2 at 4032 on the wide lens in auto mode yields a RAW and a processed half, and delivered
// must list RAW first, then processed.
TEST(CaptureController, AsksForTheLastProRawFormatWithHevcAndHandsOnBothPhotos) {
    CaptureRig rig(kWide);
    ASSERT_TRUE(rig.capture->startCapture(*rig.controller, 2, 4032));
    ASSERT_TRUE(rig.waitFor(2));
    const auto s = rig.lastSettings();
    EXPECT_EQ(s.rawPhotoPixelFormatType(), kRawAppleProRAW64);
    EXPECT_EQ(s.processedCodec(), kVideoCodecTypeHEVC);
    std::lock_guard lock(rig.mutex);
    EXPECT_EQ(rig.delivered, (std::vector<std::pair<bool, std::string>>{{true, "ProRAW"}, {false, "JPEG"}}));
}

TEST(CaptureController, PreparesTheSameSettingsItCapturesWith) {
    // Auto mode must prepare the ProRAW format and portrait mode no RAW format (0), both with
    // HEVC; a fresh rig per mode keeps the prepared arrays apart.
    for (const auto& [mode, raw] : std::vector<std::pair<std::string, FourCharCode>>{{"auto", kRawAppleProRAW64},
                                                                                   {"portrait", 0}}) {
        CaptureRig rig(kDual, mode);
        ASSERT_TRUE(rig.capture->preparePhotoSettings(*rig.controller));
        const auto prepared = rig.output->preparedPhotoSettingsArray();
        ASSERT_EQ(prepared.size(), 1u);
        EXPECT_EQ(prepared[0].rawPhotoPixelFormatType(), raw) << mode;
        EXPECT_EQ(prepared[0].processedCodec(), kVideoCodecTypeHEVC);
    }
}

// Only one delivery is awaited because a portrait request has no RAW half, as the zero RAW format
// below confirms.
TEST(CaptureController, PortraitCapturesAreProcessedOnlyWithDepthAndMattes) {
    CaptureRig rig(kDual, "portrait");
    ASSERT_TRUE(rig.capture->startCapture(*rig.controller, 2, 4032));
    ASSERT_TRUE(rig.waitFor(1));
    const auto s = rig.lastSettings();
    EXPECT_EQ(s.rawPhotoPixelFormatType(), 0u);
    EXPECT_TRUE(s.depthDataDeliveryEnabled);
    EXPECT_TRUE(s.portraitEffectsMatteDeliveryEnabled);
    EXPECT_EQ(s.enabledSemanticSegmentationMatteTypes, std::vector<std::string>{kSemanticSegmentationMatteTypeHair});
    std::lock_guard lock(rig.mutex);
    EXPECT_EQ(rig.delivered, (std::vector<std::pair<bool, std::string>>{{false, "JPEG"}}));
}

// Each case sets ISO through the device profile. At 1600 the size drops to 64x48 and
// prioritization rises to Quality. At 200 or 1000, resolution 8064 keeps 128x96 with Balanced.
// Quality 1 at 4032 gives 64x48 with Speed.
TEST(CaptureController, SizeAndQualityFollowTheLight) {
    struct Case {
        std::string iso;
        float resolution;
        int quality;
        device::Dimensions size;
        QualityPrioritization applied;
    };
    for (const auto& c : std::vector<Case>{
             {"200, 200", 8064, 2, {128, 96}, QualityPrioritization::Balanced},
             {"1600, 1600", 8064, 2, {64, 48}, QualityPrioritization::Quality},
             {"200, 200", 4032, 1, {64, 48}, QualityPrioritization::Speed},
             {"1000, 1000", 8064, 2, {128, 96}, QualityPrioritization::Balanced},
         }) {
        CaptureRig rig(kWide, "auto", phone("Test1,1", "17.5", c.iso));
        ASSERT_TRUE(rig.capture->startCapture(*rig.controller, c.quality, c.resolution));
        ASSERT_TRUE(rig.waitFor(2));
        const auto s = rig.lastSettings();
        EXPECT_EQ(s.maxPhotoDimensions, c.size) << c.iso << " " << c.resolution;
        EXPECT_EQ(s.photoQualityPrioritization, c.applied) << c.iso << " " << c.resolution;
    }
}

// Only flashEnabled 1 turns the flash on; 0 and 2 both leave it off. Preferences are applied after
// configuration and before the press so the request reflects them.
TEST(CaptureController, FlashIsOnOnlyForUseFlash1) {
    for (const auto& [flash, mode] : std::vector<std::pair<int, FlashMode>>{
             {0, FlashMode::Off}, {1, FlashMode::On}, {2, FlashMode::Off}}) {
        CaptureRig rig(kWide);
        Dict prefs{{"selectedLensType", kWide}, {"cameraPosition", "back"}, {"shootingMode", "auto"},
                   {"flashEnabled", flash}};
        rig.controller->applyUserPreferences(prefs);
        ASSERT_TRUE(rig.capture->startCapture(*rig.controller, 2, 4032));
        ASSERT_TRUE(rig.waitFor(2));
        EXPECT_EQ(rig.lastSettings().flashMode, mode) << flash;
    }
}

// Only the processed half fails, so the RAW half is still delivered. The JPEG error must carry the
// unique ID read back from the recorded settings.
TEST(CaptureController, AFailedDeliveryLogsTwiceHandsNothingOnAndReachesTheErrorCallback) {
    CaptureRig rig(kWide);
    rig.failProcessed = true;
    DiagnosticCapture log;
    ASSERT_TRUE(rig.capture->startCapture(*rig.controller, 2, 4032));
    ASSERT_TRUE(rig.waitFor(2));
    const auto request = rig.lastSettings().uniqueID();
    {
        std::lock_guard lock(rig.mutex);
        EXPECT_EQ(rig.delivered, (std::vector<std::pair<bool, std::string>>{{true, "ProRAW"}}));
        EXPECT_EQ(rig.errors, (std::vector<std::pair<int, std::string>>{{-11800, "JPEG"}}));
        // The failure names its request, so the owner can drop what belongs to that press.
        EXPECT_EQ(rig.errorRequests, std::vector<std::int64_t>{request});
    }
    const std::string text = log.text();
    // Log contents are asserted only when diagnosticsEnabled() reports true.
    if (diagnosticsEnabled()) {
        EXPECT_NE(text.find("Error capturing photo: the photo could not be made"), std::string::npos);
        // Both deliveries log their completion; only the good one its type.
        EXPECT_NE(text.find("capture completed"), text.rfind("capture completed"));
        EXPECT_EQ(text.find("Captured type: JPEG"), std::string::npos);
    }
}

// Calls the deferred-proxy handler directly with a bare output. A proxy without error is handed on
// as JPEG, no proxy and no error hands on nothing, and an error reaches the error callback with
// its description.
TEST(CaptureController, ADeferredProxyIsHandedOnLikeAPhoto) {
    auto capture = orvo::CaptureController::make();
    std::vector<std::string> types, errors;
    capture->setOnDidFinishProcessing([&](const CapturePhoto&, const std::string& type) { types.push_back(type); });
    capture->setOnCaptureError([&](const Error& e, const std::string&, std::int64_t) { errors.push_back(e.description); });
    auto output = PhotoOutput::make();
    CapturePhoto proxy;
    capture->didFinishCapturingDeferredPhotoProxy(*output, proxy, std::nullopt);
    capture->didFinishCapturingDeferredPhotoProxy(*output, std::nullopt, std::nullopt);
    capture->didFinishCapturingDeferredPhotoProxy(*output, std::nullopt, Error{"CaptureError", 1, "lost"});
    EXPECT_EQ(types, std::vector<std::string>{"JPEG"});
    EXPECT_EQ(errors, std::vector<std::string>{"lost"});
}

// A bare Rig has no configured camera, so both calls fail, and startT must not go backwards.
TEST(CaptureController, NoCaptureWithoutAPhotoOutputOrACamera) {
    Rig rig;
    auto capture = orvo::CaptureController::make();
    const double before = capture->startT();
    EXPECT_FALSE(capture->startCapture(*rig.controller, 2, 4032));  // nothing configured yet
    EXPECT_FALSE(capture->preparePhotoSettings(*rig.controller));
    EXPECT_GE(capture->startT(), before);

    auto dual = rig.controller->findDevice(kDual, "back");
    // The dual camera is made to fail input creation; configure still reports true, yet capture is
    // refused.
    dual->setInputCreationFailsForTesting(true);
    ASSERT_TRUE(rig.configure(kDual));
    EXPECT_FALSE(capture->startCapture(*rig.controller, 2, 4032));
}

// Shutter presses and reads from other threads while the main thread switches cameras.
TEST(CaptureController, CapturesWhileTheCameraSwitchesFromAnotherThread) {
    // The shutter thread races reads and presses against six switches. outputs keeps every output
    // it saw so their queues can be drained after the thread stops.
    CaptureRig rig(kWide);
    std::atomic<bool> done{false};
    std::vector<std::shared_ptr<PhotoOutput>> outputs;
    std::thread shutter([&] {
        while (!done) {
            if (auto input = rig.controller->input()) {
                EXPECT_TRUE(input->device());
            }
            (void)rig.controller->configuringCamera();
            (void)rig.controller->camera();
            if (auto output = rig.controller->output()) outputs.push_back(output);
            rig.capture->startCapture(*rig.controller, 2, 4032);
            (void)rig.capture->startT();
            std::this_thread::sleep_for(20ms);
        }
    });
    for (int i = 0; i < 6; ++i) {
        // i from 0 to 5 alternates wide and dual and picks portrait when i is a multiple of 3 (0
        // and 3). i = 5 ends on dual in auto, which the last check expects.
        const bool changed = rig.controller->switchCamera(i % 2 ? kDual : kWide, "back", i % 3 ? "auto" : "portrait");
        EXPECT_TRUE(changed);
        EXPECT_TRUE(rig.settled());
    }
    done = true;
    shutter.join();
    // Every output seen is drained, not just the current one, so captures queued on outputs
    // replaced by a switch finish before the rig is destroyed.
    for (const auto& output : outputs) output->captureQueue().sync([] {});
    EXPECT_EQ(rig.controller->selectedLens(), kDual);
}
