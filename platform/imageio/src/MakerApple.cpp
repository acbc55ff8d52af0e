// The phone maker note: "Apple iOS\0", a 2-byte version, "MM", then one big-endian IFD whose
// value offsets count from the start of the note. Exiv2 keeps it opaque, so we read it here.
#include <cstring>

#include "Internal.h"

namespace platform::imageio {
namespace {

constexpr std::size_t kHeader = 14;
constexpr std::size_t kMaxEntries = 512;
constexpr std::size_t kMaxBytesValue = 4096;

std::size_t typeSize(std::uint16_t type) {
    switch (type) {
        case 1: case 2: case 6: case 7: return 1;
        case 3: case 8: return 2;
        case 4: case 9: case 11: return 4;
        case 5: case 10: case 12: return 8;
        default: return 0;
    }
}

Value component(const std::uint8_t* p, std::uint16_t type) {
    switch (type) {
        case 1: case 7: return static_cast<int>(p[0]);
        case 6: return static_cast<int>(static_cast<std::int8_t>(p[0]));
        case 3: return static_cast<int>(be16(p));
        case 8: return static_cast<int>(static_cast<std::int16_t>(be16(p)));
        case 4: return static_cast<long long>(be32(p));
        case 9: return static_cast<long long>(static_cast<std::int32_t>(be32(p)));
        case 5: {
            const auto n = be32(p), d = be32(p + 4);
            return d == 0 ? Value() : Value(double(n) / double(d));
        }
        case 10: {
            const auto n = static_cast<std::int32_t>(be32(p)), d = static_cast<std::int32_t>(be32(p + 4));
            return d == 0 ? Value() : Value(double(n) / double(d));
        }
        case 11: {
            const std::uint32_t bits = be32(p);
            float f;
            std::memcpy(&f, &bits, 4);
            return static_cast<double>(f);
        }
        case 12: {
            const std::uint64_t bits = (std::uint64_t(be32(p)) << 32) | be32(p + 4);
            double d;
            std::memcpy(&d, &bits, 8);
            return d;
        }
        default: return {};
    }
}

}  // namespace

std::optional<Dict> parseAppleMakerNote(const std::uint8_t* data, std::size_t size) {
    if (!data || size < kHeader + 2 || std::memcmp(data, "Apple iOS\0", 10) != 0 || data[12] != 'M' || data[13] != 'M')
        return std::nullopt;
    const std::size_t entries = be16(data + kHeader);
    if (entries > kMaxEntries) return std::nullopt;
    Dict out;
    for (std::size_t i = 0; i < entries; ++i) {
        const std::size_t e = kHeader + 2 + i * 12;
        if (e + 12 > size) break;  // a cut note keeps the entries that are whole
        const std::uint16_t tag = be16(data + e), type = be16(data + e + 2);
        const std::uint32_t count = be32(data + e + 4);
        const std::size_t unit = typeSize(type);
        if (unit == 0 || count == 0) continue;
        const std::uint64_t total = std::uint64_t(unit) * count;
        const std::uint8_t* p = data + e + 8;
        if (total > 4) {
            const std::uint32_t offset = be32(data + e + 8);
            if (offset > size || total > size - offset) continue;  // points outside the note
            p = data + offset;
        }
        Value v;
        if (type == 2) {
            std::string s(reinterpret_cast<const char*>(p), static_cast<std::size_t>(total));
            s.resize(std::strlen(s.c_str()));
            v = s;
        } else if (type == 7 && count > 1) {
            if (total > kMaxBytesValue) continue;
            v = Bytes(p, p + total);
        } else if (count == 1) {
            v = component(p, type);
        } else {
            if (count > 256) continue;
            foundation::Array a;
            for (std::uint32_t k = 0; k < count; ++k) a.append(component(p + k * unit, type));
            v = a;
        }
        if (!v.isNone()) out.set(std::to_string(tag), v);
    }
    return out;
}

}  // namespace platform::imageio
