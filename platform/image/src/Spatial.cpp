// Filters that read neighbours: box and Gaussian blurs, bloom, morphology, Lanczos scaling,
// the masked variable blur and highlight/shadow. Every output pixel is computed from a window
// fixed by its own coordinates, in a fixed order, so any tiling gives the same bits.
#include "Spatial.h"

#include <cmath>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "FilterRegistry.h"
#include "platform/foundation/Log.h"

namespace platform::image::detail {

namespace {

// Radii beyond this are treated as this (a blur wider than any photo's side).
constexpr double kMaxRadius = 2000;

double sanitizeRadius(double r) {
    if (!(r > 0)) return 0;  // negative and NaN
    return std::min(r, kMaxRadius);
}

// A node reading a square margin of its input around each output area. Large margins are
// computed once per render in full-width strips rather than per tile.
class SpatialNode : public Node {
public:
    SpatialNode(Image in, int margin) : input(std::move(in)), margin(margin) {}
    Image input;
    int margin;

    void inputRegions(const IRect& r, std::vector<std::pair<const Node*, IRect>>& out) const override {
        out.emplace_back(&nodeOf(input), r.outset(margin, margin));
    }
    void evaluate(const Eval& ev, const IRect& r, float* out) const override {
        const IRect in = r.outset(margin, margin);
        Scratch buf(in.area() * 4);
        pull(ev, nodeOf(input), in, buf.data());
        compute(buf.data(), in, r, out);
    }
    bool materializes() const override { return margin >= 8; }
    int stripMargin() const override { return margin; }
    void materialize(const Eval& ev, const IRect& r, float* out) const override {
        // Strips tall next to their margins (little recomputed overlap), yet enough of them
        // to keep every worker busy.
        const int enough = std::max(16, r.height() / int(2 * workerCount()) + 1);
        evaluateTiled(ev, *this, r, out, r.width(), std::min(enough, std::max(64, 8 * margin)));
    }
    // in covers r outset by margin.
    virtual void compute(float* in, const IRect& inRect, const IRect& r, float* out) const = 0;
};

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

#if defined(__x86_64__) && defined(__GNUC__)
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
        for (std::size_t k = 0; k < taps; ++k) a = _mm256_fmadd_ps(_mm256_set1_ps(w[k]), _mm256_loadu_ps(s + k * step + i), a);
        _mm256_storeu_ps(d + i, a);
    }
    for (; i < n; ++i) {
        float acc = 0;
        for (std::size_t k = 0; k < taps; ++k) acc = std::fma(w[k], s[k * step + i], acc);
        d[i] = acc;
    }
}
#endif

// d[i] = Σk w[k]·s[i + k·step] for i < n: a block of outputs stays in registers while the
// taps stream past, so the cost is loads and multiply-adds only. Which version runs depends
// only on the processor, never on the tile, so tiles still agree bit for bit.
void weightedSum(const float* s, std::size_t step, float* d, std::size_t n, const float* w, std::size_t taps) {
#if defined(__x86_64__) && defined(__GNUC__)
    static const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    if (avx2) return weightedSumAvx2(s, step, d, n, w, taps);
#endif
    weightedSumPortable(s, step, d, n, w, taps);
}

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
        weightedSum(src + static_cast<std::size_t>(y) * srcStride, srcStride, dst + static_cast<std::size_t>(y) * dstStride,
                    static_cast<std::size_t>(outW) * 4, w.data(), w.size());
}

std::vector<float> gaussianTaps(double sigma, int& R) {
    R = static_cast<int>(std::ceil(3 * sigma));
    std::vector<double> w(static_cast<std::size_t>(2 * R + 1));
    double sum = 0;
    for (int k = -R; k <= R; ++k) sum += w[static_cast<std::size_t>(k + R)] = std::exp(-0.5 * k * k / (sigma * sigma));
    std::vector<float> f(w.size());
    for (std::size_t i = 0; i < w.size(); ++i) f[i] = static_cast<float>(w[i] / sum);
    return f;
}

class GaussianNode final : public SpatialNode {
public:
    GaussianNode(Image in, double sigma) : SpatialNode(std::move(in), 0) {
        taps = gaussianTaps(sigma, margin);
        extent = input.extent().insetBy(-margin, -margin);
    }
    std::vector<float> taps;
    void compute(float* in, const IRect& ir, const IRect& r, float* out) const override {
        const int w = r.width(), rowsIn = ir.height();
        Scratch tmp(static_cast<std::size_t>(w) * static_cast<std::size_t>(rowsIn) * 4);
        hpass(in, static_cast<std::size_t>(ir.width()) * 4, tmp.data(), static_cast<std::size_t>(w) * 4, w, rowsIn, taps);
        vpass(tmp.data(), static_cast<std::size_t>(w) * 4, out, static_cast<std::size_t>(w) * 4, w, r.height(), taps);
    }
};

// ---- box blur with exact running sums ----

// Samples become 40-bit fixed point so that sums are exact and independent of where a
// window starts; extreme values are limited to keep the sums in range.
constexpr float kFix = 16777216.0f;  // 2^24
inline std::int64_t fix(float v) {
    v = v > -65536.0f ? (v < 65536.0f ? v : 65536.0f) : -65536.0f;
    return static_cast<std::int64_t>(v * kFix);
}

class BoxNode final : public SpatialNode {
public:
    BoxNode(Image in, double r) : SpatialNode(std::move(in), 0), radius(r) {
        r0 = static_cast<int>(std::floor(r));
        frac = r - r0;
        margin = r0 + (frac > 0 ? 1 : 0);
        norm = 1.0 / ((2 * r + 1) * double(kFix));
        extent = input.extent().insetBy(-r, -r);
    }
    double radius, frac, norm;
    int r0;

    // Streams through the rows: the input arrives a few rows at a time and the horizontal
    // sums live in a ring of about 2·margin rows, so the working set stays in cache whatever
    // the height asked for.
    void evaluate(const Eval& ev, const IRect& r, float* out) const override {
        const int w = r.width(), h = r.height(), m = margin, inW = w + 2 * m;
        const std::size_t inStride = static_cast<std::size_t>(inW) * 4, outStride = static_cast<std::size_t>(w) * 4;
        // Input chunks of about half a megabyte: few pulls, still in cache.
        const int kChunk = std::clamp(int(131072 / inStride), 8, 256);
        // The rows one output row reads, plus a chunk made ahead of them.
        const int ringRows = 2 * m + 2 + kChunk;
        Scratch ringBuf(outStride * static_cast<std::size_t>(ringRows)), inBuf(inStride * static_cast<std::size_t>(kChunk));
        float* ring = ringBuf.data();
        std::vector<std::int64_t> q(inStride), prefix(inStride + 4), col(outStride, 0);
        auto row = [&](int j) { return ring + static_cast<std::size_t>(j % ringRows) * outStride; };
        // Tmp row j holds input row r.y0 − m + j summed horizontally.
        int made = 0;
        auto make = [&](int upTo) {
            while (made <= upTo) {
                const int n = std::min(kChunk, h + 2 * m - made);
                const IRect chunk{r.x0 - m, r.y0 - m + made, r.x1 + m, r.y0 - m + made + n};
                pull(ev, nodeOf(input), chunk, inBuf.data());
                for (int k = 0; k < n; ++k) horizontal(inBuf.data() + static_cast<std::size_t>(k) * inStride, inStride, w, q, prefix, row(made + k));
                made += n;
            }
        };
        make(m + r0);
        for (int j = m - r0; j <= m + r0; ++j) {
            const float* s = row(j);
            for (std::size_t i = 0; i < outStride; ++i) col[i] += fix(s[i]);
        }
        for (int y = 0; y < h; ++y) {
            make(y + 2 * m);
            if (y > 0) {
                const float* add = row(y + m + r0);
                const float* sub = row(y - 1 + m - r0);
                for (std::size_t i = 0; i < outStride; ++i) col[i] += fix(add[i]) - fix(sub[i]);
            }
            float* d = out + static_cast<std::size_t>(y) * outStride;
            if (frac > 0) {
                const float* lo = row(y + m - r0 - 1);
                const float* hi = row(y + m + r0 + 1);
                for (std::size_t i = 0; i < outStride; ++i)
                    d[i] = static_cast<float>((double(col[i]) + frac * double(fix(lo[i]) + fix(hi[i]))) * norm);
            } else {
                for (std::size_t i = 0; i < outStride; ++i) d[i] = static_cast<float>(double(col[i]) * norm);
            }
        }
    }
    void compute(float*, const IRect&, const IRect&, float*) const override {}

private:
    // One row: prefix sums of the fixed-point samples, then each window's sum.
    void horizontal(const float* s, std::size_t inStride, int w, std::vector<std::int64_t>& q, std::vector<std::int64_t>& prefix,
                    float* d) const {
        const int m = margin;
        for (std::size_t i = 0; i < inStride; ++i) q[i] = fix(std::isnan(s[i]) ? 0.0f : s[i]);
        for (int c = 0; c < 4; ++c) prefix[static_cast<std::size_t>(c)] = 0;
        for (std::size_t i = 0; i < inStride; ++i) prefix[i + 4] = prefix[i] + q[i];
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c) {
                const std::size_t centre = static_cast<std::size_t>(x + m) * 4 + static_cast<std::size_t>(c);
                const std::int64_t inner = prefix[centre + static_cast<std::size_t>(r0 + 1) * 4] - prefix[centre - static_cast<std::size_t>(r0) * 4];
                double v = double(inner);
                if (frac > 0) v += frac * double(q[centre - static_cast<std::size_t>(r0 + 1) * 4] + q[centre + static_cast<std::size_t>(r0 + 1) * 4]);
                d[x * 4 + c] = static_cast<float>(v * norm);
            }
    }
};

// ---- morphology maximum over a disk ----

// Sliding maximum of width 2h+1 along a row of pixels (van Herk / Gil-Werman), per channel.
void slidingMax(const float* src, int n, int h, float* dst, std::vector<float>& g, std::vector<float>& hbuf) {
    // src has n + 2h pixels; dst gets n.
    const int len = n + 2 * h, win = 2 * h + 1;
    g.resize(static_cast<std::size_t>(len) * 4);
    hbuf.resize(static_cast<std::size_t>(len) * 4);
    for (int i = 0; i < len; ++i)
        for (int c = 0; c < 4; ++c) {
            const std::size_t k = static_cast<std::size_t>(i) * 4 + static_cast<std::size_t>(c);
            g[k] = (i % win == 0) ? src[k] : std::max(g[k - 4], src[k]);
        }
    for (int i = len - 1; i >= 0; --i)
        for (int c = 0; c < 4; ++c) {
            const std::size_t k = static_cast<std::size_t>(i) * 4 + static_cast<std::size_t>(c);
            hbuf[k] = (i == len - 1 || (i + 1) % win == 0) ? src[k] : std::max(hbuf[k + 4], src[k]);
        }
    for (int x = 0; x < n; ++x)
        for (int c = 0; c < 4; ++c) {
            const std::size_t a = static_cast<std::size_t>(x) * 4 + static_cast<std::size_t>(c);
            const std::size_t b = static_cast<std::size_t>(x + 2 * h) * 4 + static_cast<std::size_t>(c);
            dst[a] = std::max(hbuf[a], g[b]);
        }
}

class MaxNode final : public SpatialNode {
public:
    MaxNode(Image in, double r) : SpatialNode(std::move(in), static_cast<int>(std::floor(r))) {
        extent = input.extent().insetBy(-r, -r);
        // Rows dy share a half-width; group the |dy| that do.
        for (int dy = 0; dy <= margin; ++dy) {
            const int hw = static_cast<int>(std::floor(std::sqrt(r * r - double(dy) * dy) + 1e-9));
            if (groups.empty() || groups.back().half != hw) groups.push_back({hw, dy, dy});
            else groups.back().hi = dy;
        }
    }
    struct Group {
        int half, lo, hi;  // |dy| in [lo, hi]
    };
    std::vector<Group> groups;

    void compute(float* in, const IRect& ir, const IRect& r, float* out) const override {
        const int w = r.width(), m = margin;
        const std::size_t inStride = static_cast<std::size_t>(ir.width()) * 4, outStride = static_cast<std::size_t>(w) * 4;
        std::vector<float> vmax(inStride), row(outStride), g, h;
        for (int y = 0; y < r.height(); ++y) {
            float* d = out + static_cast<std::size_t>(y) * outStride;
            std::fill(d, d + outStride, -INFINITY);
            for (const Group& gr : groups) {
                std::fill(vmax.begin(), vmax.end(), -INFINITY);
                for (int dy = gr.lo; dy <= gr.hi; ++dy)
                    for (int sgn : {1, -1}) {
                        if (dy == 0 && sgn < 0) continue;
                        const float* s = in + static_cast<std::size_t>(y + m + sgn * dy) * inStride;
                        for (std::size_t i = 0; i < inStride; ++i) vmax[i] = std::max(vmax[i], s[i]);
                    }
                // Columns x + m − half … x + m + half of the input row.
                slidingMax(vmax.data() + static_cast<std::size_t>(m - gr.half) * 4, w, gr.half, row.data(), g, h);
                for (std::size_t i = 0; i < outStride; ++i) d[i] = std::max(d[i], row[i]);
            }
        }
    }
};

// ---- Lanczos ----

struct Taps {
    std::vector<int> first;      // first source index per output index
    std::vector<int> count;
    std::vector<float> weights;  // count[i] weights per output, packed at offset[i]
    std::vector<std::size_t> offset;
};

double lanczos3(double t) {
    t = std::fabs(t);
    if (t < 1e-9) return 1;
    if (t >= 3) return 0;
    const double pt = M_PI * t;
    return 3 * std::sin(pt) * std::sin(pt / 3) / (pt * pt);
}

// Output pixels [o0, o1) along one axis for scale s: weights over source pixels.
Taps lanczosTaps(int o0, int o1, double s) {
    Taps t;
    const double k = std::min(s, 1.0), support = 3.0 / k;
    for (int o = o0; o < o1; ++o) {
        const double c = (o + 0.5) / s;
        const int a = static_cast<int>(std::floor(c - support)), b = static_cast<int>(std::ceil(c + support));
        double sum = 0;
        std::vector<double> w;
        for (int i = a; i <= b; ++i) {
            const double v = lanczos3((i + 0.5 - c) * k);
            w.push_back(v);
            sum += v;
        }
        t.first.push_back(a);
        t.count.push_back(static_cast<int>(w.size()));
        t.offset.push_back(t.weights.size());
        for (double v : w) t.weights.push_back(static_cast<float>(v / sum));
    }
    return t;
}

class LanczosNode final : public Node {
public:
    LanczosNode(Image in, double sx, double sy) : input(std::move(in)), sx(sx), sy(sy) {
        extent = Affine::scale(sx, sy).apply(input.extent()).integral();
    }
    Image input;
    double sx, sy;

    IRect sourceArea(const IRect& r, Taps* tx, Taps* ty) const {
        Taps a = lanczosTaps(r.x0, r.x1, sx), b = lanczosTaps(r.y0, r.y1, sy);
        IRect s{a.first.front(), b.first.front(), a.first.back() + a.count.back(), b.first.back() + b.count.back()};
        if (tx) *tx = std::move(a);
        if (ty) *ty = std::move(b);
        return s;
    }
    void inputRegions(const IRect& r, std::vector<std::pair<const Node*, IRect>>& out) const override {
        out.emplace_back(&nodeOf(input), r.empty() ? IRect{} : sourceArea(r, nullptr, nullptr));
    }
    void evaluate(const Eval& ev, const IRect& r, float* out) const override {
        Taps tx, ty;
        const IRect s = sourceArea(r, &tx, &ty);
        const IRect inside = s.intersect(pixelsCovering(input.extent()));
        zero(out, r.area() * 4);
        if (inside.empty()) return;
        Scratch src(s.area() * 4);
        if (inside == s) {
            pull(ev, nodeOf(input), s, src.data());
        } else {
            // Only the part inside the input is evaluated; the rest is clear.
            zero(src.data(), s.area() * 4);
            Scratch part(inside.area() * 4);
            pull(ev, nodeOf(input), inside, part.data());
            for (int y = inside.y0; y < inside.y1; ++y)
                std::memcpy(src.data() + (static_cast<std::size_t>(y - s.y0) * static_cast<std::size_t>(s.width()) + static_cast<std::size_t>(inside.x0 - s.x0)) * 4,
                            part.data() + static_cast<std::size_t>(y - inside.y0) * static_cast<std::size_t>(inside.width()) * 4,
                            static_cast<std::size_t>(inside.width()) * 16);
        }
        const int w = r.width(), rowsIn = s.height();
        const std::size_t sStride = static_cast<std::size_t>(s.width()) * 4, oStride = static_cast<std::size_t>(w) * 4;
        Scratch tmp(oStride * static_cast<std::size_t>(rowsIn));
        for (int y = 0; y < rowsIn; ++y) {
            const float* srow = src.data() + static_cast<std::size_t>(y) * sStride;
            float* d = tmp.data() + static_cast<std::size_t>(y) * oStride;
            for (int x = 0; x < w; ++x) {
                const float* wt = tx.weights.data() + tx.offset[static_cast<std::size_t>(x)];
                const float* sp = srow + static_cast<std::size_t>(tx.first[static_cast<std::size_t>(x)] - s.x0) * 4;
                float acc[4] = {0, 0, 0, 0};
                for (int k = 0; k < tx.count[static_cast<std::size_t>(x)]; ++k)
                    for (int c = 0; c < 4; ++c) acc[c] += wt[k] * sp[k * 4 + c];
                std::memcpy(d + x * 4, acc, 16);
            }
        }
        for (int y = 0; y < r.height(); ++y) {
            float* d = out + static_cast<std::size_t>(y) * oStride;
            const float* wt = ty.weights.data() + ty.offset[static_cast<std::size_t>(y)];
            const int first = ty.first[static_cast<std::size_t>(y)] - s.y0;
            for (int k = 0; k < ty.count[static_cast<std::size_t>(y)]; ++k) {
                const float* srow = tmp.data() + static_cast<std::size_t>(first + k) * oStride;
                const float wk = wt[k];
                for (std::size_t i = 0; i < oStride; ++i) d[i] += wk * srow[i];
            }
        }
    }
};

// ---- masked variable blur: a Gaussian pyramid aligned to absolute coordinates ----

// Pyramid level k from level k−1: binomial [1 3 3 1]/8 centred between source pixels 2i and
// 2i+1, so level-k pixel i covers exactly [i·2^k, (i+1)·2^k) in full-size pixels.
ORVO_HOT void downsample(const float* src, const IRect& sr, float* dstPx, const IRect& dr) {
    static const float b[4] = {1 / 8.f, 3 / 8.f, 3 / 8.f, 1 / 8.f};
    const int w = dr.width(), h = dr.height();
    const std::size_t sw = static_cast<std::size_t>(sr.width()) * 4;
    const int sx0 = 2 * dr.x0 - 1, tw = 2 * w + 2;
    Scratch tmpBuf(static_cast<std::size_t>(tw) * 4);
    float* tmp = tmpBuf.data();
    for (int y = 0; y < h; ++y) {
        const int sy = 2 * (dr.y0 + y) - 1;
        const float* rows[4];
        for (int k = 0; k < 4; ++k) rows[k] = src + static_cast<std::size_t>(sy + k - sr.y0) * sw + static_cast<std::size_t>(sx0 - sr.x0) * 4;
        for (std::size_t i = 0; i < static_cast<std::size_t>(tw) * 4; ++i)
            tmp[i] = b[0] * rows[0][i] + b[1] * rows[1][i] + b[2] * rows[2][i] + b[3] * rows[3][i];
        float* d = dstPx + static_cast<std::size_t>(y) * static_cast<std::size_t>(w) * 4;
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c) {
                const std::size_t j = static_cast<std::size_t>(2 * x) * 4 + static_cast<std::size_t>(c);
                d[x * 4 + c] = b[0] * tmp[j] + b[1] * tmp[j + 4] + b[2] * tmp[j + 8] + b[3] * tmp[j + 12];
            }
    }
}

class VariableBlurNode final : public Node {
public:
    VariableBlurNode(Image in, Image mask, double radius, Image exact)
        : input(std::move(in)), mask(std::move(mask)), top(std::move(exact)), radius(radius) {
        // Level k is the input blurred and halved k times; its blur in full-size pixels grows
        // like 2^k. The full radius itself is an exact Gaussian, so a mask of 1 gives exactly
        // the Gaussian of that radius.
        sigmas.push_back(0);
        for (int k = 1; k <= 12 && levelSigma(k) < radius * 0.9; ++k) sigmas.push_back(levelSigma(k));
        pyramidLevels = static_cast<int>(sigmas.size());  // level 0 … pyramidLevels − 1
        sigmas.push_back(radius);
        extent = input.extent().insetBy(-std::ceil(3 * radius), -std::ceil(3 * radius));
    }
    Image input, mask, top;
    double radius;
    std::vector<double> sigmas;
    int pyramidLevels = 1;

    // Binomial [1 3 3 1]/8 before each halving (variance ¾ of a source pixel squared), plus
    // the spread of bilinear reconstruction (about 1/6 of a level pixel squared).
    static double levelSigma(int k) {
        double var = 0;
        for (int j = 0; j < k; ++j) var += 0.75 * std::pow(4.0, j);
        var += std::pow(4.0, k) / 6.0;
        return std::sqrt(var);
    }

    static int floorDiv(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
    // Areas of every pyramid level for output r, from the top down, so that each level holds
    // every pixel the next one reads: no level is ever read past its edge, whatever r is.
    std::vector<IRect> levelAreas(const IRect& r) const {
        std::vector<IRect> a(static_cast<std::size_t>(pyramidLevels));
        for (int k = pyramidLevels - 1; k >= 0; --k) {
            const int s = 1 << k;
            IRect own{floorDiv(r.x0, s) - 2, floorDiv(r.y0, s) - 2, floorDiv(r.x1 - 1, s) + 3, floorDiv(r.y1 - 1, s) + 3};
            if (k + 1 < pyramidLevels) {
                const IRect& up = a[static_cast<std::size_t>(k + 1)];
                own = own.unite(IRect{2 * up.x0 - 2, 2 * up.y0 - 2, 2 * up.x1 + 2, 2 * up.y1 + 2});
            }
            a[static_cast<std::size_t>(k)] = own;
        }
        return a;
    }
    void inputRegions(const IRect& r, std::vector<std::pair<const Node*, IRect>>& out) const override {
        out.emplace_back(&nodeOf(input), r.empty() ? IRect{} : levelAreas(r)[0]);
        out.emplace_back(&nodeOf(mask), r);
        // The exact Gaussian is not listed: it is computed per tile, and only for the tiles
        // whose mask reaches past the pyramid, rather than materialised whole.
    }
    bool materializes() const override { return true; }
    int stripMargin() const override { return static_cast<int>(std::ceil(3 * radius)); }
    void materialize(const Eval& ev, const IRect& r, float* out) const override {
        evaluateTiled(ev, *this, r, out, r.width(), std::max(64, r.height() / int(2 * workerCount()) + 1));
    }

    struct Level {
        IRect rect;
        std::unique_ptr<Scratch> buf;
        float* px = nullptr;
        const float* at(int x, int y) const {
            return px + (static_cast<std::size_t>(y - rect.y0) * static_cast<std::size_t>(rect.width()) + static_cast<std::size_t>(x - rect.x0)) * 4;
        }
    };

    void evaluate(const Eval& ev, const IRect& r, float* out) const override {
        const std::size_t n = r.area();
        Scratch m(n * 4), t(n * 4);
        pull(ev, nodeOf(mask), r, m.data());
        // Only the levels some pixel of r asks for are built.
        float most = 0;
        for (std::size_t i = 0; i < n; ++i) most = std::max(most, m.data()[i * 4 + 1]);
        const float R = float(radius);
        const float maxSigma = std::min(1.0f, most) * R;
        std::size_t needTop = 0;  // highest level index needed
        while (needTop + 1 < sigmas.size() && float(sigmas[needTop]) < maxSigma) ++needTop;
        const std::vector<IRect> areas = levelAreas(r);
        const bool useTop = needTop + 1 == sigmas.size();
        // One pull of the input serves both level 0 and the exact Gaussian when the
        // Gaussian's area holds level 0's.
        const auto* gauss = useTop ? dynamic_cast<const GaussianNode*>(top.node().get()) : nullptr;
        IRect shared;
        if (gauss && &nodeOf(gauss->input) == &nodeOf(input)) shared = r.outset(gauss->margin, gauss->margin);
        const bool share = !shared.empty() && shared.contains(areas[0]);
        std::vector<Level> levels(static_cast<std::size_t>(pyramidLevels));
        for (std::size_t k = 0; k < levels.size() && k <= needTop; ++k) {
            levels[k].rect = k == 0 && share ? shared : areas[k];
            levels[k].buf = std::make_unique<Scratch>(levels[k].rect.area() * 4);
            levels[k].px = levels[k].buf->data();
            if (k == 0) pull(ev, nodeOf(input), levels[0].rect, levels[0].px);
            else downsample(levels[k - 1].px, levels[k - 1].rect, levels[k].px, levels[k].rect);
        }
        if (share) gauss->compute(levels[0].px, shared, r, t.data());
        else if (useTop) pull(ev, nodeOf(top), r, t.data());
        const std::size_t topIndex = sigmas.size() - 1;
        // Bilinear positions of every column and row in each coarse level, computed once.
        struct Axis {
            std::vector<int> i;
            std::vector<float> w;
        };
        auto axis = [](int from, int to, int k) {
            Axis a;
            const float s = float(1 << k);
            for (int v = from; v < to; ++v) {
                const float f = (float(v) + 0.5f) / s - 0.5f;
                const int iv = static_cast<int>(std::floor(f));
                a.i.push_back(iv);
                a.w.push_back(f - float(iv));
            }
            return a;
        };
        std::vector<Axis> ax(levels.size()), ay(levels.size());
        for (std::size_t k = 1; k < levels.size() && k <= needTop; ++k) {
            ax[k] = axis(r.x0, r.x1, int(k));
            ay[k] = axis(r.y0, r.y1, int(k));
        }
        const int w = r.width();
        for (int y = r.y0; y < r.y1; ++y) {
            const int ry = y - r.y0;
            const float* mrow = m.data() + static_cast<std::size_t>(ry) * static_cast<std::size_t>(w) * 4;
            const float* base = levels[0].at(r.x0, y);
            const float* trow = t.data() + static_cast<std::size_t>(ry) * static_cast<std::size_t>(w) * 4;
            float* orow = out + static_cast<std::size_t>(ry) * static_cast<std::size_t>(w) * 4;
            for (int rx = 0; rx < w; ++rx) {
                float g = mrow[rx * 4 + 1];
                g = g > 0.0f ? (g < 1.0f ? g : 1.0f) : 0.0f;  // NaN → 0
                const float sigma = g * R;
                float* o = orow + rx * 4;
                std::size_t k = 1;
                while (k + 1 < sigmas.size() && float(sigmas[k]) < sigma) ++k;
                const float s0 = float(sigmas[k - 1]), s1 = float(sigmas[k]);
                const float tt = std::clamp((sigma - s0) / (s1 - s0), 0.0f, 1.0f);
                auto level = [&](std::size_t j, float* dst) {
                    if (j == 0) {
                        std::memcpy(dst, base + rx * 4, 16);
                    } else if (j == topIndex) {
                        std::memcpy(dst, trow + rx * 4, 16);
                    } else {
                        const Level& l = levels[j];
                        const int ix = ax[j].i[static_cast<std::size_t>(rx)], iy = ay[j].i[static_cast<std::size_t>(ry)];
                        const float wx = ax[j].w[static_cast<std::size_t>(rx)], wy = ay[j].w[static_cast<std::size_t>(ry)];
                        const float* p0 = l.at(ix, iy);
                        const float* p1 = p0 + static_cast<std::size_t>(l.rect.width()) * 4;
                        for (int c = 0; c < 4; ++c)
                            dst[c] = (p0[c] * (1 - wx) + p0[4 + c] * wx) * (1 - wy) + (p1[c] * (1 - wx) + p1[4 + c] * wx) * wy;
                    }
                };
                if (tt == 0.0f) {
                    level(k - 1, o);
                } else if (tt == 1.0f) {
                    level(k, o);
                } else {
                    float a[4], b[4];
                    level(k - 1, a);
                    level(k, b);
                    for (int c = 0; c < 4; ++c) o[c] = a[c] + tt * (b[c] - a[c]);
                }
            }
        }
    }
};

// ---- highlight and shadow ----

// Global luma curve: positive shadow amounts lift values below mid-grey, highlight amounts
// below 1 compress values above it; monotone for amounts in range.
inline float toneLuma(float L, float shadow, float highlight) {
    const float c = std::clamp(L, 0.0f, 1.0f);
    float d = 0;
    if (c < 0.5f) d = shadow * c * (1 - 2 * c) * (1 - 2 * c);
    else d = -(1 - highlight) * (c - 0.5f) * (c - 0.5f);
    return L + d;
}

constexpr float kR = 0.2125f, kG = 0.7154f, kB = 0.0721f;

}  // namespace

Image gaussianBlur(const Image& in, double sigma) {
    sigma = sanitizeRadius(sigma);
    if (sigma < 0.2 || in.isEmpty()) return in;
    return wrap(std::make_shared<GaussianNode>(in, sigma));
}

Image maskedVariableBlur(const Image& in, const Image& mask, double radius) {
    radius = sanitizeRadius(radius);
    if (radius < 0.2 || in.isEmpty() || mask.isEmpty()) return in;
    return wrap(std::make_shared<VariableBlurNode>(in, mask, radius, gaussianBlur(in, radius)));
}

void registerSpatialFilters(Registry& r) {
    const auto img = imageInput("inputImage");
    auto needImage = [](const Inputs& in) { return in.image("inputImage"); };

    add(r, "CIGaussianBlur", {img, numberInput("inputRadius", 10, 0)}, [=](const Inputs& in) -> std::optional<Image> {
        auto image = needImage(in);
        if (!image) return std::nullopt;
        return gaussianBlur(*image, in.number("inputRadius"));
    });

    add(r, "CIBoxBlur", {img, numberInput("inputRadius", 10, 1)}, [=](const Inputs& in) -> std::optional<Image> {
        auto image = needImage(in);
        if (!image) return std::nullopt;
        const double rad = sanitizeRadius(in.number("inputRadius"));
        if (rad <= 0 || image->isEmpty()) return image;
        return wrap(std::make_shared<BoxNode>(*image, rad));
    });

    add(r, "CIMorphologyMaximum", {img, numberInput("inputRadius", 0, 0)}, [=](const Inputs& in) -> std::optional<Image> {
        auto image = needImage(in);
        if (!image) return std::nullopt;
        const double rad = sanitizeRadius(in.number("inputRadius"));
        if (rad < 0.5 || image->isEmpty()) return image;
        return wrap(std::make_shared<MaxNode>(*image, rad));
    });

    add(r, "CIBloom", {img, numberInput("inputRadius", 10, 0), numberInput("inputIntensity", 0.5, 0)},
        [=](const Inputs& in) -> std::optional<Image> {
            auto image = needImage(in);
            if (!image) return std::nullopt;
            const float k = static_cast<float>(in.number("inputIntensity"));
            if (image->isEmpty() || image->extent().isInfinite()) return image;
            const Image blur = gaussianBlur(image->clampedToExtent(), in.number("inputRadius"));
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
            };
            return wrap(std::make_shared<BloomNode>(*image, blur, k));
        });

    add(r, "CILanczosScaleTransform", {img, numberInput("inputScale", 1, 0), numberInput("inputAspectRatio", 1, 0)},
        [=](const Inputs& in) -> std::optional<Image> {
            auto image = needImage(in);
            if (!image) return std::nullopt;
            const double s = in.number("inputScale"), a = in.number("inputAspectRatio");
            const double sx = s * a, sy = s;
            if (!(sx > 0) || !(sy > 0) || !std::isfinite(sx) || !std::isfinite(sy) || sx > 64 || sy > 64) {
                foundation::dlog("image: Lanczos scale ", sx, " x ", sy, " is unusable; the result is empty");
                return Image{};
            }
            if ((sx == 1 && sy == 1) || image->isEmpty()) return image;
            // Infinite (clamped) inputs resample the same way; the caller crops afterwards.
            return wrap(std::make_shared<LanczosNode>(*image, sx, sy));
        });

    add(r, "CIMaskedVariableBlur", {img, imageInput("inputMask"), numberInput("inputRadius", 5, 0)},
        [=](const Inputs& in) -> std::optional<Image> {
            auto image = needImage(in);
            if (!image) return std::nullopt;
            auto mask = in.image("inputMask");
            if (!mask) return image;  // no mask: nothing is blurred
            return maskedVariableBlur(*image, *mask, in.number("inputRadius"));
        });

    add(r, "CIHighlightShadowAdjust",
        {img, numberInput("inputRadius", 0, 0), numberInput("inputShadowAmount", 0, -1, 1), numberInput("inputHighlightAmount", 1, 0, 1)},
        [=](const Inputs& in) -> std::optional<Image> {
            auto image = needImage(in);
            if (!image) return std::nullopt;
            const float sh = static_cast<float>(std::clamp(in.number("inputShadowAmount"), -1.0, 1.0));
            const float hi = static_cast<float>(std::clamp(in.number("inputHighlightAmount"), 0.0, 1.0));
            const double rad = sanitizeRadius(in.number("inputRadius"));
            if (sh == 0 && hi == 1) return image;
            class HSNode final : public MultiPointNode {
            public:
                HSNode(std::vector<Image> ins, float sh, float hi) : MultiPointNode(std::move(ins), Rect{}), sh(sh), hi(hi) {
                    extent = inputs_[0].extent();
                }
                float sh, hi;
                void combine(const Eval&, float* const* ins, std::size_t n) const override {
                    float* o = ins[0];
                    const float* base = inputs_.size() > 1 ? ins[1] : nullptr;
                    for (std::size_t i = 0; i < n; ++i) {
                        float* p = o + i * 4;
                        const float a = p[3];
                        if (!(a > 0)) continue;
                        const float L = (kR * p[0] + kG * p[1] + kB * p[2]) / a;
                        float newL;
                        if (base) {
                            // Curve on the blurred luma, detail added back.
                            const float* q = base + i * 4;
                            const float B = q[3] > 0 ? (kR * q[0] + kG * q[1] + kB * q[2]) / q[3] : L;
                            newL = toneLuma(B, sh, hi) + (L - B);
                        } else {
                            newL = toneLuma(L, sh, hi);
                        }
                        if (L > 1e-6f) {
                            const float k = newL / L;
                            p[0] *= k, p[1] *= k, p[2] *= k;
                        } else {
                            const float add = (newL - L) * a;
                            p[0] += add, p[1] += add, p[2] += add;
                        }
                    }
                }
            };
            std::vector<Image> ins{*image};
            if (rad >= 0.2 && !image->isEmpty() && !image->extent().isInfinite())
                ins.push_back(gaussianBlur(image->clampedToExtent(), rad).cropped(image->extent()));
            return wrap(std::make_shared<HSNode>(std::move(ins), sh, hi));
        });
}

}  // namespace platform::image::detail
