/*
 * Builds small 8-bit auxiliary images with padded rows and checks how DepthData reads them. It
 * checks that samples are spread over the range given in the metadata, and that other auxiliary
 * types and inconsistent sizes are refused. It also covers the stride rules of allocate, and
 * conversion between depth and disparity, which must copy the pixels and carry the calibration
 * bytes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "platform/imageio/DepthData.h"

namespace {

using platform::foundation::Dict;
using platform::imageio::AuxiliaryData;
using platform::imageio::AuxiliaryType;
using platform::imageio::DepthData;
using platform::imageio::DepthDataType;

// A 3 × 2 auxiliary image with rows padded to `bytesPerRow` by bytes that must never be read.
AuxiliaryData aux(AuxiliaryType type, Dict metadata, int bytesPerRow = 5) {
    // Every byte starts as 77, so reading a padding byte would give a value none of the cases
    // expect.
    AuxiliaryData a;
    a.type = type;
    a.description = Dict{{"Width", 3}, {"Height", 2}, {"BytesPerRow", bytesPerRow}, {"BitsPerComponent", 8}};
    a.metadata = metadata;
    // Two rows of bytesPerRow bytes; with the default 5, each row holds 3 samples and 2 padding
    // bytes, and row 1 starts at offset 5.
    a.data.assign(std::size_t(bytesPerRow) * 2, 77);
    const std::uint8_t samples[2][3] = {{0, 51, 255}, {255, 102, 0}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) a.data[std::size_t(y * bytesPerRow + x)] = samples[y][x];
    return a;
}

TEST(DepthData, EightBitSamplesSpreadOverTheFilesRange) {
    struct Case {
        const char* name;
        AuxiliaryType type;
        Dict metadata;
        DepthDataType expectedType;
        float at0, at51, at255;  // values of samples 0, 51 and 255
    };
    // Sample 51 is 0.2 of 255, so a linear spread over [a, b] gives a + 0.2·(b − a): 1.5 + 0.2·2.5
    // = 2.0, or 0.2 with no range.
    const Case cases[] = {
        {"disparity range", AuxiliaryType::Disparity,
         Dict{{"DMin", 1.5}, {"DMax", 4.0}, {"DepthRepresentationType", 1}}, DepthDataType::Disparity, 1.5f, 2.0f,
         4.0f},
        {"no range", AuxiliaryType::Disparity, Dict{}, DepthDataType::Disparity, 0.0f, 0.2f, 1.0f},
        {"uniform depth", AuxiliaryType::Depth, Dict{{"ZNear", 0.5}, {"ZFar", 3.0}, {"DepthRepresentationType", 2}},
         DepthDataType::Depth, 0.5f, 1.0f, 3.0f},
        // Inverse depth spreads 1/z over [1/ZFar, 1/ZNear].
        {"uniform inverse depth", AuxiliaryType::Depth,
         Dict{{"ZNear", 0.5}, {"ZFar", 4.0}, {"DepthRepresentationType", 0}}, DepthDataType::Depth, 4.0f,
         float(1 / (0.25 + 0.2 * 1.75)), 0.5f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = DepthData::fromAuxiliaryData(aux(c.type, c.metadata));
        ASSERT_TRUE(d) << d.error().message();
        EXPECT_EQ(d->type(), c.expectedType);
        ASSERT_EQ(d->width(), 3);
        ASSERT_EQ(d->height(), 2);
        EXPECT_FLOAT_EQ(d->at(0, 0), c.at0);
        EXPECT_FLOAT_EQ(d->at(1, 0), c.at51);
        EXPECT_FLOAT_EQ(d->at(2, 0), c.at255);
        EXPECT_FLOAT_EQ(d->at(0, 1), c.at255);  // the second row starts after the padding
        EXPECT_FLOAT_EQ(d->at(2, 1), c.at0);
    }
}

TEST(DepthData, RefusesAuxiliaryImagesThatAreNotDepthOrDoNotHoldTheirSize) {
    EXPECT_FALSE(DepthData::fromAuxiliaryData(aux(AuxiliaryType::HDRGainMap, Dict{})));
    auto shortRows = aux(AuxiliaryType::Disparity, Dict{}, 5);
    // Three 8-bit samples need 3 bytes, so a 2-byte stride must be refused.
    shortRows.description.set("BytesPerRow", 2);  // less than a row
    EXPECT_FALSE(DepthData::fromAuxiliaryData(shortRows));
    auto truncated = aux(AuxiliaryType::Disparity, Dict{}, 5);
    // Nine bytes is below 2 rows × 5, so the full stride is required for the last row too, though
    // its samples end at byte 8.
    truncated.data.resize(9);  // the last row is cut short
    EXPECT_FALSE(DepthData::fromAuxiliaryData(truncated));
    auto huge = aux(AuxiliaryType::Disparity, Dict{}, 5);
    // Height times a 5-byte stride overflows long long and must be refused rather than wrap.
    huge.description.set("Height", std::numeric_limits<long long>::max() / 4);
    EXPECT_FALSE(DepthData::fromAuxiliaryData(huge));
}

TEST(DepthData, PaddedRowsAndInvalidStrides) {
    // The last argument becomes the camera calibration bytes.
    auto d = DepthData::allocate(3, 2, DepthDataType::Depth, 32, {1, 2, 3});
    ASSERT_TRUE(d);
    EXPECT_EQ(d->bytesPerRow(), 32u);
    EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(d->row(1)) - reinterpret_cast<const std::uint8_t*>(d->row(0)), 32);
    EXPECT_FALSE(DepthData::allocate(3, 2, DepthDataType::Depth, 8));   // shorter than a row
    // Strides must be a multiple of sizeof(float); 3 floats need 12 bytes.
    EXPECT_FALSE(DepthData::allocate(3, 2, DepthDataType::Depth, 14));  // not whole floats
    EXPECT_FALSE(DepthData::allocate(0, 2, DepthDataType::Depth));
    // 2^40 floats is refused as too large.
    EXPECT_FALSE(DepthData::allocate(1 << 20, 1 << 20, DepthDataType::Depth));
}

TEST(DepthData, DepthAndDisparityAreEachOthersInverseAndConversionCopies) {
    auto depth = DepthData::allocate(4, 1, DepthDataType::Depth, 0, {9, 8});
    ASSERT_TRUE(depth);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float values[4] = {2.0f, 0.0f, nan, 0.25f};
    std::copy(values, values + 4, depth->row(0));

    // Disparity is 1/depth: 2 → 0.5, 0 → infinity, NaN stays NaN, 0.25 → 4.
    DepthData disparity = depth->converted(DepthDataType::Disparity);
    EXPECT_EQ(disparity.type(), DepthDataType::Disparity);
    EXPECT_FLOAT_EQ(disparity.at(0, 0), 0.5f);
    EXPECT_TRUE(std::isinf(disparity.at(1, 0)));
    EXPECT_TRUE(std::isnan(disparity.at(2, 0)));
    EXPECT_FLOAT_EQ(disparity.at(3, 0), 4.0f);
    EXPECT_EQ(disparity.cameraCalibrationData(), (platform::foundation::Bytes{9, 8}));
    EXPECT_FLOAT_EQ(disparity.converted(DepthDataType::Depth).at(0, 0), 2.0f);

    // Both conversions and same-type copies leave the source alone.
    DepthData same = depth->converted(DepthDataType::Depth);
    // Writing through the copies must not reach the source, so converted returns separate storage
    // even when the type is unchanged.
    same.row(0)[0] = 7;
    disparity.row(0)[3] = 7;
    EXPECT_FLOAT_EQ(depth->at(0, 0), 2.0f);
    EXPECT_FLOAT_EQ(depth->at(3, 0), 0.25f);
}

}  // namespace
