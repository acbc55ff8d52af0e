// Lanczos-3 scaling, widened by 1/scale when shrinking, as a horizontal then a vertical pass.
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>
#if defined(__SSE2__) || defined(ORVO_X86_AVX2_KERNELS)
#include <immintrin.h>
#endif

#include "FilterRegistry.h"
#include "Lanczos.h"
#include "Spatial.h"
#include "platform/foundation/CpuFeatures.h"
#include "platform/foundation/Log.h"

namespace platform::image::detail {

namespace {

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

// The whole-axis table for outputs [o0, o1) at scale s, kept for the next nodes that ask for
// the same: a develop or preview builds its scaling nodes anew every render, with the same
// sizes, and the sines are most of a table's cost. A few tables are kept, the oldest dropped.
std::shared_ptr<const Taps> sharedTaps(int o0, int o1, double s) {
    struct Entry {
        int o0, o1;
        double s;
        std::shared_ptr<const Taps> taps;
    };
    static std::mutex mutex;
    static std::vector<Entry> kept;
    {
        std::lock_guard lock(mutex);
        for (const Entry& e : kept)
            if (e.o0 == o0 && e.o1 == o1 && e.s == s) return e.taps;
    }
    auto taps = std::make_shared<const Taps>(lanczosTaps(o0, o1, s));
    std::lock_guard lock(mutex);
    if (kept.size() >= 8) kept.erase(kept.begin());
    kept.push_back({o0, o1, s, taps});
    return taps;
}

// Source pixels [first, last] that output o reads at scale s (the same bounds lanczosTaps uses).
std::pair<int, int> tapSpan(int o, double s) {
    const double k = std::min(s, 1.0), support = 3.0 / k, c = (o + 0.5) / s;
    return {static_cast<int>(std::floor(c - support)), static_cast<int>(std::ceil(c + support))};
}

// d[i] = 0 + w[k] · rows[k·stride + i] for k = 0 … n−1 in turn.
void verticalSumScalar(const float* rows, std::size_t stride, const float* w, int n, float* d, std::size_t i0) {
    std::fill(d + i0, d + stride, 0.0f);
    for (int k = 0; k < n; ++k) {
        const float* s = rows + static_cast<std::size_t>(k) * stride;
        for (std::size_t i = i0; i < stride; ++i) d[i] += w[k] * s[i];
    }
}

#ifdef ORVO_X86_AVX2_KERNELS
// Blocks of 32 held in registers while the taps pass; multiply then add, never fused, so the
// bits match the scalar loop.
__attribute__((target("avx2"))) std::size_t verticalSumAvx2(const float* rows, std::size_t stride, const float* w,
                                                            int n, float* d) {
    std::size_t i = 0;
    for (; i + 32 <= stride; i += 32) {
        __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
        for (int k = 0; k < n; ++k) {
            const __m256 wk = _mm256_set1_ps(w[k]);
            const float* s = rows + static_cast<std::size_t>(k) * stride + i;
            a0 = _mm256_add_ps(a0, _mm256_mul_ps(wk, _mm256_loadu_ps(s)));
            a1 = _mm256_add_ps(a1, _mm256_mul_ps(wk, _mm256_loadu_ps(s + 8)));
            a2 = _mm256_add_ps(a2, _mm256_mul_ps(wk, _mm256_loadu_ps(s + 16)));
            a3 = _mm256_add_ps(a3, _mm256_mul_ps(wk, _mm256_loadu_ps(s + 24)));
        }
        _mm256_storeu_ps(d + i, a0);
        _mm256_storeu_ps(d + i + 8, a1);
        _mm256_storeu_ps(d + i + 16, a2);
        _mm256_storeu_ps(d + i + 24, a3);
    }
    return i;
}
#endif

void verticalSum(const float* rows, std::size_t stride, const float* w, int n, float* d) {
    std::size_t done = 0;
#ifdef ORVO_X86_AVX2_KERNELS
    if (foundation::cpu::hasAvx2Fma()) done = verticalSumAvx2(rows, stride, w, n, d);
#endif
    verticalSumScalar(rows, stride, w, n, d, done);
}

#ifdef ORVO_X86_AVX2_KERNELS
// The horizontal pass two outputs at a time, one per half register, when both have as many
// taps; each half multiplies and adds (never fused) in the same order as the one-pixel loop,
// so the bits match it. Neighbours that start at the same source pixel share its load.
__attribute__((target("avx2"))) void horizontalPairsAvx2(const float* src, std::size_t sStride, int x0,
                                                        const TapView& tx, int w, int rows, float* dst) {
    // Interleaved weights of each pair, built once for all rows.
    std::vector<float> pw;
    std::vector<std::size_t> at(static_cast<std::size_t>(w / 2));
    for (int x = 0; x + 1 < w; x += 2) {
        at[std::size_t(x / 2)] = pw.size();
        if (tx.count(x) != tx.count(x + 1)) continue;
        const float *a = tx.weights(x), *b = tx.weights(x + 1);
        for (int k = 0; k < tx.count(x); ++k)
            for (int c = 0; c < 8; ++c) pw.push_back(c < 4 ? a[k] : b[k]);
    }
    const std::size_t oStride = static_cast<std::size_t>(w) * 4;
    for (int y = 0; y < rows; ++y) {
        const float* srow = src + static_cast<std::size_t>(y) * sStride;
        float* d = dst + static_cast<std::size_t>(y) * oStride;
        int x = 0;
        auto one = [&](int i) {
            const float* wt = tx.weights(i);
            const float* sp = srow + static_cast<std::size_t>(tx.first(i) - x0) * 4;
            __m128 acc = _mm_setzero_ps();
            for (int k = 0; k < tx.count(i); ++k)
                acc = _mm_add_ps(acc, _mm_mul_ps(_mm_set1_ps(wt[k]), _mm_loadu_ps(sp + k * 4)));
            _mm_storeu_ps(d + i * 4, acc);
        };
        for (; x + 1 < w; x += 2) {
            const int n = tx.count(x);
            if (n != tx.count(x + 1)) {
                one(x), one(x + 1);
                continue;
            }
            const float* wp = pw.data() + at[std::size_t(x / 2)];
            const float* s0 = srow + static_cast<std::size_t>(tx.first(x) - x0) * 4;
            const float* s1 = srow + static_cast<std::size_t>(tx.first(x + 1) - x0) * 4;
            __m256 acc = _mm256_setzero_ps();
            if (s0 == s1) {
                for (int k = 0; k < n; ++k)
                    acc = _mm256_add_ps(acc, _mm256_mul_ps(_mm256_loadu_ps(wp + k * 8),
                                                           _mm256_broadcast_ps(reinterpret_cast<const __m128*>(s0 + k * 4))));
            } else {
                for (int k = 0; k < n; ++k)
                    acc = _mm256_add_ps(acc, _mm256_mul_ps(_mm256_loadu_ps(wp + k * 8),
                                                           _mm256_loadu2_m128(s1 + k * 4, s0 + k * 4)));
            }
            _mm256_storeu_ps(d + x * 4, acc);
        }
        if (x < w) one(x);
    }
}
#endif

// Rows of w outputs from rows of source pixels starting at column x0.
void horizontalRows(const float* src, std::size_t sStride, int x0, const TapView& tx, int w, int rows,
                       float* dst) {
#ifdef ORVO_X86_AVX2_KERNELS
    if (foundation::cpu::hasAvx2Fma()) return horizontalPairsAvx2(src, sStride, x0, tx, w, rows, dst);
#endif
    const std::size_t oStride = static_cast<std::size_t>(w) * 4;
    for (int y = 0; y < rows; ++y) {
        const float* srow = src + static_cast<std::size_t>(y) * sStride;
        float* d = dst + static_cast<std::size_t>(y) * oStride;
        for (int x = 0; x < w; ++x) {
            const float* wt = tx.weights(x);
            const float* sp = srow + static_cast<std::size_t>(tx.first(x) - x0) * 4;
            const int n = tx.count(x);
#if defined(__SSE2__)
            // One pixel's four channels per register: the same sums, in the same order, as below.
            __m128 acc = _mm_setzero_ps();
            for (int k = 0; k < n; ++k)
                acc = _mm_add_ps(acc, _mm_mul_ps(_mm_set1_ps(wt[k]), _mm_loadu_ps(sp + k * 4)));
            _mm_storeu_ps(d + x * 4, acc);
#else
            float acc[4] = {0, 0, 0, 0};
            for (int k = 0; k < n; ++k)
                for (int c = 0; c < 4; ++c) acc[c] += wt[k] * sp[k * 4 + c];
            std::memcpy(d + x * 4, acc, 16);
#endif
        }
    }
}

class LanczosNode final : public Node {
public:
    LanczosNode(Image in, double sx, double sy) : input(std::move(in)), sx(sx), sy(sy) {
        extent = Affine::scale(sx, sy).apply(input.extent()).integral();
        buildTables();
    }
    Image input;
    double sx, sy;

    IRect sourceArea(const IRect& r) const {
        return {tapSpan(r.x0, sx).first, tapSpan(r.y0, sy).first, tapSpan(r.x1 - 1, sx).second + 1,
                tapSpan(r.y1 - 1, sy).second + 1};
    }
    void inputRegions(const IRect& r, std::vector<std::pair<const Node*, IRect>>& out) const override {
        out.emplace_back(&nodeOf(input), r.empty() ? IRect{} : sourceArea(r));
    }
    // Every tile of a finite picture reuses one table per axis instead of recomputing the sines.
    void buildTables() {
        if (!extent.isFinite()) return;
        const IRect e = pixelsCovering(extent);
        if (e.empty() || e.width() > (1 << 16) || e.height() > (1 << 16)) return;
        tableArea = e;
        tableX = sharedTaps(e.x0, e.x1, sx);
        tableY = sharedTaps(e.y0, e.y1, sy);
        haveTables = true;
    }
    TapView view(int o0, int o1, bool alongX, Taps& local) const {
        const int t0 = alongX ? tableArea.x0 : tableArea.y0, t1 = alongX ? tableArea.x1 : tableArea.y1;
        if (haveTables && o0 >= t0 && o1 <= t1) return {alongX ? tableX.get() : tableY.get(), o0 - t0};
        local = lanczosTaps(o0, o1, alongX ? sx : sy);
        return {&local, 0};
    }
    // A reduction reads several input pixels per output pixel, and the tiles of its readers
    // overlap by the taps: computed once for the whole render, it reads its input once
    // (pictures reduced for a cheap effect are usually read more than once).
    bool materializes() const override { return sx < 1 && sy < 1; }

    bool haveTables = false;
    IRect tableArea{};
    std::shared_ptr<const Taps> tableX, tableY;

    void evaluate(const Eval& ev, const IRect& r, float* out) const override {
        // Outside its extent an image is clear, though the taps there would still reach in.
        const IRect own = r.intersect(pixelsCovering(extent));
        if (own != r) {
            if (own.empty()) return clearFloats(out, r.area() * 4);
            Scratch part(own.area() * 4);
            evaluate(ev, own, part.data());
            clearFloats(out, r.area() * 4);
            copyPixels(constTileView(own, part.data()), tileView(r, out), own);
            return;
        }
        Taps localX, localY;
        const TapView tx = view(r.x0, r.x1, true, localX), ty = view(r.y0, r.y1, false, localY);
        const IRect s = sourceArea(r);
        const IRect inside = s.intersect(pixelsCovering(input.extent()));
        if (inside.empty()) return clearFloats(out, r.area() * 4);
        Scratch src(s.area() * 4);
        if (inside == s) {
            evaluateCached(ev, nodeOf(input), s, src.data());
        } else {
            // Only the part inside the input is evaluated; the rest is clear.
            clearFloats(src.data(), s.area() * 4);
            Scratch part(inside.area() * 4);
            evaluateCached(ev, nodeOf(input), inside, part.data());
            copyPixels(constTileView(inside, part.data()), tileView(s, src.data()), inside);
        }
        const int w = r.width();
        const std::size_t sStride = static_cast<std::size_t>(s.width()) * 4, oStride = static_cast<std::size_t>(w) * 4;
        if (sy < 1) {
            // Shrinking: the vertical pass first, over whole source rows, so the slower
            // horizontal pass runs on the fewer output rows.
            Scratch tmp(sStride * static_cast<std::size_t>(r.height()));
            for (int y = 0; y < r.height(); ++y) {
                float* d = tmp.data() + static_cast<std::size_t>(y) * sStride;
                verticalSum(src.data() + static_cast<std::size_t>(ty.first(y) - s.y0) * sStride, sStride,
                            ty.weights(y), ty.count(y), d);
            }
            horizontal(tmp.data(), sStride, s.x0, tx, w, r.height(), out);
            return;
        }
        Scratch tmp(oStride * static_cast<std::size_t>(s.height()));
        horizontal(src.data(), sStride, s.x0, tx, w, s.height(), tmp.data());
        for (int y = 0; y < r.height(); ++y) {
            float* d = out + static_cast<std::size_t>(y) * oStride;
            const float* wt = ty.weights(y);
            const float* rows = tmp.data() + static_cast<std::size_t>(ty.first(y) - s.y0) * oStride;
            verticalSum(rows, oStride, wt, ty.count(y), d);
        }
    }

private:
    static void horizontal(const float* src, std::size_t sStride, int x0, const TapView& tx, int w, int rows,
                           float* dst) {
        horizontalRows(src, sStride, x0, tx, w, rows, dst);
    }
};

struct LanczosParams {
    Image image;
    double scale, aspectRatio;
};

}  // namespace

std::shared_ptr<const Taps> lanczosAxis(int o0, int o1, double s) { return sharedTaps(o0, o1, s); }
std::pair<int, int> lanczosSpan(int o, double s) { return tapSpan(o, s); }
void lanczosColumnSum(const float* rows, std::size_t stride, const float* w, int n, float* d) {
    verticalSum(rows, stride, w, n, d);
}
void lanczosRows(const float* src, std::size_t sStride, int x0, const TapView& tx, int w, int rows, float* dst) {
    horizontalRows(src, sStride, x0, tx, w, rows, dst);
}

void registerLanczosFilter(FilterTable& table) {
    using P = LanczosParams;
    define<P>(table, "CILanczosScaleTransform",
              {image(&P::image), number(&P::scale, "inputScale", 1, "Scale", {0}),
               number(&P::aspectRatio, "inputAspectRatio", 1, "Aspect Ratio", {0})},
              [](const P& p) -> std::optional<Image> {
                  const double sx = p.scale * p.aspectRatio, sy = p.scale;
                  if (!(sx > 0) || !(sy > 0) || !std::isfinite(sx) || !std::isfinite(sy) || sx > 64 || sy > 64) {
                      foundation::dlog("image: Lanczos scale ", sx, " x ", sy, " is unusable; the result is empty");
                      return Image{};
                  }
                  if ((sx == 1 && sy == 1) || p.image.isEmpty()) return p.image;
                  // Infinite (clamped) inputs resample the same way; the caller crops afterwards.
                  return imageOf(std::make_shared<LanczosNode>(p.image, sx, sy));
              });
}

}  // namespace platform::image::detail
