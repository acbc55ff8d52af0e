#pragma once
// How a built-in filter declares its inputs: one table per filter (key, kind, default, range,
// display name, and the field of the filter's parameter struct it is read into). The table
// serves setDefaults(), attributes() and the reading of values; a missing required image is
// handled here, so a filter's build function always gets a complete parameter struct.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Nodes.h"
#include "platform/image/Filter.h"

namespace platform::image::detail {

using FilterValues = std::map<std::string, FilterValue, std::less<>>;

struct FilterDefinition {
    std::string name;
    std::vector<FilterAttribute> attributes;
    // None when a required image is missing or the filter cannot make an image.
    std::function<std::optional<Image>(const FilterValues&)> build;
};

using FilterTable = std::map<std::string, std::shared_ptr<const FilterDefinition>, std::less<>>;

// A number's declared range; advisory ranges are reported but not applied.
struct Range {
    Range() = default;
    Range(std::optional<double> min, std::optional<double> max = {}, bool clamp = true)
        : minimum(min), maximum(max), clamped(clamp) {}
    std::optional<double> minimum, maximum;
    bool clamped = true;
};
inline Range advisory(std::optional<double> minimum, std::optional<double> maximum = {}) {
    return {minimum, maximum, false};
}

// One row of a filter's table: the public attribute and how a value (null when unset) is read
// into the field of P.
template <class P>
struct Param {
    FilterAttribute attribute;
    std::function<void(P&, const FilterValue*)> read;
};

namespace params {
// Read rules shared by every filter: a non-finite number, or a vector holding one, reads as the
// default; a number set where a vector is expected reads as a one-element vector.
double readNumber(const FilterAttribute& a, const FilterValue* v);
Vector readVector(const FilterAttribute& a, const FilterValue* v);
}  // namespace params

// A required image ("inputImage" unless named otherwise).
template <class P>
Param<P> image(Image P::*field, std::string key = "inputImage", std::string displayName = "Image") {
    FilterAttribute a{std::move(key), FilterValue::Kind::Image, {}, {}, {}, std::move(displayName), false, true};
    return {a, [field](P& p, const FilterValue* v) { p.*field = *v->image(); }};
}
template <class P>
Param<P> optionalImage(std::optional<Image> P::*field, std::string key, std::string displayName) {
    FilterAttribute a{std::move(key), FilterValue::Kind::Image, {}, {}, {}, std::move(displayName), false, false};
    return {a, [field](P& p, const FilterValue* v) {
                if (v && v->image()) p.*field = *v->image();
            }};
}
template <class P>
Param<P> number(double P::*field, std::string key, double def, std::string displayName, Range range = {}) {
    FilterAttribute a{std::move(key),
                      FilterValue::Kind::Number,
                      FilterValue(def),
                      range.minimum,
                      range.maximum,
                      std::move(displayName),
                      range.clamped && (range.minimum || range.maximum),
                      false};
    return {a, [field, a](P& p, const FilterValue* v) { p.*field = params::readNumber(a, v); }};
}
template <class P>
Param<P> vector(Vector P::*field, std::string key, Vector def, std::string displayName) {
    FilterAttribute a{
        std::move(key), FilterValue::Kind::Vector, FilterValue(std::move(def)), {}, {}, std::move(displayName), false,
        false};
    return {a, [field, a](P& p, const FilterValue* v) { p.*field = params::readVector(a, v); }};
}
// A vector with no default (unset reads as an empty vector).
template <class P>
Param<P> optionalVector(Vector P::*field, std::string key, std::string displayName) {
    FilterAttribute a{std::move(key), FilterValue::Kind::Vector, {}, {}, {}, std::move(displayName), false, false};
    return {a, [field, a](P& p, const FilterValue* v) { p.*field = params::readVector(a, v); }};
}
template <class P>
Param<P> color(Color P::*field, std::string key, Color def, std::string displayName) {
    FilterAttribute a{std::move(key), FilterValue::Kind::Color, FilterValue(def), {}, {}, std::move(displayName), false,
                      false};
    return {a, [field, def](P& p, const FilterValue* v) { p.*field = v && v->color() ? *v->color() : def; }};
}
template <class P>
Param<P> affine(Affine P::*field, std::string key, Affine def, std::string displayName) {
    FilterAttribute a{
        std::move(key), FilterValue::Kind::Affine, FilterValue(def), {}, {}, std::move(displayName), false, false};
    return {a, [field, def](P& p, const FilterValue* v) { p.*field = v && v->affine() ? *v->affine() : def; }};
}
// Read in place: the pointer is valid while the filter builds its output.
template <class P>
Param<P> bytes(const Bytes* P::*field, std::string key, std::string displayName) {
    FilterAttribute a{std::move(key), FilterValue::Kind::Bytes, {}, {}, {}, std::move(displayName), false, false};
    return {a, [field](P& p, const FilterValue* v) { p.*field = v ? v->bytes() : nullptr; }};
}
// The same, keeping the shared table itself (for stages that cache what they derive from it).
template <class P>
Param<P> sharedBytes(std::shared_ptr<const Bytes> P::*field, std::string key, std::string displayName) {
    FilterAttribute a{std::move(key), FilterValue::Kind::Bytes, {}, {}, {}, std::move(displayName), false, false};
    return {a, [field](P& p, const FilterValue* v) { p.*field = v ? v->sharedBytes() : nullptr; }};
}
template <class P>
Param<P> colorSpace(std::optional<graphics::ColorSpace> P::*field, std::string key, std::string displayName) {
    FilterAttribute a{std::move(key), FilterValue::Kind::ColorSpace, {}, {}, {}, std::move(displayName), false, false};
    return {a, [field](P& p, const FilterValue* v) {
                if (v && v->colorSpace()) p.*field = *v->colorSpace();
            }};
}
// Declared for callers that set it, not read by the filter.
template <class P>
Param<P> unused(std::string key, FilterValue::Kind kind, FilterValue def, std::string displayName, Range range = {}) {
    FilterAttribute a{std::move(key),
                      kind,
                      std::move(def),
                      range.minimum,
                      range.maximum,
                      std::move(displayName),
                      range.clamped && (range.minimum || range.maximum),
                      false};
    return {a, [](P&, const FilterValue*) {}};
}

// Adds the filter `name` with its table; build gets the parameters read through the table and
// is called only when every required image is set.
template <class P>
void define(FilterTable& table, std::string name, std::vector<Param<P>> rows,
            std::function<std::optional<Image>(const P&)> build) {
    auto d = std::make_shared<FilterDefinition>();
    d->name = name;
    for (const auto& row : rows) d->attributes.push_back(row.attribute);
    d->build = [rows = std::move(rows), build = std::move(build)](const FilterValues& values) -> std::optional<Image> {
        P p{};
        for (const auto& row : rows) {
            auto it = values.find(row.attribute.key);
            const FilterValue* v = it == values.end() ? nullptr : &it->second;
            if (row.attribute.required && !(v && v->image())) return std::nullopt;
            row.read(p, v);
        }
        return build(p);
    };
    table[std::move(name)] = std::move(d);
}

}  // namespace platform::image::detail
