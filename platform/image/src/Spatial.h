#pragma once
// Filters that read neighbours: what their files share, and the blurs the depth-blur effect
// reuses. Every output pixel is computed from a window fixed by its own coordinates, in a
// fixed order, so any tiling gives the same bits.
#include <algorithm>
#include <vector>

#include "Nodes.h"

namespace platform::image::detail {

// Radii beyond this are treated as this (a blur wider than any photo's side).
inline constexpr double kMaxRadius = 2000;

// Negative and NaN radii are 0; huge ones are limited.
inline double sanitizeRadius(double r) {
    if (!(r > 0)) return 0;
    return std::min(r, kMaxRadius);
}

// A node reading a square margin of its input around each output area. Large margins are
// computed once per render in full-width strips rather than per tile.
class SpatialNode : public Node {
public:
    SpatialNode(Image in, int margin) : input(std::move(in)), margin(margin) {}
    Image input;
    int margin;

    void inputRegions(const IRect& r, std::vector<std::pair<const Node*, IRect>>& out) const override {
        out.emplace_back(&nodeOf(input), r.outset(margin, margin));
    }
    void evaluate(const Eval& ev, const IRect& r, float* out) const override {
        const IRect in = r.outset(margin, margin);
        Scratch buf(in.area() * 4);
        evaluateCached(ev, nodeOf(input), in, buf.data());
        compute(buf.data(), in, r, out);
    }
    bool materializes() const override { return margin >= 8; }
    int stripMargin() const override { return margin; }
    void materialize(const Eval& ev, const IRect& r, float* out) const override {
        // Strips tall next to their margins (little recomputed overlap), yet enough of them
        // to keep every worker busy.
        const int enough = std::max(16, r.height() / int(2 * workerCount()) + 1);
        evaluateTiled(ev, *this, r, out, r.width(), std::min(enough, std::max(64, 8 * margin)));
    }
    // in covers r outset by margin.
    virtual void compute(float* in, const IRect& inRect, const IRect& r, float* out) const = 0;
};

// Separable Gaussian: a horizontal and a vertical pass of the same taps.
class GaussianNode final : public SpatialNode {
public:
    GaussianNode(Image in, double sigma);
    std::vector<float> taps;
    void compute(float* in, const IRect& ir, const IRect& r, float* out) const override;
};

// Gaussian of standard deviation sigma; the extent grows by ceil(3σ).
Image gaussianBlur(const Image& in, double sigma);
// The same, for a large σ computed on a reduced copy: within one 8-bit level of the exact
// blur at a fraction of its cost. The filters use it.
Image wideGaussianBlur(const Image& in, double sigma);
// Per-pixel blur radius mask.green × radius, by blending levels of a Gaussian pyramid whose
// top is the wide Gaussian of the full radius (the exact one with exactTop, for comparison).
Image maskedVariableBlur(const Image& in, const Image& mask, double radius, bool exactTop = false);

}  // namespace platform::image::detail
