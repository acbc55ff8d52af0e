#pragma once
// Colour conversion between bitmap colour spaces and the working space.
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/graphics/ColorSpace.h"

namespace platform::image::detail {

// The working space: sRGB primaries with a linear or the sRGB transfer curve, never clipped.
struct Working {
    bool linear = true;
};
Working workingFor(const graphics::ColorSpace& space);

// The sRGB curve, mirrored for negative values (extended range).
float srgbDecode(float v);
float srgbEncode(float v);
// Table-driven versions for hot loops (within 2e-6 of the exact curve on 0…1; outside it
// through fastPow, within 1e-6 relative).
float srgbDecodeFast(float v);
float srgbEncodeFast(float v);

// log2, exp2 and pow without branches or calls, so that loops over them vectorise. pow is
// within 1e-6 relative for results within 2^±8, 1e-5 far beyond; pow(0, e) is 0, NaN stays NaN.
inline float fastLog2(float x) {
    // x = m·2^k with m in [√½, √2): log2 m = 2/ln2 · atanh((m−1)/(m+1)).
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(x);
    const std::int32_t k = static_cast<std::int32_t>(bits - 0x3f3504f3u) >> 23;
    const float m = std::bit_cast<float>(bits - (static_cast<std::uint32_t>(k) << 23));
    const float s = (m - 1.0f) / (m + 1.0f), s2 = s * s;
    const float series = 1.0f + s2 * (1.0f / 3 + s2 * (1.0f / 5 + s2 * (1.0f / 7 + s2 * (1.0f / 9))));
    return static_cast<float>(k) + s * series * 2.8853900817779268f;
}
inline float fastExp2(float y) {
    // Past these bounds the result is 0 or beyond the float range anyway.
    const float c = y > -125.0f ? (y < 127.4f ? y : 127.4f) : -125.0f;
    // Rounded through a positive offset: truncation is then flooring, and vectorises.
    const std::int32_t n = static_cast<std::int32_t>(c + 128.5f) - 128;
    const float f = c - static_cast<float>(n);  // f in [−½, ½]
    // 2^f by its Taylor series in f·ln2 (remainder below 1e-8).
    float p = 1.5252733804059841e-05f;
    p = p * f + 1.5403530393381609e-04f;
    p = p * f + 1.3333558146428443e-03f;
    p = p * f + 9.6181291076284772e-03f;
    p = p * f + 5.5504108664821580e-02f;
    p = p * f + 2.4022650695910071e-01f;
    p = p * f + 6.9314718055994531e-01f;
    p = p * f + 1.0f;
    const float r = std::bit_cast<float>(std::bit_cast<std::uint32_t>(p) +
                                         (static_cast<std::uint32_t>(n) << 23));
    return y > -125.0f ? r : (y == y ? 0.0f : y);
}
// x^e for x ≥ 0 (negative x is taken as 0).
inline float fastPow(float x, float e) {
    const float r = fastExp2(e * fastLog2(x));
    return x > 0x1p-126f ? r : (x == x ? 0.0f : x);
}
// The sRGB curve (mirrored for negative values) through fastPow, for loops that vectorise.
inline float srgbDecodeVector(float v) {
    const float a = std::fabs(v);
    const float r = a <= 0.04045f ? a * (1.0f / 12.92f) : fastPow((a + 0.055f) * (1.0f / 1.055f), 2.4f);
    return std::copysign(r, v);
}
inline float srgbEncodeVector(float v) {
    const float a = std::fabs(v);
    const float r = a <= 0.0031308f ? a * 12.92f : 1.055f * fastPow(a, 1.0f / 2.4f) - 0.055f;
    return std::copysign(r, v);
}

// 8-bit level of the sRGB encoding of a linear value, rounded to nearest exactly as
// round(255·srgbEncode(clamp(v))) with the curve computed in double precision.
std::uint8_t linearToSrgb8(float v);

class LcmsLink;
// What a colour space means for conversion: a native curve on sRGB primaries, or an lcms2
// link to and from linear sRGB.
struct SpaceInfo {
    bool linear = false;  // native: transfer curve
    bool clip = true;     // values limited to 0…1
    bool gray = false;
    std::shared_ptr<const LcmsLink> lcms;  // set for Display P3 and ICC profiles
};
SpaceInfo describe(const graphics::ColorSpace& space);

// In place on n unpremultiplied RGBA pixels; alpha untouched.
void spaceToWorking(const SpaceInfo& s, const Working& w, float* rgba, std::size_t n);
void workingToSpace(const SpaceInfo& s, const Working& w, float* rgba, std::size_t n);
// Working values to and from linear light, in place on RGB of n pixels (alpha untouched).
void workingToLinear(const Working& w, float* rgba, std::size_t n);
void linearToWorking(const Working& w, float* rgba, std::size_t n);
// 256 working values for the 8-bit levels of a native space.
const float* decodeTable8(const SpaceInfo& s, const Working& w);

}  // namespace platform::image::detail
