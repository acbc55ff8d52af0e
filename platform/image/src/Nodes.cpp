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
    std::vector<std::unique_ptr<Scratch>> bufs;
    std::vector<float*> ins(inputs_.size(), out);
    evaluateCached(ev, nodeOf(inputs_[0]), r, out);
    for (std::size_t i = 1; i < inputs_.size(); ++i) {
        bufs.push_back(std::make_unique<Scratch>(n * 4));
        ins[i] = bufs.back()->data();
        evaluateCached(ev, nodeOf(inputs_[i]), r, ins[i]);
    }
    combine(ev, ins.data(), n);
    if (!extent.isInfinite()) clearOutside(out, r, pixelsInside(extent));
}

}  // namespace platform::image::detail
