/*
 * Converts between archived Values and filter input values, and applies them to or collects them
 * from any ImageFilter; numbers and numeric arrays are the only kinds that survive the round trip.
 */
#include "filters/FilterArchive.h"

#include <string>

namespace orvo {

using platform::foundation::Array;
using platform::foundation::Dict;
using platform::foundation::Value;
using platform::image::FilterValue;
using platform::image::Vector;

FilterValue filterValueFromArchive(const Value& value) {
    // Bools are refused even though they read as numbers, so true does not become 1.
    if (auto n = value.number(); n && value.kind() != Value::Kind::Bool) return *n;
    if (auto a = value.array()) {
        std::vector<double> numbers;
        for (const Value& item : a->items()) {
            auto n = item.number();
            // One non-numeric or bool item spoils the whole array: [1, true] gives no value, while
            // [] gives an empty vector.
            if (!n || item.kind() == Value::Kind::Bool) return {};
            numbers.push_back(*n);
        }
        return Vector(std::move(numbers));
    }
    return {};
}

Value archiveValue(const FilterValue& value) {
    if (auto n = value.number()) return *n;
    if (const Vector* v = value.vector()) {
        Array a;
        for (double x : v->values) a.append(x);
        return a;
    }
    return {};
}

void restoreFromArchive(ImageFilter& filter, const Dict& archive) {
    for (const auto& [key, value] : archive.entries()) filter.setValue(key, filterValueFromArchive(value));
}

Dict archiveInputs(const ImageFilter& filter, std::initializer_list<std::string_view> keys) {
    Dict d;
    for (std::string_view key : keys) {
        Value v = archiveValue(filter.value(std::string(key)));
        if (!v.isNone()) d.set(std::string(key), std::move(v));
    }
    return d;
}

}  // namespace orvo
