#pragma once
// Pictures drawn in one pass: 8-bit source pixels taken through axis-aligned bilinear
// resamplings and crops straight into a texture. The taps and sums are the general renderer's,
// so a single resampling of a "420f" frame gives the same bytes as rendering its recipe;
// chained resamplings are summed as one (within a level of the step-by-step result).
#include <memory>
#include <optional>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/graphics/Bitmap.h"
#include "platform/gpu/PixelBufferImage.h"
#include "platform/gpu/Texture.h"
#include "platform/image/Geometry.h"
#include "platform/image/Image.h"

namespace platform::gpu {

// One bilinear resampling (scale and translation; the last one of a drawing may also turn by
// quarter turns or mirror), then, when set, a crop of the result.
struct ResampleStep {
    image::Affine transform;
    std::optional<image::Rect> crop;
};

// The source is a "420f" frame, or, when `bitmap` is set, 8-bit premultiplied working values
// (BGRA8 or RGBA8, top row first). Source pixel (i, j) covers [i, i + 1) × [j, j + 1) in
// recipe space (y up), as an image made from it does.
struct ResampledPicture {
    PixelBufferView frame;
    std::shared_ptr<const graphics::Bitmap> bitmap;
    std::vector<ResampleStep> steps;
};

// The picture as an image recipe: the source as an image (a bitmap's bytes read as working
// values, level × 1/255), each step's transform and crop. None for a source that is not usable.
std::optional<image::Image> imageOfPicture(const ResampledPicture& picture);

// Whether the picture taken through `last` can be drawn by drawResampled: a usable source, at
// most one step, a scale and translation, and `last` one too or a quarter turn of one.
bool canDrawResampled(const ResampledPicture& picture, const image::Affine& last);

// Draws the area [0, width) × [0, height) (recipe space, y up) of the picture taken through
// its steps and then `last` into the texture's top-left width × height pixels: premultiplied,
// working values written as they are (a gamma-encoded working space). Runs on the image
// workers. Refused when canDrawResampled says no or the size does not fit the texture.
foundation::Status drawResampled(const ResampledPicture& picture, const image::Affine& last, Texture& texture,
                                 int width, int height);

}  // namespace platform::gpu
