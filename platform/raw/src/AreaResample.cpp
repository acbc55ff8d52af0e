// Area-averaging resampling that streams: each output row sums the horizontal passes of the
// source rows it covers, computed into a per-thread row buffer.
#include "AreaResample.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <vector>

#include "TilePlanes.h"
#include "platform/image/WorkerPool.h"

namespace platform::raw::detail {

namespace {

// The source taps of each output position along one axis, flattened: position i reads taps
// [first[i], first[i + 1]). Weights as graphics::resampled computes them.
struct Taps {
    std::vector<int> first, index;
    std::vector<float> weight;
};

// For a reduction each output position i covers the source span [i·ratio, (i+1)·ratio) and each
// source pixel it touches weighs its overlap divided by ratio, so a position's weights add up to
// 1. Example: src 5, dst 2 gives ratio 2.5; output 0 reads pixels 0, 1, 2 with weights 0.4, 0.4,
// 0.2, and output 1 reads pixels 2, 3, 4 with 0.2, 0.4, 0.4.
Taps areaTaps(int src, int dst) {
    Taps t;
    t.first.reserve(static_cast<std::size_t>(dst) + 1);
    const double ratio = static_cast<double>(src) / dst;
    for (int i = 0; i < dst; ++i) {
        t.first.push_back(static_cast<int>(t.index.size()));
        const double a = i * ratio, b = (i + 1) * ratio;
        // Example: src 2, dst 4 gives ratio 0.5; output 1 spans [0.5, 1), its centre 0.75
        // truncates to source pixel 0, and the min keeps the last centre inside the source.
        if (ratio <= 1.0) {  // enlarging: nearest source pixel
            t.index.push_back(std::min(src - 1, static_cast<int>((a + b) / 2)));
            t.weight.push_back(1.0f);
            continue;
        }
        // The upper bound is capped at src so the last span cannot reach past the source, and taps
        // whose overlap comes out zero or negative are left out.
        for (int j = static_cast<int>(std::floor(a)); j < std::min(src, static_cast<int>(std::ceil(b))); ++j) {
            const double overlap = std::min<double>(b, j + 1) - std::max<double>(a, j);
            if (overlap > 0) {
                t.index.push_back(j);
                t.weight.push_back(static_cast<float>(overlap / ratio));
            }
        }
    }
    // The closing entry lets the last position read its taps as [first[dst − 1], first[dst]) like
    // every other position.
    t.first.push_back(static_cast<int>(t.index.size()));
    return t;
}

// Output rows per parallel task: few enough tasks to share the source rows at their edges.
constexpr int kBandRows = 32;

template <class T>
void resampleBand(const graphics::Bitmap& in, graphics::Bitmap& out, const Taps& xt, const Taps& yt, int y0, int y1) {
    const int ch = graphics::channelCount(in.format());
    const int dw = out.width();
    const std::size_t n = static_cast<std::size_t>(dw) * ch;
    // Slots past the tile stages' own: this runs outside a render.
    float* mid = threadBuffer(14, n);
    float* acc = threadBuffer(15, n);
    for (int y = y0; y < y1; ++y) {
        std::fill_n(acc, n, 0.0f);
        for (int k = yt.first[y]; k < yt.first[y + 1]; ++k) {
            const T* src = in.rowAs<T>(yt.index[k]);
            std::fill_n(mid, n, 0.0f);
            for (int x = 0; x < dw; ++x)
                for (int t = xt.first[x]; t < xt.first[x + 1]; ++t) {
                    const float w = xt.weight[t];
                    const T* s = src + static_cast<std::size_t>(xt.index[t]) * ch;
                    for (int c = 0; c < ch; ++c) mid[x * ch + c] += w * static_cast<float>(s[c]);
                }
            const float wy = yt.weight[k];
            for (std::size_t i = 0; i < n; ++i) acc[i] += wy * mid[i];
        }
        T* dst = out.rowAs<T>(y);
        for (std::size_t i = 0; i < n; ++i) {
            // Float formats keep the sum as it is; integer formats round to nearest and clamp to
            // the type's range, so a sum of 255.6 for 8-bit levels rounds to 256 and is stored as
            // 255.
            if constexpr (std::is_floating_point_v<T>) {
                dst[i] = acc[i];
            } else {
                const float hi = static_cast<float>(std::numeric_limits<T>::max());
                dst[i] = static_cast<T>(std::clamp(std::lround(acc[i]), 0L, static_cast<long>(hi)));
            }
        }
    }
}

template <class T>
void resampleAs(const graphics::Bitmap& in, graphics::Bitmap& out) {
    const Taps xt = areaTaps(in.width(), out.width()), yt = areaTaps(in.height(), out.height());
    // Rounds up, so 100 output rows make 4 bands, the last one covering rows 96 to 99.
    const int bands = (out.height() + kBandRows - 1) / kBandRows;
    // Each band writes only its own rows of out and only reads in and the tap tables, so the bands
    // need no locking between them.
    image::parallelFor(static_cast<std::size_t>(bands), [&](std::size_t b) {
        const int y0 = static_cast<int>(b) * kBandRows;
        resampleBand<T>(in, out, xt, yt, y0, std::min(out.height(), y0 + kBandRows));
    });
}

}  // namespace

graphics::Bitmap areaResampled(const graphics::Bitmap& in, int width, int height) {
    // Invalid input or a non-positive size answers an invalid bitmap.
    if (!in.valid() || width <= 0 || height <= 0) return {};
    // Same size: the input is answered as it is, with no resampling pass.
    if (width == in.width() && height == in.height()) return in;
    graphics::Bitmap out =
        graphics::Bitmap::allocateUninitialized(width, height, in.format(), in.colorSpace(), in.alphaMode());
    // An allocation failure is answered as the invalid bitmap itself.
    if (!out.valid()) return out;
    // BGRA8 shares the 8-bit path: each channel is averaged independently, so the channel order
    // does not matter.
    switch (in.format()) {
        case graphics::PixelFormat::RGBA8:
        case graphics::PixelFormat::BGRA8:
        case graphics::PixelFormat::Gray8:
            resampleAs<std::uint8_t>(in, out);
            break;
        case graphics::PixelFormat::RGBA16:
            resampleAs<std::uint16_t>(in, out);
            break;
        case graphics::PixelFormat::RGBAf:
        case graphics::PixelFormat::Grayf:
            resampleAs<float>(in, out);
            break;
    }
    return out;
}

}  // namespace platform::raw::detail
