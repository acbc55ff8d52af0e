/*
 * Builds and applies the portrait depth-blur effect. makeDisparityImage copies the photo's depth
 * as disparity, shifts it so that the focus window's mean sits at 1.0, and wraps it as a linear
 * grey image in depth orientation. makeDepthBlurFilter smooths that map along edges, blurs it by
 * itself through maskedBlur, and gives it with the mattes to the context's depth-blur filter
 * before setting aperture, focus, calibration and scale. applyPortraitDepthBlur renders that
 * filter and falls back to the untouched image on any failure.
 */
#include "engine/DepthBlur.h"

#include <algorithm>
#include <cmath>

#include "filters/EdgeSmooth/EdgeSmooth.h"
#include "platform/foundation/Log.h"

namespace orvo {

namespace fnd = platform::foundation;
namespace gfx = platform::graphics;
using platform::image::Filter;
using platform::image::FilterValue;
using platform::image::Rect;
using platform::image::Vector;
using platform::imageio::DepthDataType;

namespace {

// Radius of the disparity's self-blur at aperture 1.
constexpr double kDisparityBlurFactor = 20;
// Side length of the focus rectangle in the unit square: one hundredth of the picture's width and
// height.
constexpr double kFocusRectSize = 0.01;
// Nearer-than-focus distances are kept at this share when folded below the focus plane.
constexpr double kFoldShare = 0.75;

// A matte as an upright image, or none when the bitmap holds no pixels.
std::optional<Image> matteImage(const gfx::Bitmap* matte, const char* which) {
    // A missing matte is not an error. The caller tells it apart from a failed matte by its null
    // pointer.
    if (!matte) return std::nullopt;
    if (!matte->valid()) {
        fnd::dlog("Depth blur: the ", which, " matte holds no pixels");
        return std::nullopt;
    }
    // The matte is turned with the same orientation as the disparity, so matte and map line up in
    // the effect.
    return Image::fromBitmap(*matte).oriented(kDepthOrientation);
}

}  // namespace

double clampedFocusCoordinate(double v) { return std::isnan(v) ? 0.5 : std::clamp(v, 0.0, 1.0); }

Rect depthBlurFocusRect(double focusX, double focusY) {
    // The axes swap and flip for the turn to upright portrait: a sensor focus of (0.2, 0.7) gives
    // a rectangle at x = 0.3, y = 0.8. Only the origin moves; the size stays fixed.
    return Rect{1 - clampedFocusCoordinate(focusY), 1 - clampedFocusCoordinate(focusX), kFocusRectSize, kFocusRectSize};
}

bool isApertureSet(double aperture) { return std::isfinite(aperture) && aperture > 0; }
// A setting of 2.8 gives the effect 1.8, and a setting of 1 gives 0.
double depthEffectAperture(double aperture) { return aperture - 1; }
// The radius is inversely proportional to the aperture: 2 gives 10 and 0.5 gives 40.
// makeDepthBlurFilter checks isApertureSet before calling this, so the divisor is above zero
// there.
double disparityBlurRadius(double aperture) { return kDisparityBlurFactor / aperture; }

double focusDisparityMean(const DepthData& disparity, double focusX, double focusY, int window) {
    const int w = disparity.width(), h = disparity.height();
    // The focus point becomes a pixel by truncation. A coordinate of 1.0 maps to w, one past the
    // last column, and the bounds below still keep the window inside the map.
    const int px = static_cast<int>(w * clampedFocusCoordinate(focusX));
    const int py = static_cast<int>(h * clampedFocusCoordinate(focusY));
    // The window is half-open, [p − window, p + window), and clipped to the map, so window 5 spans
    // at most 10 × 10 values.
    const int y0 = std::max(0, py - window), y1 = std::min(py + window, h);
    const int x0 = std::max(0, px - window), x1 = std::min(px + window, w);
    double sum = 0;
    long count = 0;
    for (int y = y0; y < y1; ++y) {
        const float* row = disparity.row(y);
        for (int x = x0; x < x1; ++x)
            if (std::isfinite(row[x])) sum += row[x], ++count;
    }
    return count ? sum / static_cast<double>(count) : 0.0;
}

void normalizeDisparity(bool fold, double focusX, double focusY, int window, DepthData& disparity) {
    const double mean = focusDisparityMean(disparity, focusX, focusY, window);
    for (int y = 0; y < disparity.height(); ++y) {
        float* row = disparity.row(y);
        for (int x = 0; x < disparity.width(); ++x) {
            // The shift t = value − mean + 1 puts the focus plane at 1. Example: with mean 0.4, a
            // value of 0.6 gives t = 1.2, folded to 1 − 0.75·0.2 = 0.85. A value of 0.3 gives 0.9
            // and stays unless fold is set, when it becomes 1.075. Non-finite values stay
            // non-finite.
            double t = 1 - mean + row[x];
            if (t > 1 || fold) t = 1 - kFoldShare * (t - 1);
            row[x] = static_cast<float>(t);
        }
    }
}

std::optional<Image> makeDisparityImage(const DepthData& depthData, bool fold, double focusX, double focusY) {
    if (!depthData.valid()) {
        fnd::dlog("Depth blur: the depth data holds no values");
        return std::nullopt;
    }
    // Always a copy: the photo's own map must read the same at its next development.
    DepthData disparity = depthData.converted(DepthDataType::Disparity);
    // Normalisation happens after the conversion, so the focus mean is taken in disparity units,
    // not depth units.
    normalizeDisparity(fold, focusX, focusY, kDisparityFocusWindow, disparity);
    auto bitmap = gfx::Bitmap::allocateUninitialized(disparity.width(), disparity.height(), gfx::PixelFormat::Grayf,
                                                     gfx::ColorSpace::extendedLinearSRGB(), gfx::AlphaMode::Opaque);
    if (!bitmap.valid()) {
        fnd::dlog("Depth blur: no memory for a ", disparity.width(), " x ", disparity.height(), " disparity image");
        return std::nullopt;
    }
    for (int y = 0; y < disparity.height(); ++y) {
        const float* src = disparity.row(y);
        float* dst = bitmap.rowAs<float>(y);
        // A hole would spread through every blur below; it reads as the focus plane instead.
        for (int x = 0; x < disparity.width(); ++x) dst[x] = std::isfinite(src[x]) ? src[x] : 1.0f;
    }
    // Disparity is data, not colour: tagged linear and unclipped so that no tone curve bends
    // the distances the effect measures from the focus plane (grey here carries the sRGB curve).
    return Image::fromBitmap(bitmap, gfx::ColorSpace::extendedLinearSRGB()).oriented(kDepthOrientation);
}

Image maskedBlur(const Image& image, const Image& mask, bool invert, double radius) {
    Image steering = mask;
    if (invert) {
        // If the inverter cannot be built or gives no image, the whole blur is skipped rather than
        // run with an uninverted mask.
        auto inverter = platform::image::makeFilter("CIColorInvert");
        std::optional<Image> inverted;
        if (inverter) {
            inverter->setValue("inputImage", mask);
            inverted = inverter->outputImage();
        }
        if (!inverted) {
            fnd::dlog("Depth blur: \"CIColorInvert\" is unavailable; the image stays unblurred");
            return image;
        }
        steering = *inverted;
    }
    auto blur = platform::image::makeFilter("CIMaskedVariableBlur");
    if (!blur) {
        fnd::dlog("Depth blur: \"CIMaskedVariableBlur\" is unavailable; the image stays unblurred");
        return image;
    }
    // Clamping to the extent keeps the blur from pulling in empty surroundings at the border; the
    // result is cropped back below.
    blur->setValue("inputImage", image.clampedToExtent());
    blur->setValue("inputRadius", radius);
    blur->setValue("inputMask", steering);
    auto out = blur->outputImage();
    if (!out) {
        fnd::dlog("Depth blur: the masked blur gave no image");
        return image;
    }
    return out->cropped(image.extent());
}

std::optional<Filter> makeDepthBlurFilter(const platform::image::Context& context, const Image& image,
                                          const Rect& focusRect, const DepthData* depthData,
                                          const gfx::Bitmap* portraitMatte, const gfx::Bitmap* hairMatte, double focusX,
                                          double focusY, double aperture) {
    if (!depthData) return std::nullopt;
    if (!isApertureSet(aperture)) {
        fnd::dlog("Depth blur: no aperture set (", aperture, "); the picture stays as it is");
        return std::nullopt;
    }
    const auto& calibration = depthData->cameraCalibrationData();
    // fold is off, so only values nearer than the focus plane are mirrored.
    auto disparity = makeDisparityImage(*depthData, false, focusX, focusY);
    if (!disparity) return std::nullopt;

    EdgeSmooth smooth;
    smooth.setInputImage(*disparity);
    auto smoothed = smooth.outputImage();
    if (!smoothed) return std::nullopt;  // EdgeSmooth has said why

    auto portrait = matteImage(portraitMatte, "portrait-effects");
    auto hair = matteImage(hairMatte, "hair");
    // A matte that was supplied but holds no pixels stops the effect; an absent matte only passes
    // none.
    if ((portraitMatte && !portrait) || (hairMatte && !hair)) return std::nullopt;

    // The map is its own mask, so each pixel's radius is its value times disparityBlurRadius. For
    // aperture 2, a value of 0.85 gets 10 × 0.85 = 8.5.
    const Image blurredDisparity = maskedBlur(*smoothed, *smoothed, false, disparityBlurRadius(aperture));

    auto filter = context.depthBlurEffectFilter(image, blurredDisparity, portrait, hair, kDepthOrientation);
    if (!filter) {
        fnd::dlog("Depth blur: the context has no depth-blur effect for this image");
        return std::nullopt;
    }
    // setDefaults has to come first, or it would reset the values set after it. The face-position
    // keys are then cleared with empty values.
    filter->setDefaults();
    filter->setValue("inputAperture", depthEffectAperture(aperture));
    filter->setValue("inputFocusRect", Vector{focusRect.x, focusRect.y, focusRect.width, focusRect.height});
    for (const char* key :
         {"inputNosePositions", "inputLeftEyePositions", "inputRightEyePositions", "inputChinPositions"})
        filter->setValue(key, FilterValue{});
    filter->setValue("inputCalibrationData", calibration);
    filter->setValue("inputScale", kDepthBlurScale);
    // The defaults reset the orientation the context was asked for.
    filter->setValue("inputOrientation", kDepthOrientation);
    return filter;
}

Image applyPortraitDepthBlur(const platform::image::Context& context, const Image& image, const DepthData* depthData,
                             const gfx::Bitmap* portraitMatte, const gfx::Bitmap* hairMatte, double focusX,
                             double focusY, std::optional<double> aperture) {
    // With no depth data or no aperture, the picture passes through untouched and nothing is
    // logged.
    if (!depthData || !aperture) return image;
    auto filter = makeDepthBlurFilter(context, image, depthBlurFocusRect(focusX, focusY), depthData, portraitMatte,
                                      hairMatte, focusX, focusY, *aperture);
    if (!filter) return image;
    auto output = filter->outputImage();
    const Rect extent = image.extent();
    // An infinite extent cannot become a bitmap, so it takes the same fallback.
    if (!output || extent.isInfinite()) {
        fnd::dlog("Depth blur: the effect gave no image; the picture stays as it is");
        return image;
    }
    // The extent is snapped to whole pixels before it sets the render's size and origin.
    const Rect area = extent.integral();
    auto bitmap = context.render(*output, area, gfx::PixelFormat::RGBA8);
    if (!bitmap) {
        fnd::dlog("Depth blur: rendering failed: ", bitmap.error().message());
        return image;
    }
    const Image flat = Image::fromBitmap(*bitmap);
    if (area.x == 0 && area.y == 0) return flat;
    // Back at the picture's place (a render's bitmap starts at the origin).
    return flat.transformed(platform::image::Affine::translation(area.x, area.y));
}

}  // namespace orvo
