// EXIF, GPS and maker data between exiv2 and the platform's property dictionaries.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exiv2/exiv2.hpp>
#include <mutex>

#include "Internal.h"
#include "platform/foundation/Log.h"

namespace platform::imageio {
namespace {

using foundation::Array;
using foundation::dlog;

// call_once makes this run once per process even with concurrent callers. Every entry point below
// calls it before using Exiv2.
void initExiv2() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Exiv2 prints its warnings itself; ours are logged where handled.
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::XmpParser::initialize();
    });
}

// Arrays longer than this are dropped instead of stored.
constexpr std::size_t kMaxComponents = 256;

// Strips trailing NULs and spaces, so "abc \0" becomes "abc".
std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\0' || s.back() == ' ')) s.pop_back();
    return s;
}

// toRational returns signed parts, so unsigned rationals are reread as uint32; a numerator of
// 0xFFFFFFFF gives 4294967295, not −1.
std::optional<double> rationalAt(const Exiv2::Exifdatum& d, long i) {
    const auto r = d.toRational(i);
    if (r.second == 0) return std::nullopt;
    if (d.typeId() == Exiv2::unsignedRational) return double(std::uint32_t(r.first)) / double(std::uint32_t(r.second));
    return double(r.first) / double(r.second);
}

bool isUnsignedInt(Exiv2::TypeId t) {
    return t == Exiv2::unsignedByte || t == Exiv2::unsignedShort || t == Exiv2::unsignedLong;
}

// One EXIF entry as a Value; none when it has no useful dictionary form.
Value toValue(const Exiv2::Exifdatum& d) {
    const auto t = d.typeId();
    const long n = d.count();
    // Entries with no components give no value.
    if (n <= 0) return {};
    switch (t) {
        case Exiv2::asciiString:
            return trimmed(d.toString());
        case Exiv2::unsignedRational:
        case Exiv2::signedRational: {
            if (n == 1) {
                auto v = rationalAt(d, 0);
                return v ? Value(*v) : Value();
            }
            if (std::size_t(n) > kMaxComponents) return {};
            Array a;
            // In arrays a zero denominator becomes 0, while a single rational with one gives no
            // value.
            for (long i = 0; i < n; ++i) a.append(rationalAt(d, i).value_or(0.0));
            return a;
        }
        case Exiv2::unsignedByte:
        case Exiv2::unsignedShort:
        case Exiv2::unsignedLong:
        case Exiv2::signedByte:
        case Exiv2::signedShort:
        case Exiv2::signedLong: {
            auto at = [&](long i) -> long long { return d.toLong(i); };
            if (n == 1) return at(0);
            if (std::size_t(n) > kMaxComponents) return {};
            Array a;
            for (long i = 0; i < n; ++i) a.append(at(i));
            return a;
        }
        case Exiv2::undefined: {
            // Only short undefined data becomes numbers; anything over 16 bytes is dropped.
            if (n == 1) return static_cast<long long>(d.toLong(0));
            if (n > 16) return {};
            Array a;
            for (long i = 0; i < n; ++i) a.append(static_cast<long long>(d.toLong(i)));
            return a;
        }
        case Exiv2::tiffFloat:
        case Exiv2::tiffDouble: {
            // Only single floats are kept.
            if (n == 1) return double(d.toFloat(0));
            return {};
        }
        default:
            return {};
    }
}

// Degrees, minutes, seconds as decimal degrees.
std::optional<double> gpsDegrees(const Exiv2::Exifdatum& d) {
    // Exactly three rationals are needed. 40/1 26/1 4614/100 gives 40 + 26/60 + 46.14/3600 ≈
    // 40.44615. No sign is applied here.
    if (d.count() != 3) return std::nullopt;
    double deg = 0;
    const double weights[3] = {1.0, 1.0 / 60.0, 1.0 / 3600.0};
    for (long i = 0; i < 3; ++i) {
        auto v = rationalAt(d, i);
        if (!v) return std::nullopt;
        deg += *v * weights[i];
    }
    return deg;
}

// Tags in this range go into the dng dictionary instead of tiff.
bool isDngTag(std::uint16_t tag) { return tag >= 0xC612 && tag <= 0xC7B5; }

// ---- writing ----

// A rational close to v with a power-of-ten denominator (exact for the decimal values people type).
std::optional<std::pair<std::int64_t, std::int64_t>> toRational(double v, bool isSigned) {
    // Picks the smallest power-of-ten denominator up to 10^6 that matches v within 1e-9 relative,
    // stopping early if the numerator would pass the limit. 0.25 gives {25, 100}, and 1/3 gives
    // {333333, 1000000}.
    const double limit = isSigned ? 2147483647.0 : 4294967295.0;
    if (!std::isfinite(v) || std::fabs(v) > limit) return std::nullopt;
    std::int64_t best = 1;
    for (std::int64_t den = 1; den <= 1000000; den *= 10) {
        if (std::fabs(v) * double(den) > limit) break;
        best = den;
        if (std::fabs(std::round(v * double(den)) / double(den) - v) <= 1e-9 * std::max(1.0, std::fabs(v))) break;
    }
    return std::pair{static_cast<std::int64_t>(std::llround(v * double(best))), best};
}

using ValuePtr = std::unique_ptr<Exiv2::Value>;
// Moves Exiv2's owning pointer into a std::unique_ptr.
ValuePtr createValue(Exiv2::TypeId t) { return ValuePtr(Exiv2::Value::create(t).release()); }

bool isRationalType(Exiv2::TypeId t) { return t == Exiv2::unsignedRational || t == Exiv2::signedRational; }

// An array yields its items; any other value yields itself alone.
std::vector<Value> components(const Value& v) {
    if (auto a = v.array()) return a->items();
    return {v};
}

// Builds an Exiv2 value for `key` from a dictionary value; null when it does not fit the tag.
ValuePtr makeValue(const Exiv2::ExifKey& key, const Value& v) {
    const std::string name = key.tagName();
    const auto group = key.groupName();
    // Decimal degrees become degrees, minutes and seconds.
    if (group == "GPSInfo" &&
        (name == "GPSLatitude" || name == "GPSLongitude" || name == "GPSDestLatitude" || name == "GPSDestLongitude")) {
        auto deg = v.number();
        // The sign is dropped, and values beyond ±180 are refused.
        if (!deg || !std::isfinite(*deg) || std::fabs(*deg) > 180.0) return {};
        const double a = std::fabs(*deg);
        // For example, 40.44615 gives d 40, m 26 and s 46.14, which is written as "40/1 26/1
        // 461400/10000".
        const double d = std::floor(a), m = std::floor((a - d) * 60.0);
        const double s = (a - d - m / 60.0) * 3600.0;
        auto out = createValue(Exiv2::unsignedRational);
        char text[96];
        std::snprintf(text, sizeof text, "%d/1 %d/1 %lld/10000", int(d), int(m),
                      static_cast<long long>(std::llround(s * 10000.0)));
        out->read(text);
        return out;
    }
    if (group == "GPSInfo" && name == "GPSVersionID") {
        auto out = createValue(Exiv2::unsignedByte);
        std::string text;
        if (auto s = v.string()) {
            for (char c : *s) text += c == '.' ? ' ' : c;
        } else {
            for (const auto& c : components(v)) {
                auto i = c.integer();
                if (!i) return {};
                text += std::to_string(*i) + " ";
            }
            if (!text.empty()) text.pop_back();
        }
        if (out->read(text) != 0 || out->count() != 4) return {};
        return out;
    }
    if (group == "GPSInfo" && name == "GPSTimeStamp") {
        // "12:34:56.5" becomes "12/1 34/1 56500/1000". Values that are not strings fall through to
        // the generic path.
        if (auto s = v.string()) {
            double h = 0, m = 0, sec = 0;
            if (std::sscanf(s->c_str(), "%lf:%lf:%lf", &h, &m, &sec) != 3) return {};
            // Seconds may reach just under 61.
            if (!(h >= 0 && h < 24 && m >= 0 && m < 60 && sec >= 0 && sec < 61)) return {};
            auto out = createValue(Exiv2::unsignedRational);
            char text[96];
            std::snprintf(text, sizeof text, "%d/1 %d/1 %lld/1000", int(h), int(m),
                          static_cast<long long>(std::llround(sec * 1000.0)));
            out->read(text);
            return out;
        }
    }
    if (group == "Photo" && name == "UserComment") {
        const auto* s = v.string();
        if (!s) return {};
        // The charset prefix is Unicode when any byte is 0x80 or above.
        const bool ascii = std::all_of(s->begin(), s->end(), [](unsigned char c) { return c < 0x80; });
        auto out = createValue(Exiv2::comment);
        if (out->read((ascii ? "charset=Ascii " : "charset=Unicode ") + *s) != 0) return {};
        return out;
    }
    Exiv2::TypeId type = key.defaultTypeId();
    // Orientation (0x0112) must be numeric.
    if (type == Exiv2::unsignedShort && key.tag() == 0x0112 && !v.isNumber()) return {};  // Orientation
    if (type == Exiv2::asciiString || type == Exiv2::string) {
        if (const auto* s = v.string()) {
            auto out = createValue(Exiv2::asciiString);
            out->read(*s);
            return out;
        }
        return {};
    }
    // Undefined tags given bytes take them raw.
    if (type == Exiv2::undefined && v.bytes()) {
        auto out = createValue(Exiv2::undefined);
        out->read(v.bytes()->data(), long(v.bytes()->size()), Exiv2::invalidByteOrder);
        return out;
    }
    std::string text;
    for (const auto& c : components(v)) {
        auto num = c.number();
        if (!num || !std::isfinite(*num)) return {};
        if (isRationalType(type)) {
            auto r = toRational(*num, type == Exiv2::signedRational);
            if (!r) return {};
            auto [p, q] = *r;
            if (type == Exiv2::unsignedRational && p < 0) return {};
            text += std::to_string(p) + "/" + std::to_string(q) + " ";
        } else if (type == Exiv2::tiffFloat || type == Exiv2::tiffDouble) {
            text += std::to_string(*num) + " ";
        } else {
            // The bound is checked before the cast, and fractions truncate toward zero: 2.9
            // becomes 2.
            if (std::fabs(*num) > 4294967295.0) return {};
            const auto i = static_cast<long long>(*num);
            // Negative values for unsigned types and shorts above 65535 are refused.
            if (isUnsignedInt(type) && i < 0) return {};
            if (type == Exiv2::unsignedShort && i > 65535) return {};
            text += std::to_string(i) + " ";
        }
    }
    if (text.empty()) return {};
    text.pop_back();  // Exiv2's number readers fail on trailing blanks
    auto out = createValue(type);
    if (type == Exiv2::undefined) {
        // Undefined bytes given as numbers (SceneType 1, ComponentsConfiguration [1,2,3,0]).
        if (out->read(text) != 0) return {};
        return out;
    }
    if (out->read(text) != 0) return {};
    return out;
}

// IFD 0 tags that describe how a TIFF stores its pixels: they never travel to another file.
bool isStructural(const std::string& name) {
    static const char* const names[] = {"NewSubfileType",
                                        "SubfileType",
                                        "ImageWidth",
                                        "ImageLength",
                                        "BitsPerSample",
                                        "Compression",
                                        "PhotometricInterpretation",
                                        "SamplesPerPixel",
                                        "RowsPerStrip",
                                        "PlanarConfiguration",
                                        "TileWidth",
                                        "TileLength",
                                        "ExtraSamples",
                                        "SampleFormat",
                                        "YCbCrSubSampling",
                                        "YCbCrCoefficients",
                                        "JPEGInterchangeFormat",
                                        "JPEGInterchangeFormatLength",
                                        "Predictor",
                                        "FillOrder",
                                        "CFAPattern",
                                        "CFARepeatPatternDim",
                                        "CFAPlaneColor",
                                        "CFALayout"};
    return std::any_of(std::begin(names), std::end(names), [&](const char* n) { return name == n; });
}

// Skips empty names, missing values and nested dictionaries. Unknown keys make ExifKey throw, and
// values makeValue refuses are logged and skipped; the other entries are still written.
void addGroup(Exiv2::ExifData& exif, const Dict& group, const std::string& prefix, bool gps) {
    for (const auto& [name, value] : group.entries()) {
        if (name.empty() || value.isNone() || value.isDict()) continue;
        // Skipped here because the top-level orientation key decides it.
        if (prefix == "Exif.Image." && name == "Orientation") continue;  // the top-level key decides
        if (prefix == "Exif.Image." && isStructural(name)) continue;     // describes another file's pixels
        std::string tag = name;
        // "Latitude" becomes "GPSLatitude", while "GPSAltitude" stays as it is; "GPSVersion" maps
        // back to GPSVersionID.
        if (gps && tag.rfind("GPS", 0) != 0) tag = "GPS" + tag;
        if (gps && tag == "GPSVersion") tag = "GPSVersionID";
        try {
            Exiv2::ExifKey key(prefix + tag);
            auto v = makeValue(key, value);
            if (!v.get()) {
                dlog("ImageIO: metadata ", prefix, tag, " has a value that does not fit the tag; not written");
                continue;
            }
            exif.add(key, v.get());
        } catch (const std::exception&) {
            dlog("ImageIO: unknown metadata key ", prefix, tag, "; not written");
        }
    }
}

}  // namespace

// Needs at least 8 bytes. Entries are sorted into tiff, exif, gps and dng dictionaries; an
// exception on one entry skips only that entry, and empty groups are left out.
void exifToProperties(const Bytes& blob, Dict& out) {
    if (blob.size() < 8) return;
    initExiv2();
    Exiv2::ExifData exif;
    try {
        Exiv2::ExifParser::decode(exif, blob.data(), static_cast<std::uint32_t>(blob.size()));
    } catch (const std::exception& e) {
        dlog("ImageIO: unreadable EXIF: ", e.what());
        return;
    }
    Dict tiff, ex, gps, dng;
    for (const auto& d : exif) {
        try {
            const std::string group = d.groupName();
            const std::string name = d.tagName();
            // Tags Exiv2 cannot name are printed as "0x…" and skipped.
            if (name.rfind("0x", 0) == 0) continue;  // unnamed tags
            if (group == "Image") {
                // Pointers, offsets and embedded blocks are skipped because they only make sense
                // inside the source file.
                if (name == "ExifTag" || name == "GPSTag" || name == "SubIFDs" || name == "XMLPacket" ||
                    name == "IPTCNAA" || name == "InterColorProfile" || name == "ImageResources" ||
                    name == "StripOffsets" || name == "StripByteCounts" || name == "TileOffsets" ||
                    name == "TileByteCounts")
                    continue;
                Value v = toValue(d);
                if (v.isNone()) continue;
                if (isDngTag(d.tag()))
                    dng.set(name, v);
                else
                    tiff.set(name, v);
                // Orientation is always kept in its group, and is also set at the top level only
                // when it is 1..8.
                if (name == "Orientation") {
                    auto o = v.integer();
                    if (o && *o >= 1 && *o <= 8)
                        out.set(keys::orientation, *o);
                    else
                        dlog("ImageIO: ignoring orientation value ", v.toJson());
                }
            } else if (group == "Photo") {
                // Only a note parseAppleMakerNote accepts becomes a property; makerNoteOf returns
                // the raw bytes.
                if (name == "MakerNote") {
                    const long n = d.size();
                    Bytes note(static_cast<std::size_t>(std::max(0L, n)));
                    if (n > 0) d.copy(note.data(), Exiv2::invalidByteOrder);
                    if (auto apple = parseAppleMakerNote(note.data(), note.size())) out.set(keys::makerApple, *apple);
                    continue;
                }
                if (name == "InteroperabilityTag") continue;
                if (name == "UserComment") {
                    const auto* c = dynamic_cast<const Exiv2::CommentValue*>(&d.value());
                    // comment() strips the charset header.
                    if (c) ex.set(name, trimmed(c->comment()));
                    continue;
                }
                Value v = toValue(d);
                if (!v.isNone()) ex.set(name, v);
            } else if (group == "GPSInfo") {
                Value v;
                if (name == "GPSLatitude" || name == "GPSLongitude" || name == "GPSDestLatitude" ||
                    name == "GPSDestLongitude") {
                    if (auto deg = gpsDegrees(d)) v = *deg;
                } else if (name == "GPSVersionID") {
                    std::string s;
                    for (long i = 0; i < d.count(); ++i) s += (i ? "." : "") + std::to_string(d.toLong(i));
                    v = s;
                } else if (name == "GPSTimeStamp" && d.count() == 3) {
                    char text[48];
                    // 12/1 34/1 565/10 becomes "12:34:56.50".
                    std::snprintf(text, sizeof text, "%02.0f:%02.0f:%05.2f", std::floor(rationalAt(d, 0).value_or(0)),
                                  std::floor(rationalAt(d, 1).value_or(0)), rationalAt(d, 2).value_or(0));
                    v = std::string(text);
                } else {
                    v = toValue(d);
                }
                if (v.isNone()) continue;
                // GPS names lose their "GPS" prefix ("GPSLatitude" becomes "Latitude"), except
                // GPSVersionID, which becomes "GPSVersion".
                std::string key = name == "GPSVersionID" ? "GPSVersion" : name.substr(3);
                gps.set(key, v);
            }
        } catch (const std::exception& e) {
            dlog("ImageIO: skipping an EXIF entry: ", e.what());
        }
    }
    if (!tiff.empty()) out.set(keys::tiff, tiff);
    if (!ex.empty()) out.set(keys::exif, ex);
    if (!gps.empty()) out.set(keys::gps, gps);
    if (!dng.empty()) out.set(keys::dng, dng);
}

// Returns the raw MakerNote bytes, or nothing when EXIF is absent, unreadable or has no note.
std::optional<Bytes> makerNoteOf(const Bytes& blob) {
    if (blob.size() < 8) return std::nullopt;
    initExiv2();
    try {
        Exiv2::ExifData exif;
        Exiv2::ExifParser::decode(exif, blob.data(), static_cast<std::uint32_t>(blob.size()));
        auto it = exif.findKey(Exiv2::ExifKey("Exif.Photo.MakerNote"));
        if (it == exif.end() || it->size() <= 0) return std::nullopt;
        Bytes note(static_cast<std::size_t>(it->size()));
        it->copy(note.data(), Exiv2::invalidByteOrder);
        return note;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The top-level orientation is written first; addGroup skips Orientation in the tiff dictionary.
// Encoding is big-endian, and the result is empty when there is nothing to write or encoding
// fails.
Bytes propertiesToExif(const Dict& properties, const Bytes* makerNote) {
    initExiv2();
    Exiv2::ExifData exif;
    try {
        if (auto o = properties.get(keys::orientation).integer(); o && *o >= 1 && *o <= 8)
            exif["Exif.Image.Orientation"] = static_cast<std::uint16_t>(*o);
        if (auto d = properties.get(keys::tiff).dict()) addGroup(exif, *d, "Exif.Image.", false);
        if (auto d = properties.get(keys::exif).dict()) addGroup(exif, *d, "Exif.Photo.", false);
        if (auto d = properties.get(keys::gps).dict()) addGroup(exif, *d, "Exif.GPSInfo.", true);
        if (makerNote && !makerNote->empty()) {
            Exiv2::DataValue note(Exiv2::undefined);
            note.read(makerNote->data(), long(makerNote->size()));
            exif.add(Exiv2::ExifKey("Exif.Photo.MakerNote"), &note);
        }
        if (exif.empty()) return {};
        Exiv2::Blob blob;
        Exiv2::ExifParser::encode(blob, Exiv2::bigEndian, exif);
        return Bytes(blob.begin(), blob.end());
    } catch (const std::exception& e) {
        dlog("ImageIO: EXIF could not be encoded: ", e.what());
        return {};
    }
}

Result<Bytes> tiffReplaceMetadata(const Bytes& file, const Dict& properties) {
    initExiv2();
    try {
        auto image = Exiv2::ImageFactory::open(file.data(), long(file.size()));
        if (!image.get()) return ioError(kCorrupt, "TIFF is unreadable");
        image->readMetadata();
        Exiv2::ExifData& exif = image->exifData();
        // Only what describes the photo is replaced; the layout of the pixels stays.
        static const char* const descriptive[] = {"Orientation", "Make",   "Model",     "Software",
                                                  "DateTime",    "Artist", "Copyright", "ImageDescription",
                                                  "HostComputer"};
        // Photo and GPS entries are replaced, except that a MakerNote is kept when properties
        // carry makerApple. In the Image group only the descriptive tags are replaced, so the
        // pixel layout stays.
        auto managed = [&](const Exiv2::Exifdatum& d) {
            const std::string group = d.groupName();
            if (group == "Photo" || group == "GPSInfo")
                return d.tagName() != "MakerNote" || !properties.contains(keys::makerApple);
            if (group != "Image") return false;
            return std::any_of(std::begin(descriptive), std::end(descriptive),
                               [&](const char* n) { return d.tagName() == n; });
        };
        // erase returns the following element; otherwise the loop steps past the kept entry.
        for (auto it = exif.begin(); it != exif.end();) it = managed(*it) ? exif.erase(it) : std::next(it);
        if (auto o = properties.get(keys::orientation).integer(); o && *o >= 1 && *o <= 8)
            exif["Exif.Image.Orientation"] = static_cast<std::uint16_t>(*o);
        if (auto d = properties.get(keys::tiff).dict()) {
            Dict text;
            for (const auto& entry : d->entries()) {
                const std::string& key = entry.first;
                // Starting at +1 skips Orientation, which the top-level key has already set.
                if (std::any_of(std::begin(descriptive) + 1, std::end(descriptive),
                                [&](const char* n) { return key == n; }))
                    text.set(key, entry.second);
            }
            addGroup(exif, text, "Exif.Image.", false);
        }
        if (auto d = properties.get(keys::exif).dict()) addGroup(exif, *d, "Exif.Photo.", false);
        if (auto d = properties.get(keys::gps).dict()) addGroup(exif, *d, "Exif.GPSInfo.", true);
        // writeMetadata rewrites the in-memory file, which is then reopened and read back whole.
        image->writeMetadata();
        Exiv2::BasicIo& io = image->io();
        if (io.open() != 0) return ioError(kEncode, "TIFF metadata could not be written");
        Bytes out(io.size());
        const long n = io.read(out.data(), long(out.size()));
        io.close();
        // A short read is reported as a failed write.
        if (n != long(out.size())) return ioError(kEncode, "TIFF metadata could not be written");
        return out;
    } catch (const std::exception& e) {
        return ioError(kCorrupt, std::string("TIFF metadata could not be rewritten: ") + e.what());
    }
}

// Values that parse fully as numbers are stored as numbers: "3" becomes 3, "1e3" becomes 1000 and
// "2.5" stays 2.5; other text is stored as is. Unreadable XMP gives an empty dictionary.
Dict xmpFields(const std::string& xmp) {
    Dict out;
    if (xmp.empty()) return out;
    initExiv2();
    try {
        Exiv2::XmpData data;
        if (Exiv2::XmpParser::decode(data, xmp) != 0) return out;
        for (const auto& d : data) {
            const std::string name = d.tagName();
            const std::string text = d.toString();
            char* end = nullptr;
            const double num = std::strtod(text.c_str(), &end);
            if (!text.empty() && end && *end == '\0') {
                // Whole values below 9e15 fit in a double exactly, so the cast to integer loses
                // nothing.
                if (num == std::floor(num) && std::fabs(num) < 9e15)
                    out.set(name, static_cast<long long>(num));
                else
                    out.set(name, num);
            } else {
                out.set(name, text);
            }
        }
    } catch (const std::exception& e) {
        dlog("ImageIO: unreadable XMP: ", e.what());
    }
    return out;
}

}  // namespace platform::imageio
