// Highlight and shadow: a global curve on luma, or on a blurred luma with the detail added back.
#include <algorithm>

#include "FilterRegistry.h"
#include "PointStage.h"
#include "Spatial.h"

namespace platform::image::detail {

namespace {

// Global luma curve: positive shadow amounts lift values below mid-grey, highlight amounts
// below 1 compress values above it; monotone for amounts in range.
inline float toneLuma(float L, float shadow, float highlight) {
    // The curve's shape uses the clamped value, but the delta is added to the unclamped L, so luma
    // above 1 shifts by the delta at c = 1, which is -(1 - highlight) / 4. At c = 0 the shadow
    // term is 0, and at c = 0.5 both terms are 0, so the two halves meet.
    const float c = std::clamp(L, 0.0f, 1.0f);
    float d = 0;
    if (c < 0.5f)
        d = shadow * c * (1 - 2 * c) * (1 - 2 * c);
    else
        d = -(1 - highlight) * (c - 0.5f) * (c - 0.5f);
    return L + d;
}

// Writes its result in place into input 0's tile buffer (ins[0]). ins[1], when present, is the
// blurred copy of the same tile.
class HighlightShadowNode final : public MultiPointNode {
public:
    HighlightShadowNode(std::vector<Image> ins, float sh, float hi)
        : MultiPointNode(std::move(ins), Rect{}), sh(sh), hi(hi) {
        // The output covers exactly input 0's extent, and the blurred input is cropped to that
        // same extent.
        extent = inputs_[0].extent();
    }
    float sh, hi;
    void combine(const Eval&, float* const* ins, std::size_t n) const override {
        float* o = ins[0];
        const float* base = inputs_.size() > 1 ? ins[1] : nullptr;
        for (std::size_t i = 0; i < n; ++i) {
            float* p = o + i * 4;
            const float a = p[3];
            // Clear pixels are skipped, and so are NaN alphas, because !(a > 0) is true for NaN.
            if (!(a > 0)) continue;
            // Channels are premultiplied, so dividing by alpha gives the straight luma.
            const float L = graphics::luma(p[0], p[1], p[2]) / a;
            float newL;
            if (base) {
                // Curve on the blurred luma, detail added back.
                const float* q = base + i * 4;
                // A clear blurred pixel falls back to B = L. The detail term L - B is then 0, and
                // the pixel gets the plain global curve.
                const float B = q[3] > 0 ? graphics::luma(q[0], q[1], q[2]) / q[3] : L;
                // For example, with shadow 1, B = 0.25 and L = 0.3, the curve gives 0.25 +
                // 0.25·0.5·0.5 = 0.3125, so newL = 0.3125 + 0.05 = 0.3625.
                newL = toneLuma(B, sh, hi) + (L - B);
            } else {
                newL = toneLuma(L, sh, hi);
            }
            // Scaling every channel by newL / L keeps the colour's ratios. Near black that ratio
            // would blow up, so the luma change is instead added equally to each channel,
            // premultiplied by alpha.
            if (L > 1e-6f) {
                const float k = newL / L;
                p[0] *= k, p[1] *= k, p[2] *= k;
            } else {
                const float lift = (newL - L) * a;
                p[0] += lift, p[1] += lift, p[2] += lift;
            }
        }
    }
};

struct HighlightShadowParams {
    Image image;
    double radius, shadow, highlight;
};

}  // namespace

// Shadow ranges over [-1, 1] with a default of 0. Highlight ranges over [0, 1] with a default of
// 1. Radius defaults to 0, which selects the global curve.
void registerHighlightShadowFilter(FilterTable& table) {
    using P = HighlightShadowParams;
    define<P>(table, "CIHighlightShadowAdjust",
              {image(&P::image), number(&P::radius, "inputRadius", 0, "Radius", {0}),
               number(&P::shadow, "inputShadowAmount", 0, "Shadow Amount", {-1, 1}),
               number(&P::highlight, "inputHighlightAmount", 1, "Highlight Amount", {0, 1})},
              [](const P& p) -> std::optional<Image> {
                  const float sh = static_cast<float>(p.shadow), hi = static_cast<float>(p.highlight);
                  const double rad = sanitizeRadius(p.radius);
                  // At shadow 0 and highlight 1 both curve terms are 0, so the input is returned
                  // and no node is built.
                  if (sh == 0 && hi == 1) return p.image;
                  std::vector<Image> ins{p.image};
                  // The blur is used only for a radius of at least 0.2 on a finite, non-empty
                  // image. It works on the image clamped to its extent, so the edges do not blur
                  // toward clear, and the result is then cropped back.
                  if (rad >= 0.2 && !p.image.isEmpty() && !p.image.extent().isInfinite())
                      ins.push_back(gaussianBlur(p.image.clampedToExtent(), rad).cropped(p.image.extent()));
                  return imageOf(std::make_shared<HighlightShadowNode>(std::move(ins), sh, hi));
              });
}

}  // namespace platform::image::detail
