// Morphology: the per-channel maximum over a disk, as sliding maxima over rows grouped by
// their half-width.
#include <cmath>

#include "FilterRegistry.h"
#include "Spatial.h"

namespace platform::image::detail {

namespace {

// Sliding maximum of width 2h+1 along a row of pixels (van Herk / Gil-Werman), per channel.
void slidingMax(const float* src, int n, int h, float* dst, std::vector<float>& g, std::vector<float>& hbuf) {
    // src has n + 2h pixels; dst gets n.
    const int len = n + 2 * h, win = 2 * h + 1;
    g.resize(static_cast<std::size_t>(len) * 4);
    hbuf.resize(static_cast<std::size_t>(len) * 4);
    // Blocks of win pixels: g runs forward from each block start, hbuf backward from each block end.
    for (int start = 0; start < len; start += win) {
        const int end = std::min(start + win, len);
        const std::size_t b = static_cast<std::size_t>(start) * 4, e = static_cast<std::size_t>(end) * 4;
        for (std::size_t k = b; k < b + 4; ++k) g[k] = src[k];
        for (std::size_t k = b + 4; k < e; ++k) g[k] = std::max(g[k - 4], src[k]);
        for (std::size_t k = e - 4; k < e; ++k) hbuf[k] = src[k];
        for (std::size_t k = e - 4; k-- > b;) hbuf[k] = std::max(hbuf[k + 4], src[k]);
    }
    for (int x = 0; x < n; ++x)
        for (int c = 0; c < 4; ++c) {
            const std::size_t a = static_cast<std::size_t>(x) * 4 + static_cast<std::size_t>(c);
            const std::size_t b = static_cast<std::size_t>(x + 2 * h) * 4 + static_cast<std::size_t>(c);
            dst[a] = std::max(hbuf[a], g[b]);
        }
}

class MaxNode final : public SpatialNode {
public:
    MaxNode(Image in, double r) : SpatialNode(std::move(in), static_cast<int>(std::floor(r))) {
        extent = input.extent().insetBy(-r, -r);
        // Rows dy share a half-width; group the |dy| that do.
        for (int dy = 0; dy <= margin; ++dy) {
            const int hw = static_cast<int>(std::floor(std::sqrt(r * r - double(dy) * dy) + 1e-9));
            if (groups.empty() || groups.back().half != hw)
                groups.push_back({hw, dy, dy});
            else
                groups.back().hi = dy;
        }
    }
    struct Group {
        int half, lo, hi;  // |dy| in [lo, hi]
    };
    std::vector<Group> groups;

    void compute(float* in, const IRect& ir, const IRect& r, float* out) const override {
        const int w = r.width(), m = margin;
        const std::size_t inStride = static_cast<std::size_t>(ir.width()) * 4,
                          outStride = static_cast<std::size_t>(w) * 4;
        std::vector<float> vmax(inStride), row(outStride), g, h;
        for (int y = 0; y < r.height(); ++y) {
            float* d = out + static_cast<std::size_t>(y) * outStride;
            std::fill(d, d + outStride, -INFINITY);
            for (const Group& gr : groups) {
                std::fill(vmax.begin(), vmax.end(), -INFINITY);
                for (int dy = gr.lo; dy <= gr.hi; ++dy)
                    for (int sgn : {1, -1}) {
                        if (dy == 0 && sgn < 0) continue;
                        const float* s = in + static_cast<std::size_t>(y + m + sgn * dy) * inStride;
                        for (std::size_t i = 0; i < inStride; ++i) vmax[i] = std::max(vmax[i], s[i]);
                    }
                // Columns x + m − half … x + m + half of the input row.
                slidingMax(vmax.data() + static_cast<std::size_t>(m - gr.half) * 4, w, gr.half, row.data(), g, h);
                for (std::size_t i = 0; i < outStride; ++i) d[i] = std::max(d[i], row[i]);
            }
        }
    }
};

struct MorphologyParams {
    Image image;
    double radius;
};

}  // namespace

void registerMorphologyFilter(FilterTable& table) {
    using P = MorphologyParams;
    define<P>(table, "CIMorphologyMaximum", {image(&P::image), number(&P::radius, "inputRadius", 0, "Radius", {0})},
              [](const P& p) -> std::optional<Image> {
                  const double rad = sanitizeRadius(p.radius);
                  if (rad < 0.5 || p.image.isEmpty()) return p.image;
                  return imageOf(std::make_shared<MaxNode>(p.image, rad));
              });
}

}  // namespace platform::image::detail
