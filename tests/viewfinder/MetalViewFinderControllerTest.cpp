/*
 * Tests that the controller picks the depth zoom factor, configures a capture session with or
 * without a depth output, and sends synchronized frames through the depth effect to the preview
 * view. ViewFinderRig ties together a camera found by ID, a session that films a synthetic scene
 * on a virtual clock, the controller and a 24 × 32 view. configure() must come before run(), and
 * each step of run() waits for the controller's data output queue and then for the view's frames.
 * The last test skips the session and calls the synchronizer callback directly with hand-built
 * collections, to check which frames are dropped and what is logged.
 */
#include "viewfinder/MetalViewFinderController.h"

#include <gtest/gtest.h>

#include <chrono>

#include "ViewFinderTestSupport.h"
#include "platform/capture/CaptureClock.h"
#include "platform/capture/CaptureInput.h"
#include "platform/capture/DeviceDiscovery.h"
#include "platform/capture/Scene.h"
#include "platform/foundation/Log.h"

namespace orvo {
namespace {

using namespace std::chrono_literals;
using namespace platform::capture;
using platform::foundation::DiagnosticCapture;

// The switch-over zooms are {2, 6}, and each expected factor is checked value by value. Zoom 3
// gives 1.5 for both primaries, while zoom 6 gives 1.0 with a telephoto primary and 1.5 with a
// wide-angle one.
TEST(DepthZoomFactor, FollowsTheZoomAcrossTheSwitchOvers) {
    struct Case {
        float zoom;
        bool wide;
        float expected;
    };
    const Case cases[] = {
        {1, false, 0.5f}, {2, false, 1.0f}, {3, false, 1.5f}, {3, true, 1.5f},  // below 4 whatever the camera
        {6, false, 1.0f}, {8, false, 1.5f},                                    // telephoto primary
        {6, true, 1.5f},  {12, true, 2.0f},                                    // wide-angle primary
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(depthZoomFactor(c.zoom, {2, 6}, c.wide), c.expected) << c.zoom << (c.wide ? " wide" : " tele");
    // With no switch-over zooms, or only one, the factor stays 1 at every zoom tried, whichever
    // camera is primary.
    for (float zoom : {1.0f, 3.0f, 8.0f, 12.0f}) {
        EXPECT_EQ(depthZoomFactor(zoom, {}, true), 1.0f);
        EXPECT_EQ(depthZoomFactor(zoom, {2}, false), 1.0f);
    }
    // With switch-overs {2, 10} and a telephoto primary, the factor is 1 at the second switch-over
    // and also beyond it.
    EXPECT_EQ(depthZoomFactor(10, {2, 10}, false), 1.0f);
    EXPECT_EQ(depthZoomFactor(14, {2, 10}, false), 1.0f);
}

// A controller, a session on a virtual clock filming a small near square before a far wall,
// and the view the frames go to.
struct ViewFinderRig {
    // Takes the discovered device whose uniqueID matches; if none matches, camera stays null.
    // discovery is declared before camera, so it is already built when this body runs.
    explicit ViewFinderRig(const std::string& cameraID) {
        for (const auto& d : discovery.allDevices())
            if (d->uniqueID() == cameraID) camera = d;
        session.setClock(clock);
        session.setScene(scene());
        view->setContentScaleFactor(1);
        view->setFaceDetectionEnabled(false);
    }
    // The destructor body runs before any member is destroyed, so the session stops while the
    // controller and view it feeds still exist.
    ~ViewFinderRig() { session.stopRunning(); }

    // Builds a 48 × 64 scene of 2 × 2 pixel black and white squares. A 12 × 16 near square at 1 m
    // sits in the middle, columns 18 to 29 and rows 24 to 39, and everything else is at 6 m.
    static std::shared_ptr<const Scene> scene() {
        auto picture = platform::graphics::Bitmap::allocate(48, 64, platform::graphics::PixelFormat::RGBA8);
        auto depth = platform::imageio::DepthData::allocate(48, 64, platform::imageio::DepthDataType::Depth);
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 48; ++x) {
                const bool near = x >= 18 && x < 30 && y >= 24 && y < 40;
                std::uint8_t* px = picture.row(y) + 4 * x;
                // Example: x = 3, y = 0 gives (1 + 0) % 2 = 1, so white; x = 4, y = 0 gives (2 +
                // 0) % 2 = 0, so black.
                px[0] = px[1] = px[2] = ((x / 2 + y / 2) % 2) ? 255 : 0, px[3] = 255;
                depth->row(y)[x] = near ? 1.0f : 6.0f;
            }
        return Scene::make(std::move(picture), std::move(*depth));
    }

    // Commits only when the controller reports Configured; the failure test expects the controller
    // to have committed the session itself otherwise. Passing addInput false configures without a
    // camera input.
    ViewFinderConfiguration configure(bool depth, bool addInput = true) {
        session.beginConfiguration();
        if (addInput) {
            EXPECT_TRUE(session.addInput(*CaptureDeviceInput::make(camera)));
        }
        const auto result = controller->configureOutputs(session, camera, depth);
        if (result == ViewFinderConfiguration::Configured) session.commitConfiguration();
        return result;
    }
    // Runs the session frame by frame, each frame drawn before the next one is filmed.
    void run(std::chrono::nanoseconds time) {
        if (!session.isRunning()) session.startRunning();
        // With 10 ms steps, run(1s) makes 100 ticks and run(200ms) makes 20. The tests expect
        // presented frames close to the camera's frame rate, not one per tick.
        const std::chrono::nanoseconds step = std::chrono::milliseconds(10);
        for (std::chrono::nanoseconds t{0}; t < time; t += step) {
            clock->advance(step);
            // An empty block run synchronously on the data output queue returns only after the
            // work queued before it. So this tick's frame has reached the view before the wait on
            // the view's frames.
            controller->dataOutputQueue().sync([] {});
            view->waitUntilFramesComplete();
        }
    }

    test::CurrentDevice phone;
    DeviceDiscovery discovery{test::viewFinderProfile()};
    std::shared_ptr<CaptureDevice> camera;
    // Shared, so the session and the rig advance the same clock.
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    CaptureSession session;
    std::shared_ptr<MetalViewFinderController> controller = MetalViewFinderController::make();
    std::shared_ptr<PreviewMetalView> view =
        PreviewMetalView::make({0, 0, 24, 32}, platform::gpu::Device::systemDefault());
};

// In portrait mode the defaults are aperture 4 and zoom 1. After a configuration with depth, the
// device uses a 96 × 72 Float32 depth format at 24 fps for both video and depth, and is unlocked
// again.
TEST(MetalViewFinderController, PortraitModeConfiguresDepthAt24FramesPerSecond) {
    ViewFinderRig rig("triple");
    EXPECT_EQ(rig.controller->aperture(), 4.0f);
    EXPECT_EQ(rig.controller->zoomLevel(), 1.0f);
    ASSERT_EQ(rig.configure(true), ViewFinderConfiguration::Configured);
    EXPECT_FALSE(rig.session.isConfiguring());
    auto depthFormat = rig.camera->activeDepthDataFormat();
    ASSERT_TRUE(depthFormat);
    EXPECT_EQ(depthFormat->mediaSubType(), kDepthFloat32);
    EXPECT_EQ(depthFormat->width(), 96);  // the widest float format, the first of two that wide
    EXPECT_EQ(depthFormat->height(), 72);
    EXPECT_EQ(rig.camera->activeVideoMinFrameDuration(), frameDuration(24));
    EXPECT_EQ(rig.camera->activeVideoMaxFrameDuration(), frameDuration(24));
    EXPECT_EQ(rig.camera->activeDepthDataMinFrameDuration(), frameDuration(24));
    EXPECT_FALSE(rig.camera->isLockedForConfiguration());
    EXPECT_EQ(rig.controller->videoDataOutput()->pixelFormat(), kPixelFormat420f);
    EXPECT_EQ(rig.controller->videoDataOutput()->connection(MediaType::Video)->preferredVideoStabilizationMode(),
              VideoStabilizationMode::Standard);
    EXPECT_TRUE(rig.controller->depthDataOutput()->isFilteringEnabled());
    EXPECT_TRUE(rig.controller->depthDataOutput()->alwaysDiscardsLateDepthData());
    EXPECT_TRUE(rig.controller->depthDataOutput()->connection(MediaType::DepthData)->isEnabled());
    EXPECT_EQ(rig.controller->captureDevice(), rig.camera);
    // The synchronizer joins two outputs, video and depth, and calls back on the video data queue.
    auto synchronizer = rig.controller->outputSynchronizer();
    ASSERT_TRUE(synchronizer);
    EXPECT_EQ(synchronizer->dataOutputs().size(), 2u);
    EXPECT_EQ(synchronizer->delegateCallbackQueue()->label(), "video data queue");
}

// Without depth, the wide camera runs at 30 fps and only the video output is synchronized.
TEST(MetalViewFinderController, WithoutDepthEveryFrameIsShownAsItIs) {
    ViewFinderRig rig("wide");
    ASSERT_EQ(rig.configure(false), ViewFinderConfiguration::Configured);
    EXPECT_EQ(rig.camera->activeVideoMinFrameDuration(), frameDuration(30));
    EXPECT_EQ(rig.controller->outputSynchronizer()->dataOutputs().size(), 1u);
    // Before the view is set frames arrive and are dropped.
    rig.run(200ms);
    // Frames still reach the synchronizer when no view is set; they are just not drawn.
    EXPECT_GT(rig.controller->outputSynchronizer()->deliveredCount(), 0u);
    rig.controller->setPreviewView(rig.view);
    rig.run(1s);
    // 1 s at 30 fps gives about 30 ticks with a frame; at least 29 must be presented.
    EXPECT_GE(rig.view->drawableLayer()->presentedCount(), 29u);
    EXPECT_FALSE(rig.controller->depthEffectPreview().isPrepared());
}

TEST(MetalViewFinderController, PortraitFramesGoThroughTheDepthEffect) {
    ViewFinderRig rig("triple");
    rig.controller->setPreviewView(rig.view);
    ASSERT_EQ(rig.configure(true), ViewFinderConfiguration::Configured);
    rig.controller->setAperture(1.8f);
    rig.controller->setZoomLevel(2);
    // At zoom 2 the depth map sees what the frame sees, the near square's half of the scene.
    ASSERT_TRUE(rig.camera->lockForConfiguration());
    ASSERT_TRUE(rig.camera->setVideoZoomFactor(2));
    rig.camera->unlockForConfiguration();
    rig.run(1s);
    // 1 s at 24 fps: at least 23 frames must be presented.
    EXPECT_GE(rig.view->drawableLayer()->presentedCount(), 23u);
    auto& effect = rig.controller->depthEffectPreview();
    EXPECT_TRUE(effect.isPrepared());
    // The effect is prepared for the 64-wide video frames, while its accumulator takes the shape
    // of the 96-wide depth map.
    EXPECT_EQ(effect.inputFormatDescription()->width, 64);
    ASSERT_TRUE(effect.pixelBufferAcc());
    EXPECT_EQ(effect.pixelBufferAcc()->width(), 96);
    // The focus point is the middle, on the near square: the far wall is blurred, the square not.
    auto& acc = *effect.pixelBufferAcc();
    acc.lockBaseAddress();
    auto at = [&](int x, int y) { return reinterpret_cast<const float*>(acc.baseAddress() + acc.bytesPerRow() * y)[x]; };
    // (1, 1) lies on the far wall at 6 m and must be blurred. (48, 36), the middle of the 96 × 72
    // map, lies on the near square in focus and stays near 0.
    EXPECT_GT(at(1, 1), 0.1f);
    EXPECT_LT(at(48, 36), 0.01f);
    acc.unlockBaseAddress();
}

// Each case first configures without depth, then configures again with depth. It checks the
// result, the logged message when diagnostics are on, and what a failure leaves behind.
TEST(MetalViewFinderController, FailuresOfTheConfiguration) {
    struct Case {
        const char* what;
        std::string camera;
        bool lockFails, refuseDepth, addInput;
        ViewFinderConfiguration result;
        const char* message;
        bool framesShown;
    };
    const Case cases[] = {
        {"the session refuses the depth output", "wide", false, false, true, ViewFinderConfiguration::DepthRefused,
         "No depth data output to the session", true},
        {"no float depth", "front", false, false, true, ViewFinderConfiguration::NoFloatDepth,
         "Device does not support Float32 depth format", false},
        {"the device cannot be locked", "triple", true, false, true, ViewFinderConfiguration::DeviceLockFailed,
         "Could not lock device for configuration: ", false},
        {"no depth connection yet", "triple", false, false, false, ViewFinderConfiguration::Configured,
         "No AVDepthData", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ViewFinderRig rig(c.camera);
        rig.controller->setPreviewView(rig.view);
        DiagnosticCapture log;
        // A working configuration first: a failure must not leave its synchronizer or device.
        ASSERT_EQ(rig.configure(false), ViewFinderConfiguration::Configured);
        ASSERT_TRUE(rig.controller->outputSynchronizer());
        const auto before = rig.camera->activeVideoMinFrameDuration();
        // Only the "triple" lock-failure case makes locking the device fail.
        rig.camera->setLockFailsForTesting(c.lockFails);
        rig.session.beginConfiguration();
        // Removing every input leaves no depth connection. configureOutputs still reports
        // Configured but logs the missing depth data.
        if (!c.addInput)
            for (const auto& input : rig.session.inputs()) rig.session.removeInput(input);
        const auto result = rig.controller->configureOutputs(rig.session, rig.camera, true);
        EXPECT_EQ(result, c.result);
        if (platform::foundation::diagnosticsEnabled()) {
            EXPECT_TRUE(log.contains(c.message)) << log.text();
        }
        // On failure, the controller has committed the session, dropped the device and kept the
        // frame duration from the first configuration. The synchronizer survives only where frames
        // are still shown, as when the session refuses the depth output.
        if (result != ViewFinderConfiguration::Configured) {
            EXPECT_FALSE(rig.session.isConfiguring());  // committed by the controller
            EXPECT_FALSE(rig.controller->captureDevice());
            EXPECT_EQ(rig.camera->activeVideoMinFrameDuration(), before);
            EXPECT_EQ(rig.controller->outputSynchronizer() != nullptr, c.framesShown);
        } else {
            rig.session.commitConfiguration();
        }
        // Without an input there is nothing to film, so the run is skipped.
        if (c.addInput) {
            rig.run(500ms);
            EXPECT_EQ(rig.view->drawableLayer()->presentedCount() > 0, c.framesShown);
        }
    }
}

// Frames go straight to the synchronizer callback. Only a sample buffer with an image and a format
// description is shown, and only with no depth map; an empty depth map is dropped with a log
// message.
TEST(MetalViewFinderController, FramesThatCannotBeShownAreDropped) {
    ViewFinderRig rig("triple");
    ASSERT_EQ(rig.configure(true), ViewFinderConfiguration::Configured);
    auto controller = rig.controller;
    auto view = rig.view;
    controller->setPreviewView(view);
    // A 64 × 48 frame with every luma value at 128.
    auto frame = test::lumaFrame(64, 48, [](int, int) { return 128; });
    auto sample = [&](std::shared_ptr<PixelBuffer> pixels, bool described) {
        return std::make_shared<SampleBuffer>(
            pixels, described ? std::optional<VideoFormatDescription>({kPixelFormat420f, 64, 48}) : std::nullopt,
            MediaTime(0), MediaTime(0));
    };
    struct Case {
        const char* what;
        std::optional<SynchronizedData> video, depth;
        const char* message;
        bool shown;
    };
    const Case cases[] = {
        {"no video", std::nullopt, std::nullopt, "no synced data", false},
        {"video of the wrong kind", SynchronizedDepthData{}, std::nullopt, "no synced data", false},
        {"no image buffer", SynchronizedSampleBufferData{sample(nullptr, true)}, std::nullopt, nullptr, false},
        {"no format description", SynchronizedSampleBufferData{sample(frame, false)}, std::nullopt, nullptr, false},
        {"an empty depth map", SynchronizedSampleBufferData{sample(frame, true)},
         SynchronizedDepthData{std::make_shared<platform::imageio::DepthData>()}, "Unable to filter video buffer",
         false},
        {"no depth", SynchronizedSampleBufferData{sample(frame, true)}, std::nullopt, nullptr, true},
    };
    auto synchronizer = controller->outputSynchronizer();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DiagnosticCapture log;
        SynchronizedDataCollection collection;
        if (c.video) collection.set(*controller->videoDataOutput(), *c.video);
        if (c.depth) collection.set(*controller->depthDataOutput(), *c.depth);
        // Whether the frame was shown is judged by whether the presented count rose past this
        // value.
        const auto before = view->drawableLayer()->presentedCount();
        controller->dataOutputSynchronizerDidOutput(*synchronizer, collection);
        view->waitUntilFramesComplete();
        EXPECT_EQ(view->drawableLayer()->presentedCount() > before, c.shown);
        if (platform::foundation::diagnosticsEnabled()) {
            // A case without a message must log nothing, and a case with one must log that text.
            EXPECT_EQ(log.text().empty(), c.message == nullptr) << log.text();
            if (c.message) {
                EXPECT_TRUE(log.contains(c.message));
            }
        }
    }
}

}  // namespace
}  // namespace orvo
