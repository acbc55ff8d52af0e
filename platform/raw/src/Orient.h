#pragma once
// Turning a decoded picture upright by its image-property orientation, row bands in parallel:
// the same pixels as graphics::oriented.
#include "platform/graphics/Bitmap.h"

namespace platform::raw::detail {

// The bitmap itself for orientation 1 (or a value outside 1…8); invalid when out of memory.
graphics::Bitmap orientedUpright(const graphics::Bitmap& in, int orientation);

}  // namespace platform::raw::detail
