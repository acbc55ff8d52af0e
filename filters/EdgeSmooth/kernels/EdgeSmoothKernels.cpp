// The application's kernel library ("default"."metallib"): native general kernels the
// filters load at run time. Only plain C types cross into the loader.
//
// Edge smoothing of a single-value map (the value sits in red) takes two kernels:
//  - "edgeSmoothWindow" gathers, for every pixel, the mean and variance of the values in a
//    square window clipped to the map's extent; it reads a margin of the window radius.
//  - "edgeSmoothKernal" decides per pixel how far to pull the value towards its window mean:
//    nearly fully where the window is flat, hardly at all where it straddles an edge (a local
//    statistics filter). It reads only the pixel it writes, so its region of interest is the
//    rectangle being produced and the result never depends on how a render is tiled.
// Every output pixel is computed in a fixed order from the same samples whatever the tile, so
// rendering in tiles gives exactly what rendering whole gives.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "platform/image/KernelLibrary.h"

namespace {

// Reused from tile to tile (the renderer's workers are long-lived threads).
struct WindowScratch {
    std::vector<float> row, sum, sumSq, accSum, accSumSq;
};
thread_local WindowScratch tScratch;

int clampInt(double v) { return static_cast<int>(std::clamp(v, -1.0e9, 1.0e9)); }
std::size_t sz(int v) { return static_cast<std::size_t>(v); }

// Sums (2ρ+1) consecutive values of `v` for each of `w` outputs, always adding in the same
// order so that every pixel's sum is the same whatever the tile.
void windowSums(const float* v, int w, int rho, float* sum, float* sumSq) {
    for (int x = 0; x < w; ++x) {
        sum[x] = v[x];
        sumSq[x] = v[x] * v[x];
    }
    for (int d = 1; d <= 2 * rho; ++d)
        for (int x = 0; x < w; ++x) {
            const float t = v[x + d];
            sum[x] += t;
            sumSq[x] += t * t;
        }
}

// arguments: valid pixel area x0, y0, x1, y1 (the map's extent), window radius.
// Output pixel: (value, window mean, window variance, alpha).
void edgeSmoothWindow(const OrvoKernelInput* inputs, std::size_t inputCount, const OrvoKernelOutput* out,
                      const double* args, std::size_t argCount) {
    const OrvoKernelOutput& o = *out;
    if (inputCount < 1 || argCount < 5 || o.width <= 0 || o.height <= 0) return;
    const OrvoKernelInput& in = inputs[0];
    const int rho = std::clamp(static_cast<int>(args[4]), 0, 64);
    // Samples count only inside the map and inside what the renderer handed over.
    const int vx0 = std::max(in.x, clampInt(args[0])), vy0 = std::max(in.y, clampInt(args[1]));
    const int vx1 = std::min(in.x + in.width, clampInt(args[2])), vy1 = std::min(in.y + in.height, clampInt(args[3]));

    const int w = o.width, h = o.height;
    const int rowLen = w + 2 * rho;
    const int rows = h + 2 * rho;
    WindowScratch& s = tScratch;
    s.row.resize(sz(rowLen));
    s.sum.resize(sz(rows) * sz(w));
    s.sumSq.resize(sz(rows) * sz(w));
    s.accSum.resize(sz(w));
    s.accSumSq.resize(sz(w));
    float* const v = s.row.data();

    // Horizontal window sums of value and value² for every source row the output needs.
    const int first = o.x - rho;
    const int lo = std::clamp(vx0 - first, 0, rowLen), hi = std::clamp(vx1 - first, lo, rowLen);
    for (int j = 0; j < rows; ++j) {
        const int sy = o.y - rho + j;
        float* hs = s.sum.data() + sz(j) * sz(w);
        float* hq = s.sumSq.data() + sz(j) * sz(w);
        if (sy < vy0 || sy >= vy1 || hi <= lo) {
            std::fill(hs, hs + w, 0.0f);
            std::fill(hq, hq + w, 0.0f);
            continue;
        }
        const float* src = in.pixels + sz(sy - in.y) * in.stride + sz(first + lo - in.x) * 4;
        std::fill(v, v + lo, 0.0f);
        for (int i = lo; i < hi; ++i) v[i] = src[sz(i - lo) * 4];
        std::fill(v + hi, v + rowLen, 0.0f);
        windowSums(v, w, rho, hs, hq);
    }

    // How many of the window's positions around c fall in [from, to).
    auto span = [rho](int c, int from, int to) {
        return std::max(0, std::min(c + rho + 1, to) - std::max(c - rho, from));
    };
    float* const as = s.accSum.data();
    float* const aq = s.accSumSq.data();
    for (int y = 0; y < h; ++y) {
        const int py = o.y + y;
        float* dst = o.pixels + sz(y) * o.stride;
        const int ny = span(py, vy0, vy1);
        std::copy(s.sum.data() + sz(y) * sz(w), s.sum.data() + sz(y + 1) * sz(w), as);
        std::copy(s.sumSq.data() + sz(y) * sz(w), s.sumSq.data() + sz(y + 1) * sz(w), aq);
        for (int d = 1; d <= 2 * rho; ++d) {
            const float* rs = s.sum.data() + sz(y + d) * sz(w);
            const float* rq = s.sumSq.data() + sz(y + d) * sz(w);
            for (int x = 0; x < w; ++x) {
                as[x] += rs[x];
                aq[x] += rq[x];
            }
        }
        // The centre pixel must lie inside the map and the area handed over.
        const int cx0 = std::clamp(vx0 - o.x, 0, w), cx1 = std::clamp(vx1 - o.x, cx0, w);
        const bool rowValid = ny > 0 && py >= vy0 && py < vy1 && cx1 > cx0;
        if (!rowValid) {
            std::fill(dst, dst + sz(w) * 4, 0.0f);
            continue;
        }
        std::fill(dst, dst + sz(cx0) * 4, 0.0f);
        const float* centre = in.pixels + sz(py - in.y) * in.stride + sz(o.x + cx0 - in.x) * 4;
        for (int x = cx0; x < cx1; ++x) {
            const int n = ny * span(o.x + x, vx0, vx1);
            const float inv = 1.0f / static_cast<float>(n);
            const float mean = as[x] * inv;
            const float* c = centre + sz(x - cx0) * 4;
            float* p = dst + sz(x) * 4;
            p[0] = c[0];
            p[1] = mean;
            p[2] = std::max(0.0f, aq[x] * inv - mean * mean);
            p[3] = c[3];
        }
        std::fill(dst + sz(cx1) * 4, dst + sz(w) * 4, 0.0f);
    }
}

// arguments: tolerance τ. Reads (value, mean, variance, alpha) of the pixel it writes.
// v' = m + k·(v − m) with k = σ² / (σ² + (τ·m)²): the noise a flat area may hold is a fraction
// τ of its level, so the rule has no units of its own and a map comes out in the units it
// went in with.
void edgeSmoothKernal(const OrvoKernelInput* inputs, std::size_t inputCount, const OrvoKernelOutput* out,
                      const double* args, std::size_t argCount) {
    const OrvoKernelOutput& o = *out;
    if (inputCount < 1 || o.width <= 0 || o.height <= 0) return;
    const OrvoKernelInput& in = inputs[0];
    const float tau = argCount > 0 ? static_cast<float>(args[0]) : 0.05f;
    const float tau2 = tau * tau;
    const int x0 = std::clamp(in.x - o.x, 0, o.width), x1 = std::clamp(in.x + in.width - o.x, x0, o.width);
    for (int y = 0; y < o.height; ++y) {
        float* dst = o.pixels + sz(y) * o.stride;
        const int sy = o.y + y;
        if (sy < in.y || sy >= in.y + in.height || x1 <= x0) {
            std::fill(dst, dst + sz(o.width) * 4, 0.0f);
            continue;
        }
        std::fill(dst, dst + sz(x0) * 4, 0.0f);
        const float* src = in.pixels + sz(sy - in.y) * in.stride + sz(o.x + x0 - in.x) * 4;
        float* d = dst + sz(x0) * 4;
        const int n = x1 - x0;
        for (int i = 0; i < n; ++i) {
            const float v = src[i * 4], m = src[i * 4 + 1], var = src[i * 4 + 2], a = src[i * 4 + 3];
            const float den = var + tau2 * m * m;
            const float k = den > 0.0f ? var / den : 0.0f;
            const float r = m + k * (v - m);
            d[i * 4] = r;
            d[i * 4 + 1] = r;
            d[i * 4 + 2] = r;
            d[i * 4 + 3] = a;
        }
        std::fill(dst + sz(x1) * 4, dst + sz(o.width) * 4, 0.0f);
    }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void orvoRegisterKernels(const OrvoKernelRegistrar* registrar) {
    if (!registrar || !registrar->addGeneralKernel) return;
    registrar->addGeneralKernel(registrar->context, "edgeSmoothWindow", &edgeSmoothWindow);
    registrar->addGeneralKernel(registrar->context, "edgeSmoothKernal", &edgeSmoothKernal);
}
