#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "platform/image/PlaneBlur.h"

using platform::image::boxBlurPlane;

TEST(PlaneBlur, MeansWithRepeatedEdges) {
    // One pass, radius 1, on a row: the edge sample counts for the missing neighbour.
    std::vector<float> row{3, 0, 0, 6};
    boxBlurPlane(row.data(), 4, 1, 1, 1);
    const float want[] = {2, 1, 2, 4};
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(row[static_cast<std::size_t>(i)], want[i], 1e-6f) << i;

    // Three passes over a plane keep a ramp's mean, spread a spike symmetrically, and leave
    // a constant plane constant; radius 0 changes nothing.
    const int w = 37, h = 29;
    std::vector<float> spike(static_cast<std::size_t>(w * h), 0.0f);
    spike[static_cast<std::size_t>(14 * w + 18)] = 1;
    boxBlurPlane(spike.data(), w, h, 2);
    EXPECT_NEAR(std::accumulate(spike.begin(), spike.end(), 0.0), 1.0, 1e-5);
    EXPECT_FLOAT_EQ(spike[static_cast<std::size_t>(14 * w + 16)], spike[static_cast<std::size_t>(14 * w + 20)]);
    EXPECT_FLOAT_EQ(spike[static_cast<std::size_t>(12 * w + 18)], spike[static_cast<std::size_t>(16 * w + 18)]);
    std::vector<float> flat(static_cast<std::size_t>(w * h), 0.5f);
    boxBlurPlane(flat.data(), w, h, 40);
    for (float v : flat) ASSERT_NEAR(v, 0.5f, 1e-6f);
    std::vector<float> same = spike;
    boxBlurPlane(same.data(), w, h, 0);
    EXPECT_EQ(same, spike);
}
