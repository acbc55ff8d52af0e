#pragma once
// Area-averaging reduction of a decoded picture, row band by row band in parallel, with no
// whole-picture intermediate: the same pixels as graphics::resampled (the same weights, added
// in the same order), without its full-height float buffer of fresh pages.
#include "platform/graphics/Bitmap.h"

namespace platform::raw::detail {

graphics::Bitmap areaResampled(const graphics::Bitmap& in, int width, int height);

}  // namespace platform::raw::detail
