// Blurs: the separable Gaussian (weighted sums with an AVX2 path), the box blur with exact
// running sums, and bloom built on the Gaussian.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "Avx2Planes.h"
#include "Bloom.h"
#include "FilterRegistry.h"
#include "platform/image/BoxBlend.h"
#include "BoxFixedPoint.h"
#include "Spatial.h"
#include "platform/foundation/CpuFeatures.h"

namespace platform::image::detail {

namespace {

// ---- separable weighted passes ----

// d[i] = Σk w[k]·s[i + k·step] for i < n: a block of outputs stays in registers while the
// taps stream past (loads and multiply-adds only), and the block is wide enough that the
// independent sums hide the multiply-add latency.
void weightedSumPortable(const float* s, std::size_t step, float* d, std::size_t n, const float* w, std::size_t taps) {
    constexpr std::size_t B = 64;
    std::size_t i = 0;
    for (; i + B <= n; i += B) {
        float acc[B] = {};
        for (std::size_t k = 0; k < taps; ++k) {
            const float wk = w[k];
            const float* sk = s + k * step + i;
            for (std::size_t j = 0; j < B; ++j) acc[j] += wk * sk[j];
        }
        for (std::size_t j = 0; j < B; ++j) d[i + j] = acc[j];
    }
    for (; i < n; ++i) {
        float acc = 0;
        for (std::size_t k = 0; k < taps; ++k) acc += w[k] * s[k * step + i];
        d[i] = acc;
    }
}

#ifdef ORVO_X86_AVX2_KERNELS
// Eight 8-wide sums held in registers while the taps stream past.
__attribute__((target("avx2,fma"))) void weightedSumAvx2(const float* s, std::size_t step, float* d, std::size_t n,
                                                         const float* w, std::size_t taps) {
    std::size_t i = 0;
    for (; i + 64 <= n; i += 64) {
        __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0, a4 = a0, a5 = a0, a6 = a0, a7 = a0;
        for (std::size_t k = 0; k < taps; ++k) {
            const __m256 wk = _mm256_set1_ps(w[k]);
            const float* sk = s + k * step + i;
            a0 = _mm256_fmadd_ps(wk, _mm256_loadu_ps(sk), a0);
            a1 = _mm256_fmadd_ps(wk, _mm256_loadu_ps(sk + 8), a1);
            a2 = _mm256_fmadd_ps(wk, _mm256_loadu_ps(sk + 16), a2);
            a3 = _mm256_fmadd_ps(wk, _mm256_loadu_ps(sk + 24), a3);
            a4 = _mm256_fmadd_ps(wk, _mm256_loadu_ps(sk + 32), a4);
            a5 = _mm256_fmadd_ps(wk, _mm256_loadu_ps(sk + 40), a5);
            a6 = _mm256_fmadd_ps(wk, _mm256_loadu_ps(sk + 48), a6);
            a7 = _mm256_fmadd_ps(wk, _mm256_loadu_ps(sk + 56), a7);
        }
        _mm256_storeu_ps(d + i, a0), _mm256_storeu_ps(d + i + 8, a1), _mm256_storeu_ps(d + i + 16, a2);
        _mm256_storeu_ps(d + i + 24, a3), _mm256_storeu_ps(d + i + 32, a4), _mm256_storeu_ps(d + i + 40, a5);
        _mm256_storeu_ps(d + i + 48, a6), _mm256_storeu_ps(d + i + 56, a7);
    }
    for (; i + 8 <= n; i += 8) {
        __m256 a = _mm256_setzero_ps();
        for (std::size_t k = 0; k < taps; ++k)
            a = _mm256_fmadd_ps(_mm256_set1_ps(w[k]), _mm256_loadu_ps(s + k * step + i), a);
        _mm256_storeu_ps(d + i, a);
    }
    for (; i < n; ++i) {
        float acc = 0;
        for (std::size_t k = 0; k < taps; ++k) acc = std::fma(w[k], s[k * step + i], acc);
        d[i] = acc;
    }
}
#endif

}  // namespace

// d[i] = Σk w[k]·s[i + k·step] for i < n: a block of outputs stays in registers while the
// taps stream past, so the cost is loads and multiply-adds only. Which version runs depends
// only on the processor, never on the tile, so tiles still agree bit for bit.
void weightedSum(const float* s, std::size_t step, float* d, std::size_t n, const float* w, std::size_t taps) {
#ifdef ORVO_X86_AVX2_KERNELS
    if (foundation::cpu::hasAvx2Fma()) return weightedSumAvx2(s, step, d, n, w, taps);
#endif
    weightedSumPortable(s, step, d, n, w, taps);
}

namespace {

// Horizontal: out[x] = Σk w[k]·src[x + k], 4 floats per pixel.
void hpass(const float* src, std::size_t srcStride, float* dst, std::size_t dstStride, int outW, int rows,
           const std::vector<float>& w) {
    for (int y = 0; y < rows; ++y)
        weightedSum(src + static_cast<std::size_t>(y) * srcStride, 4, dst + static_cast<std::size_t>(y) * dstStride,
                    static_cast<std::size_t>(outW) * 4, w.data(), w.size());
}

// Vertical: out row y = Σk w[k]·src row (y + k).
void vpass(const float* src, std::size_t srcStride, float* dst, std::size_t dstStride, int outW, int rows,
           const std::vector<float>& w) {
    for (int y = 0; y < rows; ++y)
        weightedSum(src + static_cast<std::size_t>(y) * srcStride, srcStride,
                    dst + static_cast<std::size_t>(y) * dstStride, static_cast<std::size_t>(outW) * 4, w.data(),
                    w.size());
}

}  // namespace

std::vector<float> gaussianTaps(double sigma, int& R) {
    R = static_cast<int>(std::ceil(3 * sigma));
    std::vector<double> w(static_cast<std::size_t>(2 * R + 1));
    double sum = 0;
    for (int k = -R; k <= R; ++k) sum += w[static_cast<std::size_t>(k + R)] = std::exp(-0.5 * k * k / (sigma * sigma));
    std::vector<float> f(w.size());
    for (std::size_t i = 0; i < w.size(); ++i) f[i] = static_cast<float>(w[i] / sum);
    return f;
}

namespace {

// ---- large Gaussians on a reduced copy ----

inline int floorDiv(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// One row of f × f cell means: d[cx] for cw cells from f input rows `stride` floats apart,
// each starting at the cells' first pixel. Always summed in the same order, so a cell's
// mean does not depend on which area asked for it.
#ifdef ORVO_X86_AVX2_KERNELS
// Two cells to a register, summed in the same order as the loops below; answers how many
// cells it did.
__attribute__((target("avx2"))) int cellMeansAvx2(const float* s, std::size_t stride, int cw, int f, float* d) {
    const __m256 norm = _mm256_set1_ps(1.0f / float(f * f));
    int cx = 0;
    for (; cx + 2 <= cw; cx += 2) {
        __m256 acc = _mm256_setzero_ps();
        for (int k = 0; k < f; ++k) {
            const float* a = s + static_cast<std::size_t>(k) * stride + static_cast<std::size_t>(cx * f) * 4;
            const float* b = a + static_cast<std::size_t>(f) * 4;
            for (int j = 0; j < f; ++j) acc = _mm256_add_ps(acc, _mm256_loadu2_m128(b + j * 4, a + j * 4));
        }
        _mm256_storeu_ps(d + cx * 4, _mm256_mul_ps(acc, norm));
    }
    return cx;
}
#endif

void cellMeans(const float* s, std::size_t stride, int cw, int f, float* d) {
#ifdef ORVO_X86_AVX2_KERNELS
    if (foundation::cpu::hasAvx2Fma()) {
        const int done = cellMeansAvx2(s, stride, cw, f, d);
        s += static_cast<std::size_t>(done * f) * 4, d += static_cast<std::size_t>(done) * 4, cw -= done;
    }
#endif
    std::fill(d, d + static_cast<std::size_t>(cw) * 4, 0.0f);
    for (int k = 0; k < f; ++k) {
        const float* row = s + static_cast<std::size_t>(k) * stride;
        for (int cx = 0; cx < cw; ++cx)
            for (int j = 0; j < f; ++j)
                for (int c = 0; c < 4; ++c) d[cx * 4 + c] += row[(cx * f + j) * 4 + c];
    }
    const float norm = 1.0f / float(f * f);
    for (std::size_t i = 0; i < static_cast<std::size_t>(cw) * 4; ++i) d[i] *= norm;
}

// The blurred reduced grid: pixel (cx, cy) of this node is the Gaussian of the f × f cell
// means (cells aligned to absolute coordinates) around cell (cx, cy). A render computes the
// grid once (a sixteenth of the picture or less) and every output tile interpolates from it,
// so no whole-picture float buffer is made for the blur.
class ReducedGridNode final : public Node {
public:
    // With clampEdges, the input is read as if clamped to its extent (edge pixels repeated
    // outward), without a clamped copy of each area first.
    ReducedGridNode(Image in, double sigma, int f, bool clampEdges = false)
        : input(std::move(in)), f(f), clamped(clampEdges), src(clampEdges ? pixelsInside(input.extent()) : IRect{}) {
        const double reduced = std::sqrt(std::max(0.25, sigma * sigma / (double(f) * f) - 0.25));
        taps = gaussianTaps(reduced, R);
        const Rect e = !clamped ? input.extent() : (src.empty() ? Rect{} : Rect::infinite());
        if (e.isInfinite()) {
            extent = e;
        } else {
            // Cells beyond R of the last one touched by the input are exactly clear.
            const IRect p = pixelsCovering(e);
            extent = p.empty() ? Rect{}
                               : toRect(IRect{floorDiv(p.x0, f) - R, floorDiv(p.y0, f) - R,
                                              floorDiv(p.x1 - 1, f) + R + 1, floorDiv(p.y1 - 1, f) + R + 1});
        }
    }
    Image input;
    int f;
    bool clamped;
    IRect src;  // the input's pixels, when clamped
    int R = 0;
    std::vector<float> taps;

    // Input pixels under cells c.
    IRect pixelsOf(const IRect& c) const { return {c.x0 * f, c.y0 * f, c.x1 * f, c.y1 * f}; }
    static int clampi(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }
    // The input's pixels a clamped read of p takes.
    IRect sourceArea(const IRect& p) const {
        if (src.empty() || p.empty()) return {};
        return {clampi(p.x0, src.x0, src.x1 - 1), clampi(p.y0, src.y0, src.y1 - 1),
                clampi(p.x1 - 1, src.x0, src.x1 - 1) + 1, clampi(p.y1 - 1, src.y0, src.y1 - 1) + 1};
    }
    void inputRegions(const IRect& r, std::vector<std::pair<const Node*, IRect>>& out) const override {
        const IRect p = r.empty() ? IRect{} : pixelsOf(r.outset(R, R));
        out.emplace_back(&nodeOf(input), clamped ? sourceArea(p) : p);
    }
    bool materializes() const override { return true; }

    // The means of the cells c into rows of c.width() cells.
    void cellRows(const Eval& ev, const IRect& c, float* out) const {
        const std::size_t cStride = static_cast<std::size_t>(c.width()) * 4;
        if (clamped) return clampedCellRows(ev, c, out);
        const IRect p = pixelsOf(c);
        const std::size_t pStride = static_cast<std::size_t>(p.width()) * 4;
        Scratch in(pStride * static_cast<std::size_t>(p.height()));
        evaluateCached(ev, nodeOf(input), p, in.data());
        for (int cy = 0; cy < c.height(); ++cy)
            cellMeans(in.data() + static_cast<std::size_t>(cy * f) * pStride, pStride, c.width(), f,
                      out + static_cast<std::size_t>(cy) * cStride);
    }

    // Cells inside the input read it where it lies; cells at its edges from a small copy with
    // the edge pixels repeated, as a clamped image has them. The same sums either way.
    void clampedCellRows(const Eval& ev, const IRect& c, float* out) const {
        const std::size_t cStride = static_cast<std::size_t>(c.width()) * 4;
        const IRect s = sourceArea(pixelsOf(c));
        if (s.empty()) return clearFloats(out, cStride * static_cast<std::size_t>(c.height()));
        const InputView view(ev, nodeOf(input), s);
        auto pixel = [&](int x, int y) {
            return view.pixels() + static_cast<std::size_t>(clampi(y, src.y0, src.y1 - 1) - s.y0) * view.stride() +
                   static_cast<std::size_t>(clampi(x, src.x0, src.x1 - 1) - s.x0) * 4;
        };
        // Cells whose columns all lie inside.
        const int m0 = std::clamp(floorDiv(src.x0 + f - 1, f), c.x0, c.x1);
        const int m1 = std::clamp(floorDiv(src.x1, f), m0, c.x1);
        Scratch edge(static_cast<std::size_t>(f) * cStride * static_cast<std::size_t>(f));
        for (int cy = c.y0; cy < c.y1; ++cy) {
            float* d = out + static_cast<std::size_t>(cy - c.y0) * cStride;
            const bool rowsInside = cy * f >= src.y0 && cy * f + f <= src.y1;
            // Cells [a, b) from a copy of their pixels, f rows of (b − a)·f.
            auto copied = [&](int a, int b) {
                if (a >= b) return;
                const int n = (b - a) * f;
                const std::size_t stride = static_cast<std::size_t>(n) * 4;
                for (int k = 0; k < f; ++k)
                    for (int i = 0; i < n; ++i)
                        std::memcpy(
                            edge.data() + static_cast<std::size_t>(k) * stride + static_cast<std::size_t>(i) * 4,
                            pixel(a * f + i, cy * f + k), 16);
                cellMeans(edge.data(), stride, b - a, f, d + static_cast<std::size_t>(a - c.x0) * 4);
            };
            if (!rowsInside || m0 >= m1) {
                copied(c.x0, c.x1);
                continue;
            }
            copied(c.x0, m0);
            cellMeans(pixel(m0 * f, cy * f), view.stride(), m1 - m0, f, d + static_cast<std::size_t>(m0 - c.x0) * 4);
            copied(m1, c.x1);
        }
    }

    void evaluate(const Eval& ev, const IRect& r, float* out) const override {
        const IRect c = r.outset(R, R);
        const std::size_t cStride = static_cast<std::size_t>(c.width()) * 4;
        Scratch cells(cStride * static_cast<std::size_t>(c.height()));
        cellRows(ev, c, cells.data());
        Scratch across(static_cast<std::size_t>(r.width()) * 4 * static_cast<std::size_t>(c.height()));
        blur(cells.data(), c, r, out, across.data());
    }

    // The whole grid at once: cell means in strips of rows, then the two passes over them,
    // each shared among the workers.
    void materialize(const Eval& ev, const IRect& r, float* out) const override {
        const IRect c = r.outset(R, R);
        const std::size_t cStride = static_cast<std::size_t>(c.width()) * 4;
        // From the large-buffer pool: a render's grids recur from render to render.
        const MaterializedBuffer cells = takeBuffer(cStride * static_cast<std::size_t>(c.height())),
                                 across = takeBuffer(static_cast<std::size_t>(r.width()) * 4 *
                                                     static_cast<std::size_t>(c.height()));
        if (!cells || !across) return evaluate(ev, r, out);
        float* cellData = cells.get();
        // About 32 input rows a strip, or fewer when the picture is too short to share.
        const int rowsPerStrip = std::clamp(std::max(1, 32 / f), 1, std::max(1, c.height() / int(2 * workerCount())));
        forEachTile(c, c.width(), rowsPerStrip, [&](const IRect& t) {
            cellRows(ev, t, cellData + static_cast<std::size_t>(t.y0 - c.y0) * cStride);
        });
        blur(cellData, c, r, out, across.get(), true);
    }

private:
    // cells covers r outset by R; out gets r; a holds r.width() × c.height() pixels between the passes.
    void blur(const float* cells, const IRect& c, const IRect& r, float* out, float* a, bool shared = false) const {
        const int w = r.width();
        const std::size_t cStride = static_cast<std::size_t>(c.width()) * 4, oStride = static_cast<std::size_t>(w) * 4;
        auto rows = [&](int n, const std::function<void(int, int)>& fn) {
            if (!shared) return fn(0, n);
            forEachTile(IRect{0, 0, 1, n}, 1, std::max(8, n / int(4 * workerCount()) + 1),
                        [&](const IRect& t) { fn(t.y0, t.y1); });
        };
        rows(c.height(), [&](int y0, int y1) {
            hpass(cells + static_cast<std::size_t>(y0) * cStride, cStride, a + static_cast<std::size_t>(y0) * oStride,
                  oStride, w, y1 - y0, taps);
        });
        rows(r.height(), [&](int y0, int y1) {
            vpass(a + static_cast<std::size_t>(y0) * oStride, oStride, out + static_cast<std::size_t>(y0) * oStride,
                  oStride, w, y1 - y0, taps);
        });
    }
};

// A wide Gaussian is smooth enough to be computed on a copy reduced by f (means of f × f
// cells) and brought back by bilinear interpolation. The cell means and the interpolation
// each blur a little, so the reduced Gaussian makes up only the rest of the variance:
// f²σ'² = σ² − f²/12 − f²/6. Each output depends only on its own coordinates, so tiles
// still agree bit for bit.
class ReducedGaussianNode final : public Node {
public:
    ReducedGaussianNode(Image in, double sigma, int f, bool clampEdges = false)
        : grid(std::make_shared<ReducedGridNode>(in, sigma, f, clampEdges)), f(f) {
        const Rect e = !clampEdges ? in.extent() : (grid->src.empty() ? Rect{} : Rect::infinite());
        extent = e.insetBy(-std::ceil(3 * sigma), -std::ceil(3 * sigma));
    }
    std::shared_ptr<ReducedGridNode> grid;
    int f;

    int firstCell(int p) const { return floorDiv(2 * p + 1 - f, 2 * f); }  // floor((p + 0.5)/f − 0.5)
    // Blurred cells whose centres bracket the centres of r's pixels.
    IRect cellsFor(const IRect& r) const {
        return {firstCell(r.x0), firstCell(r.y0), firstCell(r.x1 - 1) + 2, firstCell(r.y1 - 1) + 2};
    }
    void inputRegions(const IRect& r, std::vector<std::pair<const Node*, IRect>>& out) const override {
        out.emplace_back(grid.get(), r.empty() ? IRect{} : cellsFor(r));
    }

    void evaluate(const Eval& ev, const IRect& r, float* out) const override {
        const std::size_t n = static_cast<std::size_t>(r.width()) * 4;
        rows(ev, r, [&](int y, const float* top, const float* bot, float ty) {
            lerpRow(top, bot, ty, out + static_cast<std::size_t>(y) * n, n);
        });
    }

    // Each output row y of r from the two rows of cells interpolated across that bracket it:
    // row(y, top, bot, ty), the row being top + ty·(bot − top) (r.width() × 4 floats each).
    template <class Row>
    void rows(const Eval& ev, const IRect& r, Row&& row) const {
        const IRect b = cellsFor(r);
        const InputView blurred(ev, *grid, b);
        const int w = r.width();
        const std::size_t oStride = static_cast<std::size_t>(w) * 4;
        const Columns cols = columns(r, b);
        // Each row of cells interpolated across once, for every output row it is an end of.
        Scratch across(oStride * static_cast<std::size_t>(b.height()));
        for (int cy = 0; cy < b.height(); ++cy) {
            const float* lo = blurred.pixels() + static_cast<std::size_t>(cy) * blurred.stride();
            float* d = across.data() + static_cast<std::size_t>(cy) * oStride;
#if defined(__SSE2__)
            // A pixel's four channels per register: the same operations as the loop below.
            for (int x = 0; x < w; ++x) {
                const std::size_t a = cols.xi[std::size_t(x)];
                const __m128 vx = _mm_set1_ps(cols.xt[std::size_t(x)]);
                const __m128 l0 = _mm_loadu_ps(lo + a), l1 = _mm_loadu_ps(lo + a + 4);
                _mm_storeu_ps(d + x * 4, _mm_add_ps(l0, _mm_mul_ps(vx, _mm_sub_ps(l1, l0))));
            }
#else
            for (int x = 0; x < w; ++x) {
                const std::size_t a = cols.xi[std::size_t(x)];
                const float tx = cols.xt[std::size_t(x)];
                for (int k = 0; k < 4; ++k) d[x * 4 + k] = lo[a + k] + tx * (lo[a + 4 + k] - lo[a + k]);
            }
#endif
        }
        for (int y = 0; y < r.height(); ++y) {
            const int p = r.y0 + y, c = firstCell(p);
            const float ty = float((p + 0.5) / f - 0.5 - c);
            const float* top = across.data() + static_cast<std::size_t>(c - b.y0) * oStride;
            row(y, top, top + oStride, ty);
        }
    }

    // d = top + ty·(bot − top) over n floats.
    static void lerpRow(const float* top, const float* bot, float ty, float* d, std::size_t n) {
        std::size_t i = 0;
#ifdef ORVO_X86_AVX2_KERNELS
        if (foundation::cpu::hasAvx2Fma()) i = lerpRowAvx2(top, bot, ty, d, n);
#endif
        for (; i < n; ++i) d[i] = top[i] + ty * (bot[i] - top[i]);
    }
#ifdef ORVO_X86_AVX2_KERNELS
    __attribute__((target("avx2"))) static std::size_t lerpRowAvx2(const float* top, const float* bot, float ty,
                                                                   float* d, std::size_t n) {
        const __m256 t = _mm256_set1_ps(ty);
        std::size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            const __m256 a = _mm256_loadu_ps(top + i);
            _mm256_storeu_ps(d + i, _mm256_add_ps(a, _mm256_mul_ps(t, _mm256_sub_ps(_mm256_loadu_ps(bot + i), a))));
        }
        return i;
    }
#endif

    // Only the red and alpha of r, into two planes of r.width() floats a row: the same values.
    void redAlpha(const Eval& ev, const IRect& r, float* red, float* alpha) const {
        const IRect b = cellsFor(r);
        const InputView blurred(ev, *grid, b);
        const int w = r.width();
        const std::size_t uw = static_cast<std::size_t>(w);
        const Columns cols = columns(r, b);
        Scratch across(2 * uw * static_cast<std::size_t>(b.height()));
        for (int cy = 0; cy < b.height(); ++cy) {
            const float* lo = blurred.pixels() + static_cast<std::size_t>(cy) * blurred.stride();
            float* dr = across.data() + 2 * uw * static_cast<std::size_t>(cy);
            float* da = dr + uw;
            for (int x = 0; x < w; ++x) {
                const std::size_t a = cols.xi[std::size_t(x)];
                const float tx = cols.xt[std::size_t(x)];
                dr[x] = lo[a] + tx * (lo[a + 4] - lo[a]);
                da[x] = lo[a + 3] + tx * (lo[a + 7] - lo[a + 3]);
            }
        }
        for (int y = 0; y < r.height(); ++y) {
            const int p = r.y0 + y, c = firstCell(p);
            const float ty = float((p + 0.5) / f - 0.5 - c);
            const float* top = across.data() + 2 * uw * static_cast<std::size_t>(c - b.y0);
            const float* bot = top + 2 * uw;
            float* dr = red + static_cast<std::size_t>(y) * uw;
            float* da = alpha + static_cast<std::size_t>(y) * uw;
            lerpRow(top, bot, ty, dr, uw);
            lerpRow(top + uw, bot + uw, ty, da, uw);
        }
    }

private:
    // Per output column: where its left cell's channels start in a row of cells b, and its weight.
    struct Columns {
        std::vector<std::size_t> xi;
        std::vector<float> xt;
    };
    Columns columns(const IRect& r, const IRect& b) const {
        const int w = r.width();
        Columns c{std::vector<std::size_t>(static_cast<std::size_t>(w)),
                  std::vector<float>(static_cast<std::size_t>(w))};
        for (int x = 0; x < w; ++x) {
            const int p = r.x0 + x, cell = firstCell(p);
            c.xi[std::size_t(x)] = static_cast<std::size_t>(cell - b.x0) * 4;
            c.xt[std::size_t(x)] = float((p + 0.5) / f - 0.5 - cell);
        }
        return c;
    }
};

}  // namespace

// The reduction for σ: a power of two up to σ/4 (at most 16); 1 means the exact Gaussian.
int gaussianReduction(double sigma) {
    int f = 1;
    while (f < 16 && 2 * f * 4 <= sigma) f *= 2;
    return f;
}

namespace {

// ---- box blur with exact running sums (BoxFixedPoint.h) ----

// One row of a box blur's passes: the horizontal window sums of a row, and the vertical
// running sum with its output. Both versions do the same operations in the same order.
struct BoxRow {
    int r0, margin, w;
    double frac, norm;

    // q gets the fixed-point samples of one input row (NaN as 0); d each window's mean,
    // rounded to float and back to fixed point.
    void horizontalPortable(const float* s, std::size_t inStride, double* q, double* d) const {
        for (std::size_t i = 0; i < inStride; ++i) q[i] = fix(std::isnan(s[i]) ? 0.0f : s[i]);
        for (int c = 0; c < 4; ++c) {
            double sum = 0;
            for (int k = -r0; k <= r0; ++k) sum += q[std::size_t((margin + k) * 4 + c)];
            for (int x = 0; x < w; ++x) {
                const std::size_t centre = std::size_t((x + margin) * 4 + c);
                if (x > 0) sum += q[centre + std::size_t(r0) * 4] - q[centre - std::size_t(r0 + 1) * 4];
                double v = sum;
                if (frac > 0) v += frac * (q[centre - std::size_t(r0 + 1) * 4] + q[centre + std::size_t(r0 + 1) * 4]);
                d[x * 4 + c] = fix(static_cast<float>(v * norm));
            }
        }
    }
    // col += entering − leaving; d gets the means (lo and hi are the fractional end rows).
    void verticalPortable(double* col, const double* entering, const double* leaving, const double* lo,
                          const double* hi, float* d, std::size_t n) const {
        if (entering)
            for (std::size_t i = 0; i < n; ++i) col[i] += entering[i] - leaving[i];
        if (frac > 0) {
            for (std::size_t i = 0; i < n; ++i) d[i] = static_cast<float>((col[i] + frac * (lo[i] + hi[i])) * norm);
        } else {
            for (std::size_t i = 0; i < n; ++i) d[i] = static_cast<float>(col[i] * norm);
        }
    }

#ifdef ORVO_X86_AVX2_KERNELS
    // A pixel's four channels per register; multiplies and adds stay separate so the bits
    // match the portable loops.
    __attribute__((target("avx2"))) void horizontalAvx2(const float* s, std::size_t inStride, double* q,
                                                        double* d) const {
        for (std::size_t i = 0; i < inStride; i += 4) {
            const __m128 v = _mm_loadu_ps(s + i);
            _mm256_storeu_pd(q + i, fixAvx2(_mm_and_ps(v, _mm_cmpord_ps(v, v))));
        }
        // Four stretches of the row, each with its own running sum, so that four additions are
        // in flight instead of one waiting for the last. The sums are exact integers, so where
        // a stretch starts changes no bit.
        const int part = w / 4;
        int x = 0;
        if (part > 2 * r0 + 1) {
            __m256d s0 = windowAvx2(q, 0), s1 = windowAvx2(q, part), s2 = windowAvx2(q, 2 * part),
                    s3 = windowAvx2(q, 3 * part);
            emitAvx2(q, d, 0, s0), emitAvx2(q, d, part, s1), emitAvx2(q, d, 2 * part, s2), emitAvx2(q, d, 3 * part, s3);
            for (int i = 1; i < part; ++i) {
                s0 = slideAvx2(q, i, s0), s1 = slideAvx2(q, part + i, s1);
                s2 = slideAvx2(q, 2 * part + i, s2), s3 = slideAvx2(q, 3 * part + i, s3);
                emitAvx2(q, d, i, s0), emitAvx2(q, d, part + i, s1);
                emitAvx2(q, d, 2 * part + i, s2), emitAvx2(q, d, 3 * part + i, s3);
            }
            x = 4 * part;
        }
        if (x < w) {
            __m256d sum = windowAvx2(q, x);
            emitAvx2(q, d, x, sum);
            for (++x; x < w; ++x) emitAvx2(q, d, x, sum = slideAvx2(q, x, sum));
        }
    }
    // The window sum of output x, its successor's from it, and its mean written to d.
    __attribute__((target("avx2"), always_inline)) inline __m256d windowAvx2(const double* q, int x) const {
        __m256d sum = _mm256_setzero_pd();
        for (int k = -r0; k <= r0; ++k) sum = _mm256_add_pd(sum, _mm256_loadu_pd(q + std::size_t(x + margin + k) * 4));
        return sum;
    }
    __attribute__((target("avx2"), always_inline)) inline __m256d slideAvx2(const double* q, int x, __m256d sum) const {
        const std::size_t centre = std::size_t(x + margin);
        return _mm256_add_pd(sum, _mm256_sub_pd(_mm256_loadu_pd(q + (centre + std::size_t(r0)) * 4),
                                                _mm256_loadu_pd(q + (centre - std::size_t(r0) - 1) * 4)));
    }
    __attribute__((target("avx2"), always_inline)) inline void emitAvx2(const double* q, double* d, int x,
                                                                        __m256d sum) const {
        const std::size_t centre = std::size_t(x + margin);
        __m256d v = sum;
        if (frac > 0)
            v = _mm256_add_pd(v, _mm256_mul_pd(_mm256_set1_pd(frac),
                                               _mm256_add_pd(_mm256_loadu_pd(q + (centre - std::size_t(r0) - 1) * 4),
                                                             _mm256_loadu_pd(q + (centre + std::size_t(r0) + 1) * 4))));
        _mm256_storeu_pd(d + std::size_t(x) * 4, fixAvx2(_mm256_cvtpd_ps(_mm256_mul_pd(v, _mm256_set1_pd(norm)))));
    }
    __attribute__((target("avx2"))) void verticalAvx2(double* col, const double* entering, const double* leaving,
                                                      const double* lo, const double* hi, float* d,
                                                      std::size_t n) const {
        const __m256d f = _mm256_set1_pd(frac), nm = _mm256_set1_pd(norm);
        for (std::size_t i = 0; i < n; i += 4) {
            __m256d c = _mm256_loadu_pd(col + i);
            if (entering) {
                c = _mm256_add_pd(c, _mm256_sub_pd(_mm256_loadu_pd(entering + i), _mm256_loadu_pd(leaving + i)));
                _mm256_storeu_pd(col + i, c);
            }
            if (frac > 0)
                c = _mm256_add_pd(c, _mm256_mul_pd(f, _mm256_add_pd(_mm256_loadu_pd(lo + i), _mm256_loadu_pd(hi + i))));
            _mm_storeu_ps(d + i, _mm256_cvtpd_ps(_mm256_mul_pd(c, nm)));
        }
    }
#endif

    void horizontal(const float* s, std::size_t inStride, double* q, double* d) const {
#ifdef ORVO_X86_AVX2_KERNELS
        if (foundation::cpu::hasAvx2Fma()) return horizontalAvx2(s, inStride, q, d);
#endif
        horizontalPortable(s, inStride, q, d);
    }
    void vertical(double* col, const double* entering, const double* leaving, const double* lo, const double* hi,
                  float* d, std::size_t n) const {
#ifdef ORVO_X86_AVX2_KERNELS
        if (foundation::cpu::hasAvx2Fma()) return verticalAvx2(col, entering, leaving, lo, hi, d, n);
#endif
        verticalPortable(col, entering, leaving, lo, hi, d, n);
    }
};

#ifdef ORVO_X86_AVX2_KERNELS
// BoxRow's sums in 32-bit integers, two pixels a step, for rows whose samples lie below
// `limit` in magnitude: then no window sum leaves the integers' range, so the fixed-point
// samples, the sums and the rounded means are the integers BoxRow holds in doubles, and the
// normalisation is BoxRow's own double arithmetic: the same bits at about half the work.
struct NarrowBoxRow {
    int r0, margin, w;
    double frac, norm;
    float limit;

    // The largest window (whole taps and both end taps) times the limit stays below 2^31.
    static float limitFor(int r0) { return 120.0f / float(2 * r0 + 3); }

    __attribute__((target("avx2"), always_inline)) static inline __m256i at8(const std::int32_t* q, int pixel) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + std::size_t(pixel) * 4));
    }
    __attribute__((target("avx2"), always_inline)) static inline __m128i at4(const std::int32_t* q, int pixel) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + std::size_t(pixel) * 4));
    }

    // q gets one input row's samples (NaN as 0) and d the row's window means in fixed point;
    // false, with d untouched, when a sample is too large for the integers.
    __attribute__((target("avx2"))) bool horizontal(const float* s, std::size_t inStride, std::int32_t* q,
                                                    std::int32_t* d) const {
        const __m256 scale = _mm256_set1_ps(float(kFix)), sign = _mm256_set1_ps(-0.0f);
        __m256 most = _mm256_setzero_ps();
        std::size_t i = 0;
        for (; i + 8 <= inStride; i += 8) {
            __m256 v = _mm256_loadu_ps(s + i);
            v = _mm256_and_ps(v, _mm256_cmp_ps(v, v, _CMP_ORD_Q));
            most = _mm256_max_ps(most, _mm256_andnot_ps(sign, v));
            // v·2^24 is exact in float and its truncation is fix(v) when |v| < limit.
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(q + i), _mm256_cvttps_epi32(_mm256_mul_ps(v, scale)));
        }
        __m128 most4 = _mm_max_ps(_mm256_castps256_ps128(most), _mm256_extractf128_ps(most, 1));
        if (i < inStride) {
            __m128 v = _mm_loadu_ps(s + i);
            v = _mm_and_ps(v, _mm_cmpord_ps(v, v));
            most4 = _mm_max_ps(most4, _mm_andnot_ps(_mm_set1_ps(-0.0f), v));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(q + i),
                             _mm_cvttps_epi32(_mm_mul_ps(v, _mm256_castps256_ps128(scale))));
        }
        most4 = _mm_max_ps(most4, _mm_movehl_ps(most4, most4));
        most4 = _mm_max_ss(most4, _mm_shuffle_ps(most4, most4, 1));
        if (!(_mm_cvtss_f32(most4) < limit)) return false;

        if (frac > 0)
            slide<true>(q, d, r0, margin, w, frac, norm);
        else
            slide<false>(q, d, r0, margin, w, frac, norm);
        return true;
    }

    // The window sums of a row of samples, two pixels a step, and their means. The numbers
    // are taken as arguments: kept as members they would be read again after every store.
    template <bool Ends>
    __attribute__((target("avx2"))) static void slide(const std::int32_t* q, std::int32_t* d, int r0, int margin, int w,
                                                      double frac, double norm) {
        const __m256d f = _mm256_set1_pd(frac), nm = _mm256_set1_pd(norm);
        const __m256 scale = _mm256_set1_ps(float(kFix));
        int x = 0;
        if (w >= 2) {
            __m256i sum = at8(q, margin - r0);
            for (int k = -r0 + 1; k <= r0; ++k) sum = _mm256_add_epi32(sum, at8(q, margin + k));
            emitPair<Ends>(Ends ? q + std::size_t(margin - r0 - 1) * 4 : q, q + std::size_t(margin + r0 + 1) * 4, d,
                           sum, f, nm, scale);
            // Two pixels on: two samples enter each window and two leave it.
            const std::int32_t* leave = q + std::size_t(margin - r0) * 4;
            const std::int32_t* enter = q + std::size_t(margin + r0 + 1) * 4;
            for (x = 2; x + 2 <= w; x += 2, leave += 8, enter += 8) {
                sum = _mm256_add_epi32(sum, _mm256_sub_epi32(_mm256_add_epi32(load8(enter), load8(enter + 4)),
                                                             _mm256_add_epi32(load8(leave), load8(leave + 4))));
                emitPair<Ends>(leave + 4, enter + 8, d + std::size_t(x) * 4, sum, f, nm, scale);
            }
        }
        if (x < w) {
            __m128i sum = at4(q, x + margin - r0);
            for (int k = -r0 + 1; k <= r0; ++k) sum = _mm_add_epi32(sum, at4(q, x + margin + k));
            __m256d v = _mm256_cvtepi32_pd(sum);
            if (Ends)
                v = _mm256_add_pd(v, _mm256_mul_pd(f, _mm256_cvtepi32_pd(_mm_add_epi32(at4(q, x + margin - r0 - 1),
                                                                                       at4(q, x + margin + r0 + 1)))));
            const __m128 m = _mm256_cvtpd_ps(_mm256_mul_pd(v, nm));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + std::size_t(x) * 4),
                             _mm_cvttps_epi32(_mm_mul_ps(m, _mm256_castps256_ps128(scale))));
        }
    }
    __attribute__((target("avx2"), always_inline)) static inline __m256i load8(const std::int32_t* p) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    }

    // Two outputs from their window sums; lo and hi are the samples just outside the windows.
    template <bool Ends>
    __attribute__((target("avx2"), always_inline)) static inline void emitPair(const std::int32_t* lo,
                                                                               const std::int32_t* hi, std::int32_t* to,
                                                                               __m256i sum, __m256d f, __m256d nm,
                                                                               __m256 scale) {
        __m256d a = _mm256_cvtepi32_pd(_mm256_castsi256_si128(sum)),
                b = _mm256_cvtepi32_pd(_mm256_extracti128_si256(sum, 1));
        if (Ends) {
            const __m256i ends = _mm256_add_epi32(load8(lo), load8(hi));
            a = _mm256_add_pd(a, _mm256_mul_pd(f, _mm256_cvtepi32_pd(_mm256_castsi256_si128(ends))));
            b = _mm256_add_pd(b, _mm256_mul_pd(f, _mm256_cvtepi32_pd(_mm256_extracti128_si256(ends, 1))));
        }
        const __m256 m = _mm256_set_m128(_mm256_cvtpd_ps(_mm256_mul_pd(b, nm)), _mm256_cvtpd_ps(_mm256_mul_pd(a, nm)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), _mm256_cvttps_epi32(_mm256_mul_ps(m, scale)));
    }

    // Four column sums' means at j, with the fractional end rows.
    template <bool Ends>
    __attribute__((target("avx2"), always_inline)) static inline void mean4(__m128i c, const std::int32_t* lo,
                                                                            const std::int32_t* hi, float* d,
                                                                            std::size_t j, __m256d f, __m256d nm) {
        __m256d v = _mm256_cvtepi32_pd(c);
        if (Ends)
            v = _mm256_add_pd(v, _mm256_mul_pd(f, _mm256_cvtepi32_pd(_mm_add_epi32(
                                                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(lo + j)),
                                                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(hi + j))))));
        _mm_storeu_ps(d + j, _mm256_cvtpd_ps(_mm256_mul_pd(v, nm)));
    }

    // BoxRow::vertical on the integers.
    __attribute__((target("avx2"))) void vertical(std::int32_t* col, const std::int32_t* entering,
                                                  const std::int32_t* leaving, const std::int32_t* lo,
                                                  const std::int32_t* hi, float* d, std::size_t n) const {
        if (frac > 0)
            columns<true>(col, entering, leaving, lo, hi, d, n, frac, norm);
        else
            columns<false>(col, entering, leaving, lo, hi, d, n, frac, norm);
    }
    // The numbers as arguments, so that no store makes them be read again.
    template <bool Ends>
    __attribute__((target("avx2"))) static void columns(std::int32_t* col, const std::int32_t* entering,
                                                        const std::int32_t* leaving, const std::int32_t* lo,
                                                        const std::int32_t* hi, float* d, std::size_t n, double frac,
                                                        double norm) {
        const __m256d f = _mm256_set1_pd(frac), nm = _mm256_set1_pd(norm);
        const bool moves = entering != nullptr;
        std::size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(col + i));
            if (moves) {
                c = _mm256_add_epi32(
                    c, _mm256_sub_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(entering + i)),
                                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(leaving + i))));
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(col + i), c);
            }
            mean4<Ends>(_mm256_castsi256_si128(c), lo, hi, d, i, f, nm);
            mean4<Ends>(_mm256_extracti128_si256(c, 1), lo, hi, d, i + 4, f, nm);
        }
        if (i < n) {
            __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(col + i));
            if (moves) {
                c = _mm_add_epi32(c, _mm_sub_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(entering + i)),
                                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(leaving + i))));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(col + i), c);
            }
            mean4<Ends>(c, lo, hi, d, i, f, nm);
        }
    }
};
#endif

// CIBoxBlur's taps for a radius: whole taps out to r0, end taps weighted frac.
struct BoxShape {
    explicit BoxShape(double r) : radius(r) {
        r0 = static_cast<int>(std::floor(r));
        frac = r - r0;
        margin = r0 + (frac > 0 ? 1 : 0);
        norm = 1.0 / ((2 * r + 1) * kFix);
    }
    double radius, frac, norm;
    int r0, margin;
};

// The box blur of input over r into out; with `blend`, each blurred row is combined with the
// input's own row at once instead (into out), while both are in cache.
//
// Streams through the rows: the input arrives a chunk of rows at a time and the horizontal
// sums live in a ring of 2·margin + 2 rows, each input row summed across just before its first
// use, so the working set stays in cache whatever the height asked for.
void boxRows(const Eval& ev, const Node& input, const BoxShape& b, const IRect& r, float* out, const BoxBlend* blend) {
    const int r0 = b.r0, m = b.margin;
    const double frac = b.frac, norm = b.norm;
    const int w = r.width(), h = r.height(), inW = w + 2 * m;
    const std::size_t inStride = static_cast<std::size_t>(inW) * 4, outStride = static_cast<std::size_t>(w) * 4;
    const BoxRow pass{r0, m, w, frac, norm};
    // Input chunks of at least 32 rows (up to a megabyte and a half when rows are short), cut
    // into equal parts so that no pull of the input is a thin tail: every pull costs its
    // inputs' margins again, so an area of a few hundred thousand pixels is pulled whole.
    const int total = h + 2 * m;
    const int most = std::clamp(int(393216 / inStride), 32, 256);
    const int parts = (total + most - 1) / most;
    const int kChunk = (total + parts - 1) / parts;
    const int ringRows = 2 * m + 2;
    // The ring keeps each horizontal sum already in fixed point: every row is converted once,
    // not again each time it enters or leaves the window. Rows start as 32-bit integers where
    // the processor allows; a row too bright for them turns the ring and the column sums into
    // doubles for the rest of the area.
    const std::size_t ringSize = outStride * static_cast<std::size_t>(ringRows);
    std::optional<Doubles> ringBuf, q, colBuf;
    double* ring = nullptr;
    double* col = nullptr;
    auto wide = [&] {
        ringBuf.emplace(ringSize), q.emplace(inStride), colBuf.emplace(outStride);
        ring = ringBuf->data();
        col = colBuf->data();
    };
    bool narrow = false;
#ifdef ORVO_X86_AVX2_KERNELS
    const NarrowBoxRow narrowPass{r0, m, w, frac, norm, NarrowBoxRow::limitFor(r0)};
    narrow = foundation::cpu::hasAvx2Fma();
    std::optional<Reused<std::int32_t>> ringIntBuf, qInt, colIntBuf;
    std::int32_t* ringInt = nullptr;
    std::int32_t* colInt = nullptr;
    if (narrow) {
        ringIntBuf.emplace(ringSize), qInt.emplace(inStride), colIntBuf.emplace(outStride);
        ringInt = ringIntBuf->data();
        colInt = colIntBuf->data();
    }
    auto widen = [&] {
        wide();
        std::copy(ringInt, ringInt + ringSize, ring);
        std::copy(colInt, colInt + outStride, col);
        narrow = false;
    };
    auto rowInt = [&](int j) { return ringInt + static_cast<std::size_t>(j % ringRows) * outStride; };
#endif
    if (!narrow) wide();
    auto row = [&](int j) { return ring + static_cast<std::size_t>(j % ringRows) * outStride; };
    // Input row j (counted from r.y0 − m) lies in the newer of the last two chunks pulled (read
    // where they lie when stored or kept for a second reader); the older still serves the
    // blend, which reads m rows behind.
    std::optional<InputView> chunks[2];
    int firsts[2] = {0, 0}, newer = 0;
    auto inputRow = [&](int j) {
        const int c = j >= firsts[newer] ? newer : 1 - newer;
        return chunks[c]->pixels() + static_cast<std::size_t>(j - firsts[c]) * chunks[c]->stride();
    };
    int made = 0;  // ring row j holds input row j summed across
    auto make = [&](int upTo) {
        for (; made <= upTo; ++made) {
            if (!chunks[newer] || made - firsts[newer] >= kChunk) {
                if (chunks[newer]) newer = 1 - newer;
                chunks[newer].reset();
                const int n = std::min(kChunk, total - made);
                chunks[newer].emplace(ev, input, IRect{r.x0 - m, r.y0 - m + made, r.x1 + m, r.y0 - m + made + n});
                firsts[newer] = made;
            }
            const float* src = inputRow(made);
#ifdef ORVO_X86_AVX2_KERNELS
            if (narrow) {
                if (narrowPass.horizontal(src, inStride, qInt->data(), rowInt(made))) continue;
                widen();
            }
#endif
            pass.horizontal(src, inStride, q->data(), row(made));
        }
    };
    make(m + r0);
#ifdef ORVO_X86_AVX2_KERNELS
    if (narrow) {
        std::fill(colInt, colInt + outStride, 0);
        for (int j = m - r0; j <= m + r0; ++j) {
            const std::int32_t* s = rowInt(j);
            for (std::size_t i = 0; i < outStride; ++i) colInt[i] += s[i];
        }
    }
#endif
    if (!narrow) {
        std::fill(col, col + outStride, 0.0);
        for (int j = m - r0; j <= m + r0; ++j) {
            const double* s = row(j);
            for (std::size_t i = 0; i < outStride; ++i) col[i] += s[i];
        }
    }
    std::optional<Scratch> blurredRow;
    if (blend) blurredRow.emplace(outStride);
    const bool ends = frac > 0;
    for (int y = 0; y < h; ++y) {
        make(y + 2 * m);
        const bool moves = y > 0;
        float* d = blend ? blurredRow->data() : out + static_cast<std::size_t>(y) * outStride;
#ifdef ORVO_X86_AVX2_KERNELS
        if (narrow)
            narrowPass.vertical(colInt, moves ? rowInt(y + m + r0) : nullptr, moves ? rowInt(y - 1 + m - r0) : nullptr,
                                ends ? rowInt(y + m - r0 - 1) : nullptr, ends ? rowInt(y + m + r0 + 1) : nullptr, d,
                                outStride);
        else
#endif
            pass.vertical(col, moves ? row(y + m + r0) : nullptr, moves ? row(y - 1 + m - r0) : nullptr,
                          ends ? row(y + m - r0 - 1) : nullptr, ends ? row(y + m + r0 + 1) : nullptr, d, outStride);
        if (blend)
            (*blend)(d, inputRow(y + m) + std::size_t(m) * 4, out + static_cast<std::size_t>(y) * outStride,
                     std::size_t(w));
    }
}

class BoxNode final : public SpatialNode {
public:
    BoxNode(Image in, double r) : SpatialNode(std::move(in), 0), box(r) {
        margin = box.margin;
        extent = input.extent().insetBy(-r, -r);
    }
    BoxShape box;

    void evaluate(const Eval& ev, const IRect& r, float* out) const override {
        boxRows(ev, nodeOf(input), box, r, out, nullptr);
    }
    void compute(float*, const IRect&, const IRect&, float*) const override {}
};

// A box-blurred copy combined with its own input pixel by pixel, in the box's pass.
class BoxBlendNode final : public Node {
public:
    BoxBlendNode(Image in, double r, BoxBlend blend) : input(std::move(in)), box(r), blend(std::move(blend)) {
        extent = input.extent().insetBy(-r, -r);
    }
    Image input;
    BoxShape box;
    BoxBlend blend;

    void inputRegions(const IRect& r, std::vector<std::pair<const Node*, IRect>>& out) const override {
        out.emplace_back(&nodeOf(input), r.outset(box.margin, box.margin));
    }
    void evaluate(const Eval& ev, const IRect& r, float* out) const override {
        boxRows(ev, nodeOf(input), box, r, out, &blend);
        // What lies outside the extent is clear, as for any stage.
        if (!extent.isInfinite()) clearOutside(out, r, pixelsInside(extent));
    }
};

// out = orig + k · max(0, blur − orig): light spreads into darker surroundings.
class BloomNode final : public MultiPointNode {
public:
    BloomNode(Image a, Image b, float k) : MultiPointNode({std::move(a), std::move(b)}, Rect{}), k(k) {
        extent = inputs_[0].extent();
    }
    float k;
    void combine(const Eval&, float* const* ins, std::size_t n) const override {
        float* o = ins[0];
        const float* b = ins[1];
        for (std::size_t i = 0; i < n * 4; ++i) o[i] += k * std::max(0.0f, b[i] - o[i]);
    }
    // The combine with the picture read where it lies (a stored intermediate, as the fringe
    // before the glows is) instead of copied into the tile first.
    void evaluate(const Eval& ev, const IRect& r, float* out) const override {
        if (r.empty()) return;
        const InputView picture(ev, nodeOf(inputs_[0]), r);
        const std::size_t n = static_cast<std::size_t>(r.width()) * 4;
        if (const auto* g = dynamic_cast<const ReducedGaussianNode*>(&nodeOf(inputs_[1]))) {
            // The blur's rows made and raised towards in one pass.
            g->rows(ev, r, [&](int y, const float* top, const float* bot, float ty) {
                const float* o = picture.pixels() + static_cast<std::size_t>(y) * picture.stride();
                if (y + 1 < r.height())
                    for (std::size_t i = 0; i < n; i += 16) __builtin_prefetch(o + picture.stride() + i);
                raiseRow(o, top, bot, ty, out + static_cast<std::size_t>(y) * n, n);
            });
            if (!extent.isInfinite()) clearOutside(out, r, pixelsInside(extent));
            return;
        }
        const InputView blur(ev, nodeOf(inputs_[1]), r);
        for (int y = 0; y < r.height(); ++y) {
            const float* o = picture.pixels() + static_cast<std::size_t>(y) * picture.stride();
            // A tile's rows of a whole-picture intermediate lie a page or more apart, where the
            // hardware's own prefetching stops: the next row is asked for ahead.
            if (y + 1 < r.height())
                for (std::size_t i = 0; i < n; i += 16) __builtin_prefetch(o + picture.stride() + i);
            const float* b = blur.pixels() + static_cast<std::size_t>(y) * blur.stride();
            float* d = out + static_cast<std::size_t>(y) * n;
            std::size_t i = 0;
#ifdef ORVO_X86_AVX2_KERNELS
            if (foundation::cpu::hasAvx2Fma()) i = combineAvx2(o, b, d, n);
#endif
            for (; i < n; ++i) d[i] = o[i] + k * std::max(0.0f, b[i] - o[i]);
        }
        if (!extent.isInfinite()) clearOutside(out, r, pixelsInside(extent));
    }

    // Red and alpha of r as two planes: the combine of those channels alone.
    void redAlpha(const Eval& ev, const IRect& r, float* red, float* alpha) const {
        const IRect keep = extent.isInfinite() ? r : r.intersect(pixelsInside(extent));
        if (keep != r) {
            std::fill(red, red + r.area(), 0.0f);
            std::fill(alpha, alpha + r.area(), 0.0f);
        }
        if (keep.empty()) return;
        const std::size_t kw = static_cast<std::size_t>(keep.width()), n = keep.area();
        Scratch blurBuf(2 * n);
        float* br = blurBuf.data();
        float* ba = br + n;
        if (const auto* g = dynamic_cast<const ReducedGaussianNode*>(&nodeOf(inputs_[1]))) {
            g->redAlpha(ev, keep, br, ba);
        } else {
            const InputView blur(ev, nodeOf(inputs_[1]), keep);
            for (int y = 0; y < keep.height(); ++y) {
                const float* s = blur.pixels() + static_cast<std::size_t>(y) * blur.stride();
                for (std::size_t x = 0; x < kw; ++x) br[y * kw + x] = s[x * 4], ba[y * kw + x] = s[x * 4 + 3];
            }
        }
        const InputView picture(ev, nodeOf(inputs_[0]), keep);
        const std::size_t w = static_cast<std::size_t>(r.width());
        for (int y = 0; y < keep.height(); ++y) {
            const float* o = picture.pixels() + static_cast<std::size_t>(y) * picture.stride();
            const std::size_t at = static_cast<std::size_t>(keep.y0 - r.y0 + y) * w + std::size_t(keep.x0 - r.x0);
            const float* gr = br + static_cast<std::size_t>(y) * kw;
            const float* ga = ba + static_cast<std::size_t>(y) * kw;
            float* dr = red + at;
            float* da = alpha + at;
            std::size_t x = 0;
#ifdef ORVO_X86_AVX2_KERNELS
            if (foundation::cpu::hasAvx2Fma()) x = redAlphaAvx2(o, gr, ga, dr, da, kw);
#endif
            for (; x < kw; ++x) {
                dr[x] = o[x * 4] + k * std::max(0.0f, gr[x] - o[x * 4]);
                da[x] = o[x * 4 + 3] + k * std::max(0.0f, ga[x] - o[x * 4 + 3]);
            }
        }
    }

    // d = o + k·max(0, g − o) with g = top + ty·(bot − top): the blur's row and the combine.
    void raiseRow(const float* o, const float* top, const float* bot, float ty, float* d, std::size_t n) const {
        std::size_t i = 0;
#ifdef ORVO_X86_AVX2_KERNELS
        if (foundation::cpu::hasAvx2Fma()) i = raiseRowAvx2(o, top, bot, ty, d, n);
#endif
        for (; i < n; ++i) {
            const float g = top[i] + ty * (bot[i] - top[i]);
            d[i] = o[i] + k * std::max(0.0f, g - o[i]);
        }
    }

#ifdef ORVO_X86_AVX2_KERNELS
    __attribute__((target("avx2"))) std::size_t raiseRowAvx2(const float* o, const float* top, const float* bot,
                                                             float ty, float* d, std::size_t n) const {
        const __m256 kv = _mm256_set1_ps(k), t = _mm256_set1_ps(ty), zero = _mm256_setzero_ps();
        std::size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            const __m256 a = _mm256_loadu_ps(top + i), ov = _mm256_loadu_ps(o + i);
            const __m256 g = _mm256_add_ps(a, _mm256_mul_ps(t, _mm256_sub_ps(_mm256_loadu_ps(bot + i), a)));
            _mm256_storeu_ps(d + i, _mm256_add_ps(ov, _mm256_mul_ps(kv, _mm256_max_ps(_mm256_sub_ps(g, ov), zero))));
        }
        return i;
    }
    // d = o + k·max(0, b − o) for the first n & ~7 values: std::max(0, v) is maxps(v, 0), NaN
    // giving 0.
    __attribute__((target("avx2"))) std::size_t combineAvx2(const float* o, const float* b, float* d,
                                                            std::size_t n) const {
        const __m256 kv = _mm256_set1_ps(k), zero = _mm256_setzero_ps();
        std::size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            const __m256 ov = _mm256_loadu_ps(o + i);
            const __m256 v = _mm256_max_ps(_mm256_sub_ps(_mm256_loadu_ps(b + i), ov), zero);
            _mm256_storeu_ps(d + i, _mm256_add_ps(ov, _mm256_mul_ps(kv, v)));
        }
        return i;
    }
    // Eight pixels a step: the same operations (std::max(0, v) is maxps(v, 0), NaN giving 0).
    __attribute__((target("avx2"))) std::size_t redAlphaAvx2(const float* o, const float* gr, const float* ga,
                                                             float* dr, float* da, std::size_t n) const {
        const __m256 kv = _mm256_set1_ps(k), zero = _mm256_setzero_ps();
        const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
        std::size_t x = 0;
        for (; x + 8 <= n; x += 8) {
            // Ahead across page ends, where the hardware's own prefetching stops.
            __builtin_prefetch(o + x * 4 + 512), __builtin_prefetch(o + x * 4 + 528);
            const Planes8 p = loadPlanes8(o + x * 4);
            const __m256 pr = _mm256_permutevar8x32_ps(p.ch[0], order), pa = _mm256_permutevar8x32_ps(p.a, order);
            const __m256 br = _mm256_loadu_ps(gr + x), ba = _mm256_loadu_ps(ga + x);
            _mm256_storeu_ps(dr + x, _mm256_add_ps(pr, _mm256_mul_ps(kv, _mm256_max_ps(_mm256_sub_ps(br, pr), zero))));
            _mm256_storeu_ps(da + x, _mm256_add_ps(pa, _mm256_mul_ps(kv, _mm256_max_ps(_mm256_sub_ps(ba, pa), zero))));
        }
        return x;
    }
#endif
};

struct RadiusParams {
    Image image;
    double radius;
};
struct BloomParams {
    Image image;
    double radius, intensity;
};

}  // namespace

GaussianNode::GaussianNode(Image in, double sigma) : SpatialNode(std::move(in), 0) {
    taps = gaussianTaps(sigma, margin);
    extent = input.extent().insetBy(-margin, -margin);
}

void GaussianNode::compute(float* in, const IRect& ir, const IRect& r, float* out) const {
    const int w = r.width(), rowsIn = ir.height();
    Scratch tmp(static_cast<std::size_t>(w) * static_cast<std::size_t>(rowsIn) * 4);
    hpass(in, static_cast<std::size_t>(ir.width()) * 4, tmp.data(), static_cast<std::size_t>(w) * 4, w, rowsIn, taps);
    vpass(tmp.data(), static_cast<std::size_t>(w) * 4, out, static_cast<std::size_t>(w) * 4, w, r.height(), taps);
}

Image gaussianBlur(const Image& in, double sigma) {
    sigma = sanitizeRadius(sigma);
    if (sigma < 0.2 || in.isEmpty()) return in;
    return imageOf(std::make_shared<GaussianNode>(in, sigma));
}

Image wideGaussianBlur(const Image& in, double sigma) {
    sigma = sanitizeRadius(sigma);
    const int f = gaussianReduction(sigma);
    if (f == 1 || in.isEmpty()) return gaussianBlur(in, sigma);
    return imageOf(std::make_shared<ReducedGaussianNode>(in, sigma, f));
}

bool bloomRedAlpha(const Eval& ev, const Node& node, const IRect& r, float* red, float* alpha) {
    const auto* bloom = dynamic_cast<const BloomNode*>(&node);
    if (!bloom) return false;
    bloom->redAlpha(ev, r, red, alpha);
    return true;
}

namespace {
// wideGaussianBlur(in.clampedToExtent(), sigma), the reduced copy reading in itself.
Image clampedWideGaussianBlur(const Image& in, double sigma) {
    const Image clamped = in.clampedToExtent();
    sigma = sanitizeRadius(sigma);
    const int f = gaussianReduction(sigma);
    if (f == 1 || clamped.isEmpty() || in.extent().isInfinite()) return wideGaussianBlur(clamped, sigma);
    return imageOf(std::make_shared<ReducedGaussianNode>(in, sigma, f, true));
}
}  // namespace

}  // namespace platform::image::detail

namespace platform::image {

std::optional<Image> boxBlurBlended(const Image& picture, double radius, BoxBlend blend) {
    radius = detail::sanitizeRadius(radius);
    if (radius <= 0 || picture.isEmpty() || !blend || detail::BoxShape(radius).margin >= 8) return std::nullopt;
    return detail::imageOf(std::make_shared<detail::BoxBlendNode>(picture, radius, std::move(blend)));
}

}  // namespace platform::image

namespace platform::image::detail {

void registerBlurFilters(FilterTable& table) {
    using R = RadiusParams;
    define<R>(table, "CIGaussianBlur", {image(&R::image), number(&R::radius, "inputRadius", 10, "Radius", {0})},
              [](const R& p) -> std::optional<Image> { return wideGaussianBlur(p.image, p.radius); });
    // The minimum of 1 is advisory: radii at or below 0 blur nothing, fractional ones weight
    // the end taps.
    define<R>(table, "CIBoxBlur", {image(&R::image), number(&R::radius, "inputRadius", 10, "Radius", advisory(1))},
              [](const R& p) -> std::optional<Image> {
                  const double rad = sanitizeRadius(p.radius);
                  if (rad <= 0 || p.image.isEmpty()) return p.image;
                  return imageOf(std::make_shared<BoxNode>(p.image, rad));
              });
    using B = BloomParams;
    define<B>(table, "CIBloom",
              {image(&B::image), number(&B::radius, "inputRadius", 10, "Radius", {0}),
               number(&B::intensity, "inputIntensity", 0.5, "Intensity", {0})},
              [](const B& p) -> std::optional<Image> {
                  const float k = static_cast<float>(p.intensity);
                  if (p.image.isEmpty()) return p.image;
                  // An infinite input (already clamped upstream) is blurred as it is.
                  const Image blur = clampedWideGaussianBlur(p.image, p.radius);
                  return imageOf(std::make_shared<BloomNode>(p.image, blur, k));
              });
}

}  // namespace platform::image::detail
