#pragma once
// The lens-type names the script layer sends and sees: the capture system's raw device-type names.
#include <optional>
#include <string_view>

#include "platform/capture/Types.h"

namespace orvo {

// The device type a lens-type name stands for; none for any other string.
std::optional<platform::capture::DeviceType> deviceTypeForLensType(std::string_view lensType);

}  // namespace orvo
