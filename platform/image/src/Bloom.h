#pragma once
// What the highlight glow reads of a bloom before it: red and alpha alone, a quarter of the work.
#include <cstddef>
#include <vector>

#include "Node.h"

namespace platform::image::detail {

// When node is a bloom, its red and alpha over r as two planes (r.width() floats a row), the
// same values as in its pixels, and true; false for any other node.
bool bloomRedAlpha(const Eval& ev, const Node& node, const IRect& r, float* red, float* alpha);

// The wide Gaussian's pieces, for stages that blur their own planes the same way.
// Normalised taps of σ, R = ceil(3σ) either side.
std::vector<float> gaussianTaps(double sigma, int& R);
// The reduction for σ: a power of two up to σ/4 (at most 16); 1 means the exact Gaussian.
int gaussianReduction(double sigma);
// d[i] = Σk w[k]·s[i + k·step] for i < n.
void weightedSum(const float* s, std::size_t step, float* d, std::size_t n, const float* w, std::size_t taps);

}  // namespace platform::image::detail
