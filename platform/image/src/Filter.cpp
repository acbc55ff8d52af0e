// The public Filter: values by key, read through the filter's declared table.
#include <algorithm>
#include <cmath>

#include "FilterRegistry.h"

namespace platform::image {
namespace detail {

namespace params {

// The default number (0 when the attribute has none) stands unless a finite number was given, so
// NaN or infinity keeps the default. With rangeClamped, whichever of minimum and maximum are set
// then bound the result, defaults included: a default of 1 with minimum 3 reads as 3, and a given
// 5 with maximum 2 reads as 2.
double readNumber(const FilterAttribute& a, const FilterValue* v) {
    double n = a.defaultValue.number().value_or(0.0);
    if (v)
        if (auto given = v->number(); given && std::isfinite(*given)) n = *given;
    if (a.rangeClamped) {
        if (a.minimum) n = std::max(n, *a.minimum);
        if (a.maximum) n = std::min(n, *a.maximum);
    }
    return n;
}

// A finite vector is returned as given, and a single finite number becomes a one-component vector.
// Anything else yields the default vector, or Vector{} when the attribute has none.
Vector readVector(const FilterAttribute& a, const FilterValue* v) {
    const Vector fallback = a.defaultValue.vector() ? *a.defaultValue.vector() : Vector{};
    if (!v) return fallback;
    if (auto* vec = v->vector()) {
        // One non-finite component rejects the whole vector, not just that component.
        for (double d : vec->values)
            if (!std::isfinite(d)) return fallback;
        return *vec;
    }
    if (auto n = v->number(); n && std::isfinite(*n)) return Vector{*n};
    return fallback;
}

}  // namespace params

// Each family of filters adds its own to the table. A new filter goes into its family's
// file; a new family is a new file, its line here and in CMakeLists.txt.
void registerColorAdjustmentFilters(FilterTable& table);
void registerToneCurveFilter(FilterTable& table);
void registerColorCubeFilters(FilterTable& table);
void registerWhiteBalanceFilter(FilterTable& table);
void registerColorMapFilter(FilterTable& table);
void registerGeometryFilters(FilterTable& table);
void registerCompositingFilters(FilterTable& table);
void registerBlurFilters(FilterTable& table);
void registerMorphologyFilter(FilterTable& table);
void registerLanczosFilter(FilterTable& table);
void registerVariableBlurFilter(FilterTable& table);
void registerHighlightShadowFilter(FilterTable& table);
void registerDepthFilters(FilterTable& table);

namespace {
const FilterTable& filterTable() {
    // Built once, on first use, by a static initializer that is thread-safe; every family adds to
    // the same table in this order.
    static const FilterTable table = [] {
        FilterTable t;
        registerColorAdjustmentFilters(t);
        registerToneCurveFilter(t);
        registerColorCubeFilters(t);
        registerWhiteBalanceFilter(t);
        registerColorMapFilter(t);
        registerGeometryFilters(t);
        registerCompositingFilters(t);
        registerBlurFilters(t);
        registerMorphologyFilter(t);
        registerLanczosFilter(t);
        registerVariableBlurFilter(t);
        registerHighlightShadowFilter(t);
        registerDepthFilters(t);
        return t;
    }();
    return table;
}
}  // namespace

}  // namespace detail

// Only a stored double counts as a number; any other alternative gives nullopt.
std::optional<double> FilterValue::number() const {
    if (auto* d = std::get_if<double>(&v_)) return *d;
    return std::nullopt;
}

// Seeding defaults here lets value() answer before any setValue.
Filter::Filter(std::shared_ptr<const detail::FilterDefinition> definition) : def_(std::move(definition)) {
    setDefaults();
}

const std::string& Filter::name() const { return def_->name; }

// Replaces any earlier value for key; the key is not checked against the declared attributes.
void Filter::setValue(const std::string& key, FilterValue value) { values_[key] = std::move(value); }

// Keys never set and without a default give an empty FilterValue; image inputs always start this
// way.
FilterValue Filter::value(const std::string& key) const {
    auto it = values_.find(key);
    return it == values_.end() ? FilterValue{} : it->second;
}

// Image attributes and those whose default is none are skipped, so they stay unset until setValue.
void Filter::setDefaults() {
    for (auto& a : def_->attributes)
        if (a.kind != FilterValue::Kind::Image && !a.defaultValue.isNone()) values_[a.key] = a.defaultValue;
}

const std::vector<FilterAttribute>& Filter::attributes() const { return def_->attributes; }

// Every declared key, image inputs included, whether set or not.
std::vector<std::string> Filter::inputKeys() const {
    std::vector<std::string> keys;
    for (auto& a : def_->attributes) keys.push_back(a.key);
    return keys;
}

// The whole value map goes to the definition's build, unset keys simply absent.
std::optional<Image> Filter::outputImage() const { return def_->build(values_); }

// An unknown name gives nullopt; each call makes a fresh Filter that shares the table's
// definition.
std::optional<Filter> makeFilter(std::string_view name) {
    const auto& table = detail::filterTable();
    auto it = table.find(name);
    if (it == table.end()) return std::nullopt;
    return Filter(it->second);
}

std::vector<std::string> filterNames() {
    std::vector<std::string> names;
    for (auto& [n, _] : detail::filterTable()) names.push_back(n);
    return names;
}

}  // namespace platform::image
