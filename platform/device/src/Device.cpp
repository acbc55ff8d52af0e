/*
 * Builds a DeviceProfile from JSON text, a file or a parsed dictionary. It checks the required
 * top-level fields, hands the cameras section to parseCameras, and keeps the whole dictionary so
 * other sections can be read. The built-in default is parsed once from an embedded string. The
 * current profile starts as a copy of that default on first access and can be replaced with
 * setCurrent, both under one mutex. findProfile treats names with a slash or a .json suffix as
 * paths.
 */
#include "platform/device/Device.h"

#include <charconv>
#include <mutex>
#include <optional>

#include "platform/foundation/Bundle.h"

namespace platform::device {

using foundation::Error;
using foundation::Result;
using foundation::Value;

namespace {

constexpr const char* kDomain = "DeviceProfile";

// Generated from resources/devices/iphone15pro.json at build time.
constexpr const char* kBuiltInProfile =
#include "BuiltInProfile.inc"
    ;

Error invalid(const std::string& what) { return Error{kDomain, 1, what}; }

std::mutex gMutex;
std::optional<DeviceProfile> gCurrent;

// Parses digits starting at pos and moves pos past them. On failure, from_chars leaves the pointer
// at the start and 0 is returned. "17.5" gives 17 with pos at the dot.
int leadingInt(std::string_view s, std::size_t& pos) {
    int v = 0;
    auto r = std::from_chars(s.data() + pos, s.data() + s.size(), v);
    pos = static_cast<std::size_t>(r.ptr - s.data());
    return r.ec == std::errc() ? v : 0;
}

}  // namespace

Result<DeviceProfile> DeviceProfile::fromDict(const Dict& d) {
    DeviceProfile p;
    p.profile_ = d;
    // Gives null both for a missing key and for a value that is not a string, so each required
    // check covers both cases.
    auto str = [&](const char* key) -> const std::string* { return d.find(key) ? d.find(key)->string() : nullptr; };
    if (!str("modelIdentifier")) return invalid("\"modelIdentifier\" must be a string");
    if (!str("systemVersion")) return invalid("\"systemVersion\" must be a string");
    p.model_ = *str("modelIdentifier");
    p.version_ = *str("systemVersion");
    // name is optional and falls back to the model identifier.
    p.name_ = str("name") ? *str("name") : p.model_;
    // make is optional; if present it must be a string, and otherwise the default stays.
    if (d.find("make")) {
        if (!str("make")) return invalid("\"make\" must be a string");
        p.make_ = *str("make");
    }
    auto mem = d.get("physicalMemory").number();
    if (!mem || *mem <= 0) return invalid("\"physicalMemory\" must be a positive number");
    // A fractional value is truncated by the cast.
    p.memory_ = static_cast<std::uint64_t>(*mem);
    auto screen = d.get("screen").dict();
    if (!screen) return invalid("\"screen\" must be an object");
    auto w = screen->get("width").number(), h = screen->get("height").number(), s = screen->get("scale").number();
    if (!w || !h || !s || *w <= 0 || *h <= 0 || *s <= 0)
        return invalid("\"screen\" needs positive \"width\", \"height\" and \"scale\"");
    p.screen_ = {*w, *h, *s};
    // Cameras are read last, so bad basic fields are reported before any camera problem.
    auto cameras = parseCameras(d);
    if (!cameras) return cameras.error();
    p.cameras_ = std::move(*cameras);
    return p;
}

Result<DeviceProfile> DeviceProfile::fromJson(std::string_view json) {
    auto v = Value::fromJson(json);
    if (!v) return invalid("not valid JSON: " + v.error().description);
    auto d = v->dict();
    if (!d) return invalid("a device profile is a JSON object");
    return fromDict(*d);
}

Result<DeviceProfile> DeviceProfile::load(const std::filesystem::path& path) {
    auto bytes = foundation::readFile(path);
    if (!bytes) return Error{kDomain, 2, "cannot read " + path.string()};
    return fromJson(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

const DeviceProfile& DeviceProfile::builtInDefault() {
    static const DeviceProfile p = [] {
        auto r = fromJson(kBuiltInProfile);
        // The lambda runs once, on the first call. If the embedded profile fails to parse, the
        // result is an empty profile, not an error.
        return r ? *r : DeviceProfile{};
    }();
    return p;
}

bool DeviceProfile::systemVersionAtLeast(int major, int minor) const {
    std::size_t pos = 0;
    int ma = leadingInt(version_, pos);
    int mi = 0;
    if (pos < version_.size() && version_[pos] == '.') {
        ++pos;
        mi = leadingInt(version_, pos);
    }
    // Majors are compared first, and equal majors fall back to minors. "16.10" reads minor 10, so
    // it beats 16.9, unlike a text comparison. A version with no dot has minor 0.
    return ma != major ? ma > major : mi >= minor;
}

const DeviceProfile& current() {
    std::lock_guard lock(gMutex);
    // The lock makes the first-use copy of the default happen once, even with callers arriving at
    // the same time.
    if (!gCurrent) gCurrent = DeviceProfile::builtInDefault();
    return *gCurrent;
}

void setCurrent(DeviceProfile profile) {
    std::lock_guard lock(gMutex);
    gCurrent = std::move(profile);
}

Result<DeviceProfile> findProfile(const std::string& nameOrPath) {
    // Any slash or a .json suffix means a file path; otherwise the name is looked up as a json
    // resource in the main bundle's devices folder.
    if (nameOrPath.find('/') != std::string::npos || nameOrPath.ends_with(".json"))
        return DeviceProfile::load(nameOrPath);
    auto path = foundation::Bundle::main().pathForResource(nameOrPath, "json", "devices");
    if (!path) return Error{kDomain, 3, "no device profile named \"" + nameOrPath + "\""};
    return DeviceProfile::load(*path);
}

}  // namespace platform::device
