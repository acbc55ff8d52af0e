#pragma once
// Portrait depth blur of captured photographs: the photo's disparity, shifted so that the
// focus point sits at 1.0, smoothed along edges and blurred by itself, steers the platform's
// depth-blur effect together with the portrait and hair mattes.
#include <optional>

#include "platform/graphics/Bitmap.h"
#include "platform/image/Context.h"
#include "platform/image/Filter.h"
#include "platform/image/Geometry.h"
#include "platform/image/Image.h"
#include "platform/imageio/DepthData.h"

namespace orvo {

using platform::image::Image;
using platform::imageio::DepthData;

// Half-width of the window around the focus point whose mean disparity becomes the focus plane.
inline constexpr int kDisparityFocusWindow = 5;
// Image-property orientation of the disparity, the mattes and the effect: the sensor image
// turned to upright portrait.
inline constexpr int kDepthOrientation = 6;
inline constexpr double kDepthBlurScale = 0.1;

// A focus coordinate made safe to index with: clamped to [0, 1], NaN read as the centre.
double clampedFocusCoordinate(double v);
// The upright image's focus rectangle (unit square, y up) for a sensor focus point.
platform::image::Rect depthBlurFocusRect(double focusX, double focusY);
// An aperture is set only when it is finite and above 0 (the settings' own rule).
bool isApertureSet(double aperture);
double depthEffectAperture(double aperture);  // what the effect's "inputAperture" gets
double disparityBlurRadius(double aperture);  // radius of the disparity's self-blur

// Mean of the finite values in the window of half-width `window` around the focus point;
// 0 when the window holds none.
double focusDisparityMean(const DepthData& disparity, double focusX, double focusY, int window);

// Shifts every value so the focus window's mean lands on 1.0; values nearer than the focus
// plane (above 1), or all values when `fold`, are mirrored below 1 at three quarters of their
// distance. Rewrites `disparity` in place: hand it a copy, never a photo's own map.
void normalizeDisparity(bool fold, double focusX, double focusY, int window, DepthData& disparity);

// The normalised disparity of a copy of `depthData` (depth is converted) as an upright image.
// Values without a disparity (holes) read as the focus plane. None for an empty map.
std::optional<Image> makeDisparityImage(const DepthData& depthData, bool fold, double focusX, double focusY);

// `image` blurred by `mask` (green × radius per pixel; inverted first when `invert`), edges
// clamped, cropped to the image. The image itself when a filter is unavailable.
Image maskedBlur(const Image& image, const Image& mask, bool invert, double radius);

// The configured depth-blur effect over `image`, or none: no depth data, no aperture set,
// or a piece the effect needs cannot be made (logged). The mattes are grey maps of any size.
std::optional<platform::image::Filter> makeDepthBlurFilter(const platform::image::Context& context, const Image& image,
                                                           const platform::image::Rect& focusRect,
                                                           const DepthData* depthData,
                                                           const platform::graphics::Bitmap* portraitMatte,
                                                           const platform::graphics::Bitmap* hairMatte, double focusX,
                                                           double focusY, double aperture);

// The development step: with depth data and an aperture, the effect rendered through
// `context` to a bitmap and wrapped again; otherwise, or when any part fails, `image` itself.
Image applyPortraitDepthBlur(const platform::image::Context& context, const Image& image, const DepthData* depthData,
                             const platform::graphics::Bitmap* portraitMatte,
                             const platform::graphics::Bitmap* hairMatte, double focusX, double focusY,
                             std::optional<double> aperture);

}  // namespace orvo
