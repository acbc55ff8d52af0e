#include <cmath>
#include <mutex>

#include "FilterRegistry.h"
#include "platform/foundation/Log.h"

namespace platform::image {
namespace detail {

const FilterAttribute* Inputs::attribute(const std::string& key) const {
    for (auto& a : def_.attributes)
        if (a.key == key) return &a;
    return nullptr;
}

const FilterValue* Inputs::raw(const std::string& key) const {
    auto it = values_.find(key);
    return it == values_.end() ? nullptr : &it->second;
}

double Inputs::number(const std::string& key) const {
    double fallback = 0;
    const FilterAttribute* a = attribute(key);
    if (a)
        if (auto d = a->defaultValue.number()) fallback = *d;
    if (auto* v = raw(key))
        if (auto n = v->number(); n && std::isfinite(*n)) return *n;
    return fallback;
}

Vector Inputs::vector(const std::string& key) const {
    Vector fallback;
    if (const FilterAttribute* a = attribute(key); a && a->defaultValue.vector()) fallback = *a->defaultValue.vector();
    if (auto* v = raw(key)) {
        if (auto* vec = v->vector()) {
            for (double d : vec->values)
                if (!std::isfinite(d)) return fallback;
            return *vec;
        }
        if (auto n = v->number(); n && std::isfinite(*n)) return Vector{*n};
    }
    return fallback;
}

std::optional<Image> Inputs::image(const std::string& key) const {
    if (auto* v = raw(key))
        if (auto* img = v->image()) return *img;
    return std::nullopt;
}
std::optional<Color> Inputs::color(const std::string& key) const {
    if (auto* v = raw(key))
        if (auto* c = v->color()) return *c;
    if (const FilterAttribute* a = attribute(key); a && a->defaultValue.color()) return *a->defaultValue.color();
    return std::nullopt;
}
std::optional<Affine> Inputs::affine(const std::string& key) const {
    if (auto* v = raw(key))
        if (auto* t = v->affine()) return *t;
    return std::nullopt;
}
const Bytes* Inputs::bytes(const std::string& key) const {
    if (auto* v = raw(key)) return v->bytes();
    return nullptr;
}
std::optional<graphics::ColorSpace> Inputs::colorSpace(const std::string& key) const {
    if (auto* v = raw(key))
        if (auto* c = v->colorSpace()) return *c;
    return std::nullopt;
}

FilterAttribute imageInput(const std::string& key) { return {key, FilterValue::Kind::Image, {}, {}, {}}; }
FilterAttribute numberInput(const std::string& key, double def, std::optional<double> min, std::optional<double> max) {
    return {key, FilterValue::Kind::Number, FilterValue(def), min, max};
}
FilterAttribute vectorInput(const std::string& key, Vector def) {
    return {key, FilterValue::Kind::Vector, FilterValue(std::move(def)), {}, {}};
}
FilterAttribute otherInput(const std::string& key, FilterValue::Kind kind, FilterValue def) {
    return {key, kind, std::move(def), {}, {}};
}

void add(Registry& r, std::string name, std::vector<FilterAttribute> attrs, Builder build) {
    auto d = std::make_shared<FilterDefinition>();
    d->name = name;
    d->attributes = std::move(attrs);
    d->build = std::move(build);
    r[std::move(name)] = std::move(d);
}

static const Registry& registry() {
    static const Registry r = [] {
        Registry reg;
        registerColorFilters(reg);
        registerCompositingFilters(reg);
        registerSpatialFilters(reg);
        registerDepthFilters(reg);
        return reg;
    }();
    return r;
}

}  // namespace detail

std::optional<double> FilterValue::number() const {
    if (auto* d = std::get_if<double>(&v_)) return *d;
    return std::nullopt;
}

Filter::Filter(std::shared_ptr<const detail::FilterDefinition> definition) : def_(std::move(definition)) { setDefaults(); }

const std::string& Filter::name() const { return def_->name; }

void Filter::setValue(const std::string& key, FilterValue value) { values_[key] = std::move(value); }

FilterValue Filter::value(const std::string& key) const {
    auto it = values_.find(key);
    return it == values_.end() ? FilterValue{} : it->second;
}

void Filter::setDefaults() {
    for (auto& a : def_->attributes)
        if (a.kind != FilterValue::Kind::Image && !a.defaultValue.isNone()) values_[a.key] = a.defaultValue;
}

const std::vector<FilterAttribute>& Filter::attributes() const { return def_->attributes; }

std::vector<std::string> Filter::inputKeys() const {
    std::vector<std::string> keys;
    for (auto& a : def_->attributes) keys.push_back(a.key);
    return keys;
}

std::optional<Image> Filter::outputImage() const {
    // Every declared image input other than optional ones must be set.
    return def_->build(detail::Inputs(*def_, values_));
}

std::optional<Filter> makeFilter(std::string_view name) {
    const auto& reg = detail::registry();
    auto it = reg.find(name);
    if (it == reg.end()) return std::nullopt;
    return Filter(it->second);
}

std::vector<std::string> filterNames() {
    std::vector<std::string> names;
    for (auto& [n, _] : detail::registry()) names.push_back(n);
    return names;
}

}  // namespace platform::image
