#pragma once
// Colour conversion between bitmap colour spaces and the working space.
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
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

// log2, exp2 and pow on four lanes at once, without branches or calls. pow is within 1e-6
// relative for results within 2^±8, 1e-5 far beyond; pow(0, e) is 0, and NaN stays NaN. (Written
// on vectors: GCC keeps the clamps of a scalar version as branches and leaves loops scalar.)
using Floats4 = float __attribute__((vector_size(16)));
using Ints4 = std::int32_t __attribute__((vector_size(16)));
using Bits4 = std::uint32_t __attribute__((vector_size(16)));
inline Floats4 splat4(float v) { return Floats4{v, v, v, v}; }
inline Floats4 load4(const float* p) {
    Floats4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void store4(float* p, Floats4 v) { std::memcpy(p, &v, sizeof v); }

inline Floats4 fastLog2(Floats4 x) {
    // x = m·2^k with m in [√½, √2): log2 m = 2/ln2 · atanh((m−1)/(m+1)).
    const Bits4 bits = std::bit_cast<Bits4>(x);
    const Ints4 k = std::bit_cast<Ints4>(bits - 0x3f3504f3u) >> 23;
    const Floats4 m = std::bit_cast<Floats4>(bits - (std::bit_cast<Bits4>(k) << 23));
    const Floats4 s = (m - 1.0f) / (m + 1.0f), s2 = s * s;
    const Floats4 series = 1.0f + s2 * (1.0f / 3 + s2 * (1.0f / 5 + s2 * (1.0f / 7 + s2 * (1.0f / 9))));
    return __builtin_convertvector(k, Floats4) + s * series * 2.8853900817779268f;
}
inline Floats4 fastExp2(Floats4 y) {
    // Past these bounds the result is 0 or beyond the float range anyway.
    const Floats4 lo = splat4(-125.0f), hi = splat4(127.4f);
    Floats4 c = y < hi ? y : hi;
    c = c > lo ? c : lo;
    // Rounded through a positive offset: truncation is then flooring.
    const Ints4 n = __builtin_convertvector(c + 128.5f, Ints4) - 128;
    const Floats4 f = c - __builtin_convertvector(n, Floats4);  // f in [−½, ½]
    // 2^f by its Taylor series in f·ln2 (remainder below 1e-8).
    Floats4 p = splat4(1.5252733804059841e-05f);
    p = p * f + 1.5403530393381609e-04f;
    p = p * f + 1.3333558146428443e-03f;
    p = p * f + 9.6181291076284772e-03f;
    p = p * f + 5.5504108664821580e-02f;
    p = p * f + 2.4022650695910071e-01f;
    p = p * f + 6.9314718055994531e-01f;
    p = p * f + 1.0f;
    const Floats4 r = std::bit_cast<Floats4>(std::bit_cast<Bits4>(p) + (std::bit_cast<Bits4>(n) << 23));
    return y > lo ? r : (y == y ? splat4(0.0f) : y);
}
// x^e for x ≥ 0 (negative x is taken as 0).
inline Floats4 fastPow(Floats4 x, float e) {
    const Floats4 r = fastExp2(e * fastLog2(x));
    return x > splat4(0x1p-126f) ? r : (x == x ? splat4(0.0f) : x);
}
inline float fastPow(float x, float e) { return fastPow(splat4(x), e)[0]; }

// The sRGB curve (mirrored for negative values) through fastPow, on four lanes.
inline Floats4 withSignOf(Floats4 magnitude, Floats4 v) {
    return std::bit_cast<Floats4>(std::bit_cast<Bits4>(magnitude) | (std::bit_cast<Bits4>(v) & 0x80000000u));
}
inline bool allLanes(Ints4 m) { return (m[0] & m[1] & m[2] & m[3]) != 0; }
// Four lanes all on the linear segment (dark areas, empty masks) skip the power.
inline Floats4 srgbDecodeVector(Floats4 v) {
    const Floats4 a = std::bit_cast<Floats4>(std::bit_cast<Bits4>(v) & 0x7fffffffu), lin = a * (1.0f / 12.92f);
    const Ints4 onLine = a <= 0.04045f;
    if (allLanes(onLine)) return withSignOf(lin, v);
    const Floats4 curve = fastPow((a + 0.055f) * (1.0f / 1.055f), 2.4f);
    return withSignOf(onLine ? lin : curve, v);
}
inline Floats4 srgbEncodeVector(Floats4 v) {
    const Floats4 a = std::bit_cast<Floats4>(std::bit_cast<Bits4>(v) & 0x7fffffffu), lin = a * 12.92f;
    const Ints4 onLine = a <= 0.0031308f;
    if (allLanes(onLine)) return withSignOf(lin, v);
    const Floats4 curve = 1.055f * fastPow(a, 1.0f / 2.4f) - 0.055f;
    return withSignOf(onLine ? lin : curve, v);
}
inline float srgbDecodeVector(float v) { return srgbDecodeVector(splat4(v))[0]; }
inline float srgbEncodeVector(float v) { return srgbEncodeVector(splat4(v))[0]; }

// Table-driven versions for hot loops (within 2e-6 of the exact curve on 0…1; outside it
// through fastPow, within 1e-6 relative). Inline, with the tables fetched once per loop.
struct CurveTables {
    static constexpr int kSize = 4096;
    std::array<float, kSize + 2> dec{}, enc{};
    // Each entry with the next as one 64-bit word (entry in the low half), for vector loops
    // that fetch both ends of a step at once.
    std::array<std::uint64_t, kSize + 1> decPairs{}, encPairs{};
    CurveTables();
};
const CurveTables& curves();
inline float srgbDecodeFast(const CurveTables& t, float v) {
    if (!(v >= 0.0f && v <= 1.0f)) return srgbDecodeVector(v);
    const float f = v * CurveTables::kSize;
    const auto i = static_cast<std::size_t>(f);
    const float w = f - static_cast<float>(i);
    return t.dec[i] + w * (t.dec[i + 1] - t.dec[i]);
}
inline float srgbEncodeFast(const CurveTables& t, float v) {
    // Encode is steep near 0: its table is indexed by sqrt(v) so the steps shrink where it bends.
    if (!(v >= 0.0f && v <= 1.0f)) return srgbEncodeVector(v);
    const float f = std::sqrt(v) * CurveTables::kSize;
    const auto i = static_cast<std::size_t>(f);
    const float w = f - static_cast<float>(i);
    return t.enc[i] + w * (t.enc[i + 1] - t.enc[i]);
}
inline float srgbDecodeFast(float v) { return srgbDecodeFast(curves(), v); }
inline float srgbEncodeFast(float v) { return srgbEncodeFast(curves(), v); }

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
