// Compositing and blend modes over two (or three) inputs.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>
#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "FilterRegistry.h"
#include "platform/foundation/CpuFeatures.h"

namespace platform::image::detail {

namespace {

using Combine = std::function<void(float* const*, std::size_t)>;

class LambdaMultiNode final : public MultiPointNode {
public:
    LambdaMultiNode(std::vector<Image> in, Rect e, Combine f) : MultiPointNode(std::move(in), e), f_(std::move(f)) {}
    void combine(const Eval&, float* const* ins, std::size_t n) const override { f_(ins, n); }

private:
    Combine f_;
};

// A per-pixel combination of several images over the same tile.
Image combined(std::vector<Image> in, Rect extent, Combine f) {
    return imageOf(std::make_shared<LambdaMultiNode>(std::move(in), extent, std::move(f)));
}

// p's colour divided by its alpha a (0 where a is 0; channel 3 is left meaningless): one
// vector division instead of three, each lane rounded exactly as the scalar one.
inline void unpremultipliedColour(const float* p, float a, float* out) {
    if (a == 0) {
        out[0] = out[1] = out[2] = out[3] = 0;
        return;
    }
#if defined(__SSE2__)
    _mm_storeu_ps(out, _mm_div_ps(_mm_loadu_ps(p), _mm_set1_ps(a)));
#else
    for (int c = 0; c < 3; ++c) out[c] = p[c] / a;
#endif
}

// One pixel of blend() below on SSE registers: ps (the source, which takes the result) over pb.
#if defined(__SSE2__)
template <class B>
inline void blendPixelVector(float* ps, const float* pb, const B& b) {
    const __m128 zero = _mm_setzero_ps();
    const float as = ps[3], ab = pb[3];
    if (as == 1.0f && ab == 1.0f) {
        const __m128 Cs = _mm_loadu_ps(ps), Cb = _mm_loadu_ps(pb);
        _mm_storeu_ps(ps, _mm_add_ps(_mm_add_ps(_mm_mul_ps(zero, Cs), b(Cb, Cs)), _mm_mul_ps(zero, Cb)));
        ps[3] = as;
        return;
    }
    alignas(16) float cs[4], cb[4];
    unpremultipliedColour(ps, as, cs);
    unpremultipliedColour(pb, ab, cb);
    const __m128 Cs = _mm_load_ps(cs), Cb = _mm_load_ps(cb);
    const __m128 t =
        _mm_add_ps(_mm_mul_ps(_mm_set1_ps(as * (1 - ab)), Cs), _mm_mul_ps(_mm_set1_ps(as * ab), b(Cb, Cs)));
    _mm_storeu_ps(ps, _mm_add_ps(t, _mm_mul_ps(_mm_set1_ps((1 - as) * ab), Cb)));
    ps[3] = as + ab * (1 - as);
}
#endif

// W3C compositing with a separable blend function B(Cb, Cs) on unpremultiplied colours:
// co = αs(1−αb)Cs + αsαb·B(Cb,Cs) + (1−αs)αb·Cb, αo = αs + αb(1−αs).
// With Vector, B also takes a pixel's channels as one SSE register (a generic lambda of plain
// arithmetic), and a pixel is computed in one go: the same operations in the same order on
// every lane, so the bits match the scalar loop.
template <bool Vector = false, class B>
Combine blend(B b) {
    return [b](float* const* ins, std::size_t n) {
        float* s = ins[0];
        const float* d = ins[1];
#if defined(__SSE2__)
        if constexpr (Vector) {
            for (std::size_t i = 0; i < n; ++i) blendPixelVector(s + i * 4, d + i * 4, b);
            return;
        }
#endif
        for (std::size_t i = 0; i < n; ++i) {
            float* ps = s + i * 4;
            const float* pb = d + i * 4;
            const float as = ps[3], ab = pb[3];
            if (as == 1.0f && ab == 1.0f) {
                // Both opaque (the usual case): the same sums with the alphas put in, without
                // the divisions; the zero terms stay so that the bits do not change.
                for (int c = 0; c < 3; ++c) {
                    const float Cs = ps[c], Cb = pb[c];
                    ps[c] = 0.0f * Cs + b(Cb, Cs) + 0.0f * Cb;
                }
                continue;
            }
            float Cs[4], Cb[4];
            unpremultipliedColour(ps, as, Cs);
            unpremultipliedColour(pb, ab, Cb);
            for (int c = 0; c < 3; ++c)
                ps[c] = as * (1 - ab) * Cs[c] + as * ab * b(Cb[c], Cs[c]) + (1 - as) * ab * Cb[c];
            ps[3] = as + ab * (1 - as);
        }
    };
}

// Constant colours laid over an image one after another (a tint or wash, then another): one
// pass over the background's tile, each pixel through every layer in turn.
class ConstantOverNode final : public Node {
public:
    ConstantOverNode(std::vector<Color> c, Image bg) : colors(std::move(c)), bg(std::move(bg)) {
        extent = Rect::infinite();
    }
    static constexpr std::size_t kMostLayers = 4;
    std::vector<Color> colors;  // the lowest first, at most kMostLayers
    Image bg;
    void inputRegions(const IRect& r, std::vector<std::pair<const Node*, IRect>>& out) const override {
        out.emplace_back(&nodeOf(bg), r);
    }
    void evaluate(const Eval& ev, const IRect& r, float* out) const override {
        float c[kMostLayers][4], k[kMostLayers];
        const std::size_t layers = colors.size();
        for (std::size_t l = 0; l < layers; ++l) {
            constantPixel(colors[l], ev.working, c[l]);
            k[l] = 1.0f - c[l][3];
        }
        evaluateCached(ev, nodeOf(bg), r, out);
        const std::size_t n = r.area() * 4;
#if defined(__SSE2__)
        // A pixel in one register: the same product and sum on each lane.
        __m128 cv[kMostLayers], kv[kMostLayers];
        for (std::size_t l = 0; l < layers; ++l) cv[l] = _mm_loadu_ps(c[l]), kv[l] = _mm_set1_ps(k[l]);
        for (std::size_t i = 0; i < n; i += 4) {
            __m128 v = _mm_loadu_ps(out + i);
            for (std::size_t l = 0; l < layers; ++l) v = _mm_add_ps(cv[l], _mm_mul_ps(v, kv[l]));
            _mm_storeu_ps(out + i, v);
        }
#else
        for (std::size_t i = 0; i < n; i += 4)
            for (std::size_t l = 0; l < layers; ++l)
                for (std::size_t ch = 0; ch < 4; ++ch) out[i + ch] = c[l][ch] + out[i + ch] * k[l];
#endif
    }
};

// An image times a constant colour (a tint): one pass over the image's tile, no tile of the
// constant to fill and read.
class ConstantMultiplyNode final : public PointNode {
public:
    ConstantMultiplyNode(Image in, Color c) : PointNode(std::move(in)), color(std::move(c)) {}
    Color color;
    void apply(const Eval& ev, float* px, std::size_t n) const override {
        float c[4];
        constantPixel(color, ev.working, c);
        for (std::size_t i = 0; i < n * 4; i += 4)
            px[i] *= c[0], px[i + 1] *= c[1], px[i + 2] *= c[2], px[i + 3] *= c[3];
    }
};

// The soft-light blend function. The vector form computes every branch on each lane and
// picks, per lane, the one the scalar form takes: the same operations, so the same bits.
struct SoftLight {
    float operator()(float cb, float cs) const {
        if (cs <= 0.5f) return cb - (1 - 2 * cs) * cb * (1 - cb);
        const float d = cb <= 0.25f ? ((16 * cb - 12) * cb + 4) * cb : std::sqrt(std::max(cb, 0.0f));
        return cb + (2 * cs - 1) * (d - cb);
    }
#if defined(__SSE2__)
    __m128 operator()(__m128 cb, __m128 cs) const {
        const __m128 one = _mm_set1_ps(1), two = _mm_set1_ps(2);
        const __m128 darker =
            _mm_sub_ps(cb, _mm_mul_ps(_mm_mul_ps(_mm_sub_ps(one, _mm_mul_ps(two, cs)), cb), _mm_sub_ps(one, cb)));
        const __m128 poly = _mm_mul_ps(
            _mm_add_ps(_mm_mul_ps(_mm_sub_ps(_mm_mul_ps(_mm_set1_ps(16), cb), _mm_set1_ps(12)), cb), _mm_set1_ps(4)),
            cb);
        // std::max(cb, 0) keeps cb unless cb < 0, as _mm_max_ps(0, cb) does (NaN included).
        const __m128 root = _mm_sqrt_ps(_mm_max_ps(_mm_setzero_ps(), cb));
        const __m128 low = _mm_cmple_ps(cb, _mm_set1_ps(0.25f));
        const __m128 d = _mm_or_ps(_mm_and_ps(low, poly), _mm_andnot_ps(low, root));
        const __m128 lighter = _mm_add_ps(cb, _mm_mul_ps(_mm_sub_ps(_mm_mul_ps(two, cs), one), _mm_sub_ps(d, cb)));
        const __m128 dark = _mm_cmple_ps(cs, _mm_set1_ps(0.5f));
        return _mm_or_ps(_mm_and_ps(dark, darker), _mm_andnot_ps(dark, lighter));
    }
#endif
#ifdef ORVO_X86_AVX2_KERNELS
    // The SSE form on eight lanes (no fused multiply-add, so the same bits).
    __attribute__((target("avx2"))) __m256 operator()(__m256 cb, __m256 cs) const {
        const __m256 one = _mm256_set1_ps(1), two = _mm256_set1_ps(2);
        const __m256 darker = _mm256_sub_ps(
            cb, _mm256_mul_ps(_mm256_mul_ps(_mm256_sub_ps(one, _mm256_mul_ps(two, cs)), cb), _mm256_sub_ps(one, cb)));
        const __m256 poly = _mm256_mul_ps(
            _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(_mm256_mul_ps(_mm256_set1_ps(16), cb), _mm256_set1_ps(12)), cb),
                          _mm256_set1_ps(4)),
            cb);
        const __m256 root = _mm256_sqrt_ps(_mm256_max_ps(_mm256_setzero_ps(), cb));
        const __m256 low = _mm256_cmp_ps(cb, _mm256_set1_ps(0.25f), _CMP_LE_OS);
        const __m256 d = _mm256_or_ps(_mm256_and_ps(low, poly), _mm256_andnot_ps(low, root));
        const __m256 lighter =
            _mm256_add_ps(cb, _mm256_mul_ps(_mm256_sub_ps(_mm256_mul_ps(two, cs), one), _mm256_sub_ps(d, cb)));
        const __m256 dark = _mm256_cmp_ps(cs, _mm256_set1_ps(0.5f), _CMP_LE_OS);
        return _mm256_or_ps(_mm256_and_ps(dark, darker), _mm256_andnot_ps(dark, lighter));
    }
#endif
};

// Only alpha scaled (a fade): premultiplied values scale as a whole; clear pixels keep no colour.
ORVO_HOT void alphaScaleRun(float* px, std::size_t n, float k) {
    for (std::size_t i = 0; i < n; ++i) {
        float* q = px + i * 4;
        const float s = q[3] == 0.0f ? 0.0f : k;
        q[0] *= s, q[1] *= s, q[2] *= s, q[3] *= k;
    }
}

// A fade as a stage of its own kind, so that a source-over of it can see what it fades.
class AlphaScaleNode final : public PointNode {
public:
    AlphaScaleNode(Image in, float k) : PointNode(std::move(in)), k(k) {}
    const float k;
    const Image& input() const { return input_; }
    void apply(const Eval&, float* px, std::size_t n) const override { alphaScaleRun(px, n, k); }
};

#if defined(__SSE2__)
#ifdef ORVO_X86_AVX2_KERNELS
// fadeOver() two pixels at a time, lane for lane the same products and sums.
__attribute__((target("avx2"))) std::size_t fadeOverAvx2(float* s, const float* b, std::size_t n, float k) {
    const __m256 kk = _mm256_set1_ps(k), zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
    std::size_t i = 0;
    for (; i + 2 <= n; i += 2) {
        const __m256 v = _mm256_loadu_ps(s + i * 4);
        const __m256 clear = _mm256_cmp_ps(_mm256_permute_ps(v, 0xFF), zero, _CMP_EQ_OQ);
        const __m256 scale = _mm256_blend_ps(_mm256_andnot_ps(clear, kk), kk, 0x88);
        const __m256 faded = _mm256_mul_ps(v, scale);
        const __m256 under = _mm256_sub_ps(one, _mm256_permute_ps(faded, 0xFF));
        _mm256_storeu_ps(s + i * 4, _mm256_add_ps(faded, _mm256_mul_ps(_mm256_loadu_ps(b + i * 4), under)));
    }
    return i;
}
#endif

// The fade by k (alphaScaleRun) of the pixels s, then each laid over its background pixel in b
// as makeSourceOver's blend does it: one pass instead of two stages and a second read of b.
void fadeOver(float* s, const float* b, std::size_t n, float k) {
    std::size_t i = 0;
#ifdef ORVO_X86_AVX2_KERNELS
    if (foundation::cpu::hasAvx2Fma()) i = fadeOverAvx2(s, b, n, k);
#endif
    for (; i < n; ++i) {
        float* q = s + i * 4;
        const float c = q[3] == 0.0f ? 0.0f : k;
        q[0] *= c, q[1] *= c, q[2] *= c, q[3] *= k;
        _mm_storeu_ps(q, _mm_add_ps(_mm_loadu_ps(q), _mm_mul_ps(_mm_loadu_ps(b + i * 4), _mm_set1_ps(1.0f - q[3]))));
    }
}

// Soft light of an opaque 8-bit bitmap (a texture layer, as grain is) over an image. The
// layer's levels are read straight from its bytes instead of through a float tile of the
// layer, and pixels where both are opaque go eight lanes at a time; every pixel gets the sums
// of the generic blend, so the bits are the same.
class SoftLightBitmapNode final : public Node {
public:
    SoftLightBitmapNode(const graphics::Bitmap& layer, const graphics::ColorSpace& space, Image bg)
        : layer_(layer), info_(describe(space)), bg_(std::move(bg)) {
        extent = Rect{0, 0, double(layer_.width()), double(layer_.height())}.unionWith(bg_.extent());
        for (int w = 0; w < 2; ++w) {
            const float* lut = decodeTable8(info_, Working{w == 1});
            levelsOver255_[w] = true;
            for (int v = 0; v < 256; ++v) levelsOver255_[w] = levelsOver255_[w] && lut[v] == float(v) / 255.0f;
        }
    }
    // The blend faded by k and laid over its own background (grain mixed in at a strength): the
    // sums of the soft light, the fade and the source-over, with the background read once.
    SoftLightBitmapNode(const SoftLightBitmapNode& soft, float k) : SoftLightBitmapNode(soft) { fadeOver_ = k; }
    const Image& background() const { return bg_; }
    bool fadesOver() const { return fadeOver_.has_value(); }
    // Bitmaps the node reads itself: 4 bytes a pixel, opaque, converted through a table.
    static bool suits(const graphics::Bitmap& b, const graphics::ColorSpace& space) {
        const auto f = b.format();
        return (f == graphics::PixelFormat::RGBA8 || f == graphics::PixelFormat::BGRA8) &&
               b.alphaMode() == graphics::AlphaMode::Opaque && !describe(space).lcms;
    }
    void inputRegions(const IRect& r, std::vector<std::pair<const Node*, IRect>>& out) const override {
        out.emplace_back(&nodeOf(bg_), r);
    }
    void evaluate(const Eval& ev, const IRect& r, float* out) const override {
        evaluateCached(ev, nodeOf(bg_), r, out);
        const float* lut = decodeTable8(info_, ev.working);
        const bool over255 = levelsOver255_[ev.working.linear ? 1 : 0];
        const bool bgra = layer_.format() == graphics::PixelFormat::BGRA8;
        const IRect inside = r.intersect(IRect{0, 0, layer_.width(), layer_.height()});
        const std::size_t stride = static_cast<std::size_t>(r.width()) * 4;
        thread_local std::vector<float> under;  // the background's row, for the fade-over
        if (fadeOver_) under.resize(stride);
        for (int y = r.y0; y < r.y1; ++y) {
            float* row = out + static_cast<std::size_t>(y - r.y0) * stride;
            if (fadeOver_) std::memcpy(under.data(), row, stride * sizeof(float));
            const bool rowInside = y >= inside.y0 && y < inside.y1;
            // The layer's pixels in this row are [x0, x1); outside them it is clear.
            const int x0 = rowInside ? inside.x0 : r.x1, x1 = rowInside ? inside.x1 : r.x1;
            auto overClear = [&](int from, int to) {
                for (int x = from; x < to; ++x) {
                    alignas(16) float clear[4] = {0, 0, 0, 0};
                    float* p = row + static_cast<std::size_t>(x - r.x0) * 4;
                    blendPixelVector(clear, p, SoftLight{});
                    std::memcpy(p, clear, sizeof clear);
                }
            };
            overClear(r.x0, x0);
            overClear(x1, r.x1);
            if (x0 < x1) {
                const std::uint8_t* src = layer_.row(layer_.height() - 1 - y) + static_cast<std::size_t>(x0) * 4;
                float* dst = row + static_cast<std::size_t>(x0 - r.x0) * 4;
                blendRow(src, dst, static_cast<std::size_t>(x1 - x0), lut, over255, bgra);
            }
            if (fadeOver_) fadeOver(row, under.data(), static_cast<std::size_t>(r.width()), *fadeOver_);
        }
        if (!extent.isInfinite()) clearOutside(out, r, pixelsInside(extent));
    }

private:
    graphics::Bitmap layer_;
    SpaceInfo info_;
    Image bg_;
    bool levelsOver255_[2] = {false, false};  // [working linear]: the table is v / 255
    std::optional<float> fadeOver_;

    static void layerPixel(const std::uint8_t* q, const float* lut, bool bgra, float* px) {
        px[0] = lut[q[bgra ? 2 : 0]], px[1] = lut[q[1]], px[2] = lut[q[bgra ? 0 : 2]], px[3] = 1.0f;
    }
    static void blendRow(const std::uint8_t* src, float* dst, std::size_t n, const float* lut, bool over255,
                         bool bgra) {
        std::size_t i = 0;
#ifdef ORVO_X86_AVX2_KERNELS
        if (foundation::cpu::hasAvx2Fma()) i = blendRowAvx2(src, dst, n, lut, over255, bgra);
#endif
        for (; i < n; ++i) {
            alignas(16) float s[4];
            layerPixel(src + i * 4, lut, bgra, s);
            blendPixelVector(s, dst + i * 4, SoftLight{});
            std::memcpy(dst + i * 4, s, sizeof s);
        }
    }
#ifdef ORVO_X86_AVX2_KERNELS
    // Two pixels a step while the image's are opaque; answers how many pixels it did.
    __attribute__((target("avx2"))) static std::size_t blendRowAvx2(const std::uint8_t* src, float* dst, std::size_t n,
                                                                    const float* lut, bool over255, bool bgra) {
        const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f), k255 = _mm256_set1_ps(255.0f);
        std::size_t i = 0;
        for (; i + 2 <= n; i += 2) {
            float* p = dst + i * 4;
            const std::uint8_t* q = src + i * 4;
            if (p[3] != 1.0f || p[7] != 1.0f) {
                for (std::size_t j = 0; j < 2; ++j) {
                    alignas(16) float s[4];
                    layerPixel(q + j * 4, lut, bgra, s);
                    blendPixelVector(s, p + j * 4, SoftLight{});
                    std::memcpy(p + j * 4, s, sizeof s);
                }
                continue;
            }
            __m256 cs;
            if (over255) {
                std::int64_t bytes;
                std::memcpy(&bytes, q, 8);
                cs = _mm256_div_ps(_mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_cvtsi64_si128(bytes))), k255);
                if (bgra) cs = _mm256_permute_ps(cs, 0xC6);  // B G R A → R G B A
            } else {
                const int r = bgra ? 2 : 0, b = bgra ? 0 : 2;
                cs = _mm256_setr_ps(lut[q[r]], lut[q[1]], lut[q[b]], 1.0f, lut[q[4 + r]], lut[q[5]], lut[q[4 + b]],
                                    1.0f);
            }
            cs = _mm256_blend_ps(cs, one, 0x88);
            const __m256 cb = _mm256_loadu_ps(p);
            const __m256 o =
                _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(zero, cs), SoftLight{}(cb, cs)), _mm256_mul_ps(zero, cb));
            _mm256_storeu_ps(p, _mm256_blend_ps(o, one, 0x88));
        }
        return i;
    }
#endif
};
#endif

// The darken blend function: std::min(cb, cs) is cs < cb ? cs : cb, as minps(cs, cb) is on
// each lane (NaN included).
struct Darken {
    float operator()(float cb, float cs) const { return std::min(cb, cs); }
#if defined(__SSE2__)
    __m128 operator()(__m128 cb, __m128 cs) const { return _mm_min_ps(cs, cb); }
#endif
};

}  // namespace

Image alphaScaledImage(const Image& in, float k) { return imageOf(std::make_shared<AlphaScaleNode>(in, k)); }

Image makeSourceOver(const Image& fg, const Image& bg) {
    if (auto c = constantColorOf(fg)) {
        // Over colours laid on already: one more layer of the same pass.
        if (const auto* under = dynamic_cast<const ConstantOverNode*>(&nodeOf(bg));
            under && under->colors.size() < ConstantOverNode::kMostLayers) {
            std::vector<Color> colors = under->colors;
            colors.push_back(*c);
            return imageOf(std::make_shared<ConstantOverNode>(std::move(colors), under->bg));
        }
        return imageOf(std::make_shared<ConstantOverNode>(std::vector<Color>{*c}, bg));
    }
#if defined(__SSE2__)
    // A faded soft light laid back over its own background (grain at a strength): one stage.
    if (const auto* fade = dynamic_cast<const AlphaScaleNode*>(&nodeOf(fg)))
        if (const auto* soft = dynamic_cast<const SoftLightBitmapNode*>(&nodeOf(fade->input()));
            soft && !soft->fadesOver() && &nodeOf(soft->background()) == &nodeOf(bg))
            return imageOf(std::make_shared<SoftLightBitmapNode>(*soft, fade->k));
#endif
    return combined({fg, bg}, fg.extent().unionWith(bg.extent()), [](float* const* ins, std::size_t n) {
        float* s = ins[0];
        const float* b = ins[1];
        for (std::size_t i = 0; i < n * 4; i += 4) {
            const float k = 1.0f - s[i + 3];
#if defined(__SSE2__)
            // A pixel in one register: the same product and sum on each lane.
            _mm_storeu_ps(s + i, _mm_add_ps(_mm_loadu_ps(s + i), _mm_mul_ps(_mm_loadu_ps(b + i), _mm_set1_ps(k))));
#else
            s[i] += b[i] * k, s[i + 1] += b[i + 1] * k, s[i + 2] += b[i + 2] * k, s[i + 3] += b[i + 3] * k;
#endif
        }
    });
}

namespace {

struct TwoImageParams {
    Image image, background;
};
struct BlendWithMaskParams {
    Image image, background, mask;
};

Rect unionOf(const Image& a, const Image& b) { return a.extent().unionWith(b.extent()); }

}  // namespace

void registerCompositingFilters(FilterTable& table) {
    using P = TwoImageParams;
    // Every filter here but the masked blend: an image over a background.
    auto defineOver = [&](std::string name, std::function<Image(const Image&, const Image&)> make) {
        define<P>(table, std::move(name),
                  {image(&P::image), image(&P::background, "inputBackgroundImage", "Background Image")},
                  [make](const P& p) -> std::optional<Image> { return make(p.image, p.background); });
    };
    defineOver("CISourceOverCompositing", [](const Image& s, const Image& b) { return makeSourceOver(s, b); });
    defineOver("CIMultiplyCompositing", [](const Image& s, const Image& b) {
        // Products of floats do not depend on their order: either side may be the constant.
        if (auto c = constantColorOf(b)) return imageOf(std::make_shared<ConstantMultiplyNode>(s, *c));
        if (auto c = constantColorOf(s)) return imageOf(std::make_shared<ConstantMultiplyNode>(b, *c));
        return combined({s, b}, s.extent().intersection(b.extent()), [](float* const* ins, std::size_t n) {
            for (std::size_t i = 0; i < n * 4; ++i) ins[0][i] *= ins[1][i];
        });
    });
    defineOver("CIMultiplyBlendMode", [](const Image& s, const Image& b) {
        return combined({s, b}, unionOf(s, b), blend<true>([](auto cb, auto cs) { return cb * cs; }));
    });
    defineOver("CIScreenBlendMode", [](const Image& s, const Image& b) {
        return combined({s, b}, unionOf(s, b), blend<true>([](auto cb, auto cs) { return cb + cs - cb * cs; }));
    });
    defineOver("CIDarkenBlendMode", [](const Image& s, const Image& b) {
        return combined({s, b}, unionOf(s, b), blend<true>(Darken{}));
    });
    defineOver("CILinearDodgeBlendMode", [](const Image& s, const Image& b) {
        return combined({s, b}, unionOf(s, b), blend<true>([](auto cb, auto cs) { return cb + cs; }));
    });
    defineOver("CISoftLightBlendMode", [](const Image& s, const Image& b) {
#if defined(__SSE2__)
        const graphics::ColorSpace* space = nullptr;
        if (const auto* layer = bitmapOf(s, &space); layer && SoftLightBitmapNode::suits(*layer, *space))
            return imageOf(std::make_shared<SoftLightBitmapNode>(*layer, *space, b));
#endif
        return combined({s, b}, unionOf(s, b), blend<true>(SoftLight{}));
    });

    using M = BlendWithMaskParams;
    define<M>(table, "CIBlendWithMask",
              {image(&M::image), image(&M::background, "inputBackgroundImage", "Background Image"),
               image(&M::mask, "inputMaskImage", "Mask Image")},
              [](const M& p) -> std::optional<Image> {
                  return combined({p.image, p.background, p.mask}, unionOf(p.image, p.background),
                                  [](float* const* ins, std::size_t n) {
                                      float* o = ins[0];
                                      const float* bg = ins[1];
                                      const float* mk = ins[2];
                                      for (std::size_t i = 0; i < n; ++i) {
                                          const float k = mk[i * 4 + 1];
                                          for (int c = 0; c < 4; ++c)
                                              o[i * 4 + c] = bg[i * 4 + c] + (o[i * 4 + c] - bg[i * 4 + c]) * k;
                                      }
                                  });
              });
}

}  // namespace platform::image::detail
