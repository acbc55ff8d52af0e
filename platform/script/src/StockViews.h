#pragma once
#include <vector>

#include "platform/script/Bridge.h"

namespace platform::script {

// The components besides the system's views: "Text", "Stack", "Pressable", "LibraryImage".
std::vector<Registration> stockRegistrations();

}  // namespace platform::script
