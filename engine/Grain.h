#pragma once
// Film grain: a texture tiled over the picture, each tile turned by a random quarter turn,
// mixed in with soft light.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "platform/graphics/Bitmap.h"
#include "platform/image/Geometry.h"

namespace orvo {

// Answers 0…3: which of the four quarter turns (0, 90, 180, 270 degrees) the next tile gets.
using GrainAngleSource = std::function<int()>;
// A fresh uniform source, seeded from the system's entropy.
GrainAngleSource systemGrainAngleSource();

// "grain-texture-superfine" (1), "-fine" (2), "-medium" (3), "-coarse" (anything else).
std::string grainTextureName(double grainSize);
// Cache key of a grain layer: caller, texture and picture width.
std::string grainLayerKey(const std::string& callerName, const std::string& textureName, double width);

// Where the tiles of a layer go: tile (c, r) covers (stepX·c − o, stepY·r − o, tileW, tileH)
// in y-up layer coordinates (row 0 at the bottom).
struct GrainTileLayout {
    double overlap = 0;  // o
    double stepX = 0, stepY = 0;
    double tileWidth = 0, tileHeight = 0;
    int columns = 0, rows = 0;
    platform::image::Rect tile(int column, int row) const {
        return {stepX * column - overlap, stepY * row - overlap, tileWidth, tileHeight};
    }
};
// None when a step would not be positive (a texture no wider than twice the overlap would
// never cover the picture) or the numbers are unusable.
std::optional<GrainTileLayout> grainTileLayout(int textureWidth, int textureHeight, double layerWidth,
                                               double layerHeight, double overlap, double scale);

// The texture turned by angle (0, 90, 180 or 270 degrees counter-clockwise), 90 and 270 into
// a th × tw bitmap; same pixel format. Cached under name + "0.0" / "90.0" / …
std::optional<platform::graphics::Bitmap> rotatedGrainTile(const platform::graphics::Bitmap& texture,
                                                           const std::string& textureName, int angleDegrees);

// A bitmap of rect's size in the texture's format, covered by rotated tiles (nearest pixel,
// no smoothing). None when the layout is unusable or memory runs out.
std::optional<platform::graphics::Bitmap> makeGrainLayer(const platform::graphics::Bitmap& texture,
                                                         const std::string& textureName,
                                                         const platform::image::Rect& rect, double overlap,
                                                         double scale, const GrainAngleSource& random);

}  // namespace orvo
