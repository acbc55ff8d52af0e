// Stages written outside the platform, seen by the engine as one of its own nodes.
#include "platform/image/CustomNode.h"

#include <cstring>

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

    void evaluate(const Eval& ev, const IRect& r, float* out) const override { evaluateInto(ev, r, tileView(r, out)); }

    bool materializes() const override { return impl_->computeOnce(); }
    // Each tile lands straight in the stored buffer instead of a tile buffer copied there. The
    // tiles are larger than the render's: every tile pulls its inputs with a margin, and the
    // stages before a stored node recompute that margin per tile (about 1.6 times the pixels at
    // 256 × 32 before a colour fringe; 512 × 128 measured fastest).
    void materialize(const Eval& ev, const IRect& r, float* out) const override {
        constexpr int kStoredTileWidth = 512, kStoredTileHeight = 128;
        const PixelRegion whole = tileView(r, out);
        forEachTile(r, kStoredTileWidth, kStoredTileHeight, [&](const IRect& t) {
            evaluateInto(ev, t, PixelRegion{t.x0, t.y0, t.width(), t.height(), whole.at(t.x0, t.y0), whole.stride});
        });
    }

private:
    // Computes r into `to` (r's area, any row stride).
    void evaluateInto(const Eval& ev, const IRect& r, const PixelRegion& to) const {
        std::vector<std::unique_ptr<InputView>> views;
        std::vector<ConstPixelRegion> regions;
        regions.reserve(inputs_.size());
        for (std::size_t i = 0; i < inputs_.size(); ++i) {
            views.push_back(std::make_unique<InputView>(ev, nodeOf(inputs_[i]), need(i, r)));
            regions.push_back(views.back()->region());
        }
        const std::size_t rowBytes = static_cast<std::size_t>(r.width()) * 4 * sizeof(float);
        if (!impl_->writesEveryPixel())
            for (int y = r.y0; y < r.y1; ++y) std::memset(to.row(y), 0, rowBytes);
        impl_->evaluate(regions, to, RenderInfo{ev.working.linear});
        if (extent.isInfinite()) return;
        // Clear what lies outside the extent.
        const IRect k = r.intersect(pixelsInside(extent));
        for (int y = r.y0; y < r.y1; ++y) {
            float* row = to.row(y);
            if (k.empty() || y < k.y0 || y >= k.y1) {
                std::memset(row, 0, rowBytes);
                continue;
            }
            std::memset(row, 0, static_cast<std::size_t>(k.x0 - r.x0) * 4 * sizeof(float));
            std::memset(row + static_cast<std::size_t>(k.x1 - r.x0) * 4, 0,
                        static_cast<std::size_t>(r.x1 - k.x1) * 4 * sizeof(float));
        }
    }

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
