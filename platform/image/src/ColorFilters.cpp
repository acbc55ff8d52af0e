// Per-pixel colour filters. Each runs in place over a tile of premultiplied working values.
#include <array>
#include <cmath>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define ORVO_CUBE_AVX2 1
#endif

#include "FilterRegistry.h"
#include "platform/foundation/Log.h"

namespace platform::image::detail {

namespace {

using Fn = std::function<void(const Eval&, float*, std::size_t)>;

// Adapts a plain callable to the PointNode interface so that each filter below can be written as a
// lambda over a tile of pixels.
class LambdaPointNode final : public PointNode {
public:
    LambdaPointNode(Image in, Fn fn) : PointNode(std::move(in)), fn_(std::move(fn)) {}
    // Forwards the whole tile to the stored callable. The callable changes the n RGBA pixels at px
    // in place, four floats per pixel.
    void apply(const Eval& ev, float* px, std::size_t n) const override { fn_(ev, px, n); }

private:
    Fn fn_;
};

// The node receives its own copy of the callable, so a lambda that captures by value keeps its
// captures for as long as the image lives.
Image pointImage(const Image& in, Fn fn) { return wrap(std::make_shared<LambdaPointNode>(in, std::move(fn))); }

// Runs f(rgb) on unpremultiplied colour of each pixel.
template <class F>
void unpremultiplied(float* px, std::size_t n, F&& f) {
    // The alpha of each pixel decides what happens to it. At zero the colour is forced to zero and
    // f is not called. At one the values are already unpremultiplied, so f runs without division.
    // Any other alpha is divided out, f runs, and the colour is multiplied back. For example,
    // (0.25, 0.1, 0, a 0.5) becomes (0.5, 0.2, 0), goes through f, and the result is scaled by
    // 0.5.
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

// Luminance weights for red, green and blue. They add up to exactly 1, so a grey pixel r = g = b
// has luminance equal to that value.
constexpr float kLumaR = 0.2125f, kLumaG = 0.7154f, kLumaB = 0.0721f;

// The unpremultiplied() rules without branches, so that the loops below vectorise: divide by
// alpha unless it is 0 or 1, multiply back unless it is 1, transparent colour stays zero.
inline float unpremultiplier(float a) { return a == 0.0f || a == 1.0f ? 1.0f : 1.0f / a; }
// A zero alpha returns zero whatever v holds, so the colour computed for a transparent pixel (inv
// is 1 there) never reaches the output.
inline float repremultiplied(float v, float a) { return a == 0.0f ? 0.0f : (a == 1.0f ? v : v * a); }

// Saturation mixes each channel with the pixel's luminance (s = 0 gives grey). Brightness is then
// added, and contrast scales the result about 0.5. With s = 1, b = 0 and c = 1 this is the
// identity: ((grey + r − grey) + 0 − 0.5)·1 + 0.5 = r. No clamping is done, so the output can go
// below 0 or above 1.
ORVO_HOT void colorControlsRun(float* px, std::size_t n, float s, float b, float c) {
    for (std::size_t i = 0; i < n; ++i) {
        float* p = px + i * 4;
        const float a = p[3], inv = unpremultiplier(a);
        const float r = p[0] * inv, g = p[1] * inv, bl = p[2] * inv;
        const float grey = kLumaR * r + kLumaG * g + kLumaB * bl;
        p[0] = repremultiplied(((grey + s * (r - grey)) + b - 0.5f) * c + 0.5f, a);
        p[1] = repremultiplied(((grey + s * (g - grey)) + b - 0.5f) * c + 0.5f, a);
        p[2] = repremultiplied(((grey + s * (bl - grey)) + b - 0.5f) * c + 0.5f, a);
    }
}

// ---- tone curve ----

struct Spline {
    // x holds strictly increasing knots, y their values and m the second derivative at each knot.
    // Zero m at both ends makes the spline natural. When every m is zero the spline is piecewise
    // linear.
    std::vector<double> x, y, m;  // m: second derivatives (natural spline)
    // A single knot gives a constant. Outside the knot range the end values are held flat.
    double eval(double t) const {
        if (x.size() == 1) return y[0];
        if (t <= x.front()) return y.front();
        if (t >= x.back()) return y.back();
        // The scan leaves k at the first knot with x[k] ≥ t, so t lies in (x[k−1], x[k]].
        std::size_t k = 1;
        while (k + 1 < x.size() && t > x[k]) ++k;
        const double h = x[k] - x[k - 1], a = (x[k] - t) / h, b = (t - x[k - 1]) / h;
        // Cubic spline on one interval: the linear blend a·y0 + b·y1 plus a curvature term. For x
        // = {0, 1}, y = {0, 1}, m = 0 and t = 0.25, this gives a = 0.75, b = 0.25 and the result
        // 0.25.
        return a * y[k - 1] + b * y[k] + ((a * a * a - a) * m[k - 1] + (b * b * b - b) * m[k]) * h * h / 6.0;
    }
};

Spline naturalSpline(std::vector<std::pair<double, double>> pts) {
    // Pairs sort by x and then by y. Among points with the same x, the one with the smallest y
    // comes first and is the one kept.
    std::sort(pts.begin(), pts.end());
    Spline s;
    for (auto& [px, py] : pts)
        if (s.x.empty() || px > s.x.back()) s.x.push_back(px), s.y.push_back(py);  // repeated x: first wins
    const std::size_t n = s.x.size();
    s.m.assign(n, 0.0);
    // With fewer than three distinct knots all second derivatives stay zero: two knots give a
    // straight segment and one knot a constant.
    if (n < 3) return s;
    std::vector<double> c(n, 0.0), d(n, 0.0);
    // Forward sweep of the tridiagonal system for the interior second derivatives (Thomas
    // algorithm). c and d hold the eliminated super-diagonal and right-hand side. c[0] = d[0] = 0
    // stands for the natural boundary m[0] = 0.
    for (std::size_t i = 1; i + 1 < n; ++i) {
        const double h0 = s.x[i] - s.x[i - 1], h1 = s.x[i + 1] - s.x[i];
        const double a = h0 / 6, b = (h0 + h1) / 3, cc = h1 / 6;
        // r is the change of slope across knot i, which the row a·m[i−1] + b·m[i] + cc·m[i+1] must
        // equal.
        const double r = (s.y[i + 1] - s.y[i]) / h1 - (s.y[i] - s.y[i - 1]) / h0;
        const double den = b - a * c[i - 1];
        c[i] = cc / den;
        d[i] = (r - a * d[i - 1]) / den;
    }
    // Back substitution from the last interior knot down to knot 1. m[0] and m[n−1] keep the zero
    // set by assign. Stopping at i == 1 keeps the unsigned index from wrapping.
    for (std::size_t i = n - 2; i >= 1; --i) {
        s.m[i] = d[i] - c[i] * s.m[i + 1];
        if (i == 1) break;
    }
    return s;
}

// The curve as a table over the gamma-2 coordinate p ∈ [0, 1] (values beyond are flat).
struct ToneTable {
    // kN + 2 entries let the lerp read t[i + 1] when v is exactly 1. In that case i = kN, and
    // entry kN + 1 repeats the value at p = 1.
    static constexpr int kN = 4096;
    std::array<float, kN + 2> t{};
    float lo = 0, hi = 0;  // curve value below 0 and above 1
};

std::shared_ptr<ToneTable> toneTable(const Spline& s) {
    auto t = std::make_shared<ToneTable>();
    // The curve output is clamped to [0, 1] and squared, so the table maps a gamma-2 input p = √v
    // straight to a working value. With the identity curve and v = 0.25, p = 0.5 and the entry is
    // 0.5² = 0.25.
    auto f = [&](double p) {
        const double y = std::clamp(s.eval(p), 0.0, 1.0);
        return static_cast<float>(y * y);
    };
    for (int i = 0; i <= ToneTable::kN + 1; ++i) t->t[static_cast<std::size_t>(i)] = f(std::min(1.0, double(i) / ToneTable::kN));
    t->lo = f(-1e-9 + std::min(0.0, s.x.front()));
    // The point just past max(1, last knot) falls in the spline's flat region, so hi is the last
    // knot's y, clamped and squared. Values above 1 map to it.
    t->hi = f(std::max(1.0, s.x.back()) + 1e-9);
    // Negative values: sign-preserving sqrt lands at p < 0, where the curve is evaluated directly.
    return t;
}

// ---- colour cube ----

struct Cube {
    // Lattice size per axis. data holds n³ entries of four floats each, and the entry (r, g, b)
    // sits at ((b·n + g)·n + r)·4. opaque means every alpha entry is exactly 1, so alpha can pass
    // through unchanged.
    int n = 0;
    std::vector<float> data;  // premultiplied RGBA, red fastest
    bool opaque = true;
};

#ifdef ORVO_CUBE_AVX2
// Opaque cube, pixels already in the cube's space: eight pixels per step with gathers.
// Colour is unpremultiplied on the way in and premultiplied on the way out; clipOut limits
// the looked-up colour to 0…1. A short tail goes through the same code via a padded copy,
// so every pixel takes one path whatever the tile size.
__attribute__((target("avx2,fma"))) void cubeOpaqueAvx2(const Cube& cube, float* px, std::size_t n, bool clipOut) {
    // Assumes an opaque cube. Alpha is left untouched, and only the red, green and blue values are
    // written back.
    const int N = cube.n;
    const __m256 scale = _mm256_set1_ps(float(N - 1)), zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
    // Clamping the lower lattice index to N − 2 keeps the +1 neighbour in range. A colour of
    // exactly 1 gets ix = N − 2 with fraction 1, so it reads the last entry.
    const __m256i maxIndex = _mm256_set1_epi32(N - 2);
    // Strides are in floats. Adding ix·4 + iy·N·4 + iz·N²·4 gives the offset of each pixel's lower
    // corner.
    const __m256i sx = _mm256_set1_epi32(4), sy = _mm256_set1_epi32(N * 4), sz = _mm256_set1_epi32(N * N * 4);
    // Offsets of the same channel in eight consecutive RGBA pixels, used by every gather from the
    // tile.
    const __m256i lanes = _mm256_setr_epi32(0, 4, 8, 12, 16, 20, 24, 28);
    const float* d = cube.data.data();
    const int oy = N * 4, oz = N * N * 4;
    alignas(32) float pad[32];
    for (std::size_t i0 = 0; i0 < n; i0 += 8) {
        const std::size_t m = std::min<std::size_t>(8, n - i0);
        float* p = px + i0 * 4;
        if (m < 8) {
            std::memcpy(pad, p, m * 16);
            // Padding pixels are opaque black, so they never divide by zero. Their results are
            // computed but never stored.
            for (std::size_t j = m; j < 8; ++j) pad[j * 4] = pad[j * 4 + 1] = pad[j * 4 + 2] = 0, pad[j * 4 + 3] = 1;
            p = pad;
        }
        const __m256 a = _mm256_i32gather_ps(p + 3, lanes, 4);
        // 1/a where 0 < a ≠ 1 (0 and 1 keep the colour as stored).
        const __m256 useInv = _mm256_and_ps(_mm256_cmp_ps(a, zero, _CMP_NEQ_OQ), _mm256_cmp_ps(a, one, _CMP_NEQ_OQ));
        // A zero alpha keeps inv at 1. The stored colour is already zero and gets multiplied by
        // zero again at the end.
        const __m256 inv = _mm256_blendv_ps(one, _mm256_div_ps(one, a), useInv);
        __m256 f[3];
        __m256i off = _mm256_setzero_si256();
        const __m256i strides[3] = {sx, sy, sz};
        for (int k = 0; k < 3; ++k) {
            __m256 c = _mm256_mul_ps(_mm256_i32gather_ps(p + k, lanes, 4), inv);
            c = _mm256_min_ps(_mm256_max_ps(c, zero), one);  // max first: NaN → 0
            const __m256 x = _mm256_mul_ps(c, scale);
            // Truncation works as floor here, because x is never negative after the clamp.
            __m256i ix = _mm256_min_epi32(_mm256_cvttps_epi32(x), maxIndex);
            f[k] = _mm256_sub_ps(x, _mm256_cvtepi32_ps(ix));
            off = _mm256_add_epi32(off, _mm256_mullo_epi32(ix, strides[k]));
        }
        __m256 o[3];
        for (int c = 0; c < 3; ++c) {
            const float* b = d + c;
            const __m256 c000 = _mm256_i32gather_ps(b, off, 4), c100 = _mm256_i32gather_ps(b + 4, off, 4);
            const __m256 c010 = _mm256_i32gather_ps(b + oy, off, 4), c110 = _mm256_i32gather_ps(b + oy + 4, off, 4);
            const __m256 c001 = _mm256_i32gather_ps(b + oz, off, 4), c101 = _mm256_i32gather_ps(b + oz + 4, off, 4);
            const __m256 c011 = _mm256_i32gather_ps(b + oz + oy, off, 4), c111 = _mm256_i32gather_ps(b + oz + oy + 4, off, 4);
            // Trilinear blend: four lerps along red, two along green, one along blue. The fused
            // multiply-adds round differently from the scalar path below.
            const __m256 c00 = _mm256_fmadd_ps(f[0], _mm256_sub_ps(c100, c000), c000);
            const __m256 c10 = _mm256_fmadd_ps(f[0], _mm256_sub_ps(c110, c010), c010);
            const __m256 c01 = _mm256_fmadd_ps(f[0], _mm256_sub_ps(c101, c001), c001);
            const __m256 c11 = _mm256_fmadd_ps(f[0], _mm256_sub_ps(c111, c011), c011);
            const __m256 c0 = _mm256_fmadd_ps(f[1], _mm256_sub_ps(c10, c00), c00);
            const __m256 c1 = _mm256_fmadd_ps(f[1], _mm256_sub_ps(c11, c01), c01);
            o[c] = _mm256_fmadd_ps(f[2], _mm256_sub_ps(c1, c0), c0);
            if (clipOut) o[c] = _mm256_min_ps(_mm256_max_ps(o[c], zero), one);
            // Re-premultiplies with the source alpha. The cube's own alpha is 1 throughout.
            o[c] = _mm256_mul_ps(o[c], a);
        }
        alignas(32) float r[8], gg[8], bb[8];
        _mm256_store_ps(r, o[0]);
        _mm256_store_ps(gg, o[1]);
        _mm256_store_ps(bb, o[2]);
        // Only the m real pixels are written, so a short tail never writes past the end of px.
        for (std::size_t j = 0; j < m; ++j) {
            float* q = px + (i0 + j) * 4;
            q[0] = r[j], q[1] = gg[j], q[2] = bb[j];
        }
    }
}

bool haveAvx2() {
    // The CPU check runs once, on the first call. Later calls read the cached result.
    static const bool yes = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return yes;
}
#endif

// In [0, 1] through the table; negative values through the spline itself (mirrored), NaN to 0.
// Fused says whether the table's interpolation uses a fused multiply-add: the vector path
// does, and every pixel of a render must round the same way whichever path it takes.
template <bool Fused>
inline void tonePixel(const ToneTable& table, const Spline& spline, float* p) {
    // Each colour channel is handled on its own. Values in [0, 1] use the table at √v·kN: v = 0.25
    // gives f = 2048, so t[2048] is read with weight 0.
    const float* t = table.t.data();
    for (int k = 0; k < 3; ++k) {
        const float v = p[k];
        if (v >= 0.0f && v <= 1.0f) {
            const float f = std::sqrt(v) * ToneTable::kN;
            const int i = static_cast<int>(f);
            const float w = f - float(i);
            // The two formulas round differently. Choosing by Fused keeps a pixel's result the
            // same whether the AVX2 loop or this scalar code handles it.
            p[k] = Fused ? std::fma(w, t[i + 1] - t[i], t[i]) : t[i] + w * (t[i + 1] - t[i]);
        } else if (v > 1.0f) {
            p[k] = table.hi;
        } else {
            // A negative v is mirrored to p = −√(−v), and the curve's flat or interpolated value
            // there is squared. The result is never negative.
            const double y = std::clamp(spline.eval(-std::sqrt(-double(v))), 0.0, 1.0);
            p[k] = static_cast<float>(y * y);  // v < 0 (or NaN → 0 below)
            // NaN fails every comparison above and lands in this branch. The spline result for it
            // is then replaced by 0.
            if (std::isnan(v)) p[k] = 0;
        }
    }
}

#ifdef ORVO_CUBE_AVX2
// Two opaque pixels per vector: all eight lanes go through the table (alpha lanes read 1 and
// are put back); a pair with any other value takes the per-pixel path.
__attribute__((target("avx2,fma"))) void toneAvx2(const ToneTable& table, const Spline& spline, float* px, std::size_t n) {
    // Each iteration covers two RGBA pixels, which fill one 256-bit register.
    const float* t = table.t.data();
    const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f), kN = _mm256_set1_ps(float(ToneTable::kN));
    const __m256 alphaLanes = _mm256_castsi256_ps(_mm256_setr_epi32(0, 0, 0, -1, 0, 0, 0, -1));
    std::size_t i = 0;
    for (; i + 2 <= n; i += 2) {
        float* p = px + i * 4;
        const __m256 v = _mm256_loadu_ps(p);
        // Colour lanes in [0, 1], alpha lanes exactly 1 (NaN fails both).
        const __m256 inRange = _mm256_and_ps(_mm256_cmp_ps(v, zero, _CMP_GE_OQ), _mm256_cmp_ps(v, one, _CMP_LE_OQ));
        // alphaOne is true on colour lanes automatically. On the two alpha lanes it is true only
        // where alpha equals 1, so alpha is unpremultiplied already and no division is needed.
        const __m256 alphaOne = _mm256_or_ps(_mm256_cmp_ps(v, one, _CMP_EQ_OQ), _mm256_andnot_ps(alphaLanes, _mm256_castsi256_ps(_mm256_set1_epi32(-1))));
        if (_mm256_movemask_ps(_mm256_and_ps(inRange, alphaOne)) != 0xff) {
            // This pair goes through the general per-pixel path, which uses the fused lerp so that
            // its rounding matches the vector path.
            unpremultiplied(p, 2, [&](float* q) { tonePixel<true>(table, spline, q); });
            continue;
        }
        // Alpha lanes hold 1, so their index is kN and the gather reads t[kN] and t[kN + 1], both
        // inside the table. The blend then puts the original alpha back.
        const __m256 f = _mm256_mul_ps(_mm256_sqrt_ps(v), kN);
        const __m256i j = _mm256_cvttps_epi32(f);
        const __m256 w = _mm256_sub_ps(f, _mm256_cvtepi32_ps(j));
        const __m256 t0 = _mm256_i32gather_ps(t, j, 4), t1 = _mm256_i32gather_ps(t + 1, j, 4);
        const __m256 y = _mm256_fmadd_ps(w, _mm256_sub_ps(t1, t0), t0);
        _mm256_storeu_ps(p, _mm256_blendv_ps(y, v, alphaLanes));
    }
    // An odd last pixel, or a tile of fewer than two pixels, goes through the scalar path here.
    unpremultiplied(px + i * 4, n - i, [&](float* q) { tonePixel<true>(table, spline, q); });
}
#endif

void toneRun(const ToneTable& table, const Spline& spline, float* px, std::size_t n) {
#ifdef ORVO_CUBE_AVX2
    // The CPU check decides per tile which path runs. Both paths use the fused lerp, so they give
    // the same values.
    if (haveAvx2()) return toneAvx2(table, spline, px, n);
#endif
    // Without AVX2 support built in, the plain lerp is used everywhere.
    unpremultiplied(px, n, [&](float* q) { tonePixel<false>(table, spline, q); });
}


// ---- temperature and tint ----

// CIE 1931 xy of the Planckian locus (Kim et al. cubic fit, 1667 K…25000 K).
std::array<double, 2> planckXY(double T) {
    // Temperatures outside the range of the fit are clamped first. x is a cubic in t = 1000/T,
    // split at 4000 K. y is a cubic in x, split at 2222 K and 4000 K.
    T = std::clamp(T, 1667.0, 25000.0);
    const double t = 1e3 / T, t2 = t * t, t3 = t2 * t;
    const double x = T <= 4000 ? -0.2661239 * t3 - 0.2343589 * t2 + 0.8776956 * t + 0.179910
                               : -3.0258469 * t3 + 2.1070379 * t2 + 0.2226347 * t + 0.240390;
    const double x2 = x * x, x3 = x2 * x;
    double y;
    if (T <= 2222) y = -1.1063814 * x3 - 1.34811020 * x2 + 2.18555832 * x - 0.20219683;
    else if (T <= 4000) y = -0.9549476 * x3 - 1.37418593 * x2 + 2.09137015 * x - 0.16748867;
    else y = 3.0817580 * x3 - 5.87338670 * x2 + 3.75112997 * x - 0.37001483;
    return {x, y};
}

// White point of (temperature, tint): on the locus, moved along its normal in CIE 1960 uv
// by tint/3000 (positive tint toward magenta, away from green).
std::array<double, 3> whiteXYZ(double T, double tint) {
    // Converts xy to CIE 1960 uv: u = 4x/d and v = 6y/d, with d = −2x + 12y + 3.
    auto uv = [](std::array<double, 2> xy) {
        const double d = -2 * xy[0] + 12 * xy[1] + 3;
        return std::array<double, 2>{4 * xy[0] / d, 6 * xy[1] / d};
    };
    auto p = uv(planckXY(T));
    // The direction of the locus is estimated from a second point 1 % hotter. The offset is taken
    // along the perpendicular to that direction.
    auto q = uv(planckXY(T * 1.01));
    double du = q[0] - p[0], dv = q[1] - p[1];
    const double len = std::hypot(du, dv);
    // Normal pointing toward larger v (green side).
    double nu = -dv / len, nv = du / len;
    // The flip makes the normal point toward larger v, whatever way the estimated direction
    // points.
    if (nv < 0) nu = -nu, nv = -nv;
    // The negation moves positive tint toward smaller v. For example, tint 30 gives off = −0.01,
    // and tint 0 leaves the white point on the locus.
    const double off = -tint / 3000.0;
    const double u = p[0] + nu * off, v = p[1] + nv * off;
    const double d = 2 * u - 8 * v + 4;
    // Converts uv back to xy and returns XYZ scaled so that Y = 1.
    const double x = 3 * u / d, y = 2 * v / d;
    return {x / y, 1.0, (1 - x - y) / y};
}

using M3 = std::array<double, 9>;
// Row-major product of two 3×3 matrices: r[i][j] = Σₖ a[i][k]·b[k][j].
M3 mul(const M3& a, const M3& b) {
    M3 r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) r[i * 3 + j] += a[i * 3 + k] * b[k * 3 + j];
    return r;
}
M3 inv3(const M3& m) {
    // Inverse as adjugate over determinant. The matrix must be invertible, i.e. det ≠ 0.
    const double det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) + m[2] * (m[3] * m[7] - m[4] * m[6]);
    M3 r{m[4] * m[8] - m[5] * m[7], m[2] * m[7] - m[1] * m[8], m[1] * m[5] - m[2] * m[4],
         m[5] * m[6] - m[3] * m[8], m[0] * m[8] - m[2] * m[6], m[2] * m[3] - m[0] * m[5],
         m[3] * m[7] - m[4] * m[6], m[1] * m[6] - m[0] * m[7], m[0] * m[4] - m[1] * m[3]};
    for (double& v : r) v /= det;
    return r;
}
std::array<double, 3> mulv(const M3& m, const std::array<double, 3>& v) {
    return {m[0] * v[0] + m[1] * v[1] + m[2] * v[2], m[3] * v[0] + m[4] * v[1] + m[5] * v[2], m[6] * v[0] + m[7] * v[1] + m[8] * v[2]};
}

M3 adaptation(double srcT, double srcTint, double dstT, double dstTint) {
    // The well-known linear sRGB (D65) to XYZ matrix, followed by the Bradford cone-response
    // matrix.
    const M3 rgb2xyz{0.4124564, 0.3575761, 0.1804375, 0.2126729, 0.7151522, 0.0721750, 0.0193339, 0.1191920, 0.9503041};
    const M3 bradford{0.8951, 0.2664, -0.1614, -0.7502, 1.7135, 0.0367, 0.0389, -0.0685, 1.0296};
    const auto s = mulv(bradford, whiteXYZ(srcT, srcTint));
    const auto d = mulv(bradford, whiteXYZ(dstT, dstTint));
    // Von Kries scaling: each cone response is multiplied by the ratio of target white to source
    // white. The matrix is the identity when the two whites are equal.
    const M3 diag{d[0] / s[0], 0, 0, 0, d[1] / s[1], 0, 0, 0, d[2] / s[2]};
    const M3 cat = mul(inv3(bradford), mul(diag, bradford));
    // The full chain is RGB → XYZ → cone space → scaled cone space → XYZ → RGB, combined into one
    // matrix applied to linear RGB.
    return mul(inv3(rgb2xyz), mul(cat, rgb2xyz));
}

// The matrix is narrowed to float once, when the image is built. Each tile is then moved into
// linear values, multiplied, and moved back.
Image applyMatrix3Linear(const Image& in, const M3& m) {
    std::array<float, 9> f{};
    for (int i = 0; i < 9; ++i) f[static_cast<std::size_t>(i)] = static_cast<float>(m[static_cast<std::size_t>(i)]);
    return pointImage(in, [f](const Eval& ev, float* px, std::size_t n) {
        workingToLinear(ev.working, px, n);
        for (std::size_t i = 0; i < n; ++i) {
            float* p = px + i * 4;
            const float r = p[0], g = p[1], b = p[2];
            p[0] = f[0] * r + f[1] * g + f[2] * b;
            p[1] = f[3] * r + f[4] * g + f[5] * b;
            p[2] = f[6] * r + f[7] * g + f[8] * b;
        }
        linearToWorking(ev.working, px, n);
    });
}

// Linear working values need no conversion; encoded ones are unpremultiplied around it.
void toLinearPremultiplied(const Working& w, float* px, std::size_t n, bool back) {
    // A linear working space needs no change, because exposure scaling works the same on
    // premultiplied values. Otherwise each pixel is unpremultiplied, converted one at a time, and
    // multiplied back. back selects the direction.
    if (w.linear) return;
    unpremultiplied(px, n, [&](float* p) {
        if (back) linearToWorking(w, p, 1);
        else workingToLinear(w, p, 1);
    });
}

// ---- colour map ----

class ColorMapNode final : public Node {
public:
    // The gradient is sampled only along its middle pixel row; four rows starting at y0 give mid =
    // y0 + 1. An empty or infinite gradient leaves row default-constructed, and evaluate checks
    // row.empty() for that case.
    ColorMapNode(Image in, Image gradient) : input(std::move(in)), grad(std::move(gradient)) {
        extent = input.extent();
        const IRect g = pixelsInside(grad.extent());
        if (!g.empty() && !grad.extent().isInfinite()) {
            const int mid = g.y0 + (g.height() - 1) / 2;
            row = IRect{g.x0, mid, g.x1, mid + 1};
        }
    }
    Image input, grad;
    IRect row;
    // Reports the requested region of the input, and always the same single row of the gradient,
    // whatever region is asked for.
    void inputRegions(const IRect& r, std::vector<std::pair<const Node*, IRect>>& out) const override {
        out.emplace_back(&nodeOf(input), r);
        out.emplace_back(&nodeOf(grad), row);
    }
    void evaluate(const Eval& ev, const IRect& r, float* out) const override {
        pull(ev, nodeOf(input), r, out);
        const std::size_t n = r.area();
        if (row.empty()) {
            // No gradient colours: every pixel maps to transparent.
            zero(out, n * 4);
            return;
        }
        // The gradient row is pulled once per tile into scratch memory and shared by every pixel
        // in the tile.
        const int w = row.width();
        Scratch g(static_cast<std::size_t>(w) * 4);
        pull(ev, nodeOf(grad), row, g.data());
        const float* gp = g.data();
        for (std::size_t i = 0; i < n; ++i) {
            float* p = out + i * 4;
            const float a = p[3];
            if (a == 0) {
                p[0] = p[1] = p[2] = 0;
                continue;
            }
            // Dividing the weighted premultiplied sum by alpha gives the luminance of the
            // unpremultiplied colour, clamped to [0, 1].
            const float L = std::clamp((kLumaR * p[0] + kLumaG * p[1] + kLumaB * p[2]) / a, 0.0f, 1.0f);
            // Sample at x = L·width along the row, pixel centres at k + ½.
            const float fx = std::clamp(L * float(w) - 0.5f, 0.0f, float(w - 1));
            const int k = std::min(w - 1, static_cast<int>(fx));
            const int k1 = std::min(w - 1, k + 1);
            const float t = fx - float(k);
            const float* c0 = gp + k * 4;
            const float* c1 = gp + k1 * 4;
            float c[4];
            for (int j = 0; j < 4; ++j) c[j] = c0[j] + t * (c1[j] - c0[j]);
            // The gradient's colour (premultiplied by its own alpha) scaled by the source alpha.
            for (int j = 0; j < 4; ++j) p[j] = c[j] * a;
        }
        // Pixels of r that lie outside the input's extent are cleared.
        if (!extent.isInfinite()) clearOutside(out, r, pixelsInside(extent));
    }
};

}  // namespace

// Each add call registers a filter name, its input descriptions with defaults, and a builder.
// Every builder returns nullopt when its image input is missing.
void registerColorFilters(Registry& r) {
    const auto img = imageInput("inputImage");

    add(r, "CIColorMatrix",
        {img, vectorInput("inputRVector", {1, 0, 0, 0}), vectorInput("inputGVector", {0, 1, 0, 0}),
         vectorInput("inputBVector", {0, 0, 1, 0}), vectorInput("inputAVector", {0, 0, 0, 1}),
         vectorInput("inputBiasVector", {0, 0, 0, 0})},
        [](const Inputs& in) -> std::optional<Image> {
            auto image = in.image("inputImage");
            if (!image) return std::nullopt;
            std::array<float, 20> m{};
            const char* keys[5] = {"inputRVector", "inputGVector", "inputBVector", "inputAVector", "inputBiasVector"};
            for (int k = 0; k < 5; ++k) {
                Vector v = in.vector(keys[k]);
                // Row c of m holds the vector for output channel c, and entries 16 to 19 hold the
                // bias. For example, m[1] is the weight of green in red.
                for (int j = 0; j < 4; ++j) m[static_cast<std::size_t>(k * 4 + j)] = static_cast<float>(v.at(static_cast<std::size_t>(j)));
            }
            return pointImage(*image, [m](const Eval&, float* px, std::size_t n) {
                for (std::size_t i = 0; i < n; ++i) {
                    float* p = px + i * 4;
                    float s[4] = {p[0], p[1], p[2], p[3]};
                    // The matrix works on unpremultiplied colour. A transparent pixel enters as
                    // zero colour with alpha 0.
                    if (s[3] != 0 && s[3] != 1) s[0] /= s[3], s[1] /= s[3], s[2] /= s[3];
                    else if (s[3] == 0) s[0] = s[1] = s[2] = 0;
                    float o[4];
                    for (int c = 0; c < 4; ++c)
                        o[c] = m[c * 4] * s[0] + m[c * 4 + 1] * s[1] + m[c * 4 + 2] * s[2] + m[c * 4 + 3] * s[3] + m[16 + c];
                    // The output is premultiplied by the new alpha o[3]. It is not clamped, so
                    // alpha can leave [0, 1].
                    p[0] = o[0] * o[3], p[1] = o[1] * o[3], p[2] = o[2] * o[3], p[3] = o[3];
                }
            });
        });

    add(r, "CIColorControls",
        {img, numberInput("inputSaturation", 1, 0), numberInput("inputBrightness", 0, -1), numberInput("inputContrast", 1, 0)},
        [](const Inputs& in) -> std::optional<Image> {
            auto image = in.image("inputImage");
            if (!image) return std::nullopt;
            const float s = float(in.number("inputSaturation")), b = float(in.number("inputBrightness")),
                        c = float(in.number("inputContrast"));
            return pointImage(*image, [s, b, c](const Eval&, float* px, std::size_t n) { colorControlsRun(px, n, s, b, c); });
        });

    add(r, "CIToneCurve",
        {img, vectorInput("inputPoint0", {0, 0}), vectorInput("inputPoint1", {0.25, 0.25}),
         vectorInput("inputPoint2", {0.5, 0.5}), vectorInput("inputPoint3", {0.75, 0.75}), vectorInput("inputPoint4", {1, 1}),
         numberInput("inputExtrapolate", 0, 0, 1)},
        [](const Inputs& in) -> std::optional<Image> {
            auto image = in.image("inputImage");
            if (!image) return std::nullopt;
            std::vector<std::pair<double, double>> pts;
            for (int i = 0; i < 5; ++i) {
                Vector v = in.vector("inputPoint" + std::to_string(i));
                pts.emplace_back(v.at(0), v.at(1));
            }
            // The spline and table are built once per image and shared through the capture by
            // every tile. The table is built from the spline, so the spline must exist first.
            auto spline = std::make_shared<Spline>(naturalSpline(pts));
            auto table = toneTable(*spline);
            return pointImage(*image, [table, spline](const Eval&, float* px, std::size_t n) {
                toneRun(*table, *spline, px, n);
            });
        });

    // Builds one builder for each filter variant. withSpace decides whether an inputColorSpace is
    // read.
    auto cubeBuilder = [](bool withSpace) {
        return [withSpace](const Inputs& in) -> std::optional<Image> {
            auto image = in.image("inputImage");
            if (!image) return std::nullopt;
            const double dim = in.number("inputCubeDimension");
            const Bytes* data = in.bytes("inputCubeData");
            const int n = static_cast<int>(dim);
            // The dimension must be a whole number from 2 to 128, and the data must hold n³
            // entries of four 4-byte floats. n = 32 therefore needs 32768·16 = 524288 bytes.
            // Anything else returns the input image unchanged.
            if (!data || dim != n || n < 2 || n > 128 ||
                data->size() != static_cast<std::size_t>(n) * n * n * 16) {
                foundation::dlog("image: colour cube of dimension ", dim, " with ", data ? data->size() : 0,
                                 " bytes is unusable; passing the image through");
                return image;
            }
            auto cube = std::make_shared<Cube>();
            cube->n = n;
            cube->data.resize(data->size() / 4);
            // The bytes are copied as floats in host byte order.
            std::memcpy(cube->data.data(), data->data(), data->size());
            for (std::size_t i = 0; i < cube->data.size(); ++i) {
                // Non-finite entries become 0. The same pass clears opaque if any alpha entry is
                // not exactly 1.
                if (!std::isfinite(cube->data[i])) cube->data[i] = 0;
                if (i % 4 == 3 && cube->data[i] != 1.0f) cube->opaque = false;
            }
            std::optional<SpaceInfo> space;
            if (withSpace)
                if (auto cs = in.colorSpace("inputColorSpace")) space = describe(*cs);
            return pointImage(*image, [cube, space](const Eval& ev, float* px, std::size_t n) {
                // The cube's space differs from the working space only by a curve or an lcms link;
                // when it is the same curve there is nothing to convert (coordinates clamp anyway).
                const bool convert = space && (space->lcms || space->linear != ev.working.linear);
                const bool clipOut = space && space->clip;
#ifdef ORVO_CUBE_AVX2
                // The vector path handles only an opaque cube with no conversion. Everything else
                // falls through to the scalar loop.
                if (!convert && cube->opaque && haveAvx2()) {
                    cubeOpaqueAvx2(*cube, px, n, clipOut);
                    return;
                }
#endif
                if (convert) {
                    // With conversion the whole tile is unpremultiplied before the space change,
                    // so inv below is 1 for every pixel.
                    for (std::size_t i = 0; i < n; ++i) unpremultiply(px + i * 4);
                    workingToSpace(*space, ev.working, px, n);
                }
                const int N = cube->n;
                const float scale = float(N - 1);
                const float* d = cube->data.data();
                const std::size_t sy = std::size_t(N) * 4, sz = std::size_t(N) * N * 4;
                const bool opaque = cube->opaque;
                for (std::size_t i = 0; i < n; ++i) {
                    float* p = px + i * 4;
                    const float a = p[3];
                    // A zero alpha keeps inv at 1: the colour is zero and looks up the cube's
                    // first entry.
                    const float inv = convert || a == 1.0f || a == 0.0f ? 1.0f : 1.0f / a;
                    float f[3];
                    std::size_t off = 0;
                    for (int k = 0; k < 3; ++k) {
                        float c = p[k] * inv;
                        c = c > 0.0f ? (c < 1.0f ? c : 1.0f) : 0.0f;  // also NaN → 0
                        const float x = c * scale;
                        int ix = static_cast<int>(x);
                        // As in the vector path, the lower index is capped so that ix + 1 ≤ N − 1,
                        // and c = 1 gives fraction 1.
                        if (ix > N - 2) ix = N - 2;
                        f[k] = x - float(ix);
                        off += static_cast<std::size_t>(ix) * (k == 0 ? 4 : (k == 1 ? sy : sz));
                    }
                    const float* b = d + off;
                    float o[4];
                    // All four channels at once: the compiler turns this into vector lerps.
                    for (int c = 0; c < 4; ++c) {
                        const float c00 = b[c] + f[0] * (b[4 + c] - b[c]);
                        const float c10 = b[sy + c] + f[0] * (b[sy + 4 + c] - b[sy + c]);
                        const float c01 = b[sz + c] + f[0] * (b[sz + 4 + c] - b[sz + c]);
                        const float c11 = b[sz + sy + c] + f[0] * (b[sz + sy + 4 + c] - b[sz + sy + c]);
                        const float c0 = c00 + f[1] * (c10 - c00);
                        const float c1 = c01 + f[1] * (c11 - c01);
                        o[c] = c0 + f[2] * (c1 - c0);
                    }
                    float outA = a;
                    if (!opaque) {
                        // Table entries are premultiplied by their own alpha.
                        if (o[3] != 0 && o[3] != 1) o[0] /= o[3], o[1] /= o[3], o[2] /= o[3];
                        outA = o[3] * a;
                    }
                    // With conversion, clipping and premultiplication are left until after
                    // spaceToWorking, so clipOut has no effect then.
                    if (clipOut && !convert)
                        for (int c = 0; c < 3; ++c) o[c] = o[c] > 0.0f ? (o[c] < 1.0f ? o[c] : 1.0f) : 0.0f;
                    // Premultiply here unless the colour still has to go back through the conversion.
                    const float k = convert ? 1.0f : outA;
                    p[0] = o[0] * k, p[1] = o[1] * k, p[2] = o[2] * k, p[3] = outA;
                }
                if (convert) {
                    // The space change is undone first, then each pixel is premultiplied by its
                    // new alpha.
                    spaceToWorking(*space, ev.working, px, n);
                    for (std::size_t i = 0; i < n; ++i) premultiply(px + i * 4);
                }
            });
        };
    };
    add(r, "CIColorCubeWithColorSpace",
        {img, numberInput("inputCubeDimension", 2, 2, 128), otherInput("inputCubeData", FilterValue::Kind::Bytes),
         otherInput("inputColorSpace", FilterValue::Kind::ColorSpace), numberInput("inputExtrapolate", 0, 0, 1)},
        cubeBuilder(true));
    add(r, "CIColorCube",
        {img, numberInput("inputCubeDimension", 2, 2, 128), otherInput("inputCubeData", FilterValue::Kind::Bytes),
         numberInput("inputExtrapolate", 0, 0, 1)},
        cubeBuilder(false));

    add(r, "CITemperatureAndTint", {img, vectorInput("inputNeutral", {6500, 0}), vectorInput("inputTargetNeutral", {6500, 0})},
        [](const Inputs& in) -> std::optional<Image> {
            auto image = in.image("inputImage");
            if (!image) return std::nullopt;
            const Vector s = in.vector("inputNeutral"), d = in.vector("inputTargetNeutral");
            // Equal source and target neutrals pass the image through unchanged, without any
            // conversion.
            if (s == d) return image;
            return applyMatrix3Linear(*image, adaptation(s.at(0, 6500), s.at(1), d.at(0, 6500), d.at(1)));
        });

    add(r, "CIExposureAdjust", {img, numberInput("inputEV", 0)}, [](const Inputs& in) -> std::optional<Image> {
        auto image = in.image("inputImage");
        if (!image) return std::nullopt;
        // Exposure scales linear light by 2^EV, so EV = 1 doubles it. EV is clamped to ±64 before
        // the power, which keeps the factor finite as a float.
        const float k = static_cast<float>(std::exp2(std::clamp(in.number("inputEV"), -64.0, 64.0)));
        return pointImage(*image, [k](const Eval& ev, float* px, std::size_t n) {
            toLinearPremultiplied(ev.working, px, n, false);
            // Only colour is scaled; alpha is untouched.
            for (std::size_t i = 0; i < n; ++i) px[i * 4] *= k, px[i * 4 + 1] *= k, px[i * 4 + 2] *= k;
            toLinearPremultiplied(ev.working, px, n, true);
        });
    });

    add(r, "CIGammaAdjust", {img, numberInput("inputPower", 1)}, [](const Inputs& in) -> std::optional<Image> {
        auto image = in.image("inputImage");
        if (!image) return std::nullopt;
        const float e = static_cast<float>(in.number("inputPower"));
        return pointImage(*image, [e](const Eval&, float* px, std::size_t n) {
            unpremultiplied(px, n, [&](float* p) {
                // The power keeps the sign: −0.25 with power 2 becomes −0.0625, so negative values
                // stay negative.
                for (int k = 0; k < 3; ++k) p[k] = std::copysign(std::pow(std::fabs(p[k]), e), p[k]);
            });
        });
    });

    add(r, "CIColorThreshold", {img, numberInput("inputThreshold", 0.5)}, [](const Inputs& in) -> std::optional<Image> {
        auto image = in.image("inputImage");
        if (!image) return std::nullopt;
        const float t = static_cast<float>(in.number("inputThreshold"));
        return pointImage(*image, [t](const Eval&, float* px, std::size_t n) {
            unpremultiplied(px, n, [&](float* p) {
                // Each unpremultiplied channel becomes 0 or 1. After multiplying back by alpha,
                // the output channel is 0 or alpha. NaN compares false and gives 0.
                for (int k = 0; k < 3; ++k) p[k] = p[k] > t ? 1.0f : 0.0f;
            });
        });
    });

    add(r, "CIColorMap", {img, imageInput("inputGradientImage")}, [](const Inputs& in) -> std::optional<Image> {
        auto image = in.image("inputImage");
        auto grad = in.image("inputGradientImage");
        if (!image || !grad) return std::nullopt;
        // Both the source and the gradient image are required.
        return wrap(std::make_shared<ColorMapNode>(*image, *grad));
    });

    add(r, "CIColorInvert", {img}, [](const Inputs& in) -> std::optional<Image> {
        auto image = in.image("inputImage");
        if (!image) return std::nullopt;
        return pointImage(*image, [](const Eval&, float* px, std::size_t n) {
            for (std::size_t i = 0; i < n; ++i) {
                float* p = px + i * 4;
                // In premultiplied form a − c equals (1 − c)·a. For a = 0.5 and stored red 0.2
                // (0.4 unpremultiplied), the result is 0.3 = 0.6·0.5.
                p[0] = p[3] - p[0], p[1] = p[3] - p[1], p[2] = p[3] - p[2];
            }
        });
    });

    add(r, "CIHueAdjust", {img, numberInput("inputAngle", 0)}, [](const Inputs& in) -> std::optional<Image> {
        auto image = in.image("inputImage");
        if (!image) return std::nullopt;
        const double th = in.number("inputAngle");
        // The angle is in radians. Each row sums to c + 3t = 1, so grey pixels (r = g = b) are
        // unchanged.
        const double c = std::cos(th), s = std::sin(th), k = 1.0 / std::sqrt(3.0), t = (1 - c) / 3.0;
        // Rodrigues about (1,1,1)/√3: R = c·I + s·[k]× + (1−c)·kkᵀ.
        const std::array<float, 9> m{float(c + t), float(t - s * k), float(t + s * k),
                                     float(t + s * k), float(c + t), float(t - s * k),
                                     float(t - s * k), float(t + s * k), float(c + t)};
        return pointImage(*image, [m](const Eval&, float* px, std::size_t n) {
            // Linear in the colour, so premultiplied values rotate the same way.
            for (std::size_t i = 0; i < n; ++i) {
                float* p = px + i * 4;
                const float r = p[0], g = p[1], b = p[2];
                p[0] = m[0] * r + m[1] * g + m[2] * b;
                p[1] = m[3] * r + m[4] * g + m[5] * b;
                p[2] = m[6] * r + m[7] * g + m[8] * b;
            }
        });
    });

    add(r, "CIMinimumComponent", {img}, [](const Inputs& in) -> std::optional<Image> {
        auto image = in.image("inputImage");
        if (!image) return std::nullopt;
        return pointImage(*image, [](const Eval&, float* px, std::size_t n) {
            for (std::size_t i = 0; i < n; ++i) {
                float* p = px + i * 4;
                // The minimum of premultiplied channels is the unpremultiplied minimum times
                // alpha, so no division is needed.
                p[0] = p[1] = p[2] = std::min({p[0], p[1], p[2]});
            }
        });
    });

    add(r, "CIConstantColorGenerator", {otherInput("inputColor", FilterValue::Kind::Color, Color{0, 0, 0, 1, {}})},
        [](const Inputs& in) -> std::optional<Image> { return Image::constantColor(in.color("inputColor").value_or(Color{})); });

    add(r, "CIAffineTransform", {img, otherInput("inputTransform", FilterValue::Kind::Affine, Affine{})},
        [](const Inputs& in) -> std::optional<Image> {
            auto image = in.image("inputImage");
            if (!image) return std::nullopt;
            const Affine t = in.affine("inputTransform").value_or(Affine{});
            // A transform with any non-finite coefficient returns the input image unchanged.
            for (double v : {t.a, t.b, t.c, t.d, t.tx, t.ty})
                if (!std::isfinite(v)) return image;
            return image->transformed(t);
        });
}

}  // namespace platform::image::detail
