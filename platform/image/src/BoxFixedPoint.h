#pragma once
// The box blur's exact arithmetic, shared by every stage that must give its bits: samples
// become 40-bit fixed point held in doubles, so every window sum (at most 4001 samples below
// 2^40, so below 2^53) is exact whatever order it is taken in, and vectorises.
#include <cstddef>
#include <utility>
#include <vector>

#include "platform/foundation/CpuFeatures.h"
#ifdef ORVO_X86_AVX2_KERNELS
#include <immintrin.h>
#endif

namespace platform::image::detail {

// Extreme values are limited to keep the sums in range.
inline constexpr float kFixLimit = 65536.0f;
inline constexpr double kFix = 16777216.0;  // 2^24

// Truncation through a 64-bit integer: exact here (|v|·2^24 ≤ 2^40), and one instruction
// where std::trunc is a library call. Only the sign of a zero can differ, and sums of zeros
// start from +0, so no result does.
inline double fix(float v) {
    v = v > -kFixLimit ? (v < kFixLimit ? v : kFixLimit) : -kFixLimit;
    return static_cast<double>(static_cast<long long>(double(v) * kFix));
}

#ifdef ORVO_X86_AVX2_KERNELS
// fix() of four samples (NaN is the caller's to clear).
__attribute__((target("avx2"), always_inline)) inline __m256d fixAvx2(__m128 v) {
    const __m128 lim = _mm_set1_ps(kFixLimit);
    v = _mm_min_ps(_mm_max_ps(v, _mm_sub_ps(_mm_setzero_ps(), lim)), lim);
    return _mm256_round_pd(_mm256_mul_pd(_mm256_cvtps_pd(v), _mm256_set1_pd(kFix)), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
}
#endif

// A per-thread buffer reused from call to call (a stack of them, so a blur inside another
// blur's input gets its own): a box blur's ring of rows is not fresh memory for every area it
// computes.
template <class T>
class Reused {
public:
    explicit Reused(std::size_t n) {
        auto& spare = spares();
        if (!spare.empty()) {
            buf_ = std::move(spare.back());
            spare.pop_back();
        }
        if (buf_.size() < n) buf_.resize(n);
    }
    ~Reused() { spares().push_back(std::move(buf_)); }
    Reused(const Reused&) = delete;
    Reused& operator=(const Reused&) = delete;
    T* data() { return buf_.data(); }

private:
    static std::vector<std::vector<T>>& spares() {
        thread_local std::vector<std::vector<T>> list;
        return list;
    }
    std::vector<T> buf_;
};
using Doubles = Reused<double>;

}  // namespace platform::image::detail
