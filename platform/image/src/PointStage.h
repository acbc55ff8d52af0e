#pragma once
// Helpers for per-pixel filters: a stage from a function that changes a tile's pixels in place,
// and the unpremultiply-compute-premultiply rule every colour filter follows.
#include <cstddef>
#include <functional>
#include <memory>

#include "Nodes.h"
#include "platform/graphics/ColorConstants.h"

namespace platform::image::detail {

using PixelFunction = std::function<void(const Eval&, float*, std::size_t)>;

class FunctionPointNode final : public PointNode {
public:
    FunctionPointNode(Image in, PixelFunction fn) : PointNode(std::move(in)), fn_(std::move(fn)) {}
    void apply(const Eval& ev, float* px, std::size_t n) const override { fn_(ev, px, n); }

private:
    PixelFunction fn_;
};

// The stage fn over in's pixels, in place over each tile.
inline Image pointImage(const Image& in, PixelFunction fn) {
    return imageOf(std::make_shared<FunctionPointNode>(in, std::move(fn)));
}

// Runs f(rgb) on unpremultiplied colour of each pixel.
template <class F>
void unpremultiplied(float* px, std::size_t n, F&& f) {
    for (std::size_t i = 0; i < n; ++i) {
        float* p = px + i * 4;
        const float a = p[3];
        if (a == 0.0f) {
            // Transparent: the colour is undefined; keep premultiplied zero.
            p[0] = p[1] = p[2] = 0.0f;
            continue;
        }
        if (a == 1.0f) {
            f(p);
            continue;
        }
        const float inv = 1.0f / a;
        p[0] *= inv, p[1] *= inv, p[2] *= inv;
        f(p);
        p[0] *= a, p[1] *= a, p[2] *= a;
    }
}

// The unpremultiplied() rules without branches, so that loops using them vectorise: divide by
// alpha unless it is 0 or 1, multiply back unless it is 1, transparent colour stays zero.
inline float unpremultiplier(float a) { return a == 0.0f || a == 1.0f ? 1.0f : 1.0f / a; }
inline float repremultiplied(float v, float a) { return a == 0.0f ? 0.0f : (a == 1.0f ? v : v * a); }

using graphics::kLumaBlue;
using graphics::kLumaGreen;
using graphics::kLumaRed;

}  // namespace platform::image::detail
