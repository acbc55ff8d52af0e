// The masked variable blur: per-pixel radius from a mask, by blending levels of a Gaussian
// pyramid aligned to absolute coordinates (the full radius is the Gaussian blur filter's own).
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "FilterRegistry.h"
#include "Spatial.h"

namespace platform::image::detail {

namespace {

// Pyramid level k from level k−1: binomial [1 3 3 1]/8 centred between source pixels 2i and
// 2i+1, so level-k pixel i covers exactly [i·2^k, (i+1)·2^k) in full-size pixels.
ORVO_HOT void downsample(const float* src, const IRect& sr, float* dstPx, const IRect& dr) {
    static const float b[4] = {1 / 8.f, 3 / 8.f, 3 / 8.f, 1 / 8.f};
    const int w = dr.width(), h = dr.height();
    const std::size_t sw = static_cast<std::size_t>(sr.width()) * 4;
    const int sx0 = 2 * dr.x0 - 1, tw = 2 * w + 2;
    Scratch tmpBuf(static_cast<std::size_t>(tw) * 4);
    float* tmp = tmpBuf.data();
    for (int y = 0; y < h; ++y) {
        const int sy = 2 * (dr.y0 + y) - 1;
        const float* rows[4];
        for (int k = 0; k < 4; ++k)
            rows[k] = src + static_cast<std::size_t>(sy + k - sr.y0) * sw + static_cast<std::size_t>(sx0 - sr.x0) * 4;
        for (std::size_t i = 0; i < static_cast<std::size_t>(tw) * 4; ++i)
            tmp[i] = b[0] * rows[0][i] + b[1] * rows[1][i] + b[2] * rows[2][i] + b[3] * rows[3][i];
        float* d = dstPx + static_cast<std::size_t>(y) * static_cast<std::size_t>(w) * 4;
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c) {
                const std::size_t j = static_cast<std::size_t>(2 * x) * 4 + static_cast<std::size_t>(c);
                d[x * 4 + c] = b[0] * tmp[j] + b[1] * tmp[j + 4] + b[2] * tmp[j + 8] + b[3] * tmp[j + 12];
            }
    }
}

// Bilinear positions in level k of the full-size coordinates [from, to): index and weight.
struct Axis {
    std::vector<int> i;
    std::vector<float> w;
};
Axis bilinearAxis(int from, int to, int k) {
    Axis a;
    const float s = float(1 << k);
    for (int v = from; v < to; ++v) {
        const float f = (float(v) + 0.5f) / s - 0.5f;
        const int iv = static_cast<int>(std::floor(f));
        a.i.push_back(iv);
        a.w.push_back(f - float(iv));
    }
    return a;
}

// Evaluates r of node band by band into out: what the node's inputs need per band stays small
// enough for the cache, however tall r is. Every pixel has the same bits in any band.
void evaluateInBands(const Eval& ev, const Node& node, const IRect& r, float* out) {
    constexpr int kBandRows = 64;
    const std::size_t rowFloats = static_cast<std::size_t>(r.width()) * 4;
    for (int y = r.y0; y < r.y1; y += kBandRows)
        evaluateCached(ev, node, IRect{r.x0, y, r.x1, std::min(r.y1, y + kBandRows)},
                       out + static_cast<std::size_t>(y - r.y0) * rowFloats);
}

class VariableBlurNode final : public Node {
public:
    VariableBlurNode(Image in, Image mask, double radius, Image exact)
        : input(std::move(in)), mask(std::move(mask)), top(std::move(exact)), radius(radius) {
        // Level k is the input blurred and halved k times; its blur in full-size pixels grows
        // like 2^k. The full radius itself is the Gaussian blur filter's (computed on a reduced
        // copy when wide), so a mask of 1 gives exactly that filter's result.
        sigmas.push_back(0);
        for (int k = 1; k <= 12 && levelSigma(k) < radius * 0.9; ++k) sigmas.push_back(levelSigma(k));
        pyramidLevels = static_cast<int>(sigmas.size());  // level 0 … pyramidLevels − 1
        sigmas.push_back(radius);
        extent = input.extent().insetBy(-std::ceil(3 * radius), -std::ceil(3 * radius));
    }
    Image input, mask, top;
    double radius;
    std::vector<double> sigmas;
    int pyramidLevels = 1;

    // Binomial [1 3 3 1]/8 before each halving (variance ¾ of a source pixel squared), plus
    // the spread of bilinear reconstruction (about 1/6 of a level pixel squared).
    static double levelSigma(int k) {
        double var = 0;
        for (int j = 0; j < k; ++j) var += 0.75 * std::pow(4.0, j);
        var += std::pow(4.0, k) / 6.0;
        return std::sqrt(var);
    }

    static int floorDiv(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
    // Areas of every pyramid level for output r, from the top down, so that each level holds
    // every pixel the next one reads: no level is ever read past its edge, whatever r is.
    std::vector<IRect> levelAreas(const IRect& r) const {
        std::vector<IRect> a(static_cast<std::size_t>(pyramidLevels));
        for (int k = pyramidLevels - 1; k >= 0; --k) {
            const int s = 1 << k;
            IRect own{floorDiv(r.x0, s) - 2, floorDiv(r.y0, s) - 2, floorDiv(r.x1 - 1, s) + 3,
                      floorDiv(r.y1 - 1, s) + 3};
            if (k + 1 < pyramidLevels) {
                const IRect& up = a[static_cast<std::size_t>(k + 1)];
                own = own.unite(IRect{2 * up.x0 - 2, 2 * up.y0 - 2, 2 * up.x1 + 2, 2 * up.y1 + 2});
            }
            a[static_cast<std::size_t>(k)] = own;
        }
        return a;
    }
    void inputRegions(const IRect& r, std::vector<std::pair<const Node*, IRect>>& out) const override {
        out.emplace_back(&nodeOf(input), r.empty() ? IRect{} : levelAreas(r)[0]);
        out.emplace_back(&nodeOf(mask), r);
        // The full-radius Gaussian is not listed: it is computed per tile, and only for the
        // tiles whose mask reaches past the pyramid, rather than materialised whole.
    }
    bool materializes() const override { return true; }
    int stripMargin() const override { return static_cast<int>(std::ceil(3 * radius)); }
    void materialize(const Eval& ev, const IRect& r, float* out) const override {
        evaluateTiled(ev, *this, r, out, r.width(), std::max(64, r.height() / int(2 * workerCount()) + 1));
    }

    struct Level {
        IRect rect;
        std::unique_ptr<Scratch> buf;
        float* px = nullptr;
        const float* at(int x, int y) const {
            return px + (static_cast<std::size_t>(y - rect.y0) * static_cast<std::size_t>(rect.width()) +
                         static_cast<std::size_t>(x - rect.x0)) *
                            4;
        }
    };

    // Levels 0…needTop of the pyramid for output r; with the top level needed, the exact
    // Gaussian of r goes into exact.
    std::vector<Level> buildLevels(const Eval& ev, const IRect& r, std::size_t needTop, float* exact) const {
        const std::vector<IRect> areas = levelAreas(r);
        const bool useTop = needTop + 1 == sigmas.size();
        // One pull of the input serves both level 0 and the exact Gaussian when the
        // Gaussian's area holds level 0's.
        const auto* gauss = useTop ? dynamic_cast<const GaussianNode*>(top.node().get()) : nullptr;
        IRect shared;
        if (gauss && &nodeOf(gauss->input) == &nodeOf(input)) shared = r.outset(gauss->margin, gauss->margin);
        const bool share = !shared.empty() && shared.contains(areas[0]);
        std::vector<Level> levels(static_cast<std::size_t>(pyramidLevels));
        for (std::size_t k = 0; k < levels.size() && k <= needTop; ++k) {
            levels[k].rect = k == 0 && share ? shared : areas[k];
            levels[k].buf = std::make_unique<Scratch>(levels[k].rect.area() * 4);
            levels[k].px = levels[k].buf->data();
            if (k == 0)
                evaluateInBands(ev, nodeOf(input), levels[0].rect, levels[0].px);
            else
                downsample(levels[k - 1].px, levels[k - 1].rect, levels[k].px, levels[k].rect);
        }
        if (share)
            gauss->compute(levels[0].px, shared, r, exact);
        else if (useTop)
            evaluateCached(ev, nodeOf(top), r, exact);
        return levels;
    }

    void evaluate(const Eval& ev, const IRect& r, float* out) const override {
        const std::size_t n = r.area();
        Scratch m(n * 4), t(n * 4);
        evaluateInBands(ev, nodeOf(mask), r, m.data());
        // Only the levels some pixel of r asks for are built.
        float most = 0;
        for (std::size_t i = 0; i < n; ++i) most = std::max(most, m.data()[i * 4 + 1]);
        const float R = float(radius);
        const float maxSigma = std::min(1.0f, most) * R;
        std::size_t needTop = 0;  // highest level index needed
        while (needTop + 1 < sigmas.size() && float(sigmas[needTop]) < maxSigma) ++needTop;
        std::vector<Level> levels = buildLevels(ev, r, needTop, t.data());
        const std::size_t topIndex = sigmas.size() - 1;
        std::vector<Axis> ax(levels.size()), ay(levels.size());
        for (std::size_t k = 1; k < levels.size() && k <= needTop; ++k) {
            ax[k] = bilinearAxis(r.x0, r.x1, int(k));
            ay[k] = bilinearAxis(r.y0, r.y1, int(k));
        }
#if defined(__SSE2__)
        const int w = r.width();
        float sig[16];
        const std::size_t sigCount = std::min<std::size_t>(sigmas.size(), 16);
        for (std::size_t k = 0; k < sigCount; ++k) sig[k] = float(sigmas[k]);
        for (int y = r.y0; y < r.y1; ++y) {
            const int ry = y - r.y0;
            const float* mrow = m.data() + static_cast<std::size_t>(ry) * static_cast<std::size_t>(w) * 4;
            const float* base = levels[0].at(r.x0, y);
            const float* trow = t.data() + static_cast<std::size_t>(ry) * static_cast<std::size_t>(w) * 4;
            float* orow = out + static_cast<std::size_t>(ry) * static_cast<std::size_t>(w) * 4;
            for (int rx = 0; rx < w; ++rx) {
                float g = mrow[rx * 4 + 1];
                g = g > 0.0f ? (g < 1.0f ? g : 1.0f) : 0.0f;  // NaN → 0
                const float sigma = g * R;
                float* o = orow + rx * 4;
                std::size_t k = 1;
                while (k + 1 < sigCount && sig[k] < sigma) ++k;
                const float s0 = sig[k - 1], s1 = sig[k];
                const float tt = std::clamp((sigma - s0) / (s1 - s0), 0.0f, 1.0f);
                // Four channels a vector, each with the scalar form's operations in its order.
                auto level = [&](std::size_t j) -> __m128 {
                    if (j == 0) return _mm_loadu_ps(base + rx * 4);
                    if (j == topIndex) return _mm_loadu_ps(trow + rx * 4);
                    const Level& l = levels[j];
                    const int ix = ax[j].i[static_cast<std::size_t>(rx)], iy = ay[j].i[static_cast<std::size_t>(ry)];
                    const float wx = ax[j].w[static_cast<std::size_t>(rx)], wy = ay[j].w[static_cast<std::size_t>(ry)];
                    const float* p0 = l.at(ix, iy);
                    const float* p1 = p0 + static_cast<std::size_t>(l.rect.width()) * 4;
                    const __m128 ux = _mm_set1_ps(1 - wx), vx = _mm_set1_ps(wx);
                    const __m128 top = _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(p0), ux), _mm_mul_ps(_mm_loadu_ps(p0 + 4), vx));
                    const __m128 bottom =
                        _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(p1), ux), _mm_mul_ps(_mm_loadu_ps(p1 + 4), vx));
                    return _mm_add_ps(_mm_mul_ps(top, _mm_set1_ps(1 - wy)), _mm_mul_ps(bottom, _mm_set1_ps(wy)));
                };
                if (tt == 0.0f) {
                    _mm_storeu_ps(o, level(k - 1));
                } else if (tt == 1.0f) {
                    _mm_storeu_ps(o, level(k));
                } else {
                    const __m128 a = level(k - 1), b = level(k);
                    _mm_storeu_ps(o, _mm_add_ps(a, _mm_mul_ps(_mm_set1_ps(tt), _mm_sub_ps(b, a))));
                }
            }
        }
#else
        const int w = r.width();
        for (int y = r.y0; y < r.y1; ++y) {
            const int ry = y - r.y0;
            const float* mrow = m.data() + static_cast<std::size_t>(ry) * static_cast<std::size_t>(w) * 4;
            const float* base = levels[0].at(r.x0, y);
            const float* trow = t.data() + static_cast<std::size_t>(ry) * static_cast<std::size_t>(w) * 4;
            float* orow = out + static_cast<std::size_t>(ry) * static_cast<std::size_t>(w) * 4;
            for (int rx = 0; rx < w; ++rx) {
                float g = mrow[rx * 4 + 1];
                g = g > 0.0f ? (g < 1.0f ? g : 1.0f) : 0.0f;  // NaN → 0
                const float sigma = g * R;
                float* o = orow + rx * 4;
                std::size_t k = 1;
                while (k + 1 < sigmas.size() && float(sigmas[k]) < sigma) ++k;
                const float s0 = float(sigmas[k - 1]), s1 = float(sigmas[k]);
                const float tt = std::clamp((sigma - s0) / (s1 - s0), 0.0f, 1.0f);
                auto level = [&](std::size_t j, float* dst) {
                    if (j == 0) {
                        std::memcpy(dst, base + rx * 4, 16);
                    } else if (j == topIndex) {
                        std::memcpy(dst, trow + rx * 4, 16);
                    } else {
                        const Level& l = levels[j];
                        const int ix = ax[j].i[static_cast<std::size_t>(rx)],
                                  iy = ay[j].i[static_cast<std::size_t>(ry)];
                        const float wx = ax[j].w[static_cast<std::size_t>(rx)],
                                    wy = ay[j].w[static_cast<std::size_t>(ry)];
                        const float* p0 = l.at(ix, iy);
                        const float* p1 = p0 + static_cast<std::size_t>(l.rect.width()) * 4;
                        for (int c = 0; c < 4; ++c)
                            dst[c] = (p0[c] * (1 - wx) + p0[4 + c] * wx) * (1 - wy) +
                                     (p1[c] * (1 - wx) + p1[4 + c] * wx) * wy;
                    }
                };
                if (tt == 0.0f) {
                    level(k - 1, o);
                } else if (tt == 1.0f) {
                    level(k, o);
                } else {
                    float a[4], b[4];
                    level(k - 1, a);
                    level(k, b);
                    for (int c = 0; c < 4; ++c) o[c] = a[c] + tt * (b[c] - a[c]);
                }
            }
        }
#endif
        // Scratch buffers go back last-taken first, so the next area gets each one back at the
        // size it needs instead of growing another.
        while (!levels.empty()) levels.pop_back();
    }
};

struct MaskedVariableBlurParams {
    Image image;
    std::optional<Image> mask;
    double radius;
};

}  // namespace

Image maskedVariableBlur(const Image& in, const Image& mask, double radius, bool exactTop) {
    radius = sanitizeRadius(radius);
    if (radius < 0.2 || in.isEmpty() || mask.isEmpty()) return in;
    const Image top = exactTop ? gaussianBlur(in, radius) : wideGaussianBlur(in, radius);
    return imageOf(std::make_shared<VariableBlurNode>(in, mask, radius, top));
}

void registerVariableBlurFilter(FilterTable& table) {
    using P = MaskedVariableBlurParams;
    define<P>(table, "CIMaskedVariableBlur",
              {image(&P::image), optionalImage(&P::mask, "inputMask", "Mask"),
               number(&P::radius, "inputRadius", 5, "Radius", {0})},
              [](const P& p) -> std::optional<Image> {
                  if (!p.mask) return p.image;  // no mask: nothing is blurred
                  return maskedVariableBlur(p.image, *p.mask, p.radius);
              });
}

}  // namespace platform::image::detail
