#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace platform::widgetkit {

using foundation::Array;
using foundation::Dict;
using foundation::Error;
using foundation::Result;
using foundation::Status;
using foundation::Value;

// A configurable value of an app intent: its title, its default and the value the user set.
template <class T>
class IntentParameter {
public:
    static_assert(std::is_same_v<T, std::string> || std::is_same_v<T, bool> || std::is_same_v<T, std::int64_t> ||
                      std::is_same_v<T, double>,
                  "intent parameters are strings, booleans, integers or doubles");

    IntentParameter(std::string title, T defaultValue)
        : title_(std::move(title)), default_(defaultValue), value_(std::move(defaultValue)) {}

    const std::string& title() const { return title_; }
    const T& defaultValue() const { return default_; }
    const T& value() const { return value_; }
    void set(T v) { value_ = std::move(v); }
    operator const T&() const { return value_; }

private:
    std::string title_;
    T default_;
    T value_;
};

// One parameter of an intent type: the key the system stores it under and where it lives.
template <class Intent, class T>
struct ParameterKey {
    std::string_view key;
    IntentParameter<T> Intent::*member;
};

template <class Intent, class T>
constexpr ParameterKey<Intent, T> parameter(std::string_view key, IntentParameter<T> Intent::*member) {
    return {key, member};
}

// What running an intent answers; widget-configuration intents answer the default.
struct IntentResult {};

namespace detail {

template <class T>
std::optional<T> fromValue(const Value& v) {
    if constexpr (std::is_same_v<T, std::string>) {
        if (auto s = v.string()) return *s;
    } else if constexpr (std::is_same_v<T, bool>) {
        if (v.kind() == Value::Kind::Bool) return *v.number() != 0;
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        if (v.kind() == Value::Kind::Integer) return *v.integer();
    } else {
        if (v.isNumber() && v.kind() != Value::Kind::Bool) return *v.number();
    }
    return std::nullopt;
}

template <class T>
constexpr const char* typeName() {
    if constexpr (std::is_same_v<T, std::string>)
        return "string";
    else if constexpr (std::is_same_v<T, bool>)
        return "boolean";
    else if constexpr (std::is_same_v<T, std::int64_t>)
        return "integer";
    else
        return "double";
}

}  // namespace detail

// An intent type declares `static constexpr std::string_view title` and
// `static constexpr auto parameters()` answering a tuple of ParameterKey.

// The intent's parameter values by key.
template <class Intent>
Dict parameterValues(const Intent& intent) {
    Dict out;
    std::apply([&](const auto&... p) { (out.set(std::string(p.key), Value((intent.*p.member).value())), ...); },
               Intent::parameters());
    return out;
}

// Sets parameters from values by key; keys left out keep their value. An unknown key or a value
// of the wrong type is an error and changes nothing.
template <class Intent>
Status applyParameterValues(Intent& intent, const Dict& values) {
    Intent updated = intent;
    for (const auto& [key, value] : values.entries()) {
        bool known = false;
        std::optional<Error> error;
        std::apply(
            [&](const auto&... p) {
                (([&] {
                     if (p.key != key) return;
                     known = true;
                     using T = std::decay_t<decltype((updated.*p.member).value())>;
                     if (auto v = detail::fromValue<T>(value))
                         (updated.*p.member).set(std::move(*v));
                     else
                         error = Error{"AppIntents", 2, "parameter \"" + key + "\" takes a " + detail::typeName<T>()};
                 }()),
                 ...);
            },
            Intent::parameters());
        if (!known)
            return Error{"AppIntents", 1, "no parameter \"" + key + "\" in \"" + std::string(Intent::title) + "\""};
        if (error) return *error;
    }
    intent = std::move(updated);
    return {};
}

// The intent's declaration as the system lists it: title and each parameter's key, title,
// type and default.
template <class Intent>
Dict describeIntent() {
    Intent intent;
    Array params;
    std::apply(
        [&](const auto&... p) {
            (([&] {
                 const auto& param = intent.*p.member;
                 using T = std::decay_t<decltype(param.value())>;
                 params.append(Dict{{"key", std::string(p.key)},
                                    {"title", param.title()},
                                    {"type", detail::typeName<T>()},
                                    {"default", Value(param.defaultValue())}});
             }()),
             ...);
        },
        Intent::parameters());
    return Dict{{"title", std::string(Intent::title)}, {"parameters", params}};
}

}  // namespace platform::widgetkit
