#pragma once
// The decoder's adjustments.

namespace platform::raw {

// The decoder's adjustments. Neutral values leave the picture unchanged:
// exposure 0, noise/moiré/local tone map/detail/contrast/sharpness ≤ 0, boost 0 (linear),
// boost shadow 1, scale 1. A negative amount means "off".
struct RawSettings {
    float exposure = 0;                       // stops, on linear data
    float colorNoiseReductionAmount = 0;      // 0…1
    float luminanceNoiseReductionAmount = 0;  // 0…1
    float moireReductionAmount = 0;           // 0…1
    float localToneMapAmount = 0;             // 0…1
    bool gamutMappingEnabled = true;
    float boostAmount = 1;                 // 0 linear … 1 full base curve
    float boostShadowAmount = 1;           // 0…2, only with boost > 0
    float extendedDynamicRangeAmount = 0;  // 0 clips to SDR; 1, 2 keep more headroom
    float detailAmount = 0;                // 0…3
    float contrastAmount = 0;              // 0…1
    float sharpnessAmount = 0;             // 0…1 (larger values sharpen more)
    float scaleFactor = 1;                 // (0, 1]

    bool operator==(const RawSettings&) const = default;
};

}  // namespace platform::raw
