#pragma once
// The camera simulation's scenes: an upright picture and the distance of each of its pixels.
#include <optional>
#include <string>

#include "platform/graphics/Bitmap.h"
#include "tools/resgen/ParamFile.h"

namespace orvo::resgen {

struct SceneImages {
    platform::graphics::Bitmap picture;  // RGBA8, sRGB, opaque
    platform::graphics::Bitmap depth;    // Grayf, millimetres / 65535 (a 16-bit PNG in mm)
};

// kind scene: a head-and-shoulders figure near the camera, with a face-like oval (eyes, brows,
// nose, mouth) that a face detector can find, before a far wall and a floor.
std::optional<SceneImages> generateScene(const ParamFile& params, std::string& error);

}  // namespace orvo::resgen
