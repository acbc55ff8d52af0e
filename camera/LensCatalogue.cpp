/*
 * Builds the lens list the script layer receives, one dictionary per discovered video camera on
 * any side. lensConversionFactor scales each device's zoom figures so that they count from the
 * wide-angle camera. Portrait zoom ranges are read only on system 17.2 and later.
 */
#include "camera/LensCatalogue.h"

namespace orvo {

using namespace platform::capture;
using platform::foundation::Array;
using platform::foundation::Dict;

float lensConversionFactor(DeviceType type) {
    return type == DeviceType::Triple || type == DeviceType::DualWide ? 2.0f : 1.0f;
}

namespace {

// Example: a triple camera with switch-overs [2, 6] has factor 2. Its lensPowers become [0.5, 1,
// 3], while virtualDeviceSwitches keeps the raw [2, 6].
Dict catalogueEntry(const CaptureDevice& device, bool depthZoomRangesAvailable) {
    const auto& switches = device.virtualDeviceSwitchOverVideoZoomFactors();
    const float factor = lensConversionFactor(device.deviceType());

    bool hasDepthSupport = false;
    float minZoom = 0, maxZoom = 0;
    for (const auto& format : device.formats()) {
        // Depth support is true if any format lists a depth data format, even when no zoom range
        // is read.
        if (!format.supportedDepthDataFormats().empty()) hasDepthSupport = true;
        const auto& ranges = format.supportedVideoZoomRangesForDepthDataDelivery();
        if (depthZoomRangesAvailable && !ranges.empty()) {
            // The last format that has ranges wins.
            minZoom = static_cast<float>(ranges.front().min) / factor;
            maxZoom = static_cast<float>(ranges.front().max) / factor;
        }
    }

    Array switchOvers, lensPowers;
    lensPowers.append(1.0f / factor);
    for (double s : switches) {
        switchOvers.append(s);
        lensPowers.append(static_cast<float>(s) / factor);
    }

    return Dict{
        {"deviceType", deviceTypeRawValue(device.deviceType())},
        {"lensConversionFactor", factor},
        {"hasDepthSupport", hasDepthSupport},
        {"minimumPortraitZoom", minZoom},
        {"maximumPortraitZoom", maxZoom},
        {"virtualDeviceSwitches", switchOvers},
        {"isVirtualDevice", !switches.empty()},
        {"lensPowers", lensPowers},
        {"position", static_cast<int>(device.position())},
    };
}

}  // namespace

Array listAvailableLenses(const DeviceDiscovery& discovery, const platform::device::DeviceProfile& phone) {
    static const std::vector<DeviceType> kDiscoveryOrder{DeviceType::DualWide,  DeviceType::Dual,
                                                         DeviceType::Triple,    DeviceType::Telephoto,
                                                         DeviceType::Wide,      DeviceType::UltraWide,
                                                         DeviceType::TrueDepth};
    const bool depthZoomRanges = phone.systemVersionAtLeast(17, 2);
    Array lenses;
    for (const auto& device : discovery.devices(kDiscoveryOrder, MediaType::Video, DevicePosition::Unspecified))
        lenses.append(catalogueEntry(*device, depthZoomRanges));
    return lenses;
}

}  // namespace orvo
