#pragma once
// Lanczos-3 weights and passes, shared by the scaling filter and the stages that scale planes
// or fused pictures with the very same taps.
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace platform::image::detail {

// Weights of outputs along one axis over source pixels.
struct Taps {
    std::vector<int> first;  // first source index per output index
    std::vector<int> count;
    std::vector<float> weights;  // count[i] weights per output, packed at offset[i]
    std::vector<std::size_t> offset;
};

// Taps for outputs [o0, o1): a slice of the whole-axis table when it covers them, else computed here.
// The weights of an output never depend on which tile asks, so both give the same bits.
struct TapView {
    const Taps* taps;
    int base;  // index into *taps of output o0
    int first(int i) const { return taps->first[static_cast<std::size_t>(base + i)]; }
    int count(int i) const { return taps->count[static_cast<std::size_t>(base + i)]; }
    const float* weights(int i) const {
        return taps->weights.data() + taps->offset[static_cast<std::size_t>(base + i)];
    }
};

// The table of outputs [o0, o1) at scale s (kept for the next caller asking the same).
std::shared_ptr<const Taps> lanczosAxis(int o0, int o1, double s);
// Source pixels [first, last] that output o reads at scale s.
std::pair<int, int> lanczosSpan(int o, double s);
// d[i] = Σk w[k] · rows[k·stride + i] for i < stride, k in order.
void lanczosColumnSum(const float* rows, std::size_t stride, const float* w, int n, float* d);
// Rows of w RGBA outputs from rows of source pixels starting at column x0.
void lanczosRows(const float* src, std::size_t sStride, int x0, const TapView& tx, int w, int rows, float* dst);

}  // namespace platform::image::detail
