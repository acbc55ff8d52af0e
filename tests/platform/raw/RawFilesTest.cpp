/*
 * Opens real DNG files from the shared test-data folder and is skipped when that folder is absent.
 * One lossy linear-raw file must develop at half scale to a mean level that is neither black nor
 * blown out and has no strong colour cast. Two damaged files must be rejected with an error naming
 * data beyond the end.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "platform/raw/RawFilter.h"

using namespace platform::raw;

namespace {
const float* at(const platform::graphics::Bitmap& b, int x, int y) { return b.rowAs<float>(y) + 4 * x; }
}  // namespace

TEST(RawFilterFiles, RealDngsDecodeOrFailCleanly) {
    const std::filesystem::path dir = ORVO_SHARED_DIR "/testdata/dng";
    if (!std::filesystem::exists(dir)) GTEST_SKIP() << "no test data";
    auto linear = RawFilter::fromFile(dir / "canon6d_linearraw_lossy_small.dng");
    ASSERT_TRUE(linear) << linear.error().message();
    (*linear)->settings().scaleFactor = 0.5f;
    auto b = (*linear)->outputBitmap();
    ASSERT_TRUE(b) << b.error().message();
    // Per-channel sums over every pixel; divided by the pixel count n they give the mean level
    // checked below.
    double sum[3] = {0, 0, 0};
    for (int y = 0; y < b->height(); ++y)
        for (int x = 0; x < b->width(); ++x)
            for (int c = 0; c < 3; ++c) sum[c] += at(*b, x, y)[c];
    const double n = static_cast<double>(b->width()) * b->height();
    for (double v : sum) {
        EXPECT_GT(v / n, 0.01) << "not black";
        EXPECT_LT(v / n, 0.95) << "not blown out";
    }
    // The ratio of the largest channel sum to the smallest must stay under 3, so no channel may
    // dominate.
    EXPECT_LT(std::max({sum[0], sum[1], sum[2]}) / std::min({sum[0], sum[1], sum[2]}), 3.0) << "no wild colour cast";

    for (const char* name : {"canon350d_bayer_metadata_only.dng", "iphone12pro_proraw_truncated_64k.dng"}) {
        auto r = RawFilter::fromFile(dir / name);
        ASSERT_FALSE(r) << name;
        EXPECT_NE(r.error().description.find("beyond the end"), std::string::npos) << r.error().description;
    }
}
