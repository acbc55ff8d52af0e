// The film-look chain: the decoder configured and its picture prepared, then the look's stages
// in their fixed order as one lazy recipe. The numbers of a run are worked out first (the two
// plans), from one snapshot of the engine's look, so a run never mixes two looks.
#include <algorithm>
#include <cmath>

#include "engine/DepthBlur.h"
#include "engine/FilterController.h"
#include "engine/Settings.h"
#include "platform/foundation/Log.h"

namespace orvo {

namespace fnd = platform::foundation;
namespace gfx = platform::graphics;
using platform::image::Color;
using platform::image::Rect;
using platform::image::Vector;

namespace {

constexpr float kReferenceWidth = 4032;

float number(const Dict& settings, std::string_view key) {
    return settingNumber(settings, key, defaultFilterSettings());
}

bool isMonochromeStock(const std::string& stock) { return stock == "noir" || stock == "mono"; }

// The process-wide fringe direction source for runs that bring none.
AngleSource& systemAngleSource() {
    static AngleSource source;
    return source;
}

FilmLookError fail(FilmLookErrorCode code, std::string message) {
    fnd::dlog("Film look: ", message);
    return FilmLookError{code, std::move(message)};
}

}  // namespace

FilmLookDecodePlan planFilmLookDecode(const Dict& settings, const FilmLookParameters& p, platform::raw::Size native,
                                      const platform::raw::RawSettings& current) {
    FilmLookDecodePlan plan;
    auto& d = plan.decoder;
    d = current;
    d.exposure = number(settings, "postExposure");
    // Negative amounts mean "off": the look does its own smoothing.
    d.colorNoiseReductionAmount = -0.5f;
    d.luminanceNoiseReductionAmount = -0.5f;
    d.moireReductionAmount = 0.2f;
    d.localToneMapAmount = std::min(p.dynamicRange, 1.0f);
    d.gamutMappingEnabled = true;
    d.boostAmount = 1.0f;
    d.boostShadowAmount = 2.0f;
    d.extendedDynamicRangeAmount = p.edrBase * 0.8f;
    d.detailAmount = 2.0f;
    d.contrastAmount = 0.0f;

    plan.isProRAW = p.sourceFormat == "ProRAW";
    plan.k = plan.isProRAW ? 0.05f : 0.0f;

    // A target or scale that is no usable number counts as not given.
    const float target = std::isfinite(p.targetWidth) && p.targetWidth > 0 ? p.targetWidth : kReferenceWidth;
    const float scale = p.scale && std::isfinite(*p.scale) && *p.scale > 0 ? *p.scale : 1.0f;
    plan.ratio = native.width > 0 ? target / static_cast<float>(native.width) : 1.0f;
    d.sharpnessAmount = number(settings, "sharpness") + p.rawSharpen;
    if (plan.ratio < 1) {
        d.scaleFactor = scale * plan.ratio;
        if (native.width > kReferenceWidth) {
            d.sharpnessAmount += 0.5f;
            plan.sharpnessRaised = true;
        }
        plan.flatten = true;
    } else {
        d.scaleFactor = scale;
        plan.flatten = plan.isProRAW;
    }
    plan.soften = !plan.isProRAW;
    return plan;
}

FilmLookStagePlan planFilmLookStages(const Dict& settings, const FilmLookParameters& p,
                                     const FilmLookDecodePlan& decode, double scaleData, const std::string& filmStock) {
    FilmLookStagePlan plan;
    plan.scaleData = scaleData;
    const double k = decode.k;
    if (p.dynamicRange > 1)
        plan.highlightShadow = FilmLookStagePlan::HighlightShadow{1.0 - (p.dynamicRange - 1.0), p.dynamicRange - 1.0};

    if (p.isOriginal) {
        plan.contrast = 1 + k;
        plan.saturation = 1 + k;
        return plan;
    }
    const double tint = number(settings, "tint"), temp = number(settings, "temp");
    plan.whiteBalance = tint != 0 || temp != 0;
    plan.whiteBalanceNeutral = {6500 + temp, tint};
    plan.contrast = k + number(settings, "contrast");
    plan.saturation = k + number(settings, "saturation");

    const double sharpness = number(settings, "sharpness");
    plan.grainStrength = number(settings, "grainStrength");
    plan.grainSize = number(settings, "grainSize");
    if (sharpness < 0 && plan.grainStrength > 0) plan.negativeSharpnessBlur = sharpness * scaleData * -20;

    plan.chromaticAberrationRadius = scaleData * number(settings, "chromaticAberrationStrength");
    if (const double intensity = number(settings, "bloomIntensity"); intensity > 0)
        plan.bloom = FilmLookStagePlan::Bloom{intensity, scaleData * number(settings, "bloomRadius")};

    plan.halationStrength = number(settings, "halationStrength");
    const double halationSize = number(settings, "halationSize");
    plan.gainMapHalation = plan.halationStrength > 0 && p.gainMap && p.headroom;
    plan.halationSize = plan.gainMapHalation ? halationSize : scaleData * halationSize;

    plan.filmStock = filmStock;
    plan.monochrome = isMonochromeStock(filmStock);
    plan.skinToneCube = !plan.monochrome && p.useSkinToneCube;
    if (plan.monochrome) {
        if (const double hue = number(settings, "hue"); hue != 0) plan.hue = hue;
        if (plan.saturation != 1) plan.monoSaturation = plan.saturation;
    }
    plan.filmStrength = number(settings, "filmStrength");

    const double sh = number(settings, "shadowsAmount"), m = number(settings, "midpointAmount"),
                 hi = number(settings, "highlightsAmount");
    if (sh != 0 || m != 0 || hi != 0)
        plan.toneCurve = std::array<double, 5>{0, 0.25 + sh + m / 2, 0.5 + m, 0.75 + hi + m / 2, 1};
    if (const double fade = number(settings, "fadeAmount"); fade > 0) plan.fadeOpacity = fade * 1.25;
    if (const double mute = number(settings, "muteAmount"); mute > 0) plan.muteOpacity = mute;
    return plan;
}

platform::foundation::Result<Image, FilmLookError> FilterController::applyFilmLook(platform::raw::RawFilter& raw,
                                                                                   const FilmLookParameters& p) const {
    // One snapshot for the whole run: a settings update meanwhile changes the next run only.
    const std::shared_ptr<const FilterState> state = filterState();
    const Dict& settings = state->filterSettings;

    // Decode (steps 1–5).
    const FilmLookDecodePlan decode = planFilmLookDecode(settings, p, raw.nativeSize(), raw.settings());
    raw.settings() = decode.decoder;
    auto decoded = raw.outputImage();
    if (!decoded || decoded->isEmpty()) return fail(FilmLookErrorCode::noDecodedImage, "the decoder yields no image");
    Image image = *decoded;
    if (decode.flatten) {
        auto flat = filterContext_.render(image, image.extent(), gfx::PixelFormat::RGBA8);
        if (!flat) return fail(FilmLookErrorCode::renderFailed, "flattening failed: " + flat.error().description);
        image = Image::fromBitmap(*flat);
    }

    // Size-dependent numbers follow the decoded picture (step 6).
    const Rect decodedExtent = image.extent();
    const double width = decodedExtent.width, height = decodedExtent.height;
    const double scaleData = std::max(width, height) / kReferenceWidth;
    fnd::dlog("Scale Data: ", p.scale.value_or(1.0f), " ", scaleData, " ", width, " ", height);
    const FilmLookStagePlan plan = planFilmLookStages(settings, p, decode, scaleData, state->currentFilmStock());

    // Steps 7–9: softening, dynamic range, portrait depth blur.
    if (decode.soften) image = softenImage(image, scaleData, 3.0, 0.3).cropped({0, 0, width, height});
    if (plan.highlightShadow) {
        auto f = makeBuiltInFilter("CIHighlightShadowAdjust");
        if (f) {
            f->setValue("inputHighlightAmount", plan.highlightShadow->highlight);
            f->setValue("inputShadowAmount", plan.highlightShadow->shadow);
        }
        image = applyFilter(f, image);
    }
    if (p.photo && p.photo->depthData && p.aperture) {
        // A photo the effect cannot be made for keeps its picture; a failed render ends the run.
        const auto& photo = *p.photo;
        auto depthBlur =
            makeDepthBlurFilter(filterContext_, image, depthBlurFocusRect(p.focusX, p.focusY), &*photo.depthData,
                                photo.portraitEffectsMatte ? &*photo.portraitEffectsMatte : nullptr,
                                photo.hairSegmentationMatte ? &*photo.hairSegmentationMatte : nullptr, p.focusX,
                                p.focusY, static_cast<double>(*p.aperture));
        if (auto blurred = depthBlur ? depthBlur->outputImage() : std::nullopt) {
            auto flat = filterContext_.render(*blurred, {0, 0, width, height}, gfx::PixelFormat::RGBA8);
            if (!flat)
                return fail(FilmLookErrorCode::renderFailed,
                            "the depth blur's render failed: " + flat.error().description);
            image = Image::fromBitmap(*flat);
        }
    }

    // Step 10: the unstyled copy stops here.
    auto colorControls = [&](double contrast, double saturation) {
        auto f = makeBuiltInFilter("CIColorControls");
        if (f) {
            f->setValue("inputContrast", contrast);
            f->setValue("inputSaturation", saturation);
        }
        image = applyFilter(f, image);
    };
    if (p.isOriginal) {
        colorControls(plan.contrast, plan.saturation);
        return image;
    }

    // Steps 11–13: white balance, colour controls, softening by negative sharpness.
    if (plan.whiteBalance) {
        auto f = makeBuiltInFilter("CITemperatureAndTint");
        if (f) {
            f->setValue("inputNeutral", Vector{plan.whiteBalanceNeutral[0], plan.whiteBalanceNeutral[1]});
            f->setValue("inputTargetNeutral", Vector{6500, 0});
        }
        image = applyFilter(f, image);
    }
    colorControls(plan.contrast, plan.saturation);
    if (plan.negativeSharpnessBlur) {
        auto f = makeBuiltInFilter("CIBoxBlur");
        if (f) f->setValue("inputRadius", *plan.negativeSharpnessBlur);
        image = applyFilter(f, image);
    }

    // Step 14: a new fringe direction on every run, even at radius 0. The fringe reads its
    // input once and is itself computed once per render for the glows that read it again.
    {
        ChromaticAberration ca;
        ca.setInputRadius(plan.chromaticAberrationRadius);
        ca.setInputAngle(p.chromaticAberrationAngle ? p.chromaticAberrationAngle->next() : systemAngleSource().next());
        image = applyFilter(&ca, image);
    }

    // Steps 15–17: bloom, halation, grain.
    if (plan.bloom) {
        auto f = makeBuiltInFilter("CIBloom");
        if (!f) return fail(FilmLookErrorCode::missingFilter, "the bloom filter is unavailable");
        f->setValue("inputIntensity", plan.bloom->intensity);
        f->setValue("inputRadius", plan.bloom->radius);
        const Rect before = image.extent();
        image = applyFilter(f, image).cropped(before);
    }
    if (plan.gainMapHalation)
        image = applyGainMapHalation(image, *p.gainMap, plan.halationStrength, plan.halationSize,
                                     p.debugFlag == 1 ? 1.0 : 0.0, static_cast<double>(*p.headroom));
    else
        image = applyHalation(image, plan.halationStrength, plan.halationSize);
    return finishFilmLook(image, plan, *state, p.name, p.grainAngles);
}

platform::foundation::Result<Image, FilmLookError> FilterController::finishFilmLook(
    const Image& glowing, const FilmLookStagePlan& plan, const FilterState& state, const std::string& callerName,
    const GrainAngleSource& grainAngles) const {
    Image image = glowing;
    // Grain reads the picture twice; the engine works it out once per tile for both reads.
    auto grained = applyGrain(image, callerName, plan.grainSize, plan.grainStrength, plan.scaleData, grainAngles);
    if (!grained) return fail(FilmLookErrorCode::grainFailed, "the grain blend yields nothing");
    const Image ungraded = *grained;

    // Steps 18–19: the run's film stock; before any stock has loaded the picture passes through.
    Image graded = ungraded;
    if (const auto& cubes = state.cubes) {
        auto cube = plan.skinToneCube ? cubes->colorCubeFilterWithSkinToneProtection() : nullptr;
        // A skin-tone cube that cannot be made (logged) leaves the stock's own cube.
        if (!cube) cube = cubes->colorCubeFilter;
        graded = applyFilter(cube.get(), ungraded);
    }
    if (plan.monochrome) {
        if (state.monoToneGradient) {
            auto f = makeBuiltInFilter("CIColorMap");
            if (f) f->setValue("inputGradientImage", *state.monoToneGradient);
            graded = applyFilter(f, graded);
        }
        if (plan.hue) {
            auto f = makeBuiltInFilter("CIHueAdjust");
            if (f) f->setValue("inputAngle", *plan.hue);
            graded = applyFilter(f, graded);
        }
        if (plan.monoSaturation) {
            auto f = makeBuiltInFilter("CIColorControls");
            if (f) f->setValue("inputSaturation", *plan.monoSaturation);
            graded = applyFilter(f, graded);
        }
    }

    // Steps 20–22: film strength, tone curve, fade and mute.
    image = blendOver(ungraded, graded, plan.filmStrength).value_or(graded);
    if (plan.toneCurve) image = applyToneCurve(image, *plan.toneCurve);
    // A constant colour laid over with an opacity: the colour carries the opacity as its alpha,
    // so the engine blends it in the picture's own pass (the same sums as fading a copy of the
    // colour and laying that over). Both veils are cut to the picture once, at the end (inside
    // it a cut changes nothing), so the engine lays them in one pass.
    const Rect extent = image.extent();
    bool veiled = false;
    auto veil = [&](double r, double g, double b, double opacity) -> bool {
        auto over = makeBuiltInFilter("CISourceOverCompositing");
        if (!over) return false;
        over->setValue("inputImage",
                       Image::constantColor(Color{r, g, b, std::min(opacity, 1.0), gfx::ColorSpace::sRGB()}));
        over->setValue("inputBackgroundImage", image);
        auto out = over->outputImage();
        if (!out) return false;
        image = *out;
        veiled = true;
        return true;
    };
    if (plan.fadeOpacity && !veil(1, 1, 1, *plan.fadeOpacity))
        return fail(FilmLookErrorCode::blendFailed, "the fade blend yields nothing");
    if (plan.muteOpacity && !veil(0, 0, 0, *plan.muteOpacity))
        return fail(FilmLookErrorCode::blendFailed, "the mute blend yields nothing");
    return veiled ? image.cropped(extent) : image;
}

}  // namespace orvo
