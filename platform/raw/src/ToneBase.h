#pragma once
// Local tone mapping's large-scale base: computed once on a reduced luminance plane, read
// back per pixel with bilinear interpolation.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/graphics/Bitmap.h"

namespace platform::raw::detail {

// The gain local tone mapping applies to each pixel's luminance, known on a grid of blocks of
// `block` × `block` pixels (y-up: grid row 0 is the picture's bottom).
class ToneGain {
public:
    // For a linear RGBAf picture as the decoder holds it (top row first), its exposure gain
    // and the amount (0…1]. The base is the luminance's log blurred over a radius that follows
    // the picture's size (48 pixels at a long side of 4032).
    static std::shared_ptr<const ToneGain> compute(const graphics::Bitmap& picture, float exposureGain, float amount);

    int block() const { return block_; }
    int gridWidth() const { return gw_; }
    int gridHeight() const { return gh_; }
    float at(int i, int j) const { return gain_[static_cast<std::size_t>(j) * gw_ + i]; }

    // Where pixel coordinate v falls between grid cells: the lower cell and the weight of the
    // upper one, for a grid of n cells.
    void locate(int v, int n, int& cell, float& weight) const;

private:
    int block_ = 1, gw_ = 0, gh_ = 0;
    std::vector<float> gain_;
};

// The log2 of a positive finite value within about 2e-5, in a form compilers vectorise.
inline float approxLog2(float v) {
    std::uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    const float e = static_cast<float>(static_cast<int>(bits >> 23) - 127);
    bits = (bits & 0x007fffffu) | 0x3f800000u;  // mantissa in [1, 2)
    float m;
    std::memcpy(&m, &bits, sizeof m);
    // log2 on [1, 2) through t = (m - 1) / (m + 1): log2(m) = 2/ln2 · atanh(t), |t| ≤ 1/3.
    const float t = (m - 1.0f) / (m + 1.0f), t2 = t * t;
    const float p = t * (2.8853900f + t2 * (0.9617967f + t2 * (0.5770780f + t2 * 0.4121983f)));
    return e + p;
}

}  // namespace platform::raw::detail
