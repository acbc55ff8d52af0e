/*
 * Checks how PreviewMetalView sets up its view and image context, places a landscape sensor frame
 * upright so it fills a portrait view, and looks for faces. Frames are luma-only pixel buffers
 * turned into images. Each draw is followed by a wait for the GPU, so presented contents and the
 * frame counter are settled before any check. Face detection is replaced by CountingDetector,
 * whose closure records each call under a mutex and returns a set answer. Detections started by
 * drawing finish through the main run loop, so those tests run it until the call count changes;
 * detectFace is checked directly.
 */
#include "viewfinder/MetalViewFinder/PreviewMetalView.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>

#include "ViewFinderTestSupport.h"
#include "platform/foundation/RunLoop.h"
#include "viewfinder/FrameImages.h"

namespace orvo {
namespace {

using namespace std::chrono_literals;
using platform::foundation::RunLoop;
using platform::image::Image;
using platform::image::Rect;
using platform::vision::FaceObservation;

// A view of 24 × 32 pixels at scale 1 showing a 64 × 48 sensor frame whose left half is white.
std::shared_ptr<PreviewMetalView> makeView() {
    // The rectangle is in points; scale 1 makes the drawable exactly 24 × 32 pixels, the size the
    // drawing test checks.
    auto view = PreviewMetalView::make({0, 0, 24, 32}, platform::gpu::Device::systemDefault());
    EXPECT_TRUE(view);
    view->setContentScaleFactor(1);
    return view;
}

// Luma is 255 for columns 0–31 and 0 for columns 32–63 of a 64 × 48 frame. The conversion result
// is dereferenced directly, so the tests rely on it succeeding.
Image halfWhiteFrame() { return *imageFromPixelBuffer(test::lumaFrame(64, 48, [](int x, int) { return x < 32 ? 255 : 0; })); }

// Counts detections and answers a set result.
struct CountingDetector {
    // Atomic so tests can poll the count from the main thread without the mutex while a detection
    // may still be running.
    std::atomic<int> calls{0};
    // Guards orientations and extents; tests lock it before reading them.
    std::mutex mutex;
    std::vector<int> orientations;
    std::vector<Rect> extents;
    // Returned by copy on every call, so a test may change it between detections.
    platform::foundation::Result<std::vector<FaceObservation>> answer = std::vector<FaceObservation>{};

    PreviewMetalView::FaceDetector function() {
        // The closure captures this, so the detector must outlive every use of the function it
        // gives the view.
        return [this](const Image& image, int orientation) -> platform::foundation::Result<std::vector<FaceObservation>> {
            std::lock_guard lock(mutex);
            orientations.push_back(orientation);
            extents.push_back(image.extent());
            ++calls;
            return answer;
        };
    }
};

// Waiting after each draw keeps one frame's GPU work from overlapping the next. It also makes the
// presented contents and the frame counter final when the loop ends.
void drawFrames(PreviewMetalView& view, int n) {
    for (int i = 0; i < n; ++i) {
        view.draw();
        view.waitUntilFramesComplete();
    }
}

TEST(PreviewMetalView, AspectFillOfACameraFrameOnAPhoneScreen) {
    // A 1920 × 1440 frame with orientation 6 goes onto a 1170 × 2532 view. Turned, the frame is
    // 1440 wide and 1920 tall. The scale is the larger of 1170/1440 = 0.8125 and 2532/1920 =
    // 1.31875. The height then fills exactly and the width becomes 1440 × 1.31875 = 1899, centred
    // at tx = (1170 − 1899)/2 = −364.5.
    const AspectFill fill = aspectFill({0, 0, 1920, 1440}, 6, 1170, 2532);
    EXPECT_DOUBLE_EQ(fill.scale, 1.31875);
    EXPECT_DOUBLE_EQ(fill.tx, -364.5);
    EXPECT_NEAR(fill.ty, 0, 1e-9);
    // Applying the transform to the unturned rectangle yields the turned size, so the transform
    // holds the quarter turn as well as the scale and shift.
    const Rect placed = fill.transform.apply(Rect{0, 0, 1920, 1440});
    EXPECT_NEAR(placed.x, -364.5, 1e-9);
    EXPECT_NEAR(placed.width, 1899, 1e-9);
    EXPECT_NEAR(placed.height, 2532, 1e-9);
    EXPECT_NEAR(placed.x + placed.width / 2, 1170 / 2.0, 1e-9);  // centred; both sides cut
}

TEST(PreviewMetalView, ConstructionSetsTheViewAndContext) {
    auto view = makeView();
    ASSERT_TRUE(view);
    EXPECT_FALSE(view->framebufferOnly());
    EXPECT_EQ(view->preferredFramesPerSecond(), 1);
    EXPECT_FALSE(view->enableSetNeedsDisplay());
    EXPECT_TRUE(view->isPaused());
    EXPECT_EQ(static_cast<unsigned>(view->colorPixelFormat()), 80u);
    EXPECT_EQ(view->clearColor(), (platform::ui::ClearColor{0, 0, 0, 1}));
    EXPECT_EQ(view->queue().label(), "Metal Render Queue");
    ASSERT_TRUE(view->ciContext());
    const auto& o = view->ciContext()->options();
    EXPECT_TRUE(o.allowLowPower && o.outputPremultiplied && !o.cacheIntermediates && !o.useSoftwareRenderer &&
                !o.priorityRequestLow);
    EXPECT_EQ(o.name, "MetalViewFinder");
    EXPECT_EQ(o.workingFormat, platform::graphics::PixelFormat::BGRA8);
    EXPECT_TRUE(view->doRender() && view->isFaceDetectionEnabled() && !view->faceDetected());
    EXPECT_EQ(view->imageOrientation(), 6);
    // Without a GPU device, make gives no view at all.
    EXPECT_FALSE(PreviewMetalView::make({0, 0, 4, 4}, nullptr));
}

TEST(PreviewMetalView, DrawsTheFrameUprightFillingTheView) {
    auto view = makeView();
    view->setFaceDetectionEnabled(false);
    view->setInternalImage(halfWhiteFrame());
    drawFrames(*view, 1);
    // The last drawable shown, read as rows of four bytes per pixel.
    auto shown = view->drawableLayer()->presentedContents();
    ASSERT_TRUE(shown);
    ASSERT_EQ(shown->width(), 24);
    ASSERT_EQ(shown->height(), 32);
    // Turned a quarter to the right, the sensor's left half is the top of the portrait picture.
    for (int x : {0, 12, 23}) {
        // Byte 1 of each pixel in the left, middle and right columns. White is expected across all
        // of row 2 and nowhere in row 29, which shows the frame is both turned and scaled to fill.
        EXPECT_EQ(shown->row(2)[4 * x + 1], 255) << x;
        EXPECT_EQ(shown->row(29)[4 * x + 1], 0) << x;
    }
}

TEST(PreviewMetalView, FramesThatCannotBeDrawnAreCountedButShowNothing) {
    struct Case {
        const char* what;
        std::shared_ptr<PreviewMetalView> view;
        std::optional<Image> image;
    };
    const Case cases[] = {
        {"view made from an archive", PreviewMetalView::makeFromArchive({0, 0, 24, 32}), halfWhiteFrame()},
        {"zero-width image", makeView(), Image()},
        {"no image", makeView(), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CountingDetector detector;
        c.view->setFaceDetector(detector.function());
        c.view->setInternalImage(c.image);
        // Twelve draws are expected to leave the counter at 2, as a counter that restarts every
        // ten frames would. Yet nothing is presented, and the tenth frame starts no detection.
        drawFrames(*c.view, 12);
        EXPECT_EQ(c.view->frameNumber(), 2);
        EXPECT_EQ(c.view->drawableLayer()->presentedCount(), 0u);
        // Runs posted main-loop work, so a detection, had one started, would be counted before the
        // check.
        RunLoop::main().runPending();
        EXPECT_EQ(detector.calls.load(), 0);
    }
}

TEST(PreviewMetalView, LooksForAFaceEveryTenthDrawnFrameInTheUnturnedImage) {
    test::CurrentDevice phone;
    auto view = makeView();
    CountingDetector detector;
    // One observation with confidence 0.9, above the 0.5 that a face needs.
    detector.answer = std::vector<FaceObservation>{{{0.2, 0.2, 0.3, 0.3}, 0.9}};
    view->setFaceDetector(detector.function());
    view->setInternalImage(halfWhiteFrame());

    // Nine draws leave the detector unused. The tenth starts a detection whose result arrives
    // through the main run loop, hence the wait of up to five seconds.
    drawFrames(*view, 9);
    RunLoop::main().runPending();
    EXPECT_EQ(detector.calls.load(), 0);
    drawFrames(*view, 1);
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return detector.calls.load() == 1; }, 5s));
    EXPECT_TRUE(view->faceDetected());

    // Paused drawing neither counts nor detects; detection off keeps the last answer.
    view->setDoRender(false);
    drawFrames(*view, 25);
    // The ten drawn frames had left the counter at 0, and the 25 paused draws do not move it.
    EXPECT_EQ(view->frameNumber(), 0);
    view->setDoRender(true);
    view->setFaceDetectionEnabled(false);
    detector.answer = std::vector<FaceObservation>{};
    // Ten more draws reach the tenth frame again, but with detection off the detector is not
    // called and faceDetected keeps its earlier true.
    drawFrames(*view, 10);
    RunLoop::main().runPending();
    EXPECT_EQ(detector.calls.load(), 1);
    EXPECT_TRUE(view->faceDetected());

    view->setFaceDetectionEnabled(true);
    drawFrames(*view, 10);
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return detector.calls.load() == 2; }, 5s));
    // The empty answer now clears faceDetected.
    EXPECT_FALSE(view->faceDetected());
    std::lock_guard lock(detector.mutex);
    // Read under the detector's mutex. Each call is expected to get orientation 4 and the
    // sensor-sized extent.
    for (std::size_t i = 0; i < detector.orientations.size(); ++i) {
        EXPECT_EQ(detector.orientations[i], 4);
        EXPECT_EQ(detector.extents[i], (Rect{0, 0, 64, 48}));  // not turned upright
    }
}

TEST(PreviewMetalView, AFaceIsTheFirstObservationAboveHalfConfidence) {
    test::CurrentDevice phone;
    auto view = makeView();
    using Faces = std::vector<FaceObservation>;
    struct Case {
        const char* what;
        platform::foundation::Result<Faces> answer;
        bool face;
    };
    // Only the first observation counts, and its confidence must be strictly above 0.5. An error
    // answer counts as no face.
    const Case cases[] = {
        {"none", Faces{}, false},
        {"confident", Faces{{{}, 0.9}}, true},
        {"exactly half", Faces{{{}, 0.5}}, false},
        {"only a later one confident", Faces{{{}, 0.3}, {{}, 0.95}}, false},
        {"failure", platform::foundation::Error{"platform.vision", 5, "render failed"}, false},
    };
    for (const auto& c : cases) {
        CountingDetector detector;
        detector.answer = c.answer;
        view->setFaceDetector(detector.function());
        // detectFace is called directly, so faceDetected is read without running the main loop.
        view->detectFace(halfWhiteFrame());
        EXPECT_EQ(view->faceDetected(), c.face) << c.what;
    }
}

TEST(PreviewMetalView, BeforeSystem18EveryDetectionFindsAFace) {
    // The test phone's system version becomes 17.5.
    test::CurrentDevice phone("17.5");
    auto view = makeView();
    CountingDetector detector;
    view->setFaceDetector(detector.function());
    // A black constant image cropped to the sensor size, with no face in it.
    view->setInternalImage(Image::constantColor({0, 0, 0, 1, {}}).cropped({0, 0, 64, 48}));
    drawFrames(*view, 9);
    RunLoop::main().runPending();
    EXPECT_FALSE(view->faceDetected());
    drawFrames(*view, 1);
    // After the tenth frame, faceDetected turns true although the detector is never called.
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return view->faceDetected(); }, 5s));
    EXPECT_EQ(detector.calls.load(), 0);
}

}  // namespace
}  // namespace orvo
