// Live frames reach the screen in one 8-bit pass; these check that what the view shows is what
// the step-by-step recipes give, and that frame memory is neither held nor reused too early.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>

#include "ViewFinderTestSupport.h"
#include "platform/gpu/Device.h"
#include "platform/image/Filter.h"
#include "viewfinder/DepthEffectPreview.h"
#include "viewfinder/FrameImages.h"
#include "viewfinder/MetalViewFinder/PreviewMetalView.h"

namespace orvo {
namespace {

using platform::image::Affine;
using platform::image::Image;

// A 64 × 48 frame of seeded noise in both planes.
std::shared_ptr<platform::capture::PixelBuffer> noiseFrame(unsigned seed) {
    std::mt19937 rng(seed);
    auto frame = platform::capture::PixelBuffer::create(64, 48, platform::capture::kPixelFormat420f);
    for (std::size_t p = 0; p < 2; ++p)
        for (int y = 0; y < frame->heightOfPlane(p); ++y)
            for (std::size_t x = 0; x < frame->bytesPerRowOfPlane(p); ++x)
                frame->planeData(p)[frame->bytesPerRowOfPlane(p) * y + x] = static_cast<std::uint8_t>(rng());
    return frame;
}

// A 16 × 12 depth map: a near block in the middle of a far wall.
std::shared_ptr<platform::imageio::DepthData> depthMap() {
    auto map = platform::imageio::DepthData::allocate(16, 12, platform::imageio::DepthDataType::Depth);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 16; ++x) map->row(y)[x] = x > 5 && x < 11 ? 1.2f : 5.0f;
    return std::make_shared<platform::imageio::DepthData>(std::move(*map));
}

struct Screen {
    std::shared_ptr<PreviewMetalView> view;
    int width = 0, height = 0;

    Screen() : view(PreviewMetalView::make({0, 0, 30, 50}, platform::gpu::Device::systemDefault())) {
        view->setContentScaleFactor(1);
        view->setFaceDetectionEnabled(false);
        std::tie(width, height) = view->drawableLayer()->drawableSize();
    }
    platform::graphics::Bitmap show(const Image& image) {
        view->setInternalImage(image);
        view->draw();
        view->waitUntilFramesComplete();
        return *view->drawableLayer()->presentedContents();
    }
    // The image through the view's own context, turned and filled as the view places it.
    platform::graphics::Bitmap general(const Image& image) {
        const auto fill = aspectFill(image.extent(), view->imageOrientation(), width, height);
        auto texture = platform::gpu::Texture::make(width, height);
        auto buffer = view->ciContext()->commandQueue()->makeCommandBuffer();
        EXPECT_TRUE(view->ciContext()->render(image.transformed(fill.transform), texture, buffer.get(),
                                              {0, 0, double(width), double(height)},
                                              platform::graphics::ColorSpace::deviceRGB()));
        buffer->commit();
        buffer->waitUntilCompleted();
        return texture->bitmap().clone();
    }
};

int largestDifference(const platform::graphics::Bitmap& a, const platform::graphics::Bitmap& b) {
    int most = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width() * 4; ++x) most = std::max(most, std::abs(int(a.row(y)[x]) - int(b.row(y)[x])));
    return most;
}

TEST(LiveFrameDrawing, FramesShowAsTheirRecipeAndOtherImagesStillDraw) {
    Screen screen;
    auto frame = noiseFrame(1);
    {
        const Image image = *imageFromPixelBuffer(frame);
        EXPECT_TRUE(resampledPictureOf(image));
        EXPECT_FALSE(resampledPictureOf(image.transformed(Affine::scale(2, 2))));  // a new recipe: drawn generally
        for (int orientation : {6, 8, 1, 3}) {
            screen.view->setImageOrientation(orientation);
            EXPECT_EQ(largestDifference(screen.show(image), screen.general(image)), 0) << orientation;
        }
        screen.view->setImageOrientation(6);
        const Image derived = image.transformed(Affine::scale(0.5, 0.5));
        EXPECT_EQ(largestDifference(screen.show(derived), screen.general(derived)), 0);
        screen.view->setInternalImage(std::nullopt);
    }
    // Noting how a frame draws holds nothing: once its images have gone, the frame is unlocked.
    EXPECT_EQ(frame->lockCount(), 0);
}

TEST(LiveFrameDrawing, DepthEffectShowsWithinALevelOfTheStepByStepRender) {
    Screen screen;
    DepthEffectPreview effect;
    effect.prepare({platform::capture::kPixelFormat420f, 64, 48}, 3);
    auto frame = noiseFrame(2);
    std::optional<Image> image;
    std::shared_ptr<platform::imageio::DepthData> map;
    for (int i = 0; i < 5; ++i) {  // a few frames, so the blur builds up
        map = depthMap();
        image = effect.render(frame, map, 0.5, 0.5, 2.8f, 50, 3, 2000, 1);
        ASSERT_TRUE(image);
    }
    EXPECT_EQ(image->extent(), (platform::image::Rect{0, 0, 64, 48}));
    // The same frame as the view drew it before: the half frame blurred by the blur amounts
    // the map now holds, doubled and cut to the frame, all in floats.
    auto blur = platform::image::makeFilter("CIMaskedVariableBlur");
    const Image full = *imageFromPixelBuffer(frame);
    blur->setValue("inputImage", full.transformed(Affine::scale(0.5, 0.5)));
    blur->setValue("inputMask", *effect.blurMask(*imageFromDepthData(map), 1, 32));
    blur->setValue("inputRadius", 3.0);
    const Image stepByStep = blur->outputImage()->transformed(Affine::scale(2, 2)).cropped(full.extent());
    const auto shown = screen.show(*image);
    EXPECT_LE(largestDifference(shown, screen.general(stepByStep)), 1);
    EXPECT_LE(largestDifference(shown, screen.general(*image)), 1);  // its own recipe agrees too
    EXPECT_GT(largestDifference(shown, screen.general(full)), 8);    // and it is blurred
}

TEST(LiveFrameDrawing, AnEarlierDepthFrameKeepsItsPixelsWhileItLives) {
    Screen screen;
    DepthEffectPreview effect;
    effect.prepare({platform::capture::kPixelFormat420f, 64, 48}, 3);
    const Image first = *effect.render(noiseFrame(3), depthMap(), 0.5, 0.5, 2.8f, 50, 3, 2000, 1);
    const auto before = screen.show(first);
    for (unsigned seed = 4; seed < 8; ++seed) {
        auto later = effect.render(noiseFrame(seed), depthMap(), 0.5, 0.5, 2.8f, 50, 3, 2000, 1);
        ASSERT_TRUE(later);
        screen.show(*later);
    }
    EXPECT_EQ(largestDifference(screen.show(first), before), 0);
}

}  // namespace
}  // namespace orvo
