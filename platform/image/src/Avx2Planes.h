#pragma once
// Eight RGBA pixels as channel planes, for per-channel lookups that need no alpha lanes, and
// the two ends of a table step read as one 64-bit gather element.
#include "platform/foundation/CpuFeatures.h"

#ifdef ORVO_X86_AVX2_KERNELS
#include <immintrin.h>

namespace platform::image::detail {

// Pixel order in every plane is 0 2 4 6 | 1 3 5 7; storePlanes8 restores it.
struct Planes8 {
    __m256 ch[3];
    __m256 a;
};

__attribute__((target("avx2"), always_inline)) inline Planes8 loadPlanes8(const float* p) {
    const __m256 v0 = _mm256_loadu_ps(p), v1 = _mm256_loadu_ps(p + 8), v2 = _mm256_loadu_ps(p + 16),
                 v3 = _mm256_loadu_ps(p + 24);
    const __m256 t0 = _mm256_unpacklo_ps(v0, v1), t1 = _mm256_unpackhi_ps(v0, v1);
    const __m256 t2 = _mm256_unpacklo_ps(v2, v3), t3 = _mm256_unpackhi_ps(v2, v3);
    return {{_mm256_shuffle_ps(t0, t2, 0x44), _mm256_shuffle_ps(t0, t2, 0xEE), _mm256_shuffle_ps(t1, t3, 0x44)},
            _mm256_shuffle_ps(t1, t3, 0xEE)};
}

__attribute__((target("avx2"), always_inline)) inline void storePlanes8(float* p, const __m256 (&ch)[3], __m256 a) {
    const __m256 u0 = _mm256_unpacklo_ps(ch[0], ch[1]), u1 = _mm256_unpackhi_ps(ch[0], ch[1]);
    const __m256 u2 = _mm256_unpacklo_ps(ch[2], a), u3 = _mm256_unpackhi_ps(ch[2], a);
    _mm256_storeu_ps(p, _mm256_shuffle_ps(u0, u2, 0x44));
    _mm256_storeu_ps(p + 8, _mm256_shuffle_ps(u0, u2, 0xEE));
    _mm256_storeu_ps(p + 16, _mm256_shuffle_ps(u1, u3, 0x44));
    _mm256_storeu_ps(p + 24, _mm256_shuffle_ps(u1, u3, 0xEE));
}

// All-ones lanes where every plane's value lies in 0…1 (NaN is outside), and-ed into `ok`.
__attribute__((target("avx2"), always_inline)) inline __m256 inUnitRange(const __m256 (&ch)[3], __m256 ok) {
    const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
    for (const __m256 c : ch)
        ok = _mm256_and_ps(ok, _mm256_and_ps(_mm256_cmp_ps(c, zero, _CMP_GE_OQ), _mm256_cmp_ps(c, one, _CMP_LE_OQ)));
    return ok;
}

// Entries index and index + 1 of a table stored as pairs (pairs[i] = {t[i], t[i + 1]}).
struct StepEnds {
    __m256 lo, hi;
};
__attribute__((target("avx2"), always_inline)) inline StepEnds gatherStepEnds(const long long* pairs, __m256i index) {
    // Lanes 0 1 4 5 and 2 3 6 7 gathered apart come out of the even/odd split in order.
    const __m256i split = _mm256_permutevar8x32_epi32(index, _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7));
    const __m256 ga = _mm256_castsi256_ps(_mm256_i32gather_epi64(pairs, _mm256_castsi256_si128(split), 8));
    const __m256 gb = _mm256_castsi256_ps(_mm256_i32gather_epi64(pairs, _mm256_extracti128_si256(split, 1), 8));
    return {_mm256_shuffle_ps(ga, gb, 0x88), _mm256_shuffle_ps(ga, gb, 0xDD)};
}

}  // namespace platform::image::detail
#endif
