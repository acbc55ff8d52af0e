#pragma once
// Finds the cameras of a device profile. Each camera is one CaptureDevice object for the life
// of the discovery, so its settings persist between look-ups.
#include <memory>
#include <vector>

#include "platform/capture/CaptureDevice.h"
#include "platform/device/Device.h"

namespace platform::capture {

class DeviceDiscovery {
public:
    explicit DeviceDiscovery(const device::DeviceProfile& profile);

    // The discovery over the current device profile, made on first use.
    static DeviceDiscovery& shared();

    // Devices of the given types with the media type at the position (Unspecified: any),
    // ordered by the order of `types`, then by the profile's order.
    std::vector<std::shared_ptr<CaptureDevice>> devices(const std::vector<DeviceType>& types, MediaType mediaType,
                                                        DevicePosition position) const;
    // The first device of that type at that position; none when the phone has no such camera.
    std::shared_ptr<CaptureDevice> defaultDevice(DeviceType type, MediaType mediaType,
                                                 DevicePosition position) const;
    const std::vector<std::shared_ptr<CaptureDevice>>& allDevices() const { return devices_; }

private:
    std::vector<std::shared_ptr<CaptureDevice>> devices_;
};

}  // namespace platform::capture
