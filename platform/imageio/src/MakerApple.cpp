// The phone maker note: "Apple iOS\0", a 2-byte version, "MM", then one big-endian IFD whose
// value offsets count from the start of the note. Exiv2 keeps it opaque, so we read it here.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "ByteStream.h"
#include "Internal.h"

namespace platform::imageio {
namespace {

// 10 signature bytes, 2 version bytes and "MM"; the entry count follows.
constexpr std::size_t kHeader = 14;
constexpr std::size_t kMaxEntries = 512;
constexpr std::size_t kMaxBytesValue = 4096;

// Byte size of each TIFF field type code. Unknown codes give 0, and their entries are skipped.
std::size_t typeSize(std::uint16_t type) {
    switch (type) {
        case 1:
        case 2:
        case 6:
        case 7:
            return 1;
        case 3:
        case 8:
            return 2;
        case 4:
        case 9:
        case 11:
            return 4;
        case 5:
        case 10:
        case 12:
            return 8;
        default:
            return 0;
    }
}

// One value of `type` at `at` inside the note; the caller has checked that it fits.
Value component(const ByteReader& note, std::size_t at, std::uint16_t type) {
    // Reads that fall outside the note give 0.
    const auto u8 = [&] { return static_cast<std::uint8_t>(note.at(at, 1).value_or(0)); };
    const auto u16 = [&] { return note.u16At(at).value_or(0); };
    const auto u32 = [&](std::size_t o) { return note.u32At(at + o).value_or(0); };
    switch (type) {
        case 1:
        case 7:
            return static_cast<int>(u8());
        case 6:
            // Sign-extends, so 0xFF becomes −1.
            return static_cast<int>(static_cast<std::int8_t>(u8()));
        case 3:
            return static_cast<int>(u16());
        case 8:
            return static_cast<int>(static_cast<std::int16_t>(u16()));
        case 4:
            return static_cast<long long>(u32(0));
        case 9:
            return static_cast<long long>(static_cast<std::int32_t>(u32(0)));
        case 5: {
            const auto n = u32(0), d = u32(4);
            // A zero denominator gives no value. A single entry is then dropped, while inside an
            // array it stays as an empty element.
            return d == 0 ? Value() : Value(double(n) / double(d));
        }
        case 10: {
            const auto n = static_cast<std::int32_t>(u32(0)), d = static_cast<std::int32_t>(u32(4));
            return d == 0 ? Value() : Value(double(n) / double(d));
        }
        case 11: {
            const std::uint32_t bits = u32(0);
            float f;
            std::memcpy(&f, &bits, 4);
            return static_cast<double>(f);
        }
        case 12: {
            // The eight bytes are read as one integer and reinterpreted as a double.
            const std::uint64_t bits = note.at(at, 8).value_or(0);
            double d;
            std::memcpy(&d, &bits, 8);
            return d;
        }
        default:
            return {};
    }
}

}  // namespace

// Returns nothing when the signature, "MM" or count bytes are missing, or when the count exceeds
// the cap. Otherwise it returns a dictionary keyed by decimal tag number, skipping entries it
// cannot read.
std::optional<Dict> parseAppleMakerNote(const std::uint8_t* data, std::size_t size) {
    const ByteReader note(data, size, Endian::Big);
    // The two version bytes at offset 10 are not checked.
    if (!note.matches(0, "Apple iOS\0", 10) || !note.matches(12, "MM", 2) || !note.has(kHeader + 2))
        return std::nullopt;
    // Safe to dereference because has(kHeader + 2) passed.
    const std::size_t entries = *note.u16At(kHeader);
    if (entries > kMaxEntries) return std::nullopt;
    Dict out;
    for (std::size_t i = 0; i < entries; ++i) {
        // Each 12-byte entry holds the tag, type, count, and then a value or offset.
        const std::size_t e = kHeader + 2 + i * 12;
        if (!note.contains(e, 12)) break;  // a cut note keeps the entries that are whole
        const std::uint16_t tag = *note.u16At(e), type = *note.u16At(e + 2);
        const std::uint32_t count = *note.u32At(e + 4);
        const std::size_t unit = typeSize(type);
        if (unit == 0 || count == 0) continue;
        // The product is taken in 64 bits, so a count near 2^32 times 8 cannot overflow.
        const std::uint64_t total = std::uint64_t(unit) * count;
        std::size_t at = e + 8;
        // Values of up to 4 bytes sit inside the entry at e+8. Longer ones are at an offset
        // counted from the note's start.
        if (total > 4) {
            at = *note.u32At(e + 8);
            // Written as two comparisons so that at + total is never formed and cannot wrap.
            if (at > size || total > size - at) continue;  // points outside the note
        }
        const auto* p = data + at;
        Value v;
        if (type == 2) {
            std::string s(reinterpret_cast<const char*>(p), static_cast<std::size_t>(total));
            // Cut at the first NUL, so "abc\0\0" becomes "abc".
            s.resize(std::strlen(s.c_str()));
            v = s;
        } else if (type == 7 && count > 1) {
            if (total > kMaxBytesValue) continue;
            v = Bytes(p, p + total);
        } else if (count == 1) {
            v = component(note, at, type);
        } else {
            // Arrays longer than 256 items are dropped.
            if (count > 256) continue;
            foundation::Array a;
            for (std::uint32_t k = 0; k < count; ++k) a.append(component(note, at + k * unit, type));
            v = a;
        }
        // Tag 10 is stored under the key "10".
        if (!v.isNone()) out.set(std::to_string(tag), v);
    }
    return out;
}

}  // namespace platform::imageio

namespace platform::imageio {
namespace {

// A signed rational close to v: the phone writes its floats this way.
std::pair<std::int32_t, std::int32_t> signedRational(double v) {
    // Uses the largest power-of-ten denominator up to 10^6 that keeps the numerator within int32.
    // For v = 5000, 5e9 is too big, so den is 100000 and the result is {500000000, 100000}.
    std::int32_t den = 1000000;
    while (den > 1 && std::fabs(v) * den > 2147483647.0) den /= 10;
    return {static_cast<std::int32_t>(std::llround(v * den)), den};
}

}  // namespace

// The result can be read back by parseAppleMakerNote. Only keys that are decimal tags up to
// 0xFFFF, with string, int32 or finite number values, are written; nothing is returned when none
// qualify.
std::optional<Bytes> makeAppleMakerNote(const Dict& values) {
    struct Entry {
        std::uint16_t tag, type;
        std::uint32_t count;
        Bytes payload;  // big-endian
    };
    std::vector<Entry> entries;
    for (const auto& [key, value] : values.entries()) {
        char* end = nullptr;
        const unsigned long tag = std::strtoul(key.c_str(), &end, 10);
        // The empty check is needed because strtoul on "" leaves end at the NUL. Keys such as
        // "12abc" are skipped.
        if (key.empty() || *end != '\0' || tag > 0xFFFF) continue;
        Entry e{static_cast<std::uint16_t>(tag), 0, 1, {}};
        if (const auto* s = value.string()) {
            e.type = 2;
            e.payload.assign(s->begin(), s->end());
            // The terminating NUL is counted in the ASCII length.
            e.payload.push_back(0);
            e.count = static_cast<std::uint32_t>(e.payload.size());
        } else if (auto i = value.integer();
                   i && value.kind() == Value::Kind::Integer && *i >= INT32_MIN && *i <= INT32_MAX) {
            e.type = 9;
            putBe32(e.payload, static_cast<std::uint32_t>(static_cast<std::int32_t>(*i)));
        } else if (auto n = value.number(); n && std::isfinite(*n) && std::fabs(*n) < 2147483647.0) {
            e.type = 10;
            const auto [num, den] = signedRational(*n);
            putBe32(e.payload, static_cast<std::uint32_t>(num));
            putBe32(e.payload, static_cast<std::uint32_t>(den));
        } else {
            continue;  // no maker-note form
        }
        entries.push_back(std::move(e));
    }
    if (entries.empty()) return std::nullopt;
    // Sorted by tag into ascending order. Duplicates such as "10" and "010" both parse to 10, and
    // only one of them survives.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
    entries.erase(std::unique(entries.begin(), entries.end(),
                              [](const Entry& a, const Entry& b) { return a.tag == b.tag; }),
                  entries.end());

    // The signature with its NUL, version 0x0001 and "MM".
    Bytes note{'A', 'p', 'p', 'l', 'e', ' ', 'i', 'O', 'S', 0, 0, 1, 'M', 'M'};
    putBe16(note, static_cast<std::uint16_t>(entries.size()));
    // Values longer than four bytes follow the IFD and its next-IFD link; offsets count from
    // the start of the note.
    std::size_t valueAt = kHeader + 2 + entries.size() * 12 + 4;
    Bytes data;
    for (const auto& e : entries) {
        putBe16(note, e.tag);
        putBe16(note, e.type);
        putBe32(note, e.count);
        if (e.payload.size() <= 4) {
            Bytes inline4 = e.payload;
            // Short payloads are zero-padded into the 4-byte value field.
            inline4.resize(4, 0);
            note.insert(note.end(), inline4.begin(), inline4.end());
        } else {
            putBe32(note, static_cast<std::uint32_t>(valueAt + data.size()));
            data.insert(data.end(), e.payload.begin(), e.payload.end());
            // Each out-of-line value starts at an even offset.
            if (data.size() % 2) data.push_back(0);
        }
    }
    // A next-IFD link of 0 ends the chain.
    putBe32(note, 0);
    note.insert(note.end(), data.begin(), data.end());
    return note;
}

}  // namespace platform::imageio
