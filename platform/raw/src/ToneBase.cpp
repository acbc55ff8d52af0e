// The reduced base of local tone mapping: block means of log luminance, blurred, as gains.
#include "ToneBase.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "Vectorize.h"
#include "platform/graphics/ColorConstants.h"
#include "platform/image/PlaneBlur.h"
#include "platform/image/WorkerPool.h"

namespace platform::raw::detail {

namespace {

constexpr float kEps = 1e-5f;
constexpr float kGrey = -2.4739312f;  // log2(0.18)

// log2 of each pixel's luminance (after the exposure gain), floored just above 0.
RAW_VECTOR_LOOP void logRow(const float* rgba, float* out, int n, float gain) {
    for (int x = 0; x < n; ++x) {
        const float* p = rgba + 4 * x;
        const float l = graphics::luma(p[0], p[1], p[2]) * gain;
        out[x] = approxLog2((l > 0 ? l : 0.0f) + kEps);
    }
}

// Three box passes over cells of `block` pixels whose spread (variance) comes closest to three
// passes of half-width `radius` over pixels, counting the spread the block means and the
// bilinear read-back add. One-pixel blocks take the radius itself.
std::array<int, 3> gridRadii(int radius, int block) {
    if (block <= 1) return {radius, radius, radius};
    const double b2 = static_cast<double>(block) * block;
    const double wanted = static_cast<double>(radius) * (radius + 1) - (b2 - 1) / 12 - b2 / 6;
    auto spread = [&](int r) { return b2 * r * (r + 1) / 3; };
    std::array<int, 3> best{1, 1, 1};
    double bestError = 1e300;
    const int around = radius / block;
    for (int low = std::max(1, around - 1); low <= around; ++low)
        for (int wider = 0; wider <= 3; ++wider) {
            const double v = wider * spread(low + 1) + (3 - wider) * spread(low);
            if (std::fabs(v - wanted) < bestError) {
                bestError = std::fabs(v - wanted);
                best = {low + (wider > 0), low + (wider > 1), low + (wider > 2)};
            }
        }
    return best;
}

}  // namespace

void ToneGain::locate(int v, int n, int& cell, float& weight) const {
    const float f = (static_cast<float>(v) + 0.5f) / static_cast<float>(block_) - 0.5f;
    if (f <= 0 || n == 1) {
        cell = 0, weight = 0;
        return;
    }
    cell = std::min(static_cast<int>(f), n - 1);
    weight = cell + 1 < n ? f - static_cast<float>(cell) : 0.0f;
}

std::shared_ptr<const ToneGain> ToneGain::compute(const graphics::Bitmap& picture, float exposureGain,
                                                  float amount) {
    const int w = picture.width(), h = picture.height();
    auto g = std::make_shared<ToneGain>();
    const int longSide = std::max(w, h);
    // The whole-picture radius, and a block size that leaves about 12 grid cells for it
    // (blocks of 2 from a radius of 8 on; single pixels below).
    const int radius = std::max(1, static_cast<int>(std::lround(48.0f * static_cast<float>(longSide) / 4032.0f)));
    g->block_ = radius < 8 ? 1 : std::max(2, radius / 12);
    const int b = g->block_;
    g->gw_ = (w + b - 1) / b;
    g->gh_ = (h + b - 1) / b;
    g->gain_.assign(static_cast<std::size_t>(g->gw_) * g->gh_, 0.0f);
    const int gw = g->gw_, gh = g->gh_;
    float* grid = g->gain_.data();
    // Block means of log2 luminance; grid row j holds picture rows (y-up) j·b … (j+1)·b − 1.
    image::parallelFor(static_cast<std::size_t>(gh), [&](std::size_t jj) {
        const int j = static_cast<int>(jj);
        std::vector<float> sums(static_cast<std::size_t>(gw), 0.0f), logs(static_cast<std::size_t>(w));
        const int y0 = j * b, y1 = std::min(h, y0 + b);
        for (int y = y0; y < y1; ++y) {
            logRow(picture.rowAs<float>(h - 1 - y), logs.data(), w, exposureGain);
            for (int i = 0; i < gw; ++i) {
                const int x0 = i * b, x1 = std::min(w, x0 + b);
                float acc = 0;
                for (int x = x0; x < x1; ++x) acc += logs[static_cast<std::size_t>(x)];
                sums[static_cast<std::size_t>(i)] += acc;
            }
        }
        for (int i = 0; i < gw; ++i) {
            const int cols = std::min(w, (i + 1) * b) - i * b;
            grid[static_cast<std::size_t>(j) * gw + i] = sums[static_cast<std::size_t>(i)] / static_cast<float>(cols * (y1 - y0));
        }
    });
    for (int r : gridRadii(radius, b)) image::boxBlurPlane(grid, gw, gh, r, 1);
    // Compressing the base toward middle grey by 0.4·amount, detail kept: a gain on luminance.
    const float k = -0.4f * std::min(amount, 1.0f);
    image::parallelFor(static_cast<std::size_t>(gh), [&](std::size_t j) {
        float* row = grid + j * static_cast<std::size_t>(gw);
        for (int i = 0; i < gw; ++i) row[i] = std::exp2(k * (row[i] - kGrey));
    });
    return g;
}

}  // namespace platform::raw::detail
