#pragma once
// Whole-bitmap orientation and resampling.
#include "platform/graphics/Bitmap.h"

namespace platform::graphics {

// Turns stored pixels upright for an image-property orientation (1…8, EXIF meaning); other
// values answer the bitmap unchanged. Any pixel format; the result owns its pixels.
Bitmap oriented(const Bitmap& bitmap, int orientation);

// Area-averaging resample to exactly width × height (nearest pixel where it enlarges), any
// pixel format. Same size answers the bitmap itself.
Bitmap resampled(const Bitmap& bitmap, int width, int height);

}  // namespace platform::graphics
