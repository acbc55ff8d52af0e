#pragma once
// The tile view every pixel loop addresses pixels through.
#include <cstddef>

#include "platform/image/Geometry.h"

namespace platform::image {

// A tile view: the pixels of the area (x, y, width, height) in y-up order, `pixels` pointing at
// the bottom-left pixel, rows `stride` floats apart, 4 floats (premultiplied RGBA) per pixel.
template <class T>
struct BasicPixelRegion {
    int x = 0, y = 0, width = 0, height = 0;
    T* pixels = nullptr;
    std::size_t stride = 0;
    Rect rect() const { return {double(x), double(y), double(width), double(height)}; }
    bool contains(int px, int py) const { return px >= x && py >= y && px < x + width && py < y + height; }
    T* at(int px, int py) const {
        return pixels + static_cast<std::size_t>(py - y) * stride + static_cast<std::size_t>(px - x) * 4;
    }
    // The first pixel of row py (y ≤ py < y + height).
    T* row(int py) const { return pixels + static_cast<std::size_t>(py - y) * stride; }
};
using PixelRegion = BasicPixelRegion<float>;
using ConstPixelRegion = BasicPixelRegion<const float>;

}  // namespace platform::image
