#pragma once
#include <vector>

#include "platform/script/Bridge.h"

namespace platform::script {

// The host's own views: "View", "ImageView" and "VisualEffectView".
std::vector<Registration> builtInRegistrations();

}  // namespace platform::script
