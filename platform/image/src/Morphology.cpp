// Morphology: the per-channel maximum over a disk, as sliding maxima over rows grouped by
// their half-width.
#include <cmath>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "FilterRegistry.h"
#include "Morphology.h"
#include "Spatial.h"
#include "platform/foundation/CpuFeatures.h"

namespace platform::image::detail {

namespace {

// Sliding maximum of width 2h+1 along a row of pixels (van Herk / Gil-Werman), per channel,
// folded into dst: dst[x] = max(dst[x], window maximum at x).
void slidingMaxInto(const float* src, int n, int h, float* dst, std::vector<float>& g, std::vector<float>& hbuf) {
    // src has n + 2h pixels; dst has n.
    const int len = n + 2 * h, win = 2 * h + 1;
    g.resize(static_cast<std::size_t>(len) * 4);
    hbuf.resize(static_cast<std::size_t>(len) * 4);
#if defined(__SSE2__)
    // A pixel's four channels per register; _mm_max_ps(b, a) picks exactly what std::max(a, b)
    // picks (NaN and signed zeros included), so the bits match the loops below.
    const auto at = [](const float* p, int i) { return _mm_loadu_ps(p + static_cast<std::size_t>(i) * 4); };
    const auto put = [](float* p, int i, __m128 v) { _mm_storeu_ps(p + static_cast<std::size_t>(i) * 4, v); };
    float* gp = g.data();
    float* hp = hbuf.data();
    for (int start = 0; start < len; start += win) {
        const int end = std::min(start + win, len);
        __m128 run = at(src, start);
        put(gp, start, run);
        for (int i = start + 1; i < end; ++i) put(gp, i, run = _mm_max_ps(at(src, i), run));
        run = at(src, end - 1);
        put(hp, end - 1, run);
        for (int i = end - 2; i >= start; --i) put(hp, i, run = _mm_max_ps(at(src, i), run));
    }
    for (int x = 0; x < n; ++x) put(dst, x, _mm_max_ps(_mm_max_ps(at(gp, x + 2 * h), at(hp, x)), at(dst, x)));
#else
    // Blocks of win pixels: g runs forward from each block start, hbuf backward from each block end.
    for (int start = 0; start < len; start += win) {
        const int end = std::min(start + win, len);
        const std::size_t b = static_cast<std::size_t>(start) * 4, e = static_cast<std::size_t>(end) * 4;
        for (std::size_t k = b; k < b + 4; ++k) g[k] = src[k];
        for (std::size_t k = b + 4; k < e; ++k) g[k] = std::max(g[k - 4], src[k]);
        for (std::size_t k = e - 4; k < e; ++k) hbuf[k] = src[k];
        for (std::size_t k = e - 4; k-- > b;) hbuf[k] = std::max(hbuf[k + 4], src[k]);
    }
    for (int x = 0; x < n; ++x)
        for (int c = 0; c < 4; ++c) {
            const std::size_t a = static_cast<std::size_t>(x) * 4 + static_cast<std::size_t>(c);
            const std::size_t b = static_cast<std::size_t>(x + 2 * h) * 4 + static_cast<std::size_t>(c);
            dst[a] = std::max(dst[a], std::max(hbuf[a], g[b]));
        }
#endif
}

// d[i] = the maximum of rows[0][i], rows[1][i], … in that order (from −∞), for i < n: a block
// of outputs stays in registers while the rows stream past. The vector versions take the
// maximum the way std::max(acc, s) does, so every version gives the same bits.
void maxOfRowsPortable(const float* const* rows, int count, std::size_t i, std::size_t n, float* d) {
    for (; i < n; ++i) {
        float acc = -INFINITY;
        for (int k = 0; k < count; ++k) acc = std::max(acc, rows[k][i]);
        d[i] = acc;
    }
}

#ifdef ORVO_X86_AVX2_KERNELS
__attribute__((target("avx2"))) std::size_t maxOfRowsAvx2(const float* const* rows, int count, std::size_t n,
                                                          float* d) {
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        __m256 a0 = _mm256_set1_ps(-INFINITY), a1 = a0, a2 = a0, a3 = a0;
        for (int k = 0; k < count; ++k) {
            const float* s = rows[k] + i;
            a0 = _mm256_max_ps(_mm256_loadu_ps(s), a0);
            a1 = _mm256_max_ps(_mm256_loadu_ps(s + 8), a1);
            a2 = _mm256_max_ps(_mm256_loadu_ps(s + 16), a2);
            a3 = _mm256_max_ps(_mm256_loadu_ps(s + 24), a3);
        }
        _mm256_storeu_ps(d + i, a0), _mm256_storeu_ps(d + i + 8, a1);
        _mm256_storeu_ps(d + i + 16, a2), _mm256_storeu_ps(d + i + 24, a3);
    }
    return i;
}
#endif

void maxOfRows(const float* const* rows, int count, std::size_t n, float* d) {
    std::size_t done = 0;
#ifdef ORVO_X86_AVX2_KERNELS
    if (foundation::cpu::hasAvx2Fma()) done = maxOfRowsAvx2(rows, count, n, d);
#endif
    maxOfRowsPortable(rows, count, done, n, d);
}

// d[i] = max(a[i], b[i]) for i < n (d may be a), taking the maximum the way std::max(a, b) does.
void maxOfTwoPortable(const float* a, const float* b, std::size_t i, std::size_t n, float* d) {
    for (; i < n; ++i) d[i] = std::max(a[i], b[i]);
}

#ifdef ORVO_X86_AVX2_KERNELS
__attribute__((target("avx2"))) std::size_t maxOfTwoAvx2(const float* a, const float* b, std::size_t n, float* d) {
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m256 x0 = _mm256_max_ps(_mm256_loadu_ps(b + i), _mm256_loadu_ps(a + i));
        const __m256 x1 = _mm256_max_ps(_mm256_loadu_ps(b + i + 8), _mm256_loadu_ps(a + i + 8));
        _mm256_storeu_ps(d + i, x0), _mm256_storeu_ps(d + i + 8, x1);
    }
    return i;
}
#endif

void maxOfTwo(const float* a, const float* b, std::size_t n, float* d) {
    std::size_t done = 0;
#ifdef ORVO_X86_AVX2_KERNELS
    if (foundation::cpu::hasAvx2Fma()) done = maxOfTwoAvx2(a, b, n, d);
#endif
    maxOfTwoPortable(a, b, done, n, d);
}

}  // namespace

DiskMaximum::DiskMaximum(double r) : margin(static_cast<int>(std::floor(r))) {
    // Rows dy share a half-width; group the |dy| that do.
    for (int dy = 0; dy <= margin; ++dy) {
        const int hw = static_cast<int>(std::floor(std::sqrt(r * r - double(dy) * dy) + 1e-9));
        if (groups.empty() || groups.back().half != hw)
            groups.push_back({hw, dy, dy});
        else
            groups.back().hi = dy;
    }
}

// Each input row once: maxima over runs of 2^j pixels (each level from the one before),
// from which every group's row maximum of width 2·half + 1 is the larger of two
// overlapping runs. Each output row is then the maximum of 2·margin + 1 such rows, the
// row at dy taken with the half-width of |dy|. Columns go in blocks so that the rows kept
// stay in cache. `channels` floats per pixel: 4, or fewer for planes side by side.
void DiskMaximum::compute(const float* in, const IRect& ir, const IRect& r, float* out, int channels) const {
    const int w = r.width(), m = margin, span = 2 * m + 1, ng = int(groups.size());
    const std::size_t C = static_cast<std::size_t>(channels);
    const std::size_t inStride = static_cast<std::size_t>(ir.width()) * C,
                      outStride = static_cast<std::size_t>(w) * C;
    std::vector<int> level(groups.size()), groupOf(static_cast<std::size_t>(m) + 1);
    int top = 0;
    for (int g = 0; g < ng; ++g) {
        const Group& gr = groups[std::size_t(g)];
        int j = 0;
        while ((2 << j) <= 2 * gr.half + 1) ++j;
        level[std::size_t(g)] = j;
        top = std::max(top, j);
        for (int dy = gr.lo; dy <= gr.hi; ++dy) groupOf[std::size_t(dy)] = g;
    }
    // About 2 MB of kept rows.
    const int blockW =
        std::clamp(int((std::size_t(2) << 20) / (std::size_t(ng) * std::size_t(span) * 4 * C)), 32, 1024);
    std::vector<const float*> rows(static_cast<std::size_t>(span));
    for (int bx = 0; bx < w; bx += blockW) {
        const int bw = std::min(blockW, w - bx), wb = bw + 2 * m;
        const std::size_t hs = static_cast<std::size_t>(bw) * C;
        Scratch ring(hs * static_cast<std::size_t>(span) * static_cast<std::size_t>(ng)),
            runs(static_cast<std::size_t>(wb) * C);
        auto kept = [&](int row, int g) {
            return ring.data() + (static_cast<std::size_t>(row % span) * std::size_t(ng) + std::size_t(g)) * hs;
        };
        for (int y = 0; y < ir.height(); ++y) {
            const float* src = in + static_cast<std::size_t>(y) * inStride + static_cast<std::size_t>(bx) * C;
            // run[x] is the maximum of pixels x … x + 2^j − 1 (level 0: the row itself).
            const float* run = src;
            for (int j = 0;; ++j) {
                for (int g = 0; g < ng; ++g) {
                    if (level[std::size_t(g)] != j) continue;
                    const int h = groups[std::size_t(g)].half;
                    maxOfTwo(run + static_cast<std::size_t>(m - h) * C,
                             run + static_cast<std::size_t>(m + h - (1 << j) + 1) * C, hs, kept(y, g));
                }
                if (j == top) break;
                const std::size_t n = static_cast<std::size_t>(wb - (2 << j) + 1) * C;
                maxOfTwo(run, run + (std::size_t(1) << j) * C, n, runs.data());
                run = runs.data();
            }
            if (y < 2 * m) continue;
            const int oy = y - 2 * m;  // output row; input rows oy … y
            for (int k = 0; k < span; ++k) {
                const int dy = k - m;
                rows[std::size_t(k)] = kept(oy + k, groupOf[std::size_t(std::abs(dy))]);
            }
            maxOfRows(rows.data(), span, hs, out + static_cast<std::size_t>(oy) * outStride + std::size_t(bx) * C);
        }
    }
}


namespace {

class MaxNode final : public SpatialNode {
public:
    MaxNode(Image in, double r) : SpatialNode(std::move(in), static_cast<int>(std::floor(r))), disk(r) {
        extent = input.extent().insetBy(-r, -r);
    }
    DiskMaximum disk;

    void compute(float* in, const IRect& ir, const IRect& r, float* out) const override {
        // The table way keeps 2·margin + 1 rows of every group's row maxima: for moderate radii.
        if (!disk.tabled()) return computeByGroups(in, ir, r, out);
        if (!grey(in, ir.area())) return disk.compute(in, ir, r, out, 4);
        // A grey area (a mask): one colour channel's maxima are all three's. The maxima are the
        // same operations on the same values, so the same bits; colour and alpha go as pairs.
        Scratch pairs(ir.area() * 2), maxima(r.area() * 2);
        for (std::size_t i = 0; i < ir.area(); ++i)
            pairs.data()[i * 2] = in[i * 4], pairs.data()[i * 2 + 1] = in[i * 4 + 3];
        disk.compute(pairs.data(), ir, r, maxima.data(), 2);
        for (std::size_t i = 0; i < r.area(); ++i) {
            const float v = maxima.data()[i * 2];
            out[i * 4] = out[i * 4 + 1] = out[i * 4 + 2] = v;
            out[i * 4 + 3] = maxima.data()[i * 2 + 1];
        }
    }

private:
    // Whether every pixel's three colour channels hold the very same bits.
    static bool grey(const float* px, std::size_t n) {
        bool same = true;
        for (std::size_t i = 0; i < n; ++i) {
            std::uint32_t c[3];
            std::memcpy(c, px + i * 4, sizeof c);
            same &= (c[0] == c[1]) & (c[0] == c[2]);
        }
        return same;
    }

    void computeByGroups(float* in, const IRect& ir, const IRect& r, float* out) const {
        const int w = r.width(), m = margin;
        const std::size_t inStride = static_cast<std::size_t>(ir.width()) * 4,
                          outStride = static_cast<std::size_t>(w) * 4;
        std::vector<float> vmax(inStride), g, h;
        std::vector<const float*> rows;
        for (int y = 0; y < r.height(); ++y) {
            float* d = out + static_cast<std::size_t>(y) * outStride;
            std::fill(d, d + outStride, -INFINITY);
            for (const DiskMaximum::Group& gr : disk.groups) {
                rows.clear();
                for (int dy = gr.lo; dy <= gr.hi; ++dy)
                    for (int sgn : {1, -1}) {
                        if (dy == 0 && sgn < 0) continue;
                        rows.push_back(in + static_cast<std::size_t>(y + m + sgn * dy) * inStride);
                    }
                // Only the columns this group's windows read.
                const std::size_t from = static_cast<std::size_t>(m - gr.half) * 4;
                for (const float*& row : rows) row += from;
                maxOfRows(rows.data(), int(rows.size()), static_cast<std::size_t>(w + 2 * gr.half) * 4,
                          vmax.data() + from);
                // Columns x + m − half … x + m + half of the input row.
                slidingMaxInto(vmax.data() + static_cast<std::size_t>(m - gr.half) * 4, w, gr.half, d, g, h);
            }
        }
    }
};

struct MorphologyParams {
    Image image;
    double radius;
};

}  // namespace

void registerMorphologyFilter(FilterTable& table) {
    using P = MorphologyParams;
    define<P>(table, "CIMorphologyMaximum", {image(&P::image), number(&P::radius, "inputRadius", 0, "Radius", {0})},
              [](const P& p) -> std::optional<Image> {
                  const double rad = sanitizeRadius(p.radius);
                  if (rad < 0.5 || p.image.isEmpty()) return p.image;
                  return imageOf(std::make_shared<MaxNode>(p.image, rad));
              });
}

}  // namespace platform::image::detail
