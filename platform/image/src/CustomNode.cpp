// Stages written outside the platform, seen by the engine as one of its own nodes.
#include "platform/image/CustomNode.h"

#include "Nodes.h"

namespace platform::image {

using namespace detail;

namespace {

class CustomNodeAdapter final : public Node {
public:
    explicit CustomNodeAdapter(std::shared_ptr<const CustomNode> impl)
        : impl_(std::move(impl)), inputs_(impl_->inputs()) {
        extent = impl_->extent();
    }

    void inputRegions(const IRect& r, std::vector<std::pair<const Node*, IRect>>& out) const override {
        for (std::size_t i = 0; i < inputs_.size(); ++i) out.emplace_back(&nodeOf(inputs_[i]), need(i, r));
    }

    void evaluate(const Eval& ev, const IRect& r, float* out) const override {
        std::vector<std::unique_ptr<Scratch>> buffers;
        std::vector<ConstPixelRegion> regions;
        regions.reserve(inputs_.size());
        for (std::size_t i = 0; i < inputs_.size(); ++i) {
            const IRect a = need(i, r);
            buffers.push_back(std::make_unique<Scratch>(std::max<std::size_t>(1, a.area() * 4)));
            float* px = buffers.back()->data();
            evaluateCached(ev, nodeOf(inputs_[i]), a, px);
            regions.push_back(constTileView(a, px));
        }
        clearFloats(out, r.area() * 4);
        impl_->evaluate(regions, tileView(r, out), RenderInfo{ev.working.linear});
        if (!extent.isInfinite()) clearOutside(out, r, pixelsInside(extent));
    }

    bool materializes() const override { return impl_->computeOnce(); }

private:
    IRect need(std::size_t i, const IRect& r) const {
        const Rect want = impl_->regionOfInterest(static_cast<int>(i), toRect(r));
        return pixelsCovering(want).intersect(pixelsCovering(inputs_[i].extent()).outset(1, 1));
    }

    std::shared_ptr<const CustomNode> impl_;
    std::vector<Image> inputs_;
};

}  // namespace

Image makeImage(std::shared_ptr<const CustomNode> node) {
    if (!node) return {};
    return imageOf(std::make_shared<CustomNodeAdapter>(std::move(node)));
}

}  // namespace platform::image
