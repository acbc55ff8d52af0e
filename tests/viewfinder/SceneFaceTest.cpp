// The default scene's figure, filmed the way the viewfinder sees it, is found as a face.
#include <gtest/gtest.h>

#include <filesystem>

#include "ViewFinderTestSupport.h"
#include "platform/capture/FrameRenderer.h"
#include "platform/capture/Scene.h"
#include "viewfinder/FrameImages.h"
#include "viewfinder/MetalViewFinder/PreviewMetalView.h"

namespace orvo {
namespace {

TEST(ViewFinderScene, TheDefaultSceneShowsAFace) {
    const std::filesystem::path root(ORVO_BUNDLE_DIR);
    // Skips rather than fails when the bundle's scenes or the face cascade are absent from the
    // build.
    if (!std::filesystem::exists(root / "scenes/default/picture.png")) GTEST_SKIP() << "the bundle's scenes are not built";
    if (!std::filesystem::exists(platform::vision::FaceRectanglesRequest::defaultCascadePath()))
        GTEST_SKIP() << "no face cascade installed";
    auto scene = platform::capture::Scene::load("default", platform::foundation::Bundle(root));
    ASSERT_TRUE(scene) << scene.error().description;
    test::CurrentDevice phone;

    platform::capture::FrameRenderer renderer(*scene);
    platform::capture::DeviceFrameState state;
    // The same 1920 × 1440 format size as the aspect-fill test; one video frame is rendered at
    // media time 0.
    state.formatWidth = 1920, state.formatHeight = 1440;
    auto pixels = renderer.renderVideo(state, 0, platform::capture::MediaTime(0));
    ASSERT_TRUE(pixels);
    auto frame = imageFromPixelBuffer(pixels);
    ASSERT_TRUE(frame);

    // A view of 39 × 84.4 points. detectFace works on the frame it is given, without any drawing.
    auto view = PreviewMetalView::make({0, 0, 39, 84.4}, platform::gpu::Device::systemDefault());
    view->detectFace(*frame);
    EXPECT_TRUE(view->faceDetected());

    // A picture without a face: the scene's wall alone.
    auto wall = platform::image::Image::constantColor({0.6, 0.55, 0.5, 1, {}}).cropped({0, 0, 1920, 1440});
    view->detectFace(wall);
    EXPECT_FALSE(view->faceDetected());
}

}  // namespace
}  // namespace orvo
