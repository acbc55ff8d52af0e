// Orientation as a gather per destination pixel, bands of destination rows on the workers.
#include "Orient.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/graphics/BitmapOps.h"
#include "platform/image/WorkerPool.h"

namespace platform::raw::detail {

namespace {

constexpr int kBandRows = 32;

// Destination rows [y0, y1) of `out` from `in`. For each destination column the band's pixels
// come from consecutive pixels of one source row (turned orientations) or of the mirrored row,
// so reads stay local and the band's rows stay in cache.
template <std::size_t kBytes>
void orientBand(const graphics::Bitmap& in, graphics::Bitmap& out, int orientation, int y0, int y1) {
    const int sw = in.width(), sh = in.height(), dw = out.width();
    for (int dx = 0; dx < dw; ++dx)
        for (int dy = y0; dy < y1; ++dy) {
            int sx = dx, sy = dy;
            switch (orientation) {
                case 2: sx = sw - 1 - dx; break;
                case 3: sx = sw - 1 - dx, sy = sh - 1 - dy; break;
                case 4: sy = sh - 1 - dy; break;
                case 5: sx = dy, sy = dx; break;
                case 6: sx = dy, sy = sh - 1 - dx; break;
                case 7: sx = sw - 1 - dy, sy = sh - 1 - dx; break;
                case 8: sx = sw - 1 - dy, sy = dx; break;
                default: break;
            }
            std::memcpy(out.row(dy) + static_cast<std::size_t>(dx) * kBytes,
                        in.row(sy) + static_cast<std::size_t>(sx) * kBytes, kBytes);
        }
}

template <std::size_t kBytes>
void orientAll(const graphics::Bitmap& in, graphics::Bitmap& out, int orientation) {
    const int bands = (out.height() + kBandRows - 1) / kBandRows;
    image::parallelFor(static_cast<std::size_t>(bands), [&](std::size_t b) {
        const int y0 = static_cast<int>(b) * kBandRows;
        orientBand<kBytes>(in, out, orientation, y0, std::min(out.height(), y0 + kBandRows));
    });
}

}  // namespace

graphics::Bitmap orientedUpright(const graphics::Bitmap& in, int orientation) {
    if (!in.valid() || orientation < 2 || orientation > 8) return in;
    const bool turned = orientation >= 5;
    graphics::Bitmap out = graphics::Bitmap::allocateUninitialized(
        turned ? in.height() : in.width(), turned ? in.width() : in.height(), in.format(), in.colorSpace(),
        in.alphaMode());
    if (!out.valid()) return out;
    switch (graphics::bytesPerPixel(in.format())) {
        case 1: orientAll<1>(in, out, orientation); break;
        case 4: orientAll<4>(in, out, orientation); break;
        case 8: orientAll<8>(in, out, orientation); break;
        case 16: orientAll<16>(in, out, orientation); break;
        default: return graphics::oriented(in, orientation);
    }
    return out;
}

}  // namespace platform::raw::detail
