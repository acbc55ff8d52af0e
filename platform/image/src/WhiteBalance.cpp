// Temperature and tint: white points on the Planckian locus and a Bradford adaptation between
// them, applied in linear light.
#include <algorithm>
#include <array>
#include <cmath>
#include <vector>
#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "Avx2Planes.h"
#include "FilterRegistry.h"
#include "PointStage.h"
#include "platform/foundation/CpuFeatures.h"

namespace platform::image::detail {

namespace {

// CIE 1931 xy of the Planckian locus (Kim et al. cubic fit, 1667 K…25000 K).
std::array<double, 2> planckXY(double T) {
    T = std::clamp(T, 1667.0, 25000.0);
    const double t = 1e3 / T, t2 = t * t, t3 = t2 * t;
    const double x = T <= 4000 ? -0.2661239 * t3 - 0.2343589 * t2 + 0.8776956 * t + 0.179910
                               : -3.0258469 * t3 + 2.1070379 * t2 + 0.2226347 * t + 0.240390;
    const double x2 = x * x, x3 = x2 * x;
    double y;
    if (T <= 2222)
        y = -1.1063814 * x3 - 1.34811020 * x2 + 2.18555832 * x - 0.20219683;
    else if (T <= 4000)
        y = -0.9549476 * x3 - 1.37418593 * x2 + 2.09137015 * x - 0.16748867;
    else
        y = 3.0817580 * x3 - 5.87338670 * x2 + 3.75112997 * x - 0.37001483;
    return {x, y};
}

// White point of (temperature, tint): on the locus, moved along its normal in CIE 1960 uv
// by tint/3000 (positive tint toward magenta, away from green).
std::array<double, 3> whiteXYZ(double T, double tint) {
    auto uv = [](std::array<double, 2> xy) {
        const double d = -2 * xy[0] + 12 * xy[1] + 3;
        return std::array<double, 2>{4 * xy[0] / d, 6 * xy[1] / d};
    };
    auto p = uv(planckXY(T));
    auto q = uv(planckXY(T * 1.01));
    double du = q[0] - p[0], dv = q[1] - p[1];
    const double len = std::hypot(du, dv);
    // Normal pointing toward larger v (green side).
    double nu = -dv / len, nv = du / len;
    if (nv < 0) nu = -nu, nv = -nv;
    const double off = -tint / 3000.0;
    const double u = p[0] + nu * off, v = p[1] + nv * off;
    const double d = 2 * u - 8 * v + 4;
    const double x = 3 * u / d, y = 2 * v / d;
    return {x / y, 1.0, (1 - x - y) / y};
}

// A 3 × 3 matrix, row-major.
using Matrix3 = std::array<double, 9>;
Matrix3 mul(const Matrix3& a, const Matrix3& b) {
    Matrix3 r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) r[i * 3 + j] += a[i * 3 + k] * b[k * 3 + j];
    return r;
}
Matrix3 inverse(const Matrix3& m) {
    const double det =
        m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) + m[2] * (m[3] * m[7] - m[4] * m[6]);
    Matrix3 r{m[4] * m[8] - m[5] * m[7], m[2] * m[7] - m[1] * m[8], m[1] * m[5] - m[2] * m[4],
              m[5] * m[6] - m[3] * m[8], m[0] * m[8] - m[2] * m[6], m[2] * m[3] - m[0] * m[5],
              m[3] * m[7] - m[4] * m[6], m[1] * m[6] - m[0] * m[7], m[0] * m[4] - m[1] * m[3]};
    for (double& v : r) v /= det;
    return r;
}
std::array<double, 3> mulVector(const Matrix3& m, const std::array<double, 3>& v) {
    return {m[0] * v[0] + m[1] * v[1] + m[2] * v[2], m[3] * v[0] + m[4] * v[1] + m[5] * v[2],
            m[6] * v[0] + m[7] * v[1] + m[8] * v[2]};
}

Matrix3 adaptation(double srcT, double srcTint, double dstT, double dstTint) {
    const Matrix3 rgb2xyz = graphics::kLinearSrgbToXyz;
    const Matrix3 bradford{0.8951, 0.2664, -0.1614, -0.7502, 1.7135, 0.0367, 0.0389, -0.0685, 1.0296};
    const auto s = mulVector(bradford, whiteXYZ(srcT, srcTint));
    const auto d = mulVector(bradford, whiteXYZ(dstT, dstTint));
    const Matrix3 diag{d[0] / s[0], 0, 0, 0, d[1] / s[1], 0, 0, 0, d[2] / s[2]};
    const Matrix3 cat = mul(inverse(bradford), mul(diag, bradford));
    return mul(inverse(rgb2xyz), mul(cat, rgb2xyz));
}

void matrixRun(const std::array<float, 9>& f, float* px, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        float* p = px + i * 4;
        const float r = p[0], g = p[1], b = p[2];
        p[0] = f[0] * r + f[1] * g + f[2] * b;
        p[1] = f[3] * r + f[4] * g + f[5] * b;
        p[2] = f[6] * r + f[7] * g + f[8] * b;
    }
}

#ifdef ORVO_X86_AVX2_KERNELS
// One sRGB curve on the colour of two pixels: the table lookup of srgbDecodeFast /
// srgbEncodeFast for values in 0…1, the vector curve for the rest (a whole pixel at once, each
// lane as alone). The same products and sums as those, so the same bits.
template <bool Encode>
__attribute__((target("avx2"), always_inline)) inline __m256 curve2(const float* pairs, __m256 v) {
    const __m256 colourLanes = _mm256_castsi256_ps(_mm256_setr_epi32(-1, -1, -1, 0, -1, -1, -1, 0));
    const __m256 inRange =
        _mm256_and_ps(colourLanes, _mm256_and_ps(_mm256_cmp_ps(v, _mm256_setzero_ps(), _CMP_GE_OQ),
                                                 _mm256_cmp_ps(v, _mm256_set1_ps(1.0f), _CMP_LE_OQ)));
    const __m256 safe = _mm256_and_ps(v, inRange);
    const __m256 f = _mm256_mul_ps(Encode ? _mm256_sqrt_ps(safe) : safe, _mm256_set1_ps(float(CurveTables::kSize)));
    const __m256i index = _mm256_cvttps_epi32(f);
    const __m256 w = _mm256_sub_ps(f, _mm256_cvtepi32_ps(index));
    // Each entry with its successor in one plain 8-byte load: faster than gathers on the
    // processors we run on.
    alignas(32) std::int32_t at[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(at), index);
    auto pair = [&](int lane) {
        return _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(pairs + 2 * at[lane])));
    };
    auto halves = [&](int first, __m128& lo, __m128& hi) {
        const __m128 ab = _mm_unpacklo_ps(pair(first), pair(first + 1));       // t0 t1 of lanes 0, 1
        const __m128 c0 = _mm_unpacklo_ps(pair(first + 2), _mm_setzero_ps());  // t0 t1 of lane 2
        lo = _mm_movelh_ps(ab, c0), hi = _mm_movehl_ps(c0, ab);
    };
    __m128 lo0, hi0, lo1, hi1;
    halves(0, lo0, hi0);
    halves(4, lo1, hi1);
    const __m256 g0 = _mm256_set_m128(lo1, lo0), g1 = _mm256_set_m128(hi1, hi0);
    __m256 out = _mm256_blendv_ps(v, _mm256_add_ps(g0, _mm256_mul_ps(w, _mm256_sub_ps(g1, g0))), inRange);
    const int done = _mm256_movemask_ps(inRange);
    if (done != 0x77) {
        alignas(32) float lanes[8];
        _mm256_store_ps(lanes, out);
        for (int half = 0; half < 2; ++half) {
            if (((done >> (4 * half)) & 7) == 7) continue;
            float* p = lanes + 4 * half;
            const Floats4 c = Encode ? srgbEncodeVector(load4(p)) : srgbDecodeVector(load4(p));
            for (int k = 0; k < 3; ++k)
                if (!(done & (1 << (4 * half + k)))) p[k] = c[k];
        }
        out = _mm256_load_ps(lanes);
    }
    return out;
}

// A curve table as entries paired with their successors: {t[0], t[1], t[1], t[2], …}.
struct PairedCurves {
    std::vector<float> dec, enc;
    PairedCurves() {
        const CurveTables& t = curves();
        for (int i = 0; i <= CurveTables::kSize; ++i) {
            const auto k = static_cast<std::size_t>(i);
            dec.insert(dec.end(), {t.dec[k], t.dec[k + 1]});
            enc.insert(enc.end(), {t.enc[k], t.enc[k + 1]});
        }
    }
};
const PairedCurves& pairedCurves() {
    static const PairedCurves p;
    return p;
}

// Decode, matrix and encode in one pass over two pixels at a time (alpha kept); the matrix as
// matrixRun sums it. Answers how many pixels it did.
__attribute__((target("avx2"))) std::size_t adaptEncodedAvx2(const std::array<float, 9>& f, float* px, std::size_t n) {
    const PairedCurves& t = pairedCurves();
    const __m256 c0 = _mm256_setr_ps(f[0], f[3], f[6], 0, f[0], f[3], f[6], 0),
                 c1 = _mm256_setr_ps(f[1], f[4], f[7], 0, f[1], f[4], f[7], 0),
                 c2 = _mm256_setr_ps(f[2], f[5], f[8], 0, f[2], f[5], f[8], 0);
    std::size_t i = 0;
    for (; i + 2 <= n; i += 2) {
        float* p = px + i * 4;
        const __m256 v = _mm256_loadu_ps(p);
        const __m256 lin = curve2<false>(t.dec.data(), v);
        const __m256 r = _mm256_permute_ps(lin, 0x00), g = _mm256_permute_ps(lin, 0x55),
                     b = _mm256_permute_ps(lin, 0xaa);
        const __m256 m = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(c0, r), _mm256_mul_ps(c1, g)), _mm256_mul_ps(c2, b));
        _mm256_storeu_ps(p, _mm256_blend_ps(curve2<true>(t.enc.data(), m), v, 0x88));
    }
    return i;
}

// One sRGB curve on a channel plane of eight pixels: the table step as curve2 takes it (both
// ends in one gather element), lanes outside 0…1 (and NaN) through the vector curve.
// The same products and sums, so the same bits.
template <bool Encode>
__attribute__((target("avx2"), always_inline)) inline __m256 curvePlane(const long long* pairs, __m256 v) {
    const __m256 inRange = _mm256_and_ps(_mm256_cmp_ps(v, _mm256_setzero_ps(), _CMP_GE_OQ),
                                         _mm256_cmp_ps(v, _mm256_set1_ps(1.0f), _CMP_LE_OQ));
    const __m256 safe = _mm256_and_ps(v, inRange);
    const __m256 f = _mm256_mul_ps(Encode ? _mm256_sqrt_ps(safe) : safe, _mm256_set1_ps(float(CurveTables::kSize)));
    const __m256i index = _mm256_cvttps_epi32(f);
    const __m256 w = _mm256_sub_ps(f, _mm256_cvtepi32_ps(index));
    const StepEnds g = gatherStepEnds(pairs, index);
    const __m256 looked = _mm256_add_ps(g.lo, _mm256_mul_ps(w, _mm256_sub_ps(g.hi, g.lo)));
    const int done = _mm256_movemask_ps(inRange);
    if (done == 0xff) return looked;
    alignas(32) float lanes[8];
    _mm256_store_ps(lanes, v);
    for (float* half : {lanes, lanes + 4})
        store4(half, Encode ? srgbEncodeVector(load4(half)) : srgbDecodeVector(load4(half)));
    return _mm256_blendv_ps(_mm256_load_ps(lanes), looked, inRange);
}

// A curve over a run of n (a multiple of 8) plane values in place.
template <bool Encode>
__attribute__((target("avx2"))) void curveRun(const long long* pairs, float* v, std::size_t n) {
    for (std::size_t i = 0; i < n; i += 8) _mm256_store_ps(v + i, curvePlane<Encode>(pairs, _mm256_load_ps(v + i)));
}

// A curve over the colour planes' first n values (a multiple of 8): a whole block's in one run.
template <bool Encode, std::size_t Block>
__attribute__((target("avx2"))) void curves3(const long long* pairs, float (&planes)[4][Block], std::size_t n) {
    if (n == Block) return curveRun<Encode>(pairs, planes[0], 3 * Block);
    for (std::size_t c = 0; c < 3; ++c) curveRun<Encode>(pairs, planes[c], n);
}

// Decode, matrix and encode as channel planes, up to 64 pixels at a time (alpha kept), the
// matrix summed as matrixRun does. Each step runs over a whole block before the next, so a
// lookup's long chain overlaps the next eight pixels' instead of stalling on them; fewer than
// eight left go two at a time. Answers how many pixels it did.
__attribute__((target("avx2"))) std::size_t adaptPlanesAvx2(const std::array<float, 9>& f, float* px, std::size_t n) {
    const CurveTables& t = curves();
    const auto* dec = reinterpret_cast<const long long*>(t.decPairs.data());
    const auto* enc = reinterpret_cast<const long long*>(t.encPairs.data());
    constexpr std::size_t kBlock = 64;
    alignas(32) float planes[4][kBlock];  // red, green, blue, alpha
    __m256 m[9];
    for (std::size_t k = 0; k < 9; ++k) m[k] = _mm256_set1_ps(f[k]);
    std::size_t i = 0;
    while (n - i >= 8) {
        const std::size_t count = std::min(kBlock, (n - i) & ~std::size_t(7));
        float* p = px + i * 4;
        for (std::size_t j = 0; j < count; j += 8) {
            const Planes8 q = loadPlanes8(p + j * 4);
            for (std::size_t c = 0; c < 3; ++c) _mm256_store_ps(planes[c] + j, q.ch[c]);
            _mm256_store_ps(planes[3] + j, q.a);
        }
        curves3<false>(dec, planes, count);
        for (std::size_t j = 0; j < count; j += 8) {
            const __m256 r = _mm256_load_ps(planes[0] + j), g = _mm256_load_ps(planes[1] + j),
                         b = _mm256_load_ps(planes[2] + j);
            for (std::size_t c = 0; c < 3; ++c)
                _mm256_store_ps(planes[c] + j, _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(m[c * 3], r),
                                                                           _mm256_mul_ps(m[c * 3 + 1], g)),
                                                             _mm256_mul_ps(m[c * 3 + 2], b)));
        }
        curves3<true>(enc, planes, count);
        for (std::size_t j = 0; j < count; j += 8) {
            const __m256 ch[3] = {_mm256_load_ps(planes[0] + j), _mm256_load_ps(planes[1] + j),
                                  _mm256_load_ps(planes[2] + j)};
            storePlanes8(p + j * 4, ch, _mm256_load_ps(planes[3] + j));
        }
        i += count;
    }
    return i + adaptEncodedAvx2(f, px + i * 4, n - i);
}
#endif

// The matrix on linear light, in place on n premultiplied pixels.
void adaptRun(const Working& w, const std::array<float, 9>& f, float* px, std::size_t n) {
    std::size_t done = 0;
#ifdef ORVO_X86_AVX2_KERNELS
    if (!w.linear && foundation::cpu::hasAvx2Fma()) done = adaptPlanesAvx2(f, px, n);
#endif
    px += done * 4, n -= done;
    workingToLinear(w, px, n);
    matrixRun(f, px, n);
    linearToWorking(w, px, n);
}

Image applyMatrix3Linear(const Image& in, const Matrix3& m) {
    std::array<float, 9> f{};
    for (int i = 0; i < 9; ++i) f[static_cast<std::size_t>(i)] = static_cast<float>(m[static_cast<std::size_t>(i)]);
    return pointImage(in, [f](const Eval& ev, float* px, std::size_t n) { adaptRun(ev.working, f, px, n); });
}

struct TemperatureAndTintParams {
    Image image;
    Vector neutral, targetNeutral;
};

std::optional<Image> temperatureAndTint(const TemperatureAndTintParams& p) {
    const Vector& s = p.neutral;
    const Vector& d = p.targetNeutral;
    if (s == d) return p.image;
    return applyMatrix3Linear(p.image, adaptation(s.at(0, 6500), s.at(1), d.at(0, 6500), d.at(1)));
}

}  // namespace

void registerWhiteBalanceFilter(FilterTable& table) {
    using P = TemperatureAndTintParams;
    define<P>(table, "CITemperatureAndTint",
              {image(&P::image), vector(&P::neutral, "inputNeutral", {6500, 0}, "Neutral"),
               vector(&P::targetNeutral, "inputTargetNeutral", {6500, 0}, "Target Neutral")},
              temperatureAndTint);
}

}  // namespace platform::image::detail
