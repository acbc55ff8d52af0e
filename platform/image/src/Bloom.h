#pragma once
// What the highlight glow reads of a bloom before it: red and alpha alone, a quarter of the work.
#include "Node.h"

namespace platform::image::detail {

// When node is a bloom, its red and alpha over r as two planes (r.width() floats a row), the
// same values as in its pixels, and true; false for any other node.
bool bloomRedAlpha(const Eval& ev, const Node& node, const IRect& r, float* red, float* alpha);

}  // namespace platform::image::detail
