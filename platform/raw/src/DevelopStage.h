#pragma once
// The decoder's adjustments as one stage of the image engine: per-pixel adjustments fused with
// those that read neighbours, computed tile by tile over the decoded picture.
#include <memory>
#include <vector>

#include "ToneBase.h"
#include "platform/graphics/Bitmap.h"
#include "platform/image/Image.h"
#include "platform/raw/RawSettings.h"

namespace platform::raw::detail {

// What one develop does, worked out once from the settings and the picture's size.
struct DevelopPlan {
    struct Mask {
        int radius;
        float strength;  // amount × the mask's own weight
    };
    int width = 0, height = 0;  // the decoded, upright picture
    float exposureGain = 1;
    float luminanceNoise = 0, colorNoise = 0, moire = 0;  // 0: off
    std::shared_ptr<const ToneGain> toneGain;             // none: no local tone mapping
    float boost = 0, boostShadow = 1;                     // boost 0: linear
    bool gamutMapping = false;
    std::vector<Mask> masks;  // unsharp masks on luminance, measured on the same luminance
    float clipLow = 0, clipHigh = 1;

    // Settings a processed picture does not support (noise and moiré reduction, local tone
    // map, boost, gamut mapping) apply to RAW sources only. Tone mapping's gain is supplied
    // separately (it needs the pixels).
    static DevelopPlan make(const RawSettings& settings, bool rawSource, int width, int height);
    // Whether local tone mapping is on in `settings` for a source.
    static bool wantsToneMap(const RawSettings& settings, bool rawSource);
    // How far around a pixel the stage reads.
    int margin() const;
    // Whether a stage before the unsharp masks changes pixels.
    bool changesPixelsBeforeMasks() const;
};

// The adjusted picture as a recipe over `picture`: RGBAf, extended linear sRGB, top row first,
// width × height of the plan. The recipe reads the bitmap's rows itself and shares its owner.
image::Image developedImage(const graphics::Bitmap& picture, DevelopPlan plan);

}  // namespace platform::raw::detail
