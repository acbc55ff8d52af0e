// The colour map: each pixel's luma picks a colour along the middle row of a gradient image.
#include <algorithm>

#include "FilterRegistry.h"
#include "PointStage.h"

namespace platform::image::detail {

namespace {

class ColorMapNode final : public Node {
public:
    ColorMapNode(Image in, Image gradient) : input(std::move(in)), grad(std::move(gradient)) {
        extent = input.extent();
        const IRect g = pixelsInside(grad.extent());
        if (!g.empty() && !grad.extent().isInfinite()) {
            const int mid = g.y0 + (g.height() - 1) / 2;
            row = IRect{g.x0, mid, g.x1, mid + 1};
        }
    }
    Image input, grad;
    IRect row;
    void inputRegions(const IRect& r, std::vector<std::pair<const Node*, IRect>>& out) const override {
        out.emplace_back(&nodeOf(input), r);
        out.emplace_back(&nodeOf(grad), row);
    }
    void evaluate(const Eval& ev, const IRect& r, float* out) const override {
        evaluateCached(ev, nodeOf(input), r, out);
        const std::size_t n = r.area();
        if (row.empty()) {
            // No gradient colours: every pixel maps to transparent.
            clearFloats(out, n * 4);
            return;
        }
        const int w = row.width();
        Scratch g(static_cast<std::size_t>(w) * 4);
        evaluateCached(ev, nodeOf(grad), row, g.data());
        const float* gp = g.data();
        for (std::size_t i = 0; i < n; ++i) {
            float* p = out + i * 4;
            const float a = p[3];
            if (a == 0) {
                p[0] = p[1] = p[2] = 0;
                continue;
            }
            const float L = std::clamp(graphics::luma(p[0], p[1], p[2]) / a, 0.0f, 1.0f);
            // Sample at x = L·width along the row, pixel centres at k + ½.
            const float fx = std::clamp(L * float(w) - 0.5f, 0.0f, float(w - 1));
            const int k = std::min(w - 1, static_cast<int>(fx));
            const int k1 = std::min(w - 1, k + 1);
            const float t = fx - float(k);
            const float* c0 = gp + k * 4;
            const float* c1 = gp + k1 * 4;
            float c[4];
            for (int j = 0; j < 4; ++j) c[j] = c0[j] + t * (c1[j] - c0[j]);
            // The gradient's colour (premultiplied by its own alpha) scaled by the source alpha.
            for (int j = 0; j < 4; ++j) p[j] = c[j] * a;
        }
        if (!extent.isInfinite()) clearOutside(out, r, pixelsInside(extent));
    }
};

struct ColorMapParams {
    Image image, gradient;
};

}  // namespace

void registerColorMapFilter(FilterTable& table) {
    using P = ColorMapParams;
    define<P>(table, "CIColorMap", {image(&P::image), image(&P::gradient, "inputGradientImage", "Gradient Image")},
              [](const P& p) -> std::optional<Image> {
                  return imageOf(std::make_shared<ColorMapNode>(p.image, p.gradient));
              });
}

}  // namespace platform::image::detail
