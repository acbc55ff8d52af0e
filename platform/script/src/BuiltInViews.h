#pragma once
#include <optional>
#include <vector>

#include "platform/script/Bridge.h"
#include "platform/ui/Geometry.h"

namespace platform::script {

// The host's own views: "View", "ImageView" and "VisualEffectView".
std::vector<Registration> builtInRegistrations();

// A colour from the script: "#rgb", "#rrggbb", "#rrggbbaa", or [r, g, b(, a)] in 0…1.
std::optional<ui::Color> parseColor(const Value& v);

}  // namespace platform::script
