#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/device/Cameras.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace platform::device {

using foundation::Dict;

struct ScreenInfo {
    double width = 0;   // points
    double height = 0;  // points
    double scale = 1;   // pixels per point
};

// The simulated phone's facts, read from a device profile (JSON). Sections that other
// stand-ins read stay available through `profile()`.
class DeviceProfile {
public:
    static foundation::Result<DeviceProfile> fromJson(std::string_view json);
    static foundation::Result<DeviceProfile> fromDict(const Dict& profile);
    static foundation::Result<DeviceProfile> load(const std::filesystem::path& path);
    // The built-in default: a recent three-camera phone.
    static const DeviceProfile& builtInDefault();

    const std::string& name() const { return name_; }
    // The maker a photo's metadata names ("make", default "Apple").
    const std::string& make() const { return make_; }
    const std::string& modelIdentifier() const { return model_; }
    const std::string& systemVersion() const { return version_; }
    std::uint64_t physicalMemory() const { return memory_; }
    const ScreenInfo& screen() const { return screen_; }
    const Dict& profile() const { return profile_; }
    // The phone's cameras, physical and virtual, in the profile's order.
    const std::vector<Camera>& cameras() const { return cameras_; }

    // Numeric comparison of the dotted system version ("17.5" ≥ 17.0, "16.10" > 16.9).
    bool systemVersionAtLeast(int major, int minor = 0) const;

private:
    std::string name_, model_, version_, make_ = "Apple";
    std::uint64_t memory_ = 0;
    ScreenInfo screen_;
    Dict profile_;
    std::vector<Camera> cameras_;
};

// The profile of the running simulation (the built-in default until replaced).
const DeviceProfile& current();
void setCurrent(DeviceProfile profile);
// A profile by name from the bundle's "devices" folder, or a path to a JSON file.
foundation::Result<DeviceProfile> findProfile(const std::string& nameOrPath);

}  // namespace platform::device
