// Turning pictures upright in parallel gives the pixels of the plain orientation.
#include <gtest/gtest.h>

#include <cstring>

#include "Orient.h"
#include "platform/graphics/BitmapOps.h"

using platform::graphics::Bitmap;
using platform::graphics::PixelFormat;

TEST(Orient, EveryOrientationGivesThePlainOrientationsPixels) {
    // Odd sizes, more rows than a band, every byte distinct enough to show a misplaced pixel.
    for (const PixelFormat format : {PixelFormat::RGBA8, PixelFormat::RGBAf, PixelFormat::Gray8}) {
        Bitmap in = Bitmap::allocate(37, 71, format);
        for (int y = 0; y < in.height(); ++y)
            for (std::size_t i = 0; i < in.bytesPerRow(); ++i) in.row(y)[i] = static_cast<std::uint8_t>(y * 131 + i * 7);
        for (int orientation = 1; orientation <= 8; ++orientation) {
            SCOPED_TRACE(testing::Message() << "format " << static_cast<int>(format) << ", orientation " << orientation);
            const Bitmap expected = platform::graphics::oriented(in, orientation);
            const Bitmap got = platform::raw::detail::orientedUpright(in, orientation);
            ASSERT_EQ(got.width(), expected.width());
            ASSERT_EQ(got.height(), expected.height());
            const std::size_t rowBytes = platform::graphics::bytesPerPixel(format) * static_cast<std::size_t>(got.width());
            for (int y = 0; y < got.height(); ++y)
                ASSERT_EQ(std::memcmp(got.row(y), expected.row(y), rowBytes), 0) << "row " << y;
        }
    }
}
