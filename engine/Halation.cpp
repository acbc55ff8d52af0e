#include "engine/Halation.h"

#include <algorithm>
#include <cmath>

#include "engine/FilterController.h"
#include "platform/foundation/Log.h"
#include "platform/image/GainMapGlow.h"
#include "platform/image/Glow.h"

namespace orvo {

namespace fnd = platform::foundation;
using platform::image::Rect;
using platform::image::Vector;

namespace {

constexpr double kReferenceLongSide = 4032;

double shorterSide(const Rect& r) { return std::min(r.width, r.height); }

// `filter` with its input image set, or none when it cannot be made or yields nothing.
std::optional<Image> run(const std::unique_ptr<ImageFilter>& filter, const Image& input) {
    if (!filter) return std::nullopt;
    filter->setValue("inputImage", input);
    return filter->outputImage();
}

}  // namespace

std::optional<GainMapHalationParameters> gainMapHalationParameters(double m, double g, double size) {
    if (!(m > 0) || !(g > 0) || !std::isfinite(m) || !std::isfinite(g)) return std::nullopt;
    GainMapHalationParameters p;
    p.e = std::min(m, kHalationWorkingSide);
    p.d = m / p.e;
    p.k = kHalationWorkingSide / p.e;
    p.gainScale = p.e / g;
    p.imageScale = p.e / m;
    p.firstBlur = 5 / p.k;
    p.spread = size / p.k * 0.75;
    p.bloomRadius = p.spread * 0.5;
    p.lastBlur = 2 * p.spread;
    return p;
}

std::optional<Image> FilterController::lanczosScale(const Image& image, double scale, double aspectRatio) const {
    auto f = makeBuiltInFilter("CILanczosScaleTransform");
    if (!f) {
        fnd::dlog("Failed to create CILanczosScaleTransform filter");
        return std::nullopt;
    }
    f->setValue("inputScale", scale);
    f->setValue("inputAspectRatio", aspectRatio);
    return run(f, image);
}

std::optional<Image> FilterController::halationLuma(const Image& image) const {
    auto f = makeBuiltInFilter("CIColorMatrix");
    if (!f) return std::nullopt;
    const Vector weights{0.4, 0.3, 0.3, 1.0};
    f->setValue("inputRVector", weights);
    f->setValue("inputGVector", weights);
    f->setValue("inputBVector", weights);
    f->setValue("inputAVector", Vector{0, 0, 0, 1});
    f->setValue("inputBiasVector", Vector{-1, -1, -1, 0});
    return run(f, image);
}

Image FilterController::applyHalation(const Image& image, double strength, double size) const {
    if (strength == 0) return image;
    // The highlights tinted red, times the picture, box-blurred, faded by the strength and
    // screened over the picture: one stage that blurs only the red it can hold. The fade
    // follows withAlpha: full strength and more leave the glow as it is, below zero (or NaN)
    // hides it.
    const double opacity = strength >= 1 ? 1.0 : (strength > 0 ? strength : 0.0);
    const Image out = platform::image::screenedHighlightGlow(image, kHalationThreshold, size, opacity);
    if (out.isEmpty()) return image;
    return out.cropped(image.extent());
}

Image FilterController::applyGainMapHalation(const Image& image, const Image& gainMap, double strength, double size,
                                             [[maybe_unused]] double flag, double headroom) const {
    // The fused stage is faster on its own, but within a development rendered in bands it
    // makes the render slower and larger (the stages before it work over more rows); until
    // that is understood the filters stay the way the picture is made.
    return gainMapHalation(*this, image, gainMap, strength, size, headroom, GainMapHalationRoute::filters);
}

Image gainMapHalation(const FilterController& engine, const Image& image, const Image& gainMap, double strength,
                      double size, double headroom, GainMapHalationRoute route) {
    if (strength == 0) return image;
    const Rect extent = image.extent();
    if (extent.isEmpty() || extent.isInfinite()) return image;
    // Without what the gain-map glow needs, the plain glow at the same spread still adds
    // halation; it takes its size in picture pixels.
    auto plain = [&](const char* why) {
        fnd::dlog("Gain-map halation: ", why, "; using the plain halation");
        const double scaleData = std::max(extent.width, extent.height) / kReferenceLongSide;
        return engine.applyHalation(image, strength, size * scaleData);
    };
    const Rect gainExtent = gainMap.extent();
    if (gainExtent.isEmpty() || gainExtent.isInfinite()) return plain("the gain map is empty");
    const auto& gradient = engine.halationGradientCIImage();
    if (!gradient) return plain("no halation gradient");
    if (!std::isfinite(headroom) || !std::isfinite(size)) return plain("headroom or size is not a number");
    const auto p = gainMapHalationParameters(shorterSide(extent), shorterSide(gainExtent), size);
    if (!p) return plain("unusable sizes");

    auto gainSmall = engine.lanczosScale(gainMap, p->gainScale, 1);
    auto imageSmall = engine.lanczosScale(image, p->imageScale, 1);
    if (!gainSmall || !imageSmall) return plain("resampling failed");
    auto grey = engine.halationLuma(*imageSmall);
    if (!grey) return plain("no grey conversion");

    // Light mask: the gain map's brightness where the picture is bright too.
    Image mask = *gainSmall;
    auto step = [&](const char* name, auto&& set) {
        auto f = makeBuiltInFilter(name);
        if (!f) return false;
        set(*f);
        auto out = run(f, mask);
        if (!out) return false;
        mask = *out;
        return true;
    };
    using F = ImageFilter;
    const bool maskOk = step("CIExposureAdjust", [&](F& f) { f.setValue("inputEV", headroom); }) &&
                        step("CIMultiplyCompositing", [&](F& f) { f.setValue("inputBackgroundImage", *grey); }) &&
                        step("CIExposureAdjust", [&](F& f) { f.setValue("inputEV", -headroom); }) &&
                        step("CIGammaAdjust", [&](F& f) { f.setValue("inputPower", 3.0); });
    if (!maskOk) return plain("the light mask cannot be made");

    // Spread.
    mask = mask.clampedToExtent();
    const bool spreadOk = step("CIBoxBlur", [&](F& f) { f.setValue("inputRadius", p->firstBlur); }) &&
                          step("CIMorphologyMaximum", [&](F& f) { f.setValue("inputRadius", p->spread); }) &&
                          step("CIBloom",
                               [&](F& f) {
                                   f.setValue("inputIntensity", 1.0);
                                   f.setValue("inputRadius", p->bloomRadius);
                               }) &&
                          step("CIBoxBlur", [&](F& f) { f.setValue("inputRadius", p->lastBlur); });
    if (!spreadOk) return plain("the glow cannot be spread");
    mask = mask.cropped(gainSmall->extent());

    if (!step("CIColorMap", [&](F& f) { f.setValue("inputGradientImage", *gradient); }))
        return plain("the glow cannot be coloured");

    // Keep the glow off the bright parts themselves.
    Image brightMask = *grey;
    {
        auto gamma = makeBuiltInFilter("CIGammaAdjust");
        auto invert = makeBuiltInFilter("CIColorInvert");
        if (!gamma || !invert) return plain("no bright-area mask");
        gamma->setValue("inputPower", 2.0);
        auto g2 = run(gamma, brightMask);
        auto inv = g2 ? run(invert, *g2) : std::nullopt;
        if (!inv) return plain("no bright-area mask");
        brightMask = *inv;
    }
    // No background of its own: the glow fades to transparent where the picture is bright.
    if (!step("CIBlendWithMask", [&](F& f) {
            f.setValue("inputMaskImage", brightMask);
            f.setValue("inputBackgroundImage", Image());
        }))
        return plain("the glow cannot be masked");

    auto full = engine.lanczosScale(mask, p->d, 1);
    if (!full) return plain("resampling failed");
    auto dodge = makeBuiltInFilter("CILinearDodgeBlendMode");
    if (!dodge) return image;
    dodge->setValue("inputBackgroundImage", image);
    auto out = run(dodge, engine.withAlpha(*full, strength));
    if (!out) return image;
    if (route == GainMapHalationRoute::filters) return *out;
    // The same glow as one stage over grey planes at the reduced size; the chain above serves
    // where that stage cannot.
    platform::image::GainMapGlowSettings s;
    s.imageScale = p->imageScale;
    s.headroom = headroom;
    s.firstBlur = p->firstBlur;
    s.spread = p->spread;
    s.bloomRadius = p->bloomRadius;
    s.lastBlur = p->lastBlur;
    s.upscale = p->d;
    s.opacity = strength;
    return platform::image::gainMapGlowDodge(image, *gainSmall, *gradient, s, *out);
}

}  // namespace orvo
