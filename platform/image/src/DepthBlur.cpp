// The depth-blur effect: a blur whose radius grows with each pixel's disparity distance from
// the disparity at the focus rectangle; portrait and hair mattes keep the subject sharp.
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "FilterRegistry.h"
#include "Spatial.h"
#include "platform/foundation/CpuFeatures.h"
#include "platform/foundation/Log.h"
#include "platform/image/Context.h"

namespace platform::image {
namespace detail {

namespace {

// Full-defocus radius per unit of scale over the aperture, as a share of the short side:
// the system's f/2.8 (aperture 1.8, scale 0.1) on a 3024-pixel side gives about 34 pixels,
// f/16 about 4.
constexpr double kDefocusPerScale = 0.2;
// Largest full-defocus radius as a share of the short side.
constexpr double kMaxDepthBlurShare = 0.05;

// Blur amount (0…1) in green from disparity, mattes and the focus disparity. Disparity and
// mattes are data, not colour: their working values are taken back to linear first.
class AmountNode final : public MultiPointNode {
public:
    AmountNode(std::vector<Image> ins, Rect e, float focus, bool hasMatte, bool hasHair)
        : MultiPointNode(std::move(ins), e), focus(focus), hasMatte(hasMatte), hasHair(hasHair) {}
    float focus;
    bool hasMatte, hasHair;
    void combine(const Eval& ev, float* const* ins, std::size_t n) const override {
        const float scale = 1.0f / std::max(std::fabs(focus), 0.05f);
        std::size_t next = 1;
        const float* matte = hasMatte ? ins[next++] : nullptr;
        const float* hair = hasHair ? ins[next++] : nullptr;
        amounts(ins[0], matte, hair, n, !ev.working.linear, focus, scale);
    }

private:
    // Only the first channel of each input is read, in chunks of planes so that the loops
    // (the curve back to linear included) vectorise.
    ORVO_HOT static void amounts(float* o, const float* matte, const float* hair, std::size_t n, bool encoded,
                                 float focus, float scale) {
        constexpr std::size_t kChunk = 64;
        float d[kChunk], keep[kChunk];
        for (std::size_t i0 = 0; i0 < n; i0 += kChunk) {
            const std::size_t m = std::min(kChunk, n - i0);
            for (std::size_t i = 0; i < kChunk; ++i) {
                const std::size_t j = (i0 + std::min(i, m - 1)) * 4;  // the tail repeats the last pixel
                d[i] = o[j];
                float k = 0;
                if (matte) k = std::max(k, matte[j]);
                if (hair) k = std::max(k, hair[j]);
                keep[i] = k;  // the curve keeps the order, so the larger matte stays the larger
            }
            if (encoded)
                for (std::size_t i = 0; i < kChunk; i += 4) store4(d + i, srgbDecodeVector(load4(d + i)));
            if (encoded && (matte || hair))
                for (std::size_t i = 0; i < kChunk; i += 4) store4(keep + i, srgbDecodeVector(load4(keep + i)));
            for (std::size_t i = 0; i < kChunk; ++i) {
                const float di = std::fabs(d[i]) <= FLT_MAX ? d[i] : focus;  // a hole reads as in focus
                const float k = keep[i] > 0.0f ? (keep[i] < 1.0f ? keep[i] : 1.0f) : 0.0f;
                const float amount = std::fabs(di - focus) * scale;
                d[i] = (amount < 1.0f ? amount : 1.0f) * (1.0f - k);
            }
            for (std::size_t i = 0; i < m; ++i) {
                float* p = o + (i0 + i) * 4;
                p[0] = p[2] = 0, p[1] = d[i], p[3] = 1;
            }
        }
    }
};

// An image stretched over `target` (a disparity map or matte of another size).
Image stretched(const Image& img, const Rect& target) {
    const Rect e = img.extent();
    if (e.isEmpty() || e.isInfinite() || e == target) return img;
    // Clamped first so that the edges do not fade toward clear.
    return img.clampedToExtent()
        .transformed(Affine::translation(-e.x, -e.y)
                         .concatenating(Affine::scale(target.width / e.width, target.height / e.height))
                         .concatenating(Affine::translation(target.x, target.y)))
        .cropped(target);
}

// Data images are read as they are stored (no colour curve).
Image asData(const Image& img) {
    return img.colorSpace() ? img.withColorSpace(graphics::ColorSpace::extendedLinearSRGB()) : img;
}

// Mean disparity inside the focus rectangle (normalised 0…1 coordinates, or pixels when larger).
float focusDisparity(const Image& disparity, const Rect& extent, const Vector& rect) {
    Rect fr;
    if (rect.count() >= 4) {
        fr = Rect{rect.at(0), rect.at(1), rect.at(2), rect.at(3)};
        const bool normalised = std::fabs(fr.x) <= 1.5 && std::fabs(fr.y) <= 1.5 && fr.width <= 1.5 && fr.height <= 1.5;
        if (normalised)
            fr = {extent.x + fr.x * extent.width, extent.y + fr.y * extent.height, fr.width * extent.width,
                  fr.height * extent.height};
    } else {
        fr = {extent.x + extent.width * 0.45, extent.y + extent.height * 0.45, extent.width * 0.1, extent.height * 0.1};
    }
    fr = fr.intersection(extent).integral();
    if (fr.isEmpty()) {
        // A focus point outside the picture: use the pixel nearest to it.
        fr = Rect{std::clamp(rect.at(0) * extent.width + extent.x, extent.x, extent.maxX() - 1),
                  std::clamp(rect.at(1) * extent.height + extent.y, extent.y, extent.maxY() - 1), 1, 1}
                 .integral();
    }
    ContextOptions o;
    o.workingColorSpace = graphics::ColorSpace::extendedLinearSRGB();
    auto b = Context(o).render(disparity, fr, graphics::PixelFormat::RGBAf, graphics::ColorSpace::extendedLinearSRGB());
    if (!b) return 0;
    double sum = 0;
    long count = 0;
    for (int y = 0; y < b->height(); ++y)
        for (int x = 0; x < b->width(); ++x) {
            const float* p = b->rowAs<float>(y) + x * 4;
            if (std::isfinite(p[0]) && p[3] > 0) sum += p[0] / p[3], ++count;
        }
    return count ? static_cast<float>(sum / double(count)) : 0.0f;
}

struct DepthBlurParams {
    Image image;
    std::optional<Image> disparity, matte, hair;
    double aperture, scale;
    Vector focusRect;
};

std::optional<Image> depthBlur(const DepthBlurParams& p) {
    const Image& image = p.image;
    const Rect e = image.extent();
    const double aperture = p.aperture, scale = p.scale;
    if (!p.disparity || p.disparity->isEmpty() || e.isEmpty() || e.isInfinite() || std::isnan(aperture) ||
        !(scale > 0) || !std::isfinite(scale))
        return image;
    // The aperture reads like an f-number: a smaller value blurs more. The floor and
    // the cap keep tiny apertures from blurring without bound.
    const double shortSide = std::min(e.width, e.height);
    const double maxRadius =
        std::min(shortSide * kDefocusPerScale * scale / std::max(aperture, 0.25), shortSide * kMaxDepthBlurShare);
    if (!(maxRadius >= 0.2)) return image;
    const Image disp = stretched(asData(*p.disparity), e);
    const float focus = focusDisparity(disp, e, p.focusRect);
    std::vector<Image> ins{disp};
    const bool hasMatte = p.matte && !p.matte->isEmpty(), hasHair = p.hair && !p.hair->isEmpty();
    if (hasMatte) ins.push_back(stretched(asData(*p.matte), e));
    if (hasHair) ins.push_back(stretched(asData(*p.hair), e));
    const Image amount = imageOf(std::make_shared<AmountNode>(std::move(ins), e, focus, hasMatte, hasHair));
    return maskedVariableBlur(image.clampedToExtent(), amount, maxRadius).cropped(e);
}

}  // namespace

void registerDepthFilters(FilterTable& table) {
    using P = DepthBlurParams;
    const Vector unset{-1, -1};
    const auto vectorKind = FilterValue::Kind::Vector;
    define<P>(table, "CIDepthBlurEffect",
              {image(&P::image), optionalImage(&P::disparity, "inputDisparityImage", "Disparity Image"),
               optionalImage(&P::matte, "inputMatteImage", "Matte Image"),
               optionalImage(&P::hair, "inputHairImage", "Hair Image"),
               number(&P::aperture, "inputAperture", 0, "Aperture", {0, 22}),
               optionalVector(&P::focusRect, "inputFocusRect", "Focus Rect"),
               unused<P>("inputNosePositions", vectorKind, unset, "Nose Positions"),
               unused<P>("inputLeftEyePositions", vectorKind, unset, "Left Eye Positions"),
               unused<P>("inputRightEyePositions", vectorKind, unset, "Right Eye Positions"),
               unused<P>("inputChinPositions", vectorKind, unset, "Chin Positions"),
               unused<P>("inputCalibrationData", FilterValue::Kind::Bytes, {}, "Calibration Data"),
               number(&P::scale, "inputScale", 1, "Scale", {0}),
               unused<P>("inputOrientation", FilterValue::Kind::Number, 1.0, "Orientation", {1, 8})},
              depthBlur);
}

}  // namespace detail

std::optional<Filter> Context::depthBlurEffectFilter(const Image& image, const Image& disparity,
                                                     const std::optional<Image>& portraitMatte,
                                                     const std::optional<Image>& hairMatte, int orientation) const {
    if (image.isEmpty() || image.extent().isInfinite()) return std::nullopt;
    auto f = makeFilter("CIDepthBlurEffect");
    if (!f) return std::nullopt;
    f->setValue("inputImage", image);
    f->setValue("inputDisparityImage", disparity);
    if (portraitMatte) f->setValue("inputMatteImage", *portraitMatte);
    if (hairMatte) f->setValue("inputHairImage", *hairMatte);
    f->setValue("inputOrientation", (orientation >= 1 && orientation <= 8) ? orientation : 1);
    return f;
}

}  // namespace platform::image
