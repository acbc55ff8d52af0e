// The sRGB encoding of whole rows: table reads as AVX2 gathers (compilers do not emit them for
// generic processors), the one-value form elsewhere.
#include "SrgbEncoder.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define RAW_HAVE_AVX2_KERNEL 1
#endif

namespace platform::raw::detail {

namespace {

#if RAW_HAVE_AVX2_KERNEL
// Two pixels per step; the caller has checked every colour value lies below the table's end.
// Multiplies and adds stay separate (no FMA), so the values are the one-value form's.
__attribute__((target("avx2"))) int encodeAvx2(const float* table, float* rgba, int n, float linearEnd,
                                               float tableEnd, std::uint32_t first) {
    const __m256 sign = _mm256_set1_ps(-0.0f);
    const __m256 low = _mm256_set1_ps(linearEnd), high = _mm256_set1_ps(tableEnd);
    const __m256i firstCell = _mm256_set1_epi32(static_cast<int>(first)), fraction = _mm256_set1_epi32(0x7fff);
    const __m256 fractionScale = _mm256_set1_ps(1.0f / 32768.0f), slope = _mm256_set1_ps(12.92f);
    const __m256 alpha = _mm256_castsi256_ps(_mm256_setr_epi32(0, 0, 0, -1, 0, 0, 0, -1));
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256 v = _mm256_loadu_ps(rgba + i);
        const __m256 a = _mm256_andnot_ps(sign, v);
        const __m256i bits = _mm256_castps_si256(a);
        const __m256 inTable = _mm256_and_ps(_mm256_cmp_ps(a, low, _CMP_GT_OQ), _mm256_cmp_ps(a, high, _CMP_LT_OQ));
        const __m256i cell =
            _mm256_and_si256(_mm256_sub_epi32(_mm256_srli_epi32(bits, 15), firstCell), _mm256_castps_si256(inTable));
        const __m256 t = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(bits, fraction)), fractionScale);
        const __m256 lo = _mm256_i32gather_ps(table, cell, 4), hi = _mm256_i32gather_ps(table + 1, cell, 4);
        const __m256 curve = _mm256_add_ps(lo, _mm256_mul_ps(t, _mm256_sub_ps(hi, lo)));
        const __m256 e = _mm256_blendv_ps(_mm256_mul_ps(a, slope), curve, inTable);
        const __m256 signed_ = _mm256_or_ps(e, _mm256_and_ps(v, sign));
        _mm256_storeu_ps(rgba + i, _mm256_blendv_ps(signed_, v, alpha));
    }
    return i;
}
#endif

}  // namespace

void SrgbEncoder::encodePixels(float* rgba, int count) const {
    const int n = 4 * count;
    int done = 0;
#if RAW_HAVE_AVX2_KERNEL
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) {
        bool rare = false;  // a colour value beyond the table or not finite: the exact curve
        for (int i = 0; i < n; ++i) rare |= (i & 3) != 3 && !(std::fabs(rgba[i]) < kTableEnd);
        if (!rare) done = encodeAvx2(table_.data(), rgba, n, kLinearEnd, kTableEnd, kFirst);
    }
#endif
    for (int i = done; i < n; ++i)
        if ((i & 3) != 3) rgba[i] = (*this)(rgba[i]);
}

}  // namespace platform::raw::detail
