#pragma once
// Turns one parameter file into the bitmap the engine looks up by name.
#include <functional>
#include <optional>
#include <string>

#include "platform/graphics/Bitmap.h"
#include "tools/resgen/ParamFile.h"

namespace orvo::resgen {

using platform::graphics::Bitmap;

// The 512 × 512 image of a 64³ cube: pixel (x, y) holds the entry for red level x mod 64,
// green level 8 × (y mod 8) + x div 64, blue level y div 8.
Bitmap cubeImage(const std::function<Vec3(const Vec3&)>& transform);
// The input colour a cube image pixel stands for.
Vec3 cubeInput(int x, int y);

// kind colour/mono → cube image; skin → the skin-tone overlay; gradient → a horizontal ramp;
// grain → a tileable grain texture. None with `error` naming the problem.
std::optional<Bitmap> generate(const ParamFile& params, std::string& error);

}  // namespace orvo::resgen
