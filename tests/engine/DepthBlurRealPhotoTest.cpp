// The depth stage on a real phone portrait: its disparity, decoded from the file, must blur
// the background and keep the subject sharp.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>

#include "engine/DepthBlur.h"
#include "platform/image/Context.h"
#include "platform/imageio/DepthData.h"
#include "platform/imageio/ImageDestination.h"
#include "platform/imageio/ImageSource.h"

namespace {

namespace fs = std::filesystem;
using namespace orvo;
using platform::graphics::Bitmap;
using platform::graphics::ColorSpace;
using platform::graphics::PixelFormat;
using platform::image::Context;
using platform::image::ContextOptions;
using platform::imageio::AuxiliaryType;
using platform::imageio::DepthDataType;
using platform::imageio::ImageSource;

const fs::path kPortrait = fs::path(ORVO_SHARED_DIR) / "testdata/heic/iphone13pro_portrait_depth_gainmap.heic";

// Mean absolute difference between neighbouring pixels' green over a region given in unit
// coordinates of the bitmap (top-left origin): how much fine detail is left there.
double detail(const Bitmap& b, double x0, double y0, double x1, double y1) {
    const int xa = int(x0 * b.width()), xb = int(x1 * b.width()) - 1;
    const int ya = int(y0 * b.height()), yb = int(y1 * b.height()) - 1;
    double sum = 0;
    long n = 0;
    for (int y = ya; y < yb; ++y)
        for (int x = xa; x < xb; ++x) {
            const int g = b.row(y)[x * 4 + 1];
            sum += std::abs(g - b.row(y)[(x + 1) * 4 + 1]) + std::abs(g - b.row(y + 1)[x * 4 + 1]);
            ++n;
        }
    return n ? sum / double(n) : 0;
}

void writePNG(const Bitmap& b, const fs::path& path) {
    auto dest = platform::imageio::ImageDestination::toFile(path, platform::imageio::types::png);
    ASSERT_TRUE(dest);
    ASSERT_TRUE(dest->addImage(b));
    ASSERT_TRUE(dest->finalize());
    std::printf("wrote %s\n", path.c_str());
}

TEST(DepthBlurRealPhoto, PortraitDisparityKeepsTheSubjectSharpAndBlursTheBackground) {
    if (!fs::exists(kPortrait)) GTEST_SKIP() << "no shared test data at " << kPortrait;
    auto source = ImageSource::fromFile(kPortrait);
    ASSERT_TRUE(source) << source.error().message();
    platform::imageio::DecodeOptions small;
    small.maxPixelSize = 1008;
    auto decoded = source->decode(0, small);
    ASSERT_TRUE(decoded) << decoded.error().message();
    auto aux = source->auxiliaryData(0, AuxiliaryType::Disparity);
    ASSERT_TRUE(aux && *aux) << "the portrait should carry disparity";
    auto depth = DepthData::fromAuxiliaryData(**aux);
    ASSERT_TRUE(depth) << depth.error().message();
    ASSERT_EQ(depth->type(), DepthDataType::Disparity);
    ASSERT_EQ(depth->width(), 768);
    ASSERT_EQ(depth->height(), 576);
    float lo = 1e9f, hi = -1e9f;
    for (int y = 0; y < depth->height(); ++y)
        for (int x = 0; x < depth->width(); ++x) lo = std::min(lo, depth->at(x, y)), hi = std::max(hi, depth->at(x, y));
    EXPECT_NEAR(lo, 1.498, 0.01);  // the file's DMin…DMax, in 1/m
    EXPECT_NEAR(hi, 4.383, 0.01);

    // The stored picture stands for the sensor image of a capture, turned upright for the
    // chain as a phone held upright does; the focus point is on the subject's head.
    ContextOptions options;
    options.workingColorSpace = ColorSpace::extendedSRGB();
    const Context context(options);
    const Image upright = Image::fromBitmap(*decoded).oriented(kDepthOrientation);
    const double focusX = 0.55, focusY = 0.6;
    const Image blurred = applyPortraitDepthBlur(context, upright, &*depth, nullptr, nullptr, focusX, focusY, 2.8);
    ASSERT_NE(blurred.node(), upright.node()) << "the depth stage should have run";

    // Back to the stored orientation to compare with the file's own layout.
    auto before = context.render(upright.oriented(8), upright.oriented(8).extent(), PixelFormat::RGBA8);
    auto after = context.render(blurred.oriented(8), blurred.oriented(8).extent(), PixelFormat::RGBA8);
    ASSERT_TRUE(before && after);
    ASSERT_EQ(after->width(), decoded->width());
    writePNG(*after, fs::path(testing::TempDir()) / "depth_blur_portrait.png");

    const double subjectBefore = detail(*before, 0.47, 0.52, 0.62, 0.70);
    const double subjectAfter = detail(*after, 0.47, 0.52, 0.62, 0.70);
    const double backgroundBefore = detail(*before, 0.15, 0.05, 0.85, 0.35);
    const double backgroundAfter = detail(*after, 0.15, 0.05, 0.85, 0.35);
    std::printf("detail subject %.2f -> %.2f, background %.2f -> %.2f\n", subjectBefore, subjectAfter, backgroundBefore,
                backgroundAfter);
    EXPECT_GT(subjectAfter, 0.75 * subjectBefore);
    EXPECT_LT(backgroundAfter, 0.5 * backgroundBefore);

    // Focused on the wall behind instead, the subject is what blurs.
    const Image wallFocus = applyPortraitDepthBlur(context, upright, &*depth, nullptr, nullptr, 0.5, 0.15, 2.8);
    auto onWall = context.render(wallFocus.oriented(8), wallFocus.oriented(8).extent(), PixelFormat::RGBA8);
    ASSERT_TRUE(onWall);
    const double subjectOnWall = detail(*onWall, 0.47, 0.52, 0.62, 0.70);
    std::printf("focused on the wall: subject %.2f\n", subjectOnWall);
    EXPECT_LT(subjectOnWall, 0.6 * subjectAfter);
}

}  // namespace
