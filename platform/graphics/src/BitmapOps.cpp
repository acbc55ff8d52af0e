// Whole-bitmap operations: turning upright by orientation and area-averaging resampling.
#include "platform/graphics/BitmapOps.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

namespace platform::graphics {

namespace {

// Both operations write every pixel of their result.
Bitmap allocateLike(const Bitmap& b, int width, int height) {
    // Skipping the zero-fill is possible because each operation writes every pixel of its result.
    return Bitmap::allocateUninitialized(width, height, b.format(), b.colorSpace(), b.alphaMode());
}

// Source index ranges and weights of an area-averaging resample along one axis.
struct Tap {
    int index;
    float weight;
};
// Builds, for each destination index, the source indices it reads and their weights; when
// shrinking, each list's weights sum to 1.
std::vector<std::vector<Tap>> areaTaps(int src, int dst) {
    std::vector<std::vector<Tap>> taps(static_cast<std::size_t>(dst));
    const double ratio = static_cast<double>(src) / dst;
    for (int i = 0; i < dst; ++i) {
        const double a = i * ratio, b = (i + 1) * ratio;
        // For 2 source pixels into 4, ratio is 0.5, and destination 1 spans 0.5 to 1.0 with centre
        // 0.75, so it takes source 0 with weight 1.
        if (ratio <= 1.0) {  // enlarging: nearest source pixel
            taps[static_cast<std::size_t>(i)].push_back({std::min(src - 1, static_cast<int>((a + b) / 2)), 1.0f});
            continue;
        }
        // For 3 source pixels into 2, ratio is 1.5; destination 0 spans 0 to 1.5, giving source 0
        // weight 1/1.5 = 2/3 and source 1 weight 0.5/1.5 = 1/3.
        for (int j = static_cast<int>(std::floor(a)); j < std::min(src, static_cast<int>(std::ceil(b))); ++j) {
            const double overlap = std::min<double>(b, j + 1) - std::max<double>(a, j);
            if (overlap > 0) taps[static_cast<std::size_t>(i)].push_back({j, static_cast<float>(overlap / ratio)});
        }
    }
    return taps;
}

template <class T>
void resampleAs(const Bitmap& in, Bitmap& out) {
    const int ch = channelCount(in.format());
    const int sw = in.width(), sh = in.height(), dw = out.width(), dh = out.height();
    const auto xt = areaTaps(sw, dw), yt = areaTaps(sh, dh);
    // Horizontal pass into floats, then vertical pass into the output.
    std::vector<float> mid(static_cast<std::size_t>(sh) * dw * ch);
    for (int y = 0; y < sh; ++y) {
        const T* src = in.rowAs<T>(y);
        float* m = mid.data() + static_cast<std::size_t>(y) * dw * ch;
        for (int x = 0; x < dw; ++x)
            for (const Tap& t : xt[static_cast<std::size_t>(x)])
                for (int c = 0; c < ch; ++c) m[x * ch + c] += t.weight * static_cast<float>(src[t.index * ch + c]);
    }
    std::vector<float> acc(static_cast<std::size_t>(dw) * ch);
    for (int y = 0; y < dh; ++y) {
        // The accumulator is shared across rows, so it must be cleared before each output row.
        std::fill(acc.begin(), acc.end(), 0.0f);
        for (const Tap& t : yt[static_cast<std::size_t>(y)]) {
            const float* m = mid.data() + static_cast<std::size_t>(t.index) * dw * ch;
            for (std::size_t i = 0; i < acc.size(); ++i) acc[i] += t.weight * m[i];
        }
        T* dst = out.rowAs<T>(y);
        for (std::size_t i = 0; i < acc.size(); ++i) {
            // Float formats keep values outside 0 to 1 unclamped, as extended colour spaces need.
            if constexpr (std::is_floating_point_v<T>) {
                dst[i] = acc[i];
            } else {
                const float hi = static_cast<float>(std::numeric_limits<T>::max());
                // Integer formats are rounded to nearest and clamped to 0 through the type's
                // maximum, for example 255 for 8-bit and 65535 for 16-bit.
                dst[i] = static_cast<T>(std::clamp(std::lround(acc[i]), 0L, static_cast<long>(hi)));
            }
        }
    }
}

}  // namespace

Bitmap oriented(const Bitmap& in, int orientation) {
    // Orientation 1, an invalid bitmap and any value outside 2 to 8 return the input handle
    // itself, sharing its pixels.
    if (!in.valid() || orientation < 2 || orientation > 8) return in;
    const int sw = in.width(), sh = in.height();
    // Orientations 5 to 8 swap the axes, so the result is sh wide and sw tall.
    const bool turned = orientation >= 5;
    Bitmap out = allocateLike(in, turned ? sh : sw, turned ? sw : sh);
    if (!out.valid()) return out;
    const std::size_t bpp = bytesPerPixel(in.format());
    for (int sy = 0; sy < sh; ++sy) {
        const std::uint8_t* src = in.row(sy);
        for (int sx = 0; sx < sw; ++sx) {
            int dx = sx, dy = sy;
            switch (orientation) {
                case 2:
                    dx = sw - 1 - sx;
                    break;
                case 3:
                    dx = sw - 1 - sx;
                    dy = sh - 1 - sy;
                    break;
                case 4:
                    dy = sh - 1 - sy;
                    break;
                case 5:
                    dx = sy;
                    dy = sx;
                    break;
                // Rotates a quarter turn clockwise: with sw 4 and sh 2, source (0, 0) lands at (1,
                // 0), the top-right of the 2 × 4 result.
                case 6:
                    dx = sh - 1 - sy;
                    dy = sx;
                    break;
                case 7:
                    dx = sh - 1 - sy;
                    dy = sw - 1 - sx;
                    break;
                case 8:
                    dx = sy;
                    dy = sw - 1 - sx;
                    break;
            }
            // Pixels are moved as raw bytes of the format's size, which is why every pixel format
            // works unchanged.
            std::memcpy(out.row(dy) + static_cast<std::size_t>(dx) * bpp, src + static_cast<std::size_t>(sx) * bpp,
                        bpp);
        }
    }
    return out;
}

Bitmap resampled(const Bitmap& in, int width, int height) {
    if (!in.valid() || width <= 0 || height <= 0) return {};
    // An unchanged size returns the same handle, not a copy.
    if (width == in.width() && height == in.height()) return in;
    Bitmap out = allocateLike(in, width, height);
    if (!out.valid()) return out;
    // BGRA8 shares the RGBA8 path because averaging treats each channel alike, whatever the
    // channel order.
    switch (in.format()) {
        case PixelFormat::RGBA8:
        case PixelFormat::BGRA8:
        case PixelFormat::Gray8:
            resampleAs<std::uint8_t>(in, out);
            break;
        case PixelFormat::RGBA16:
            resampleAs<std::uint16_t>(in, out);
            break;
        case PixelFormat::RGBAf:
        case PixelFormat::Grayf:
            resampleAs<float>(in, out);
            break;
    }
    return out;
}

}  // namespace platform::graphics
