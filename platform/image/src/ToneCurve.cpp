// The tone curve: a natural spline through five points, applied in a gamma-2 space of the
// working values through a table (negative values through the spline itself).
#include <array>
#include <bit>
#include <cstdint>
#include <cmath>
#include <memory>

#include "Avx2Planes.h"
#include "FilterRegistry.h"
#include "PointStage.h"
#include "Spline.h"
#include "platform/foundation/CpuFeatures.h"

namespace platform::image::detail {

namespace {

// The curve as a table over the gamma-2 coordinate p ∈ [0, 1] (values beyond are flat).
struct ToneTable {
    static constexpr int kN = 4096;
    std::array<float, kN + 2> t{};
    // Each entry with the next as one 64-bit word (entry in the low half): one gather
    // element for both ends of a step.
    std::array<std::uint64_t, kN + 1> pairs{};
    float lo = 0, hi = 0;  // curve value below 0 and above 1
};

std::shared_ptr<ToneTable> toneTable(const Spline& s) {
    auto t = std::make_shared<ToneTable>();
    auto f = [&](double p) {
        const double y = std::clamp(s.eval(p), 0.0, 1.0);
        return static_cast<float>(y * y);
    };
    for (int i = 0; i <= ToneTable::kN + 1; ++i)
        t->t[static_cast<std::size_t>(i)] = f(std::min(1.0, double(i) / ToneTable::kN));
    for (std::size_t i = 0; i <= ToneTable::kN; ++i) {
        const std::uint64_t lo = std::bit_cast<std::uint32_t>(t->t[i]), hi = std::bit_cast<std::uint32_t>(t->t[i + 1]);
        t->pairs[i] = lo | hi << 32;
    }
    t->lo = f(-1e-9 + std::min(0.0, s.x.front()));
    t->hi = f(std::max(1.0, s.x.back()) + 1e-9);
    // Negative values: sign-preserving sqrt lands at p < 0, where the curve is evaluated directly.
    return t;
}

// In [0, 1] through the table; negative values through the spline itself (mirrored), NaN to 0.
// Fused says whether the table's interpolation uses a fused multiply-add: the vector path
// does, and every pixel of a render must round the same way whichever path it takes.
template <bool Fused>
inline void tonePixel(const ToneTable& table, const Spline& spline, float* p) {
    const float* t = table.t.data();
    for (int k = 0; k < 3; ++k) {
        const float v = p[k];
        if (v >= 0.0f && v <= 1.0f) {
            const float f = std::sqrt(v) * ToneTable::kN;
            const int i = static_cast<int>(f);
            const float w = f - float(i);
            p[k] = Fused ? std::fma(w, t[i + 1] - t[i], t[i]) : t[i] + w * (t[i + 1] - t[i]);
        } else if (v > 1.0f) {
            p[k] = table.hi;
        } else {
            const double y = std::clamp(spline.eval(-std::sqrt(-double(v))), 0.0, 1.0);
            p[k] = static_cast<float>(y * y);  // v < 0 (or NaN → 0 below)
            if (std::isnan(v)) p[k] = 0;
        }
    }
}

#ifdef ORVO_X86_AVX2_KERNELS
// Eight opaque pixels a step, as three channel planes (no alpha lanes to look up), each step's
// two table entries in one gather element; eight with any colour outside 0…1 (or NaN) or any
// alpha but 1 take the per-pixel path, as does a short tail. The same sums as tonePixel<true>.
__attribute__((target("avx2,fma"))) void toneAvx2(const ToneTable& table, const Spline& spline, float* px,
                                                  std::size_t n) {
    const auto* pairs = reinterpret_cast<const long long*>(table.pairs.data());
    const __m256 one = _mm256_set1_ps(1.0f), kN = _mm256_set1_ps(float(ToneTable::kN));
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        float* p = px + i * 4;
        Planes8 q = loadPlanes8(p);
        if (_mm256_movemask_ps(inUnitRange(q.ch, _mm256_cmp_ps(q.a, one, _CMP_EQ_OQ))) != 0xff) {
            unpremultiplied(p, 8, [&](float* r) { tonePixel<true>(table, spline, r); });
            continue;
        }
        for (__m256& c : q.ch) {
            const __m256 f = _mm256_mul_ps(_mm256_sqrt_ps(c), kN);
            const __m256i j = _mm256_cvttps_epi32(f);
            const __m256 w = _mm256_sub_ps(f, _mm256_cvtepi32_ps(j));
            const StepEnds g = gatherStepEnds(pairs, j);
            c = _mm256_fmadd_ps(w, _mm256_sub_ps(g.hi, g.lo), g.lo);
        }
        storePlanes8(p, q.ch, q.a);
    }
    unpremultiplied(px + i * 4, n - i, [&](float* q) { tonePixel<true>(table, spline, q); });
}
#endif

void toneRun(const ToneTable& table, const Spline& spline, float* px, std::size_t n) {
#ifdef ORVO_X86_AVX2_KERNELS
    if (foundation::cpu::hasAvx2Fma()) return toneAvx2(table, spline, px, n);
#endif
    unpremultiplied(px, n, [&](float* q) { tonePixel<false>(table, spline, q); });
}

struct ToneCurveParams {
    Image image;
    Vector p0, p1, p2, p3, p4;
};

std::optional<Image> toneCurve(const ToneCurveParams& p) {
    std::vector<std::pair<double, double>> pts;
    for (const Vector* v : {&p.p0, &p.p1, &p.p2, &p.p3, &p.p4}) pts.emplace_back(v->at(0), v->at(1));
    auto spline = std::make_shared<Spline>(naturalSpline(pts));
    auto table = toneTable(*spline);
    return pointImage(p.image,
                      [table, spline](const Eval&, float* px, std::size_t n) { toneRun(*table, *spline, px, n); });
}

}  // namespace

void registerToneCurveFilter(FilterTable& table) {
    using P = ToneCurveParams;
    define<P>(
        table, "CIToneCurve",
        {image(&P::image), vector(&P::p0, "inputPoint0", {0, 0}, "Point 0"),
         vector(&P::p1, "inputPoint1", {0.25, 0.25}, "Point 1"), vector(&P::p2, "inputPoint2", {0.5, 0.5}, "Point 2"),
         vector(&P::p3, "inputPoint3", {0.75, 0.75}, "Point 3"), vector(&P::p4, "inputPoint4", {1, 1}, "Point 4"),
         unused<P>("inputExtrapolate", FilterValue::Kind::Number, 0.0, "Extrapolate", {0, 1})},
        toneCurve);
}

}  // namespace platform::image::detail
