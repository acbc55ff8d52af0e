/*
 * Maps a lens type string to the DeviceType whose raw value equals it, checking seven types in a
 * fixed order. A string matching none gives no type.
 */
#include "camera/LensTypes.h"

#include <array>

namespace orvo {

using platform::capture::DeviceType;

std::optional<DeviceType> deviceTypeForLensType(std::string_view lensType) {
    static constexpr std::array kTypes{DeviceType::Wide,     DeviceType::UltraWide, DeviceType::Telephoto,
                                       DeviceType::TrueDepth, DeviceType::Dual,     DeviceType::DualWide,
                                       DeviceType::Triple};
    for (DeviceType type : kTypes)
        if (lensType == platform::capture::deviceTypeRawValue(type)) return type;
    return std::nullopt;
}

}  // namespace orvo
