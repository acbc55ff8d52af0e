#pragma once
// The decoder's earlier whole-picture development, for comparing results.
#include "platform/graphics/Bitmap.h"
#include "platform/raw/RawFilter.h"

namespace rawtest {

// Develops a linear RGBAf picture (top row first) in place with `settings`.
void referenceDevelop(platform::graphics::Bitmap& pixels, const platform::raw::RawSettings& settings, bool rawSource);

}  // namespace rawtest
