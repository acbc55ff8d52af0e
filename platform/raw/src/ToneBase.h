#pragma once
// Local tone mapping's large-scale base: computed once on a reduced luminance plane, read
// back per pixel with bilinear interpolation.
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

// The log2 of a positive finite value within about 1e-4, in a form compilers vectorise.
float approxLog2(float v);

}  // namespace platform::raw::detail
