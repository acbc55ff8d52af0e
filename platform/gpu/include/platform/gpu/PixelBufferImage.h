#pragma once
// Image recipes made from live frames: full-range 4:2:0 camera frames and float depth maps.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "platform/image/Image.h"

namespace platform::gpu {

// Four-character codes of the pixel formats read here.
inline constexpr std::uint32_t kPixelFormat420YpCbCr8BiPlanarFullRange = 0x34323066;  // "420f"
inline constexpr std::uint32_t kPixelFormatDepthFloat32 = 0x66646570;                 // "fdep"
inline constexpr std::uint32_t kPixelFormatDisparityFloat32 = 0x66646973;             // "fdis"

struct PixelPlane {
    const std::uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
    std::size_t bytesPerRow = 0;
};

// A look at a pixel buffer's memory, top row first. The image made from it reads the planes
// when it is rendered, so `owner` must keep them alive, and unchanged, until then.
struct PixelBufferView {
    std::uint32_t pixelFormat = 0;
    int width = 0;
    int height = 0;
    PixelPlane planes[2];
    int planeCount = 0;
    std::shared_ptr<const void> owner;
};

// A "420f" frame (plane 0: Y, plane 1: interleaved Cb Cr at half size) as an image of
// width × height: BT.601 full-range YCbCr to sRGB-encoded R'G'B' rounded to 8 bits (as a BGRA
// camera frame would hold it), opaque. None when the view is not such a frame or its planes
// are too small.
std::optional<image::Image> imageFromYCbCrFrame(const PixelBufferView& frame);

// The same frame at half size, as imageFromYCbCrFrame(frame) scaled by ½ (bilinear sampling)
// gives it, bit for bit. None also for odd widths or heights.
std::optional<image::Image> imageFromYCbCrFrameAtHalfSize(const PixelBufferView& frame);

// A 32-bit float depth (or disparity) map as an image whose red, green and blue all hold the
// value, unchanged by colour management (it is data, not colour), alpha 1. None when the view
// is not a one-plane float map.
std::optional<image::Image> imageFromDepthMap(const PixelBufferView& map);

}  // namespace platform::gpu
