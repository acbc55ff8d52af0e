#include "engine/Softening.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "platform/foundation/CpuFeatures.h"
#include "platform/image/BoxBlend.h"
#include "platform/image/CustomNode.h"

namespace orvo {

namespace {

using platform::image::ConstPixelRegion;
using platform::image::Image;
using platform::image::PixelRegion;
using platform::image::Rect;

// W3C compositing with darken, on unpremultiplied colour:
// co = αs(1−αb)Cs + αsαb·min(Cb, Cs) + (1−αs)αb·Cb, αo = αs + αb(1−αs); with both opaque the
// alphas drop out. s is the faded copy's pixel: its colour scaled by k unless clear, its alpha
// by k (scale false: the copy as it is).
struct Darken {
    float k;
    bool scale;

    void pixel(const float* blurred, const float* under, float* o) const {
        float s[4] = {blurred[0], blurred[1], blurred[2], blurred[3]};
        if (scale) {
            const float c = s[3] == 0.0f ? 0.0f : k;
            s[0] *= c, s[1] *= c, s[2] *= c, s[3] *= k;
        }
        const float as = s[3], ab = under[3];
        if (as == 1.0f && ab == 1.0f) {
            for (int c = 0; c < 3; ++c) o[c] = 0.0f * s[c] + std::min(under[c], s[c]) + 0.0f * under[c];
            o[3] = as;
            return;
        }
        float cs[3] = {0, 0, 0}, cb[3] = {0, 0, 0};
        for (int c = 0; c < 3; ++c) {
            if (as != 0) cs[c] = s[c] / as;
            if (ab != 0) cb[c] = under[c] / ab;
        }
        const float f1 = as * (1 - ab), f2 = as * ab, f3 = (1 - as) * ab;
        for (int c = 0; c < 3; ++c) o[c] = (f1 * cs[c] + f2 * std::min(cb[c], cs[c])) + f3 * cb[c];
        o[3] = as + ab * (1 - as);
    }

#ifdef ORVO_X86_AVX2_KERNELS
    // pixel() on two pixels at a time, lane for lane the same operations.
    __attribute__((target("avx2"))) void pairs(const float* blurred, const float* under, float* o,
                                               std::size_t n) const {
        const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f), kk = _mm256_set1_ps(k);
        // A local, not the member: the stores below may alias anything, which would make the
        // member be read again on every step.
        const bool faded = scale;
        for (std::size_t i = 0; i + 2 <= n; i += 2) {
            __m256 s = _mm256_loadu_ps(blurred + i * 4);
            const __m256 b = _mm256_loadu_ps(under + i * 4);
            if (faded) {
                const __m256 sa = _mm256_permute_ps(s, 0xff);
                const __m256 c = _mm256_blendv_ps(kk, zero, _mm256_cmp_ps(sa, zero, _CMP_EQ_OQ));
                s = _mm256_mul_ps(s, _mm256_blend_ps(c, kk, 0x88));
            }
            const __m256 as = _mm256_permute_ps(s, 0xff), ab = _mm256_permute_ps(b, 0xff);
            const __m256 opaque = _mm256_and_ps(_mm256_cmp_ps(as, one, _CMP_EQ_OQ), _mm256_cmp_ps(ab, one, _CMP_EQ_OQ));
            const __m256 both =
                _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(zero, s), _mm256_min_ps(s, b)), _mm256_mul_ps(zero, b));
            const __m256 asZero = _mm256_cmp_ps(as, zero, _CMP_EQ_OQ), abZero = _mm256_cmp_ps(ab, zero, _CMP_EQ_OQ);
            const __m256 cs = _mm256_andnot_ps(asZero, _mm256_div_ps(s, _mm256_blendv_ps(as, one, asZero)));
            // Under an opaque picture (the usual case) the division by 1 changes nothing.
            const __m256 cb = _mm256_movemask_ps(_mm256_cmp_ps(ab, one, _CMP_EQ_OQ)) == 0xff
                                  ? b
                                  : _mm256_andnot_ps(abZero, _mm256_div_ps(b, _mm256_blendv_ps(ab, one, abZero)));
            const __m256 oneAs = _mm256_sub_ps(one, as);
            const __m256 f1 = _mm256_mul_ps(as, _mm256_sub_ps(one, ab)), f2 = _mm256_mul_ps(as, ab),
                         f3 = _mm256_mul_ps(oneAs, ab);
            const __m256 general = _mm256_add_ps(
                _mm256_add_ps(_mm256_mul_ps(f1, cs), _mm256_mul_ps(f2, _mm256_min_ps(cs, cb))), _mm256_mul_ps(f3, cb));
            const __m256 alpha = _mm256_add_ps(as, _mm256_mul_ps(ab, oneAs));
            const __m256 mixed = _mm256_blend_ps(general, alpha, 0x88);
            _mm256_storeu_ps(o + i * 4, _mm256_blendv_ps(mixed, _mm256_blend_ps(both, as, 0x88), opaque));
        }
    }
#endif

    void run(const float* blurred, const float* under, float* o, std::size_t n) const {
        std::size_t i = 0;
#ifdef ORVO_X86_AVX2_KERNELS
        if (platform::foundation::cpu::hasAvx2Fma()) {
            pairs(blurred, under, o, n);
            i = n & ~std::size_t(1);
        }
#endif
        for (; i < n; ++i) pixel(blurred + i * 4, under + i * 4, o + i * 4);
    }
};

class DarkenFadedNode final : public platform::image::CustomNode {
public:
    DarkenFadedNode(Image blurred, Image image, Darken d)
        : blurred_(std::move(blurred)), image_(std::move(image)), darken_(d) {}

    Rect extent() const override { return blurred_.extent().unionWith(image_.extent()); }
    std::vector<Image> inputs() const override { return {blurred_, image_}; }

    // Every pixel is written here, so the tile need not be cleared before.
    bool writesEveryPixel() const override { return true; }

    void evaluate(std::span<const ConstPixelRegion> in, const PixelRegion& out,
                  const platform::image::RenderInfo&) const override {
        // Outside an input's region its pixels are clear; where both are clear so is the result.
        static const float clear[4] = {0, 0, 0, 0};
        const ConstPixelRegion &s = in[0], &b = in[1];
        for (int y = out.y; y < out.y + out.height; ++y) {
            const bool sRow = y >= s.y && y < s.y + s.height, bRow = y >= b.y && y < b.y + b.height;
            if (!sRow && !bRow) {
                std::fill_n(out.at(out.x, y), std::size_t(out.width) * 4, 0.0f);
                continue;
            }
            // Columns where both inputs have pixels go in one run.
            const int x0 = std::max({out.x, sRow ? s.x : out.x, bRow ? b.x : out.x});
            const int x1 = std::min({out.x + out.width, sRow ? s.x + s.width : x0, bRow ? b.x + b.width : x0});
            if (sRow && bRow && x0 < x1) darken_.run(s.at(x0, y), b.at(x0, y), out.at(x0, y), std::size_t(x1 - x0));
            for (int x = out.x; x < out.x + out.width; ++x) {
                if (sRow && bRow && x == x0 && x0 < x1) x = x1;
                if (x >= out.x + out.width) break;
                const bool sIn = sRow && x >= s.x && x < s.x + s.width, bIn = bRow && x >= b.x && x < b.x + b.width;
                if (sIn || bIn)
                    darken_.pixel(sIn ? s.at(x, y) : clear, bIn ? b.at(x, y) : clear, out.at(x, y));
                else
                    std::fill_n(out.at(x, y), 4, 0.0f);
            }
        }
    }

private:
    Image blurred_, image_;
    Darken darken_;
};

// A fade to 1 or more leaves the copy as it is; NaN and anything below 0 fade it away.
Darken fadedDarken(double alpha) { return Darken{alpha > 0.0 ? static_cast<float>(alpha) : 0.0f, !(alpha >= 1.0)}; }

}  // namespace

Image darkenFadedOver(const Image& blurred, const Image& image, double alpha) {
    return platform::image::makeImage(std::make_shared<const DarkenFadedNode>(blurred, image, fadedDarken(alpha)));
}

std::optional<Image> darkenBoxBlurredOver(const Image& image, double radius, double alpha) {
    const Darken d = fadedDarken(alpha);
    return platform::image::boxBlurBlended(image, radius,
                                           [d](const float* blurred, const float* picture, float* out, std::size_t n) {
                                               d.run(blurred, picture, out, n);
                                           });
}

}  // namespace orvo
