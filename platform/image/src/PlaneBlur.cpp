// Box blurs of single-channel planes with running sums in double precision, rows and columns
// split among the engine's workers.
#include "platform/image/PlaneBlur.h"

#include <algorithm>
#include <vector>

#include "platform/image/WorkerPool.h"

namespace platform::image {

namespace {

// fn(begin, end) over [0, count) in one contiguous share per worker.
template <class F>
void forEachShare(int count, F&& fn) {
    const int shares = std::clamp(static_cast<int>(workerCount()), 1, std::max(1, count));
    parallelFor(static_cast<std::size_t>(shares), [&](std::size_t i) {
        const int step = (count + shares - 1) / shares;
        const int a = static_cast<int>(i) * step, b = std::min(count, a + step);
        if (a < b) fn(a, b);
    });
}

// Horizontal mean over [x-r, x+r] with edge samples repeated.
void boxRows(const float* in, float* out, int w, int h, int r) {
    const float inv = 1.0f / static_cast<float>(2 * r + 1);
    forEachShare(h, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const float* s = in + static_cast<std::size_t>(y) * w;
            float* o = out + static_cast<std::size_t>(y) * w;
            auto at = [&](int i) { return s[std::clamp(i, 0, w - 1)]; };
            double sum = 0;
            for (int i = -r; i <= r; ++i) sum += at(i);
            int x = 0;
            for (; x < std::min(w, r + 1); ++x) {
                o[x] = static_cast<float>(sum) * inv;
                sum += at(x + r + 1) - at(x - r);
            }
            for (; x < w - r - 1; ++x) {  // interior: no clamping
                o[x] = static_cast<float>(sum) * inv;
                sum += s[x + r + 1] - s[x - r];
            }
            for (; x < w; ++x) {
                o[x] = static_cast<float>(sum) * inv;
                sum += at(x + r + 1) - at(x - r);
            }
        }
    });
}

// Vertical mean with a running sum of whole rows: reads memory in order.
void boxColumns(const float* in, float* out, int w, int h, int r) {
    const float inv = 1.0f / static_cast<float>(2 * r + 1);
    forEachShare(w, [&](int x0, int x1) {  // each worker owns a band of columns
        const int n = x1 - x0;
        std::vector<double> sum(static_cast<std::size_t>(n), 0.0);
        auto row = [&](int y) { return in + static_cast<std::size_t>(std::clamp(y, 0, h - 1)) * w + x0; };
        for (int y = -r; y <= r; ++y) {
            const float* s = row(y);
            for (int i = 0; i < n; ++i) sum[static_cast<std::size_t>(i)] += s[i];
        }
        for (int y = 0; y < h; ++y) {
            float* o = out + static_cast<std::size_t>(y) * w + x0;
            const float *entering = row(y + r + 1), *leaving = row(y - r);
            for (int i = 0; i < n; ++i) {
                o[i] = static_cast<float>(sum[static_cast<std::size_t>(i)]) * inv;
                sum[static_cast<std::size_t>(i)] += entering[i] - leaving[i];
            }
        }
    });
}

}  // namespace

void boxBlurPlane(float* values, int width, int height, int radius, int passes) {
    if (radius <= 0 || width <= 0 || height <= 0) return;
    radius = std::min(radius, std::max(width, height));
    std::vector<float> tmp(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int pass = 0; pass < passes; ++pass) {
        boxRows(values, tmp.data(), width, height, radius);
        boxColumns(tmp.data(), values, width, height, radius);
    }
}

}  // namespace platform::image
