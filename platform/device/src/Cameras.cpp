/*
 * Parses the profile's cameras array into Camera records and checks every field as it goes.
 * CameraReader reads one camera object with typed getters. Each getter returns a fallback for a
 * missing or wrongly typed key and records only the first problem, prefixed with the camera's
 * index. parseCameras turns that problem into an error, stops at the first bad camera and rejects
 * repeated ids. It then checks that each constituent of a virtual camera has a matching physical
 * camera.
 */
#include "platform/device/Cameras.h"

#include <algorithm>
#include <optional>
#include <set>
#include <utility>

namespace platform::device {

using foundation::Array;
using foundation::Dict;
using foundation::Error;
using foundation::Result;
using foundation::Value;

namespace {

// The profile spelling of each type. typeNamed and cameraTypeName both use this one table, so they
// stay inverses of each other.
constexpr std::pair<CameraType, const char*> kTypeNames[] = {
    {CameraType::Wide, "wide"},         {CameraType::UltraWide, "ultraWide"}, {CameraType::Telephoto, "telephoto"},
    {CameraType::TrueDepth, "trueDepth"}, {CameraType::Dual, "dual"},         {CameraType::DualWide, "dualWide"},
    {CameraType::Triple, "triple"}};

std::optional<CameraType> typeNamed(const std::string& name) {
    for (const auto& [type, text] : kTypeNames)
        if (name == text) return type;
    return std::nullopt;
}

// Reads one camera; the first problem met is kept and named with its field.
class CameraReader {
public:
    explicit CameraReader(std::string where) : where_(std::move(where)) {}

    const std::optional<std::string>& problem() const { return problem_; }

    void fail(const std::string& field, const std::string& what) {
        // Later failures are ignored, so the message names the earliest bad field. Reading goes
        // on, and the camera is filled in with fallbacks.
        if (!problem_) problem_ = where_ + ": \"" + field + "\" " + what;
    }

    // A missing key is an error only when required; a value that is present but not a string
    // always is. In both cases the fallback is returned.
    std::string string(const Dict& d, const char* key, std::string fallback, bool required = false) {
        const Value* v = d.find(key);
        if (!v) {
            if (required) fail(key, "is missing");
            return fallback;
        }
        if (!v->string()) {
            fail(key, "must be a string");
            return fallback;
        }
        return *v->string();
    }

    // A missing key is not an error. Booleans are refused outright, whatever number() makes of
    // them. With positive set, the !(n > 0) test also catches NaN, yet the value read is still
    // returned.
    double number(const Dict& d, const char* key, double fallback, bool positive = false) {
        const Value* v = d.find(key);
        if (!v) return fallback;
        auto n = v->number();
        if (!n || v->kind() == Value::Kind::Bool) {
            fail(key, "must be a number");
            return fallback;
        }
        if (positive && !(*n > 0)) fail(key, "must be positive");
        return *n;
    }

    bool flag(const Dict& d, const char* key, bool fallback) {
        const Value* v = d.find(key);
        if (!v) return fallback;
        if (v->kind() != Value::Kind::Bool) {
            fail(key, "must be true or false");
            return fallback;
        }
        // A boolean is read through integer(), with non-zero meaning true.
        return *v->integer() != 0;
    }

    // All or nothing: one bad element gives an empty result. Callers such as size then see the
    // wrong count and fail again, but fail keeps the first message.
    std::vector<double> numbers(const Value& v, const char* key) {
        std::vector<double> out;
        auto a = v.array();
        if (!a) {
            fail(key, "must be an array of numbers");
            return out;
        }
        for (const auto& item : a->items()) {
            auto n = item.number();
            if (!n || !item.isNumber() || item.kind() == Value::Kind::Bool) {
                fail(key, "must be an array of numbers");
                return {};
            }
            out.push_back(*n);
        }
        return out;
    }

    std::optional<Dimensions> size(const Value& v, const char* key) {
        auto n = numbers(v, key);
        // Each side must be between 1 and 65536, and exactly two numbers are needed.
        if (n.size() != 2 || n[0] < 1 || n[1] < 1 || n[0] > 65536 || n[1] > 65536) {
            fail(key, "must be [width, height] with positive whole numbers");
            return std::nullopt;
        }
        return Dimensions{static_cast<int>(n[0]), static_cast<int>(n[1])};
    }

    // Accepts a {min, max} object, where each missing bound takes the fallback's value, or a
    // two-element array. With fallback {50, 3200}, {"max": 1600} gives {50, 1600}. A minimum above
    // the maximum fails in both forms.
    ValueRange range(const Dict& d, const char* key, ValueRange fallback) {
        const Value* v = d.find(key);
        if (!v) return fallback;
        if (auto dict = v->dict()) {
            ValueRange r{number(*dict, "min", fallback.min), number(*dict, "max", fallback.max)};
            if (r.min > r.max) fail(key, "has a minimum above its maximum");
            return r;
        }
        auto n = numbers(*v, key);
        if (n.size() != 2 || n[0] > n[1]) {
            fail(key, "must be [min, max]");
            return fallback;
        }
        return {n[0], n[1]};
    }

    template <class F>
    void each(const Dict& d, const char* key, F&& f) {
        const Value* v = d.find(key);
        if (!v) return;
        auto a = v->array();
        if (!a) {
            fail(key, "must be an array");
            return;
        }
        for (const auto& item : a->items()) f(item);
    }

    CameraFormat format(const Dict& d) {
        CameraFormat f;
        f.pixelFormat = string(d, "pixelFormat", "420f");
        // pixelFormat defaults to 420f, but a given value must be exactly four characters.
        if (f.pixelFormat.size() != 4) fail("pixelFormat", "must be a four-character code");
        if (const Value* s = d.find("size")) {
            if (auto dims = size(*s, "size")) f.size = *dims;
        } else {
            fail("size", "is missing");
        }
        f.frameRate = range(d, "frameRate", f.frameRate);
        // Checked after reading, so a zero or negative minimum is refused whichever form gave it.
        if (!(f.frameRate.min > 0)) fail("frameRate", "must be positive");
        each(d, "stabilisation", [&](const Value& v) {
            if (v.string())
                f.stabilisationModes.push_back(*v.string());
            else
                fail("stabilisation", "must hold strings");
        });
        each(d, "photoDimensions", [&](const Value& v) {
            if (auto dims = size(v, "photoDimensions")) f.photoDimensions.push_back(*dims);
        });
        each(d, "depthFormats", [&](const Value& v) {
            auto dd = v.dict();
            // Records the problem and returns from the lambda, skipping this element.
            if (!dd) return fail("depthFormats", "must hold objects");
            DepthFormat depth;
            depth.pixelFormat = string(*dd, "pixelFormat", "", true);
            if (depth.pixelFormat.size() != 4) fail("depthFormats", "need a four-character \"pixelFormat\"");
            if (const Value* s = dd->find("size")) {
                if (auto dims = size(*s, "size")) depth.size = *dims;
            } else {
                fail("depthFormats", "need a \"size\"");
            }
            // A depth stream's rate defaults to this format's maximum frame rate, so frameRate has
            // to be read before depth formats.
            depth.maxFrameRate = number(*dd, "maxFrameRate", f.frameRate.max, true);
            f.depthFormats.push_back(std::move(depth));
        });
        each(d, "depthZoomRanges", [&](const Value& v) {
            auto n = numbers(v, "depthZoomRanges");
            if (n.size() != 2 || n[0] > n[1])
                fail("depthZoomRanges", "must hold [min, max] pairs");
            else
                f.depthZoomRanges.push_back({n[0], n[1]});
        });
        return f;
    }

    PhotoFeatures photoFeatures(const Dict& d, bool torch) {
        PhotoFeatures p;
        each(d, "rawFormats", [&](const Value& v) {
            if (v.string() && v.string()->size() == 4)
                p.rawFormats.push_back(*v.string());
            else
                fail("rawFormats", "must hold four-character codes");
        });
        p.flash = flag(d, "flash", torch);
        p.zeroShutterLag = flag(d, "zeroShutterLag", false);
        p.responsiveCapture = flag(d, "responsiveCapture", false);
        p.fastCapture = flag(d, "fastCapture", false);
        p.shutterSoundSuppression = flag(d, "shutterSoundSuppression", false);
        p.portraitEffectsMatte = flag(d, "portraitEffectsMatte", false);
        p.hairMatte = flag(d, "hairMatte", false);
        return p;
    }

    Camera camera(const Dict& d) {
        Camera c;
        // id is required, and name falls back to it, so an unnamed camera shows its id.
        c.id = string(d, "id", "", true);
        c.name = string(d, "name", c.id);
        const std::string type = string(d, "type", "", true);
        // A missing type has already failed as required, so this message is added only for an
        // unknown name that is not empty.
        if (auto t = typeNamed(type))
            c.type = *t;
        else if (!type.empty())
            fail("type", "\"" + type + "\" is not a camera type");
        const std::string position = string(d, "position", "back");
        if (position == "back")
            c.position = CameraPosition::Back;
        else if (position == "front")
            c.position = CameraPosition::Front;
        else
            fail("position", "must be \"back\" or \"front\"");
        each(d, "constituents", [&](const Value& v) {
            auto t = v.string() ? typeNamed(*v.string()) : std::nullopt;
            if (!t)
                fail("constituents", "must name camera types");
            else
                c.constituents.push_back(*t);
        });
        if (const Value* s = d.find("switchOvers")) c.switchOvers = numbers(*s, "switchOvers");
        // n constituents need n - 1 switch-over factors; for example, three constituents need two,
        // such as [2, 6], in ascending order.
        if (!c.constituents.empty() && c.switchOvers.size() + 1 != c.constituents.size())
            fail("switchOvers", "needs one factor fewer than there are constituents");
        if (c.constituents.empty() && !c.switchOvers.empty())
            fail("switchOvers", "belongs to virtual cameras only");
        if (!std::is_sorted(c.switchOvers.begin(), c.switchOvers.end()))
            fail("switchOvers", "must be ascending");
        // zoom must be an object. Its bounds go through range, which takes the object form here,
        // and displayMultiplier in the same object must be positive.
        if (const Value* z = d.find("zoom")) {
            if (auto zd = z->dict()) {
                c.zoom = range(d, "zoom", c.zoom);
                c.displayZoomMultiplier = number(*zd, "displayMultiplier", 1, true);
            } else {
                fail("zoom", "must be an object");
            }
        }
        // Checked even when zoom is absent; the default range starts at 1.
        if (c.zoom.min < 1) fail("zoom", "must start at 1 or above");
        c.iso = range(d, "iso", c.iso);
        c.exposureBias = range(d, "exposureBias", c.exposureBias);
        c.aperture = number(d, "aperture", c.aperture, true);
        c.focalLength = number(d, "focalLength", c.focalLength, true);
        c.torch = flag(d, "torch", false);
        c.proRAW = flag(d, "proRAW", false);
        c.focusPointOfInterest = flag(d, "focusPointOfInterest", true);
        c.exposurePointOfInterest = flag(d, "exposurePointOfInterest", true);
        c.autoFocus = flag(d, "autoFocus", true);
        // Flash follows torch unless there is a photo object, in which case photoFeatures uses
        // torch as the default for flash.
        c.photo.flash = c.torch;
        if (const Value* v = d.find("photo")) {
            if (auto pd = v->dict())
                c.photo = photoFeatures(*pd, c.torch);
            else
                fail("photo", "must be an object");
        }
        each(d, "formats", [&](const Value& v) {
            if (auto fd = v.dict())
                c.formats.push_back(format(*fd));
            else
                fail("formats", "must hold objects");
        });
        // The first format is the default active one, so at least one is needed.
        if (c.formats.empty()) fail("formats", "needs at least one format");
        return c;
    }

private:
    // Prefix of every message, such as "camera 2".
    std::string where_;
    // Set once, by the first call to fail.
    std::optional<std::string> problem_;
};

}  // namespace

// Gives an empty string for a value that is not in the table.
const char* cameraTypeName(CameraType type) {
    for (const auto& [t, text] : kTypeNames)
        if (t == type) return text;
    return "";
}

Result<std::vector<Camera>> parseCameras(const Dict& profile) {
    std::vector<Camera> cameras;
    const Value* v = profile.find("cameras");
    // An absent key means a phone with no cameras, not an error.
    if (!v) return cameras;
    auto list = v->array();
    if (!list) return Error{"DeviceProfile", 1, "\"cameras\" must be an array"};
    std::set<std::string> ids;
    for (std::size_t i = 0; i < list->size(); ++i) {
        auto d = (*list)[i].dict();
        const std::string where = "camera " + std::to_string(i);
        if (!d) return Error{"DeviceProfile", 1, where + " must be an object"};
        CameraReader reader(where);
        Camera c = reader.camera(*d);
        // Repeated ids are checked only for a camera that is otherwise valid, so the problem
        // reported is still the earliest one.
        if (!reader.problem() && !ids.insert(c.id).second) reader.fail("id", "\"" + c.id + "\" is used twice");
        if (reader.problem()) return Error{"DeviceProfile", 1, *reader.problem()};
        cameras.push_back(std::move(c));
    }
    // A virtual camera is made of physical cameras on its own side.
    for (const auto& c : cameras) {
        // Runs after every camera is read, since a constituent may appear later in the array. It
        // must match a non-virtual camera of that type on the virtual camera's own side.
        for (auto t : c.constituents) {
            bool found = std::any_of(cameras.begin(), cameras.end(), [&](const Camera& o) {
                return o.type == t && o.position == c.position && !o.isVirtual();
            });
            if (!found)
                return Error{"DeviceProfile", 1,
                             "camera \"" + c.id + "\": constituent \"" + cameraTypeName(t) + "\" has no camera"};
        }
    }
    return cameras;
}

}  // namespace platform::device
