/*
 * Builds the device list once from a device profile. Physical cameras become capture devices
 * first, then each virtual camera becomes a device made of physical ones of its constituent types
 * at the same position. devices filters that list by type, media type and position, and
 * defaultDevice takes the first match. shared builds a single instance from the current profile on
 * first use.
 */
#include "platform/capture/DeviceDiscovery.h"

#include <algorithm>

namespace platform::capture {

DeviceDiscovery::DeviceDiscovery(const device::DeviceProfile& profile) {
    const auto& cameras = profile.cameras();
    // Physical cameras first, so virtual ones can be made of them.
    std::vector<std::shared_ptr<CaptureDevice>> made(cameras.size());
    for (std::size_t i = 0; i < cameras.size(); ++i)
        if (!cameras[i].isVirtual()) made[i] = std::make_shared<CaptureDevice>(cameras[i]);
    for (std::size_t i = 0; i < cameras.size(); ++i) {
        if (!cameras[i].isVirtual()) continue;
        std::vector<std::shared_ptr<CaptureDevice>> parts;
        for (auto type : cameras[i].constituents) {
            for (std::size_t j = 0; j < cameras.size(); ++j) {
                // For each constituent type, the first physical camera at the same position is
                // taken; a type with no match is skipped, so a virtual device may have fewer parts
                // than constituents.
                if (made[j] && !cameras[j].isVirtual() && cameras[j].type == type &&
                    cameras[j].position == cameras[i].position) {
                    parts.push_back(made[j]);
                    break;
                }
            }
        }
        made[i] = std::make_shared<CaptureDevice>(cameras[i], std::move(parts));
    }
    devices_ = std::move(made);
}

DeviceDiscovery& DeviceDiscovery::shared() {
    // A function-local static, so it is initialised once, on first call, even with concurrent
    // callers.
    static DeviceDiscovery discovery(device::current());
    return discovery;
}

std::vector<std::shared_ptr<CaptureDevice>> DeviceDiscovery::devices(const std::vector<DeviceType>& types,
                                                                     MediaType mediaType,
                                                                     DevicePosition position) const {
    std::vector<std::shared_ptr<CaptureDevice>> out;
    // Results are ordered by the order of types, then by profile order; the find check lists a
    // device once even if types repeats.
    for (auto type : types) {
        for (const auto& d : devices_) {
            if (d->deviceType() != type || !d->hasMediaType(mediaType)) continue;
            if (position != DevicePosition::Unspecified && d->position() != position) continue;
            if (std::find(out.begin(), out.end(), d) == out.end()) out.push_back(d);
        }
    }
    return out;
}

std::shared_ptr<CaptureDevice> DeviceDiscovery::defaultDevice(DeviceType type, MediaType mediaType,
                                                              DevicePosition position) const {
    auto found = devices({type}, mediaType, position);
    // No match gives nullptr rather than an error.
    return found.empty() ? nullptr : found.front();
}

}  // namespace platform::capture
