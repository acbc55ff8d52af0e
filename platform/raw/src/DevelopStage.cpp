// The decoder's adjustments, one tile at a time: exposure, noise and moiré reduction, local
// tone mapping, boost, gamut mapping, unsharp masks and clipping in one pass over each tile.
// Stages that read neighbours shrink the area they leave valid by their reach, so the tile
// reads its input once with the sum of the margins.
#include "DevelopStage.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Develop.h"
#include "TilePlanes.h"
#include "Vectorize.h"
#include "platform/foundation/CpuFeatures.h"
#include "platform/graphics/ColorConstants.h"
#include "platform/image/CustomNode.h"
#include "platform/image/Image.h"

namespace platform::raw::detail {

namespace {

using graphics::luma;
using image::ConstPixelRegion;
using image::PixelRegion;
using image::Rect;
using image::RenderInfo;

// Thread buffers of a tile (after those of the blurs).
enum Slot : int { kWork = kBlurBufferSlots, kLuma, kTarget, kChroma, kBlurred, kBlurredBlue, kFactors, kRoots, kSlowBlocks };

constexpr int kBlurPasses = 3;  // three box passes come close to a Gaussian
constexpr int kLuminanceNoiseRadius = 1, kColorNoiseRadius = 2, kMoireRadius = 4;

int scaledRadius(int width, int height, float atReference) {
    // Radii are given for a 4032-pixel picture and follow its size.
    const float longSide = static_cast<float>(std::max(width, height));
    return std::max(1, static_cast<int>(std::lround(atReference * longSide / 4032.0f)));
}

constexpr float kSrgbLinearEnd = 0.0031308f;  // where the sRGB curve's power part begins
constexpr int kFirstPowerLevel = 11;  // the first 8-bit level above the sRGB curve's linear part
const float kRootKnee = static_cast<float>(1.055 * std::pow(0.0031308, 1.0 / 2.4));  // 1.055 · kSrgbLinearEnd^(1/2.4)

// The sRGB curve (mirrored for negative values) for renders in a gamma-encoded working space:
// from a table over the float's exponent and top 8 mantissa bits, linearly interpolated
// (within about 1e-6 of the exact curve), exact formulas outside the table.
class SrgbEncoder {
public:
    SrgbEncoder() {
        for (std::size_t i = 0; i < table_.size(); ++i) {
            const std::uint32_t bits = (kFirst + static_cast<std::uint32_t>(i)) << 15;
            float a;
            std::memcpy(&a, &bits, sizeof a);
            table_[i] = static_cast<float>(exact(a));
        }
    }
    float operator()(float v) const {
        const float a = std::fabs(v);
        if (!(a > kLinearEnd) || !(a < kTableEnd)) {  // also NaN and infinities
            const float e = a <= kLinearEnd ? a * 12.92f : static_cast<float>(exact(a));
            return std::copysign(e, v);
        }
        std::uint32_t bits;
        std::memcpy(&bits, &a, sizeof bits);
        const std::size_t i = (bits >> 15) - kFirst;
        const float t = static_cast<float>(bits & 0x7fffu) * (1.0f / 32768.0f);
        return std::copysign(table_[i] + t * (table_[i + 1] - table_[i]), v);
    }

private:
    static double exact(double a) { return 1.055 * std::pow(a, 1.0 / 2.4) - 0.055; }
    static constexpr float kLinearEnd = kSrgbLinearEnd;
    static constexpr float kTableEnd = 64.0f;              // 2^6: beyond any extended range kept
    static constexpr std::uint32_t kFirst = 118u << 8;     // 2^-9, below kLinearEnd
    static constexpr std::uint32_t kLast = (127u + 6u) << 8;  // 2^6
    std::array<float, kLast - kFirst + 1> table_{};
};

const SrgbEncoder& srgbEncoder() {
    static const SrgbEncoder encoder;
    return encoder;
}

// Moves a pixel's luminance from `from` to `to`, keeping its chromaticity: a ratio above the
// noise floor, a shift below. Written with selects (k·p + 0 and 1·p + d are exact), so
// loops over pixels vectorise.
inline void moveLuminance(float* p, float from, float to) {
    const bool ratio = from > 1e-6f;
    const float k = ratio ? to / (ratio ? from : 1.0f) : 1.0f, d = ratio ? 0.0f : to - from;
    p[0] = p[0] * k + d, p[1] = p[1] * k + d, p[2] = p[2] * k + d;
}

// RGBA pixels over an area, addressed by y-up coordinates: the tile's working copy (stages
// keep a shrinking part of it valid), or the decoded picture's own rows when nothing before
// the unsharp masks changes them (then only read): floats, or 8-bit levels read through
// `linear` (then `values` is null).
struct Work {
    Area area;
    float* values;            // pixel (area.x0, area.y0)
    std::ptrdiff_t rowFloats;  // from one row (y) to the next (y + 1); negative for top-down rows
    const std::uint8_t* levels = nullptr;  // pixel (area.x0, area.y0) of 8-bit levels
    std::ptrdiff_t rowBytes = 0;
    const float* linear = nullptr;  // the linear value of each level
    const float* lumaParts = nullptr;  // 3 × 256: each level's share of luminance, red, green, blue
    const float* redGreen = nullptr;   // 65536: red's share plus green's, by the pixel's first two bytes
    float* at(int x, int y) const {
        return values + static_cast<std::ptrdiff_t>(y - area.y0) * rowFloats + static_cast<std::ptrdiff_t>(x - area.x0) * 4;
    }
    const std::uint8_t* levelsAt(int x, int y) const {
        return levels + static_cast<std::ptrdiff_t>(y - area.y0) * rowBytes + static_cast<std::ptrdiff_t>(x - area.x0) * 4;
    }
};

PlaneView plane(const Area& a, int slot) {
    return {a, threadBuffer(slot, a.pixels()), static_cast<std::size_t>(a.width())};
}

// luma() of n pixels of levels, its products and first sum looked up (redGreen by the first
// two bytes): the same sums in the same order.
void lumaOfLevels(const std::uint8_t* s, const float* redGreen, const float* blue, float* o, int n) {
    for (int i = 0; i < n; ++i) {
        std::uint16_t rg;
        std::memcpy(&rg, s + 4 * i, sizeof rg);
        o[i] = redGreen[rg] + blue[s[4 * i + 2]];
    }
}

constexpr int kPrefetchRows = 3;

RAW_VECTOR_LOOP PlaneView lumaPlane(const Work& w, const Area& a) {
    const PlaneView y = plane(a, kLuma);
    for (int yy = a.y0; yy < a.y1; ++yy) {
        float* o = y.row(yy);
        if (w.levels) {
            // The picture's rows are far apart in memory: a few rows ahead are asked for early.
            if (yy + kPrefetchRows < a.y1) {
                const std::uint8_t* ahead = w.levelsAt(a.x0, yy + kPrefetchRows);
                for (int b = 0; b < 4 * a.width(); b += 64) __builtin_prefetch(ahead + b);
            }
            lumaOfLevels(w.levelsAt(a.x0, yy), w.redGreen, w.lumaParts + 512, o, a.width());
            continue;
        }
        const float* p = w.at(a.x0, yy);
        for (int i = 0; i < a.width(); ++i, p += 4) o[i] = luma(p[0], p[1], p[2]);
    }
    return y;
}

// Inlined into each caller, so the caller's vector clone covers the loop.
template <class F>
[[gnu::always_inline]] inline void forEachPixel(const Work& w, const Area& a, F&& fn) {
    for (int y = a.y0; y < a.y1; ++y) {
        float* p = w.at(a.x0, y);
        for (int x = a.x0; x < a.x1; ++x, p += 4) fn(p, x, y);
    }
}

// The unsharp masks' result for a tile: the luminance they measured and the one they give.
struct Masked {
    PlaneView luma, target;
};

// o = p · factor + shift per pixel on colour, clipped to [lo, hi] (non-finite values to 0),
// alpha kept: exactly what the per-channel form gives, four channels at a time.
// The same from 8-bit levels (alpha 1) through their linear values.
void scaleAndClip(const std::uint8_t* s, const float* linear, float* o, int n, const float* factor, const float* shift,
                  float lo, float hi) {
#if defined(__SSE2__)
    const __m128 low = _mm_set1_ps(lo), high = _mm_set1_ps(hi);
    const __m128 largest = _mm_set1_ps(std::numeric_limits<float>::max());
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    const __m128 alpha = _mm_castsi128_ps(_mm_set_epi32(-1, 0, 0, 0));
    const __m128 one = _mm_set1_ps(1.0f);
    for (int i = 0; i < n; ++i, s += 4) {
        const __m128 q = _mm_setr_ps(linear[s[0]], linear[s[1]], linear[s[2]], 1.0f);
        const __m128 v = _mm_add_ps(_mm_mul_ps(q, _mm_set1_ps(factor[i])), _mm_set1_ps(shift[i]));
        const __m128 c = _mm_min_ps(high, _mm_max_ps(low, v));
        const __m128 finite = _mm_cmple_ps(_mm_and_ps(v, magnitude), largest);
        const __m128 colour = _mm_and_ps(finite, c);
        _mm_storeu_ps(o + 4 * i, _mm_or_ps(_mm_and_ps(alpha, one), _mm_andnot_ps(alpha, colour)));
    }
#else
    for (int i = 0; i < n; ++i)
        for (int c = 0; c < 4; ++c) {
            const float q = c == 3 ? 1.0f : linear[s[4 * i + c]], v = q * factor[i] + shift[i];
            const float clipped = std::min(std::max(v, lo), hi);
            o[4 * i + c] = c == 3 ? q : (std::fabs(v) <= std::numeric_limits<float>::max() ? clipped : 0.0f);
        }
#endif
}

void scaleAndClip(const float* p, float* o, int n, const float* factor, const float* shift, float lo, float hi) {
#if defined(__SSE2__)
    const __m128 low = _mm_set1_ps(lo), high = _mm_set1_ps(hi);
    const __m128 largest = _mm_set1_ps(std::numeric_limits<float>::max());
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    const __m128 alpha = _mm_castsi128_ps(_mm_set_epi32(-1, 0, 0, 0));
    for (int i = 0; i < n; ++i) {
        const __m128 q = _mm_loadu_ps(p + 4 * i);
        const __m128 v = _mm_add_ps(_mm_mul_ps(q, _mm_set1_ps(factor[i])), _mm_set1_ps(shift[i]));
        // min/max with the bound first: ties and NaN answer v, as std::min/std::max do.
        const __m128 c = _mm_min_ps(high, _mm_max_ps(low, v));
        const __m128 finite = _mm_cmple_ps(_mm_and_ps(v, magnitude), largest);
        const __m128 colour = _mm_and_ps(finite, c);
        _mm_storeu_ps(o + 4 * i, _mm_or_ps(_mm_and_ps(alpha, q), _mm_andnot_ps(alpha, colour)));
    }
#else
    for (int i = 0; i < n; ++i)
        for (int c = 0; c < 4; ++c) {
            const float q = p[4 * i + c], v = q * factor[i] + shift[i];
            const float clipped = std::min(std::max(v, lo), hi);
            o[4 * i + c] = c == 3 ? q : (std::fabs(v) <= std::numeric_limits<float>::max() ? clipped : 0.0f);
        }
#endif
}

// moveLuminance's factor and shift for each pixel moving from `from` to `to` (at least 0).
// Four at a time: the compiler keeps a division under a condition as a branch.
void luminanceMoves(const float* from, const float* to, float* factor, float* shift, int n) {
    int i = 0;
#if defined(__SSE2__)
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f), noise = _mm_set1_ps(1e-6f);
    for (; i + 4 <= n; i += 4) {
        // The bound first: NaN and −0 answer `to` itself, as std::max(to, 0) does.
        const __m128 f = _mm_loadu_ps(from + i), target = _mm_max_ps(zero, _mm_loadu_ps(to + i));
        const __m128 ratio = _mm_cmpgt_ps(f, noise);
        const __m128 q = _mm_div_ps(target, _mm_or_ps(_mm_and_ps(ratio, f), _mm_andnot_ps(ratio, one)));
        _mm_storeu_ps(factor + i, _mm_or_ps(_mm_and_ps(ratio, q), _mm_andnot_ps(ratio, one)));
        _mm_storeu_ps(shift + i, _mm_andnot_ps(ratio, _mm_sub_ps(target, f)));
    }
#endif
    for (; i < n; ++i) {
        const float target = std::max(to[i], 0.0f);
        const bool ratio = from[i] > 1e-6f;
        factor[i] = ratio ? target / (ratio ? from[i] : 1.0f) : 1.0f;
        shift[i] = ratio ? 0.0f : target - from[i];
    }
}

// factor^(1/2.4) per pixel for encoding its moved levels (meaningful for factors above the
// sRGB curve's linear part, the only ones it serves).
// exp2(log2(f) / 2.4), each within about 2e-7: log2 by the atanh series with the mantissa
// taken to [√½, √2), exp2 by the exponential's series on [−½, ½].
void encodingRootsFour(const float* factor, float* root, int n) {
#if defined(__SSE2__)
    const __m128 floor = _mm_set1_ps(kSrgbLinearEnd), one = _mm_set1_ps(1.0f), half = _mm_set1_ps(0.5f);
    const __m128 sqrt2 = _mm_set1_ps(1.41421356f);
    const __m128i mantissa = _mm_set1_epi32(0x007fffff), exponentOne = _mm_set1_epi32(0x3f800000);
    const __m128i bias = _mm_set1_epi32(127);
    // The last few pixels go through the same four lanes, so a pixel's root does not depend
    // on where its row of the tile ends.
    for (int i = 0; i < n; i += 4) {
        float f4[4] = {1, 1, 1, 1}, r4[4];
        const bool whole4 = i + 4 <= n;
        if (!whole4)
            for (int k = 0; i + k < n; ++k) f4[k] = factor[i + k];
        const __m128 f = _mm_max_ps(_mm_loadu_ps(whole4 ? factor + i : f4), floor);
        const __m128i bits = _mm_castps_si128(f);
        __m128 e = _mm_cvtepi32_ps(_mm_sub_epi32(_mm_srli_epi32(bits, 23), bias));
        __m128 m = _mm_castsi128_ps(_mm_or_si128(_mm_and_si128(bits, mantissa), exponentOne));
        const __m128 high = _mm_cmpgt_ps(m, sqrt2);
        m = _mm_or_ps(_mm_andnot_ps(high, m), _mm_and_ps(high, _mm_mul_ps(m, half)));
        e = _mm_add_ps(e, _mm_and_ps(high, one));
        const __m128 t = _mm_div_ps(_mm_sub_ps(m, one), _mm_add_ps(m, one)), t2 = _mm_mul_ps(t, t);
        __m128 p = _mm_add_ps(_mm_set1_ps(0.5770780f), _mm_mul_ps(t2, _mm_set1_ps(0.4121986f)));
        p = _mm_add_ps(_mm_set1_ps(0.9617967f), _mm_mul_ps(t2, p));
        p = _mm_add_ps(_mm_set1_ps(2.8853901f), _mm_mul_ps(t2, p));
        const __m128 x = _mm_mul_ps(_mm_add_ps(e, _mm_mul_ps(t, p)), _mm_set1_ps(1.0f / 2.4f));
        const __m128i whole = _mm_cvtps_epi32(x);  // to nearest
        const __m128 z = _mm_mul_ps(_mm_sub_ps(x, _mm_cvtepi32_ps(whole)), _mm_set1_ps(0.69314718f));
        __m128 q = _mm_set1_ps(1.0f / 5040);
        for (const float c : {1.0f / 720, 1.0f / 120, 1.0f / 24, 1.0f / 6, 0.5f, 1.0f, 1.0f})
            q = _mm_add_ps(_mm_set1_ps(c), _mm_mul_ps(z, q));
        const __m128 scale = _mm_castsi128_ps(_mm_slli_epi32(_mm_add_epi32(whole, bias), 23));
        const __m128 r = _mm_mul_ps(q, scale);
        if (whole4) {
            _mm_storeu_ps(root + i, r);
        } else {
            _mm_storeu_ps(r4, r);
            for (int k = 0; i + k < n; ++k) root[i + k] = r4[k];
        }
    }
#else
    for (int i = 0; i < n; ++i) root[i] = std::pow(std::max(factor[i], kSrgbLinearEnd), 1.0f / 2.4f);
#endif
}

#ifdef ORVO_X86_AVX2_KERNELS
#define RAW_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

// The same eight lanes at a time: the very operations of the four-lane form, so the roots do
// not depend on the processor.
RAW_AVX2_INLINE __m256 encodingRootEight(__m256 factor) {
    const __m256 one = _mm256_set1_ps(1.0f), half = _mm256_set1_ps(0.5f);
    const __m256i mantissa = _mm256_set1_epi32(0x007fffff), exponentOne = _mm256_set1_epi32(0x3f800000);
    const __m256i bias = _mm256_set1_epi32(127);
    const __m256 f = _mm256_max_ps(factor, _mm256_set1_ps(kSrgbLinearEnd));
    const __m256i bits = _mm256_castps_si256(f);
    __m256 e = _mm256_cvtepi32_ps(_mm256_sub_epi32(_mm256_srli_epi32(bits, 23), bias));
    __m256 m = _mm256_castsi256_ps(_mm256_or_si256(_mm256_and_si256(bits, mantissa), exponentOne));
    const __m256 high = _mm256_cmp_ps(m, _mm256_set1_ps(1.41421356f), _CMP_GT_OS);
    m = _mm256_or_ps(_mm256_andnot_ps(high, m), _mm256_and_ps(high, _mm256_mul_ps(m, half)));
    e = _mm256_add_ps(e, _mm256_and_ps(high, one));
    const __m256 t = _mm256_div_ps(_mm256_sub_ps(m, one), _mm256_add_ps(m, one)), t2 = _mm256_mul_ps(t, t);
    __m256 p = _mm256_add_ps(_mm256_set1_ps(0.5770780f), _mm256_mul_ps(t2, _mm256_set1_ps(0.4121986f)));
    p = _mm256_add_ps(_mm256_set1_ps(0.9617967f), _mm256_mul_ps(t2, p));
    p = _mm256_add_ps(_mm256_set1_ps(2.8853901f), _mm256_mul_ps(t2, p));
    const __m256 x = _mm256_mul_ps(_mm256_add_ps(e, _mm256_mul_ps(t, p)), _mm256_set1_ps(1.0f / 2.4f));
    const __m256i whole = _mm256_cvtps_epi32(x);
    const __m256 z = _mm256_mul_ps(_mm256_sub_ps(x, _mm256_cvtepi32_ps(whole)), _mm256_set1_ps(0.69314718f));
    __m256 q = _mm256_set1_ps(1.0f / 5040);
    for (const float c : {1.0f / 720, 1.0f / 120, 1.0f / 24, 1.0f / 6, 0.5f, 1.0f, 1.0f})
        q = _mm256_add_ps(_mm256_set1_ps(c), _mm256_mul_ps(z, q));
    const __m256 scale = _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_add_epi32(whole, bias), 23));
    return _mm256_mul_ps(q, scale);
}

__attribute__((target("avx2"))) int encodingRootsEight(const float* factor, float* root, int n) {
    int i = 0;
    for (; i + 8 <= n; i += 8) _mm256_storeu_ps(root + i, encodingRootEight(_mm256_loadu_ps(factor + i)));
    return i;
}

// Eight pixels' colour planes and an opaque alpha as RGBA pixels at o: four pixels per 128-bit
// half, then the halves in order.
RAW_AVX2_INLINE void storePixelsEight(const __m256 (&c)[3], float* o) {
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 rgLow = _mm256_unpacklo_ps(c[0], c[1]), rgHigh = _mm256_unpackhi_ps(c[0], c[1]);
    const __m256 baLow = _mm256_unpacklo_ps(c[2], one), baHigh = _mm256_unpackhi_ps(c[2], one);
    const __m256 p0 = _mm256_shuffle_ps(rgLow, baLow, 0x44), p1 = _mm256_shuffle_ps(rgLow, baLow, 0xEE);
    const __m256 p2 = _mm256_shuffle_ps(rgHigh, baHigh, 0x44), p3 = _mm256_shuffle_ps(rgHigh, baHigh, 0xEE);
    _mm256_storeu_ps(o, _mm256_permute2f128_ps(p0, p1, 0x20));
    _mm256_storeu_ps(o + 8, _mm256_permute2f128_ps(p2, p3, 0x20));
    _mm256_storeu_ps(o + 16, _mm256_permute2f128_ps(p0, p1, 0x31));
    _mm256_storeu_ps(o + 24, _mm256_permute2f128_ps(p2, p3, 0x31));
}

// luminanceMoves for pixels i … i + 7, the same operations; answers the factors.
RAW_AVX2_INLINE __m256 luminanceMovesEight(const float* from, const float* to, float* factor, float* shift, int i) {
    const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
    // The bound first: NaN and −0 answer `to` itself.
    const __m256 f = _mm256_loadu_ps(from + i), target = _mm256_max_ps(zero, _mm256_loadu_ps(to + i));
    const __m256 ratio = _mm256_cmp_ps(f, _mm256_set1_ps(1e-6f), _CMP_GT_OS);
    const __m256 q = _mm256_div_ps(target, _mm256_or_ps(_mm256_and_ps(ratio, f), _mm256_andnot_ps(ratio, one)));
    const __m256 k = _mm256_or_ps(_mm256_and_ps(ratio, q), _mm256_andnot_ps(ratio, one));
    _mm256_storeu_ps(factor + i, k);
    _mm256_storeu_ps(shift + i, _mm256_andnot_ps(ratio, _mm256_sub_ps(target, f)));
    return k;
}

// The tables the exact way of moved levels reads (see encodedFromLevels).
struct LevelTables {
    const float* linear;      // each level's linear value
    const float* rootLevels;  // 1.055 · linear^(1/2.4)
    float top;                // the upper clip, encoded
};

// Levels moved from luminance `from` to `to` and encoded, eight pixels at a time, with the
// very operations of luminanceMoves, the roots and encodedFromLevels (exact way included,
// but for pixels moved by a shift). Leaves factor, shift and root of each pixel, and in
// shiftBlocks, per eight pixels, those moved by a shift, which still need the exact way.
// Answers how many pixels it did.
__attribute__((target("avx2"))) int movedLevelsEight(const std::uint8_t* s, const float* from, const float* to,
                                                     const LevelTables& tables, float* o, int n, float* factor,
                                                     float* shift, float* root, std::uint8_t* shiftBlocks) {
    const __m256 perLevel = _mm256_set1_ps(1.0f / 255), offset = _mm256_set1_ps(0.055f);
    const __m256 high = _mm256_set1_ps(tables.top), knee = _mm256_set1_ps(kRootKnee);
    const __m256 zero = _mm256_setzero_ps();
    const __m256 linearEnd = _mm256_set1_ps(kSrgbLinearEnd), slope = _mm256_set1_ps(12.92f);
    const __m256i byte = _mm256_set1_epi32(255), lastLinear = _mm256_set1_epi32(kFirstPowerLevel - 1);
    const int whole = n / 8 * 8;
    // Factors, shifts and roots first, sixteen pixels a step: two long chains of arithmetic
    // side by side.
    int i = 0;
    for (; i + 32 <= whole; i += 32) {
        const __m256 a = luminanceMovesEight(from, to, factor, shift, i),
                     b = luminanceMovesEight(from, to, factor, shift, i + 8),
                     c = luminanceMovesEight(from, to, factor, shift, i + 16),
                     d = luminanceMovesEight(from, to, factor, shift, i + 24);
        const __m256 ra = encodingRootEight(a), rb = encodingRootEight(b), rc = encodingRootEight(c),
                     rd = encodingRootEight(d);
        _mm256_storeu_ps(root + i, ra);
        _mm256_storeu_ps(root + i + 8, rb);
        _mm256_storeu_ps(root + i + 16, rc);
        _mm256_storeu_ps(root + i + 24, rd);
    }
    for (; i < whole; i += 8) _mm256_storeu_ps(root + i, encodingRootEight(luminanceMovesEight(from, to, factor, shift, i)));
    for (int i = 0; i < whole; i += 8) {
        const __m256 k = _mm256_loadu_ps(factor + i), d = _mm256_loadu_ps(shift + i), g = _mm256_loadu_ps(root + i);
        const __m256 shifted = _mm256_cmp_ps(d, zero, _CMP_NEQ_UQ);
        __m256 slow = shifted;
        const __m256i pixels = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 4 * i));
        __m256i v[3];
        __m256 c[3];
        for (int ch = 0; ch < 3; ++ch) {
            v[ch] = _mm256_and_si256(_mm256_srli_epi32(pixels, 8 * ch), byte);
            // Levels in the curve's linear part: not above the last linear level.
            slow = _mm256_or_ps(slow, _mm256_castsi256_ps(_mm256_xor_si256(_mm256_cmpgt_epi32(v[ch], lastLinear),
                                                                              _mm256_set1_epi32(-1))));
            const __m256 moved =
                _mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(v[ch]), perLevel), offset), g);
            slow = _mm256_or_ps(slow, _mm256_cmp_ps(moved, knee, _CMP_LT_OS));
            c[ch] = _mm256_min_ps(_mm256_sub_ps(moved, offset), high);
        }
        if (_mm256_movemask_ps(slow) != 0) {
            // The exact way for the slow pixels: each value through its level's linear value.
            for (int ch = 0; ch < 3; ++ch) {
                const __m256 y = _mm256_add_ps(_mm256_mul_ps(_mm256_i32gather_ps(tables.linear, v[ch], 4), k), d);
                const __m256 rooted = _mm256_sub_ps(_mm256_mul_ps(_mm256_i32gather_ps(tables.rootLevels, v[ch], 4), g), offset);
                // std::min(rooted, top): the bound answers only when below.
                const __m256 power = _mm256_min_ps(high, rooted);
                const __m256 exact = _mm256_blendv_ps(_mm256_mul_ps(y, slope), power, _mm256_cmp_ps(y, linearEnd, _CMP_GT_OQ));
                c[ch] = _mm256_blendv_ps(c[ch], exact, slow);
            }
        }
        storePixelsEight(c, o + 4 * i);
        shiftBlocks[i / 8] = static_cast<std::uint8_t>(_mm256_movemask_ps(shifted));
    }
    return whole;
}
#endif

void encodingRoots(const float* factor, float* root, int n) {
    int done = 0;
#ifdef ORVO_X86_AVX2_KERNELS
    if (foundation::cpu::hasAvx2Fma()) done = encodingRootsEight(factor, root, n);
#endif
    encodingRootsFour(factor + done, root + done, n - done);
}

class DevelopNode final : public image::CustomNode {
public:
    DevelopNode(graphics::Bitmap picture, DevelopPlan plan)
        : picture_(std::move(picture)),
          plan_(std::move(plan)),
          margin_(plan_.margin()),
          copies_(plan_.changesPixelsBeforeMasks()),
          levels_(holdsLevels(picture_)) {
        if (!levels_) return;
        // Each level's value as it enters the stages, and as the store writes it when no mask
        // changes it: clipped, and encoded for a gamma-encoded working space.
        const auto& linear = linearLevels();
        for (std::size_t v = 0; v < 256; ++v) {
            exposed_[v] = plan_.exposureGain != 1.0f ? linear[v] * plan_.exposureGain : linear[v];
            storedLinear_[v] = clip(exposed_[v]);
            storedEncoded_[v] = srgbEncoder()(storedLinear_[v]);
            rootLevels_[v] = static_cast<float>(1.055 * std::pow(static_cast<double>(linear[v]), 1.0 / 2.4));
            lumaParts_[v] = graphics::kLumaRed * exposed_[v];
            lumaParts_[256 + v] = graphics::kLumaGreen * exposed_[v];
            lumaParts_[512 + v] = graphics::kLumaBlue * exposed_[v];
        }
        encodedHigh_ = srgbEncoder()(plan_.clipHigh);
        redGreen_.resize(65536);
        for (std::size_t g = 0; g < 256; ++g)
            for (std::size_t r = 0; r < 256; ++r) redGreen_[r | g << 8] = lumaParts_[r] + lumaParts_[256 + g];
    }

    Rect extent() const override { return {0, 0, double(plan_.width), double(plan_.height)}; }
    std::vector<image::Image> inputs() const override { return {}; }
    // store() writes every pixel of the tile inside the picture; the engine clears the rest.
    bool writesEveryPixel() const override { return true; }

    void evaluate(std::span<const ConstPixelRegion>, const PixelRegion& out, const RenderInfo& info) const override {
        const Area pic{0, 0, plan_.width, plan_.height};
        const Area tile = Area{out.x, out.y, out.x + out.width, out.y + out.height}.intersect(pic);
        if (tile.empty()) return;
        int reach = margin_;
        Area valid = tile.outset(reach).intersect(pic);
        const Work w = copies_ ? copy(valid) : pictureRows();

        if (plan_.luminanceNoise > 0) {
            reach -= kBlurPasses * kLuminanceNoiseRadius;
            const Area next = tile.outset(reach).intersect(pic);
            luminanceNoise(w, valid, next, pic);
            valid = next;
        }
        for (auto [amount, radius] : {std::pair{plan_.colorNoise, kColorNoiseRadius}, std::pair{plan_.moire, kMoireRadius}}) {
            if (!(amount > 0)) continue;
            reach -= kBlurPasses * radius;
            const Area next = tile.outset(reach).intersect(pic);
            chromaNoise(w, valid, next, pic, amount, radius);
            valid = next;
        }
        if (plan_.toneGain) toneMap(w, valid);
        if (plan_.boost > 0) boost(w, valid);
        if (plan_.gamutMapping) gamutMap(w, valid);
        const Masked masked = plan_.masks.empty() ? Masked{} : unsharpMasks(w, valid, tile, pic);
        store(w, masked, tile, out, info.linearWorkingSpace);
    }

private:
    // Non-finite values become 0 (|NaN| ≤ max is false); written without branches so loops
    // vectorise.
    float clip(float v) const {
        const float c = std::min(std::max(v, plan_.clipLow), plan_.clipHigh);
        return std::fabs(v) <= std::numeric_limits<float>::max() ? c : 0.0f;
    }

    // The decoded picture itself (top row first), read-only.
    Work pictureRows() const {
        const Area all{0, 0, plan_.width, plan_.height};
        if (levels_) {
            const auto rowBytes = static_cast<std::ptrdiff_t>(picture_.bytesPerRow());
            return {all,           nullptr, 0, picture_.row(plan_.height - 1), -rowBytes, exposed_.data(),
                    lumaParts_.data(), redGreen_.data()};
        }
        const std::ptrdiff_t rowFloats = static_cast<std::ptrdiff_t>(picture_.bytesPerRow() / sizeof(float));
        auto* bottom = const_cast<float*>(picture_.rowAs<float>(plan_.height - 1));
        return {all, bottom, -rowFloats};
    }

    // A working copy of `area` with the exposure applied.
    RAW_VECTOR_LOOP Work copy(const Area& area) const {
        const Work from = pictureRows();
        const Work w{area, threadBuffer(kWork, area.pixels() * 4), static_cast<std::ptrdiff_t>(area.width()) * 4};
        if (levels_) {
            // The levels' table holds the exposure already.
            forEachPixel(w, area, [&](float* p, int x, int y) {
                const std::uint8_t* s = from.levelsAt(x, y);
                p[0] = from.linear[s[0]], p[1] = from.linear[s[1]], p[2] = from.linear[s[2]], p[3] = 1.0f;
            });
            return w;
        }
        for (int y = area.y0; y < area.y1; ++y)
            std::memcpy(w.at(area.x0, y), from.at(area.x0, y), sizeof(float) * 4 * static_cast<std::size_t>(area.width()));
        const float k = plan_.exposureGain;
        if (k != 1.0f) forEachPixel(w, area, [&](float* p, int, int) { p[0] *= k, p[1] *= k, p[2] *= k; });
        return w;
    }

    // The tile's pixels with the unsharp masks' luminance (when given), clipped, in the working space.
    RAW_VECTOR_LOOP void store(const Work& w, const Masked& masked, const Area& tile, const PixelRegion& out, bool linear) const {
        const float lo = plan_.clipLow, hi = plan_.clipHigh;
        const SrgbEncoder& encoder = srgbEncoder();
        auto clip = [&](float v) {
            const float c = std::min(std::max(v, lo), hi);
            return std::fabs(v) <= std::numeric_limits<float>::max() ? c : 0.0f;
        };
        const int n = tile.width();
        if (w.levels && !masked.target.values) {
            // Nothing changes a level's value: one table per working space gives the result.
            const float* stored = linear ? storedLinear_.data() : storedEncoded_.data();
            for (int y = tile.y0; y < tile.y1; ++y) {
                const std::uint8_t* s = w.levelsAt(tile.x0, y);
                float* o = out.at(tile.x0, y);
                for (int i = 0; i < 4 * n; i += 4) {
                    o[i + 0] = stored[s[i + 0]];
                    o[i + 1] = stored[s[i + 1]];
                    o[i + 2] = stored[s[i + 2]];
                    o[i + 3] = 1.0f;
                }
            }
            return;
        }
        float* const factor = masked.target.values ? threadBuffer(kFactors, 2 * static_cast<std::size_t>(n)) : nullptr;
        float* const shift = factor ? factor + n : nullptr;
        for (int y = tile.y0; y < tile.y1; ++y) {
            const float* p = w.levels ? nullptr : w.at(tile.x0, y);
            float* o = out.at(tile.x0, y);
            if (factor) {
                if (w.levels && !linear) {
                    encodedMovedLevels(w.levelsAt(tile.x0, y), &masked.luma.at(tile.x0, y), masked.target.row(y),
                                       w.linear, o, n, factor, shift);
                    continue;
                }
                // moveLuminance's factor and shift per pixel, then one multiply-add per pixel.
                luminanceMoves(&masked.luma.at(tile.x0, y), masked.target.row(y), factor, shift, n);
                if (w.levels)
                    scaleAndClip(w.levelsAt(tile.x0, y), w.linear, o, n, factor, shift, lo, hi);
                else
                    scaleAndClip(p, o, n, factor, shift, lo, hi);
            } else {
                for (int i = 0; i < 4 * n; i += 4) {
                    o[i + 0] = clip(p[i + 0]);
                    o[i + 1] = clip(p[i + 1]);
                    o[i + 2] = clip(p[i + 2]);
                    o[i + 3] = p[i + 3];
                }
            }
            if (!linear)
                for (int i = 0; i < 4 * n; i += 4)
                    for (int c = 0; c < 3; ++c) o[i + c] = encoder(o[i + c]);
        }
    }

    // Pixel i of the levels at s moved by factor and shift, encoded the exact way.
    void exactLevels(const std::uint8_t* s, const float* linear, float* o, const float* factor, const float* shift,
                     const float* root, int i) const {
        for (int c = 0; c < 3; ++c) {
            const int v = s[4 * i + c];
            const float y = linear[v] * factor[i] + shift[i];
            float& q = o[4 * i + c];
            if (shift[i] != 0.0f)
                q = srgbEncoder()(clip(y));
            else
                q = y > kSrgbLinearEnd ? std::min(rootLevels_[v] * root[i] - 0.055f, encodedHigh_) : y * 12.92f;
        }
    }

    // Levels moved from luminance `from` to `to` (moveLuminance's factor and shift, left in
    // factor and shift), encoded as encodedFromLevels does.
    void encodedMovedLevels(const std::uint8_t* s, const float* from, const float* to, const float* linear, float* o,
                            int n, float* factor, float* shift) const {
        int i = 0;
#ifdef ORVO_X86_AVX2_KERNELS
        if (foundation::cpu::hasAvx2Fma()) {
            float* root = threadBuffer(kRoots, static_cast<std::size_t>(n));
            auto* shifted = reinterpret_cast<std::uint8_t*>(threadBuffer(kSlowBlocks, static_cast<std::size_t>(n / 32 + 1)));
            i = movedLevelsEight(s, from, to, LevelTables{linear, rootLevels_.data(), encodedHigh_}, o, n, factor, shift,
                                 root, shifted);
            for (int k = 0; k < i / 8; ++k)
                for (int bits = shifted[k]; bits != 0; bits &= bits - 1)
                    exactLevels(s, linear, o, factor, shift, root, 8 * k + __builtin_ctz(bits));
        }
#endif
        luminanceMoves(from + i, to + i, factor + i, shift + i, n - i);
        encodedFromLevels(s + 4 * i, linear, o + 4 * i, n - i, factor + i, shift + i);
    }

    // Levels moved by the masks, straight to encoded values. Above the curve's linear part
    // encode(x·f) = 1.055·x^(1/2.4)·f^(1/2.4) − 0.055, and for a level v above the linear part
    // 1.055·linear(v)^(1/2.4) is v/255 + 0.055: one root per pixel and no table serve its
    // three channels (within about 1e-6 of encoding each value on its own). Deep shadows (the
    // curve's linear part) and pixels moved by a shift (near black) take the exact way.
    RAW_VECTOR_LOOP void encodedFromLevels(const std::uint8_t* s, const float* linear, float* o, int n,
                                           const float* factor, const float* shift) const {
        float* root = threadBuffer(kRoots, static_cast<std::size_t>(n));
        encodingRoots(factor, root, n);
        const float top = encodedHigh_;
        auto exact = [&](int i) { exactLevels(s, linear, o, factor, shift, root, i); };
        int i = 0;
#if defined(__SSE2__)
        const __m128 perLevel = _mm_set1_ps(1.0f / 255), offset = _mm_set1_ps(0.055f), high = _mm_set1_ps(top);
        const __m128 knee = _mm_set1_ps(kRootKnee), zero = _mm_setzero_ps();
        const __m128i byte = _mm_set1_epi32(255), firstPower = _mm_set1_epi32(kFirstPowerLevel);
        for (; i + 4 <= n; i += 4) {
            const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * i));
            const __m128 g = _mm_loadu_ps(root + i);
            __m128 slow = _mm_cmpneq_ps(_mm_loadu_ps(shift + i), zero);
            auto channel = [&](__m128i v) {
                slow = _mm_or_ps(slow, _mm_castsi128_ps(_mm_cmplt_epi32(v, firstPower)));
                const __m128 moved = _mm_mul_ps(_mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(v), perLevel), offset), g);
                slow = _mm_or_ps(slow, _mm_cmplt_ps(moved, knee));
                return _mm_min_ps(_mm_sub_ps(moved, offset), high);
            };
            __m128 r = channel(_mm_and_si128(pixels, byte));
            __m128 gr = channel(_mm_and_si128(_mm_srli_epi32(pixels, 8), byte));
            __m128 b = channel(_mm_and_si128(_mm_srli_epi32(pixels, 16), byte));
            __m128 a = _mm_set1_ps(1.0f);
            _MM_TRANSPOSE4_PS(r, gr, b, a);
            _mm_storeu_ps(o + 4 * i, r);
            _mm_storeu_ps(o + 4 * i + 4, gr);
            _mm_storeu_ps(o + 4 * i + 8, b);
            _mm_storeu_ps(o + 4 * i + 12, a);
            for (int bits = _mm_movemask_ps(slow); bits != 0; bits &= bits - 1) exact(i + __builtin_ctz(bits));
        }
#endif
        // The rest as the lanes above compute it, so a pixel does not depend on its tile.
        for (; i < n; ++i) {
            bool slow = shift[i] != 0.0f;
            for (int c = 0; c < 3; ++c) {
                const int v = s[4 * i + c];
                const float moved = (static_cast<float>(v) * (1.0f / 255) + 0.055f) * root[i];
                slow = slow || v < kFirstPowerLevel || moved < kRootKnee;
                o[4 * i + c] = std::min(moved - 0.055f, top);
            }
            o[4 * i + 3] = 1.0f;
            if (slow) exact(i);
        }
    }

    RAW_VECTOR_LOOP void luminanceNoise(const Work& w, const Area& valid, const Area& next, const Area& pic) const {
        const PlaneView y = lumaPlane(w, valid);
        const PlaneView smooth = plane(next, kBlurred);
        boxBlurArea(y, smooth, kLuminanceNoiseRadius, kBlurPasses, pic);
        const float amount = plan_.luminanceNoise;
        forEachPixel(w, next, [&](float* p, int x, int yy) {
            const float from = y.at(x, yy);
            moveLuminance(p, from, from + amount * (smooth.at(x, yy) - from));
        });
    }

    // Pulls each channel's difference from luminance toward its neighbourhood mean; luminance
    // itself stays. The differences weigh to zero in luminance, so green's mean follows from
    // red's and blue's.
    RAW_VECTOR_LOOP void chromaNoise(const Work& w, const Area& valid, const Area& next, const Area& pic, float amount,
                     int radius) const {
        const PlaneView y = lumaPlane(w, valid);
        const PlaneView chroma = plane(valid, kChroma);
        const PlaneView blurred[2] = {plane(next, kBlurred), plane(next, kBlurredBlue)};
        for (int k = 0; k < 2; ++k) {  // red, then blue: a channel's update reads only that channel
            const int c = 2 * k;
            forEachPixel(w, valid, [&](float* p, int x, int yy) { chroma.at(x, yy) = p[c] - y.at(x, yy); });
            boxBlurArea(chroma, blurred[k], radius, kBlurPasses, pic);
        }
        constexpr float kRed = graphics::kLumaRed / graphics::kLumaGreen, kBlue = graphics::kLumaBlue / graphics::kLumaGreen;
        for (int yy = next.y0; yy < next.y1; ++yy) {
            float* p = w.at(next.x0, yy);
            const float *l = &y.at(next.x0, yy), *r = blurred[0].row(yy), *b = blurred[1].row(yy);
            for (int i = 0; i < next.width(); ++i, p += 4) {
                const float g = -(kRed * r[i] + kBlue * b[i]);
                p[0] += amount * (l[i] + r[i] - p[0]);
                p[1] += amount * (l[i] + g - p[1]);
                p[2] += amount * (l[i] + b[i] - p[2]);
            }
        }
    }

    // Compresses the large-scale luminance range around middle grey, keeping local detail.
    RAW_VECTOR_LOOP void toneMap(const Work& w, const Area& a) const {
        constexpr float kEps = 1e-5f;
        const ToneGain& g = *plan_.toneGain;
        std::vector<int> cellX(static_cast<std::size_t>(a.width()));
        std::vector<float> weightX(static_cast<std::size_t>(a.width()));
        for (int x = a.x0; x < a.x1; ++x) g.locate(x, g.gridWidth(), cellX[x - a.x0], weightX[x - a.x0]);
        for (int yy = a.y0; yy < a.y1; ++yy) {
            int j;
            float wy;
            g.locate(yy, g.gridHeight(), j, wy);
            const int j1 = std::min(j + 1, g.gridHeight() - 1);
            float* p = w.at(a.x0, yy);
            for (int i = 0; i < a.width(); ++i, p += 4) {
                const int cx = cellX[i], cx1 = std::min(cx + 1, g.gridWidth() - 1);
                const float wx = weightX[i];
                const float bottom = g.at(cx, j) + wx * (g.at(cx1, j) - g.at(cx, j));
                const float top = g.at(cx, j1) + wx * (g.at(cx1, j1) - g.at(cx, j1));
                const float gain = bottom + wy * (top - bottom);
                const float l = luma(p[0], p[1], p[2]);
                moveLuminance(p, l, std::max((std::max(l, 0.0f) + kEps) * gain - kEps, 0.0f));
            }
        }
    }

    RAW_VECTOR_LOOP void boost(const Work& w, const Area& a) const {
        const float amount = plan_.boost, shadow = plan_.boostShadow;
        forEachPixel(w, a, [&](float* p, int, int) {
            const float v = luma(p[0], p[1], p[2]);
            float curved = v + amount * (baseCurve(v) - v);
            // Shadow boost: lifts (above 1) or deepens (below 1) values under mid-tones.
            const float t = std::clamp(curved, 0.0f, 1.0f);
            curved += amount * (shadow - 1.0f) * 0.25f * t * (1 - t) * (1 - t) * (1 - t);
            moveLuminance(p, v, curved);
        });
    }

    // Brings colours with a negative component into gamut by desaturating toward luminance.
    RAW_VECTOR_LOOP static void gamutMap(const Work& w, const Area& a) {
        forEachPixel(w, a, [](float* p, int, int) {
            const float m = std::min({p[0], p[1], p[2]});
            const bool out = m < 0;  // selects rather than a branch, so the loop vectorises
            const float l = std::max(luma(p[0], p[1], p[2]), 0.0f);
            const float t = l / (out ? l - m : 1.0f);
            for (int c = 0; c < 3; ++c) p[c] = out ? std::max(l + (p[c] - l) * t, 0.0f) : p[c];
        });
    }

    // Sharpness, detail and contrast, all measured on the same luminance: the tile's
    // luminance and its new value (not yet limited to positive values).
    RAW_VECTOR_LOOP Masked unsharpMasks(const Work& w, const Area& valid, const Area& tile, const Area& pic) const {
        const PlaneView y = lumaPlane(w, valid);
        const PlaneView target = plane(tile, kTarget), blurred = plane(tile, kBlurred);
        bool first = true;  // the first mask starts from the luminance itself: no copy pass
        for (const auto& m : plan_.masks) {
            boxBlurArea(y, blurred, m.radius, kBlurPasses, pic);
            for (int yy = tile.y0; yy < tile.y1; ++yy) {
                float* t = target.row(yy);
                const float *s = &y.at(tile.x0, yy), *b = blurred.row(yy);
                const float* from = first ? s : t;
                for (int i = 0; i < tile.width(); ++i) t[i] = from[i] + m.strength * (s[i] - b[i]);
            }
            first = false;
        }
        return {y, target};
    }

    graphics::Bitmap picture_;
    DevelopPlan plan_;
    int margin_;
    bool copies_;
    bool levels_;  // picture_ holds 8-bit levels
    // Per level: its linear value with the exposure, and that value stored (clipped; encoded).
    std::array<float, 256> exposed_{}, storedLinear_{}, storedEncoded_{};
    std::array<float, 256> rootLevels_{};  // 1.055 · linear^(1/2.4)
    float encodedHigh_ = 1;                // the upper clip, encoded
    std::array<float, 3 * 256> lumaParts_{};
    std::vector<float> redGreen_;
};
}  // namespace

bool DevelopPlan::wantsToneMap(const RawSettings& s, bool rawSource) {
    return rawSource && std::min(s.localToneMapAmount, 1.0f) > 0;
}

DevelopPlan DevelopPlan::make(const RawSettings& s, bool rawSource, int width, int height) {
    DevelopPlan p;
    p.width = width, p.height = height;
    if (s.exposure != 0 && std::isfinite(s.exposure)) p.exposureGain = std::exp2(std::clamp(s.exposure, -10.0f, 10.0f));
    if (rawSource) {
        const float lum = std::min(s.luminanceNoiseReductionAmount, 1.0f);
        p.luminanceNoise = lum > 0 ? lum : 0;
        p.colorNoise = std::max(std::min(s.colorNoiseReductionAmount, 1.0f), 0.0f);
        p.moire = std::max(std::min(s.moireReductionAmount, 1.0f), 0.0f) * 0.5f;
        const float boost = std::clamp(s.boostAmount, 0.0f, 1.0f);
        if (boost > 0) {
            p.boost = boost;
            p.boostShadow = std::clamp(s.boostShadowAmount, 0.0f, 2.0f);
        }
        p.gamutMapping = s.gamutMappingEnabled;
    }
    struct MaskSetting {
        float amount, radiusAtReference, weight;
    };
    for (const MaskSetting& m : {MaskSetting{s.sharpnessAmount, 1.5f, 0.6f}, MaskSetting{s.detailAmount, 4.0f, 0.12f},
                                 MaskSetting{s.contrastAmount, 40.0f, 0.3f}})
        if (m.amount > 0)
            p.masks.push_back({scaledRadius(width, height, m.radiusAtReference), m.amount * m.weight});
    // SDR clips to [0, 1]; each unit of extended range keeps two more stops of headroom.
    const float edr = s.extendedDynamicRangeAmount;
    p.clipHigh = edr > 0 ? std::exp2(2.0f * std::min(edr, 2.0f)) : 1.0f;
    p.clipLow = edr > 0 ? -p.clipHigh : 0.0f;
    return p;
}

int DevelopPlan::margin() const {
    int m = 0;
    if (luminanceNoise > 0) m += kBlurPasses * kLuminanceNoiseRadius;
    if (colorNoise > 0) m += kBlurPasses * kColorNoiseRadius;
    if (moire > 0) m += kBlurPasses * kMoireRadius;
    int widest = 0;
    for (const auto& k : masks) widest = std::max(widest, k.radius);
    return m + kBlurPasses * widest;
}

bool DevelopPlan::changesPixelsBeforeMasks() const {
    return exposureGain != 1.0f || luminanceNoise > 0 || colorNoise > 0 || moire > 0 || toneGain || boost > 0 ||
           gamutMapping;
}

image::Image developedImage(const graphics::Bitmap& picture, DevelopPlan plan) {
    return image::makeImage(std::make_shared<DevelopNode>(picture, std::move(plan)));
}

}  // namespace platform::raw::detail
