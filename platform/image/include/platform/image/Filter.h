#pragma once
// Built-in filters by name: key-value inputs, declared attributes and a lazily built output.
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/graphics/ColorSpace.h"
#include "platform/image/Geometry.h"
#include "platform/image/Image.h"

namespace platform::image {

// A short list of numbers: a point (x, y), a rectangle (x, y, w, h), a colour vector…
struct Vector {
    std::vector<double> values;
    Vector() = default;
    Vector(std::initializer_list<double> v) : values(v) {}
    explicit Vector(std::vector<double> v) : values(std::move(v)) {}
    std::size_t count() const { return values.size(); }
    double at(std::size_t i, double fallback = 0) const { return i < values.size() ? values[i] : fallback; }
    bool operator==(const Vector&) const = default;
};

using Bytes = std::vector<std::uint8_t>;

// The value of one filter input.
class FilterValue {
public:
    enum class Kind { None, Number, Vector, Color, Affine, Image, Bytes, ColorSpace };
    FilterValue() = default;
    FilterValue(double v) : v_(v) {}
    FilterValue(int v) : v_(static_cast<double>(v)) {}
    FilterValue(bool v) : v_(v ? 1.0 : 0.0) {}
    FilterValue(Vector v) : v_(std::move(v)) {}
    FilterValue(Color v) : v_(std::move(v)) {}
    FilterValue(Affine v) : v_(v) {}
    FilterValue(Image v) : v_(std::move(v)) {}
    // Bytes are shared, never copied: copies of a filter holding a large table (a colour
    // cube) cost nothing, and the table can be recognised by its identity.
    FilterValue(Bytes v) : v_(std::make_shared<const Bytes>(std::move(v))) {}
    FilterValue(std::shared_ptr<const Bytes> v) {
        if (v) v_ = std::move(v);
    }
    FilterValue(graphics::ColorSpace v) : v_(std::move(v)) {}

    Kind kind() const { return static_cast<Kind>(v_.index()); }
    bool isNone() const { return kind() == Kind::None; }
    std::optional<double> number() const;
    const Vector* vector() const { return std::get_if<Vector>(&v_); }
    const Color* color() const { return std::get_if<Color>(&v_); }
    const Affine* affine() const { return std::get_if<Affine>(&v_); }
    const Image* image() const { return std::get_if<Image>(&v_); }
    const Bytes* bytes() const {
        auto p = std::get_if<std::shared_ptr<const Bytes>>(&v_);
        return p ? p->get() : nullptr;
    }
    std::shared_ptr<const Bytes> sharedBytes() const {
        auto p = std::get_if<std::shared_ptr<const Bytes>>(&v_);
        return p ? *p : nullptr;
    }
    const graphics::ColorSpace* colorSpace() const { return std::get_if<graphics::ColorSpace>(&v_); }

private:
    std::variant<std::monostate, double, Vector, Color, Affine, Image, std::shared_ptr<const Bytes>,
                 graphics::ColorSpace>
        v_;
};

// One input a filter declares: its key, kind, default (none for images) and range. A number
// outside a clamped range reads as the nearest end; an advisory range is only reported.
struct FilterAttribute {
    std::string key;
    FilterValue::Kind kind = FilterValue::Kind::Number;
    FilterValue defaultValue;
    std::optional<double> minimum, maximum;
    std::string displayName;
    bool rangeClamped = false;
    // Images only: the output is none while a required image is missing.
    bool required = false;
};

namespace detail {
struct FilterDefinition;
}

// A built-in filter: key-value inputs and a lazily built output image. Copies are independent.
class Filter {
public:
    explicit Filter(std::shared_ptr<const detail::FilterDefinition> definition);
    const std::string& name() const;
    // Any key may be set; keys the filter does not declare are kept but not used.
    void setValue(const std::string& key, FilterValue value);
    FilterValue value(const std::string& key) const;
    // Resets every declared input that has a default; images stay as set.
    void setDefaults();
    const std::vector<FilterAttribute>& attributes() const;
    std::vector<std::string> inputKeys() const;
    // None when a required input image is missing. A non-finite number reads as its default.
    std::optional<Image> outputImage() const;

private:
    std::shared_ptr<const detail::FilterDefinition> def_;
    std::map<std::string, FilterValue, std::less<>> values_;
};

// The built-in filter of that name (defaults set), or none for an unknown name.
std::optional<Filter> makeFilter(std::string_view name);
std::vector<std::string> filterNames();

}  // namespace platform::image
