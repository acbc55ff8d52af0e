#pragma once
// Halation: the warm glow film shows around bright light.
#include <optional>

#include "platform/image/Image.h"

namespace orvo {

// The working numbers of the gain-map halation for a picture whose shorter side is m, a gain
// map whose shorter side is g, and a spread of `size` pixels at a 1512-pixel shorter side.
struct GainMapHalationParameters {
    double e = 0;                          // working shorter side: min(m, 1512)
    double d = 0;                          // scale back to full size: m / e
    double k = 0;                          // 1512 / e
    double gainScale = 0, imageScale = 0;  // e / g and e / m
    double firstBlur = 0;                  // 5 / k
    double spread = 0;                     // S = size / k × 0.75 (the dilation radius)
    double bloomRadius = 0;                // S / 2
    double lastBlur = 0;                   // 2 S
};
// None when either side is not a positive number.
std::optional<GainMapHalationParameters> gainMapHalationParameters(double m, double g, double size);

class FilterController;

// How the gain-map halation is worked out: as one fused stage wherever it can serve, or with
// the filters one by one (the reference the fused stage is checked against).
enum class GainMapHalationRoute { fused, filters };
// FilterController::applyGainMapHalation along the given route.
platform::image::Image gainMapHalation(const FilterController& engine, const platform::image::Image& image,
                                       const platform::image::Image& gainMap, double strength, double size,
                                       double headroom, GainMapHalationRoute route);

inline constexpr double kHalationThreshold = 0.8;
inline constexpr double kHalationWorkingSide = 1512;

}  // namespace orvo
