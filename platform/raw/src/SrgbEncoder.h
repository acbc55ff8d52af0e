#pragma once
// The sRGB curve (mirrored for negative values) for renders in a gamma-encoded working space:
// from a table over the float's exponent and top 8 mantissa bits, linearly interpolated
// (within about 1e-6 of the exact curve), exact formulas outside the table.
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace platform::raw::detail {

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

    // The colour of `count` RGBA pixels encoded in place, alpha kept: the same values as the
    // one-value form, eight at a time with AVX2 where the processor has it.
    void encodePixels(float* rgba, int count) const;

private:
    static double exact(double a) { return 1.055 * std::pow(a, 1.0 / 2.4) - 0.055; }
    static constexpr float kLinearEnd = 0.0031308f;
    static constexpr float kTableEnd = 64.0f;                 // 2^6: beyond any extended range kept
    static constexpr std::uint32_t kFirst = 118u << 8;        // 2^-9, below kLinearEnd
    static constexpr std::uint32_t kLast = (127u + 6u) << 8;  // 2^6
    std::array<float, kLast - kFirst + 1> table_{};
};

}  // namespace platform::raw::detail
