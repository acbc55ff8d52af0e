#pragma once
// The list of cameras on the phone with their zoom figures, as the script layer receives it.
#include "platform/capture/DeviceDiscovery.h"
#include "platform/device/Device.h"
#include "platform/foundation/Value.h"

namespace orvo {

// Zoom figures of the virtual cameras that start at the ultra-wide are given relative to the
// wide-angle camera, so they are divided by this factor: 2 for triple and dual-wide, else 1.
float lensConversionFactor(platform::capture::DeviceType type);

// One entry per camera, in discovery order (dual-wide, dual, triple, telephoto, wide-angle,
// ultra-wide, TrueDepth): "deviceType", "lensConversionFactor", "hasDepthSupport",
// "minimumPortraitZoom", "maximumPortraitZoom", "virtualDeviceSwitches", "isVirtualDevice",
// "lensPowers", "position".
platform::foundation::Array listAvailableLenses(const platform::capture::DeviceDiscovery& discovery,
                                                const platform::device::DeviceProfile& phone);

}  // namespace orvo
