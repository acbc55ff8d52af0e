// The node bases shared by every family: the empty image, per-pixel stages over one input
// (in place in the tile) and over several inputs.
#include "Nodes.h"

namespace platform::image::detail {

namespace {

class EmptyNode final : public Node {
public:
    EmptyNode() { extent = Rect{}; }
    void evaluate(const Eval&, const IRect& r, float* out) const override { clearFloats(out, r.area() * 4); }
    void inputRegions(const IRect&, std::vector<std::pair<const Node*, IRect>>&) const override {}
};

const std::shared_ptr<const Node>& emptyNode() {
    static const std::shared_ptr<const Node> n = std::make_shared<EmptyNode>();
    return n;
}

}  // namespace

const Node& nodeOf(const Image& img) { return img.node() ? *img.node() : *emptyNode(); }
Image imageOf(std::shared_ptr<Node> n) { return Image(std::shared_ptr<const Node>(std::move(n))); }

PointNode::PointNode(Image input) : input_(std::move(input)) { extent = input_.extent(); }
void PointNode::inputRegions(const IRect& r, std::vector<std::pair<const Node*, IRect>>& out) const {
    out.emplace_back(&nodeOf(input_), r);
}
void PointNode::evaluate(const Eval& ev, const IRect& r, float* out) const {
    evaluateCached(ev, nodeOf(input_), r, out);
    apply(ev, out, r.area());
    // Only inside the input's extent: a stage must not make pixels appear outside it.
    if (!extent.isInfinite()) clearOutside(out, r, pixelsInside(extent));
}

MultiPointNode::MultiPointNode(std::vector<Image> inputs, Rect e) : inputs_(std::move(inputs)) { extent = e; }
void MultiPointNode::inputRegions(const IRect& r, std::vector<std::pair<const Node*, IRect>>& out) const {
    for (auto& in : inputs_) out.emplace_back(&nodeOf(in), r);
}
void MultiPointNode::evaluate(const Eval& ev, const IRect& r, float* out) const {
    const std::size_t n = r.area();
    evaluateCached(ev, nodeOf(inputs_[0]), r, out);
    // The other inputs are only read: views of stored pixels where they lie.
    std::vector<std::unique_ptr<InputView>> views;
    std::vector<float*> ins(inputs_.size(), out);
    const std::size_t rowFloats = static_cast<std::size_t>(r.width()) * 4;
    bool packed = true;
    for (std::size_t i = 1; i < inputs_.size(); ++i) {
        views.push_back(std::make_unique<InputView>(ev, nodeOf(inputs_[i]), r));
        ins[i] = const_cast<float*>(views.back()->pixels());
        packed = packed && views.back()->stride() == rowFloats;
    }
    if (packed) {
        combine(ev, ins.data(), n);
    } else {
        // A view inside a wider area: row by row (the stage is per pixel).
        std::vector<float*> row(ins.size());
        for (int y = 0; y < r.height(); ++y) {
            row[0] = out + static_cast<std::size_t>(y) * rowFloats;
            for (std::size_t i = 1; i < ins.size(); ++i)
                row[i] = ins[i] + static_cast<std::size_t>(y) * views[i - 1]->stride();
            combine(ev, row.data(), static_cast<std::size_t>(r.width()));
        }
    }
    if (!extent.isInfinite()) clearOutside(out, r, pixelsInside(extent));
}

}  // namespace platform::image::detail
