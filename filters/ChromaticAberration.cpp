#include "filters/ChromaticAberration.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "filters/FilterArchive.h"
#include "filters/FilterAttributes.h"
#include "platform/foundation/CpuFeatures.h"
#include "platform/foundation/Log.h"
#include "platform/image/CustomNode.h"

namespace orvo {

using platform::foundation::Dict;
using platform::foundation::dlog;
using platform::image::Affine;
using platform::image::FilterValue;
using platform::image::Image;
using platform::image::Rect;

namespace {

using platform::image::ConstPixelRegion;
using platform::image::PixelRegion;

// Whole pixels whose centres lie inside r (r finite).
struct PixelBox {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool empty() const { return x1 <= x0 || y1 <= y0; }
};
PixelBox centresInside(const Rect& r) {
    if (r.isEmpty()) return {};
    return {int(std::ceil(r.minX() - 0.5)), int(std::ceil(r.minY() - 0.5)), int(std::ceil(r.maxX() - 0.5)),
            int(std::ceil(r.maxY() - 0.5))};
}

// One channel's translation as a resampling: pixel (x, y) reads the input's pixels at
// (x + offX, y + offY) and their right and upper neighbours with fixed weights (a whole-pixel
// shift reads one pixel), and only pixels inside `keep` (the shifted picture cropped to the
// input's extent) are non-zero.
struct ChannelShift {
    int offX = 0, offY = 0;
    float wx = 0, wy = 0;
    bool whole = false;
    PixelBox keep;
};

// The three shifted renditions recombined in one pass: the input is read once per tile instead
// of once per channel, and the result is computed once per render, because the glows after it
// read it several times. Same arithmetic as a translated, cropped image recombined by channel.
class FringeNode final : public platform::image::CustomNode {
public:
    FringeNode(Image input, const std::array<ChannelShift, 3>& shifts) : input_(std::move(input)), shifts_(shifts) {}

    Rect extent() const override { return input_.extent(); }
    std::vector<Image> inputs() const override { return {input_}; }
    bool computeOnce() const override { return true; }
    // Each channel writes its kept area and zeros around it, alpha everywhere.
    bool writesEveryPixel() const override { return true; }
    Rect regionOfInterest(int, const Rect& d) const override {
        double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
        for (const ChannelShift& s : shifts_) {
            const int reach = s.whole ? 0 : 1;
            x0 = std::min(x0, d.minX() + s.offX), y0 = std::min(y0, d.minY() + s.offY);
            x1 = std::max(x1, d.maxX() + s.offX + reach), y1 = std::max(y1, d.maxY() + s.offY + reach);
        }
        return {x0, y0, x1 - x0, y1 - y0};
    }

    void evaluate(std::span<const ConstPixelRegion> in, const PixelRegion& out,
                  const platform::image::RenderInfo&) const override {
        // Where every channel reads two rows and two columns inside the source tile, whole
        // pixels are made in one pass; the rest channel by channel.
        const Box inner = fusedArea(in[0], out);
        for (int y = out.y; y < out.y + out.height; ++y) {
            float* o = out.row(y);
            const bool split = y >= inner.y0 && y < inner.y1;
            for (int x = out.x; x < out.x + out.width; ++x) {
                if (split && x == inner.x0) x = inner.x1;
                if (x < out.x + out.width) o[(x - out.x) * 4 + 3] = 1.0f;
            }
        }
        for (int c = 0; c < 3; ++c) shiftChannel(in[0], out, c, inner);
        if (!inner.empty()) shiftPixels(in[0], out, inner);
    }

private:
    // Same operations as the bilinear resampler, so the bits match.
    static float mix(float a, float b, float c, float d, float wx, float wy) {
        const float top = a * (1 - wx) + b * wx;
        const float bot = c * (1 - wx) + d * wx;
        return top * (1 - wy) + bot * wy;
    }

    using Box = PixelBox;

    // Output pixels whose three channels are all fractional shifts with every tap inside the
    // source tile and inside the channel's kept area (empty when a shift is whole).
    Box fusedArea(const ConstPixelRegion& src, const PixelRegion& out) const {
        Box b{out.x, out.y, out.x + out.width, out.y + out.height};
        for (const ChannelShift& s : shifts_) {
            if (s.whole) return {};
            b.x0 = std::max({b.x0, s.keep.x0, src.x - s.offX});
            b.y0 = std::max({b.y0, s.keep.y0, src.y - s.offY});
            b.x1 = std::min({b.x1, s.keep.x1, src.x + src.width - 1 - s.offX});
            b.y1 = std::min({b.y1, s.keep.y1, src.y + src.height - 1 - s.offY});
        }
        return b.empty() ? Box{} : b;
    }

    // The three channels of the pixels of b, two pixels at a time: each channel's four taps read
    // as whole pixels and mixed on every lane, then its own lanes kept. The same products and
    // sums as mix(), so the same bits.
#ifdef ORVO_X86_AVX2_KERNELS
    __attribute__((target("avx2"))) void shiftPixelsAvx2(const ConstPixelRegion& src, const PixelRegion& out,
                                                         Box& b) const {
        __m256 wx[3], ox[3], wy[3], oy[3];
        for (std::size_t c = 0; c < 3; ++c) {
            wx[c] = _mm256_set1_ps(shifts_[c].wx), ox[c] = _mm256_set1_ps(1 - shifts_[c].wx);
            wy[c] = _mm256_set1_ps(shifts_[c].wy), oy[c] = _mm256_set1_ps(1 - shifts_[c].wy);
        }
        const __m256 one = _mm256_set1_ps(1.0f);
        const int pairs = (b.x1 - b.x0) / 2;
        for (int y = b.y0; y < b.y1; ++y) {
            const float* lo[3];
            const float* hi[3];
            for (std::size_t c = 0; c < 3; ++c) {
                lo[c] = src.at(b.x0 + shifts_[c].offX, y + shifts_[c].offY);
                hi[c] = src.at(b.x0 + shifts_[c].offX, y + shifts_[c].offY + 1);
            }
            float* o = out.at(b.x0, y);
            for (int k = 0; k < pairs; ++k) {
                const std::size_t i = static_cast<std::size_t>(k) * 8;
                __m256 v[3];
                for (std::size_t c = 0; c < 3; ++c) {
                    const __m256 top = _mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(lo[c] + i), ox[c]),
                                                     _mm256_mul_ps(_mm256_loadu_ps(lo[c] + i + 4), wx[c]));
                    const __m256 bot = _mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(hi[c] + i), ox[c]),
                                                     _mm256_mul_ps(_mm256_loadu_ps(hi[c] + i + 4), wx[c]));
                    v[c] = _mm256_add_ps(_mm256_mul_ps(top, oy[c]), _mm256_mul_ps(bot, wy[c]));
                }
                const __m256 rg = _mm256_blend_ps(v[0], v[1], 0x22), rgb = _mm256_blend_ps(rg, v[2], 0x44);
                _mm256_storeu_ps(o + i, _mm256_blend_ps(rgb, one, 0x88));
            }
        }
        b.x0 += 2 * pairs;  // an odd last column is left to the caller
    }
#endif
    void shiftPixels(const ConstPixelRegion& src, const PixelRegion& out, Box b) const {
#ifdef ORVO_X86_AVX2_KERNELS
        if (platform::foundation::cpu::hasAvx2Fma()) shiftPixelsAvx2(src, out, b);
#endif
        for (int c = 0; c < 3; ++c) {
            const ChannelShift& s = shifts_[static_cast<std::size_t>(c)];
            for (int y = b.y0; y < b.y1; ++y) {
                const float* p0 = src.at(b.x0 + s.offX, y + s.offY) + c;
                const float* p1 = src.at(b.x0 + s.offX, y + s.offY + 1) + c;
                float* o = out.at(b.x0, y) + c;
                for (int x = b.x0; x < b.x1; ++x, p0 += 4, p1 += 4, o += 4)
                    *o = mix(p0[0], p0[4], p1[0], p1[4], s.wx, s.wy);
            }
        }
        for (int y = b.y0; y < b.y1; ++y)
            for (int x = b.x0; x < b.x1; ++x) out.at(x, y)[3] = 1.0f;
    }

    // Channel c of the pixels outside `skip`; 0 outside the channel's kept area.
    void shiftChannel(const ConstPixelRegion& src, const PixelRegion& out, int c, const Box& skip) const {
        const ChannelShift& s = shifts_[static_cast<std::size_t>(c)];
        int x0 = std::max(out.x, s.keep.x0), x1 = std::min(out.x + out.width, s.keep.x1);
        int y0 = std::max(out.y, s.keep.y0), y1 = std::min(out.y + out.height, s.keep.y1);
        if (x0 >= x1 || y0 >= y1) x0 = x1 = out.x, y0 = y1 = out.y;
        // The tile arrives uncleared: what lies outside the kept area is written here.
        for (int y = out.y; y < out.y + out.height; ++y) {
            float* o = out.row(y) + c;
            const bool kept = y >= y0 && y < y1;
            for (int x = out.x; x < out.x + out.width; ++x) {
                if (kept && x == x0) x = x1;
                if (x < out.x + out.width) o[(x - out.x) * 4] = 0.0f;
            }
        }
        if (x0 >= x1) return;
        auto at = [&](int x, int y) -> float { return src.contains(x, y) ? src.at(x, y)[c] : 0.0f; };
        if (s.whole) {
            for (int y = y0; y < y1; ++y) {
                float* o = out.at(x0, y) + c;
                for (int x = x0; x < x1; ++x, o += 4) *o = at(x + s.offX, y + s.offY);
            }
            return;
        }
        // Columns whose two taps both lie inside the source tile.
        const int ix0 = std::clamp(src.x - s.offX, x0, x1), ix1 = std::clamp(src.x + src.width - 1 - s.offX, ix0, x1);
        for (int y = y0; y < y1; ++y) {
            const int sy = y + s.offY;
            float* o = out.at(0 + out.x, y) + c;
            if (sy < src.y || sy + 1 >= src.y + src.height) {
                for (int x = x0; x < x1; ++x)
                    o[(x - out.x) * 4] = mix(at(x + s.offX, sy), at(x + s.offX + 1, sy), at(x + s.offX, sy + 1),
                                             at(x + s.offX + 1, sy + 1), s.wx, s.wy);
                continue;
            }
            for (int x = x0; x < ix0; ++x)
                o[(x - out.x) * 4] = mix(at(x + s.offX, sy), at(x + s.offX + 1, sy), at(x + s.offX, sy + 1),
                                         at(x + s.offX + 1, sy + 1), s.wx, s.wy);
            // The pixels made whole are inside [ix0, ix1) of their rows.
            const bool split = y >= skip.y0 && y < skip.y1;
            auto run = [&](int from, int to) {
                const float* p0 = src.at(from + s.offX, sy) + c;
                const float* p1 = src.at(from + s.offX, sy + 1) + c;
                for (int x = from; x < to; ++x, p0 += 4, p1 += 4)
                    o[(x - out.x) * 4] = mix(p0[0], p0[4], p1[0], p1[4], s.wx, s.wy);
            };
            if (split) {
                run(ix0, skip.x0), run(skip.x1, ix1);
            } else {
                run(ix0, ix1);
            }
            for (int x = ix1; x < x1; ++x)
                o[(x - out.x) * 4] = mix(at(x + s.offX, sy), at(x + s.offX + 1, sy), at(x + s.offX, sy + 1),
                                         at(x + s.offX + 1, sy + 1), s.wx, s.wy);
        }
    }

    Image input_;
    std::array<ChannelShift, 3> shifts_;
};

// Shifts this far or farther go the general way (they leave nothing of the channel anyway).
constexpr double kFusedShiftLimit = 1 << 20;

}  // namespace

ChromaticAberration::ChromaticAberration(const Dict& archive) { restoreFromArchive(*this, archive); }

void ChromaticAberration::setValue(const std::string& key, const FilterValue& value) {
    if (key == "inputImage") {
        inputImage_ = value.image() ? std::optional<Image>(*value.image()) : std::nullopt;
        return;
    }
    if (key == "inputAngle" || key == "inputRadius") {
        double& target = key == "inputAngle" ? inputAngle_ : inputRadius_;
        if (auto n = value.number())
            target = *n;
        else
            dlog("ChromaticAberration: ", key, " needs a number; unchanged");
        return;
    }
    dlog("Invalid key: ", key);
}

FilterValue ChromaticAberration::value(const std::string& key) const {
    if (key == "inputImage") return inputImage_ ? FilterValue(*inputImage_) : FilterValue();
    if (key == "inputAngle") return inputAngle_;
    if (key == "inputRadius") return inputRadius_;
    return {};
}

void ChromaticAberration::setDefaults() {
    inputAngle_ = 0;
    inputRadius_ = 2;
}

Affine ChromaticAberration::shift(double phase) const {
    const double theta = inputAngle_ + phase;
    return Affine::translation(inputRadius_ * std::sin(theta), inputRadius_ * std::cos(theta));
}

std::optional<Image> ChromaticAberration::outputImage() const {
    if (!inputImage_) return std::nullopt;
    if (inputRadius_ == 0) return inputImage_;
    const Image& image = *inputImage_;
    if (auto fused = fusedOutput()) return fused;
    auto shifted = [&](double phase) -> std::optional<Image> {
        auto filter = platform::image::makeFilter("CIAffineTransform");
        if (!filter) return std::nullopt;
        filter->setValue("inputImage", image);
        filter->setValue("inputTransform", shift(phase));
        auto out = filter->outputImage();
        if (!out) return std::nullopt;
        return out->cropped(image.extent());
    };
    rgbChannelCompositing_.setInputRedImage(shifted(kRedPhase));
    rgbChannelCompositing_.setInputGreenImage(shifted(kGreenPhase));
    rgbChannelCompositing_.setInputBlueImage(shifted(kBluePhase));
    auto out = rgbChannelCompositing_.outputImage();
    // A shift past the picture's size leaves a rendition empty and the union short of the
    // input's extent; the output still covers it, opaque, with those channels at 0.
    if (out && out->extent() != image.extent())
        out = out->composited(Image::constantColor({0, 0, 0, 1, {}}).cropped(image.extent()));
    return out;
}

std::optional<Image> ChromaticAberration::fusedOutput() const {
    const Image& image = *inputImage_;
    const Rect extent = image.extent();
    if (image.isEmpty() || extent.isEmpty() || extent.isInfinite() || !extent.isFinite()) return std::nullopt;
    std::array<ChannelShift, 3> shifts;
    const double phases[3] = {kRedPhase, kGreenPhase, kBluePhase};
    for (std::size_t c = 0; c < 3; ++c) {
        const Affine t = shift(phases[c]);
        if (!(std::abs(t.tx) < kFusedShiftLimit && std::abs(t.ty) < kFusedShiftLimit)) return std::nullopt;
        if (t.tx == 0 && t.ty == 0) return std::nullopt;  // the resampler leaves such a channel alone
        ChannelShift& s = shifts[c];
        const Affine inv = t.inverted();
        if (t.tx == std::round(t.tx) && t.ty == std::round(t.ty)) {
            s.whole = true;
            s.offX = -static_cast<int>(std::lround(t.tx)), s.offY = -static_cast<int>(std::lround(t.ty));
        } else {
            const double fx = std::floor(inv.tx), fy = std::floor(inv.ty);
            s.offX = static_cast<int>(fx), s.offY = static_cast<int>(fy);
            s.wx = static_cast<float>(inv.tx - fx), s.wy = static_cast<float>(inv.ty - fy);
        }
        const Rect moved = t.apply(extent);
        s.keep = centresInside(moved.intersection(extent));
    }
    return platform::image::makeImage(std::make_shared<const FringeNode>(image, shifts));
}

Dict ChromaticAberration::attributes() const {
    return Dict{{std::string(kCIAttributeFilterDisplayName), "Chromatic Abberation"},
                {"inputImage", attributes::imageInput("Image")},
                {"inputAngle", attributes::scalarInput({"Angle", 0, 0, 0, 6.283185307179586})},
                {"inputRadius", attributes::scalarInput({"Radius", 2, 0, 0, 25})}};
}

Dict ChromaticAberration::archived() const { return archiveInputs(*this, {"inputAngle", "inputRadius"}); }

AngleSource::AngleSource() : engine_(std::random_device{}()) {}

AngleSource::AngleSource(UnitGenerator unit) : unit_(std::move(unit)) {}

double AngleSource::next() {
    constexpr double kTurn = 2 * std::numbers::pi;
    std::lock_guard lock(mutex_);
    if (unit_) return std::clamp(unit_(), 0.0, 1.0) * kTurn;
    // The upper end is included.
    std::uniform_real_distribution<double> d(0.0, std::nextafter(kTurn, std::numeric_limits<double>::infinity()));
    return std::min(d(engine_), kTurn);
}

}  // namespace orvo
