#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/foundation/Error.h"

namespace platform::foundation {

class Value;
using Bytes = std::vector<std::uint8_t>;
using Date = std::chrono::system_clock::time_point;

// A string-keyed dictionary that keeps insertion order. A Dict is a shared reference:
// copying the handle shares the storage; copy() makes a new shallow dictionary.
class Dict {
public:
    using Entry = std::pair<std::string, Value>;

    Dict();
    Dict(std::initializer_list<Entry> entries);

    const Value* find(std::string_view key) const;
    Value get(std::string_view key) const;  // none when absent
    bool contains(std::string_view key) const { return find(key) != nullptr; }
    void set(std::string key, Value value);  // replaces in place, else appends
    bool remove(std::string_view key);
    std::size_t size() const;
    bool empty() const { return size() == 0; }
    const std::vector<Entry>& entries() const;

    Dict copy() const;      // new storage, values shared
    Dict deepCopy() const;  // nested dictionaries and arrays copied at every level
    void freeze();          // later mutation is a programming error (throws std::logic_error)
    bool frozen() const;
    bool sameStorage(const Dict& other) const { return data_ == other.data_; }

    bool operator==(const Dict& other) const;  // by contents

private:
    struct Data;
    std::shared_ptr<Data> data_;
};

// An ordered list of values; a shared reference like Dict.
class Array {
public:
    Array();
    Array(std::initializer_list<Value> items);

    std::size_t size() const;
    bool empty() const { return size() == 0; }
    const Value& operator[](std::size_t i) const;
    void append(Value value);
    void set(std::size_t i, Value value);
    const std::vector<Value>& items() const;

    Array copy() const;
    Array deepCopy() const;
    bool sameStorage(const Array& other) const { return data_ == other.data_; }
    bool operator==(const Array& other) const;

private:
    struct Data;
    std::shared_ptr<Data> data_;
};

// The dynamic value of dictionaries, look files and properties.
class Value {
public:
    enum class Kind { None, Bool, Integer, Float, Double, String, Bytes, Date, Dict, Array };

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : v_(b) {}
    Value(int i) : v_(std::int64_t{i}) {}
    Value(long i) : v_(std::int64_t{i}) {}
    Value(long long i) : v_(std::int64_t{i}) {}
    Value(unsigned i) : v_(std::int64_t{i}) {}
    Value(float f) : v_(f) {}
    Value(double d) : v_(d) {}
    Value(const char* s) : v_(std::string(s)) {}
    Value(std::string s) : v_(std::move(s)) {}
    Value(std::string_view s) : v_(std::string(s)) {}
    Value(Bytes b) : v_(std::make_shared<const Bytes>(std::move(b))) {}
    Value(Date d) : v_(d) {}
    Value(Dict d) : v_(std::move(d)) {}
    Value(Array a) : v_(std::move(a)) {}

    Kind kind() const { return static_cast<Kind>(v_.index()); }
    bool isNone() const { return kind() == Kind::None; }
    bool isNumber() const;  // bool, integer, float or double; a string never is
    bool isString() const { return kind() == Kind::String; }
    bool isDict() const { return kind() == Kind::Dict; }
    bool isArray() const { return kind() == Kind::Array; }

    std::optional<double> number() const;
    std::optional<std::int64_t> integer() const;  // numbers truncated toward zero
    const std::string* string() const;
    const Bytes* bytes() const;
    std::optional<Date> date() const;
    std::optional<Dict> dict() const;
    std::optional<Array> array() const;

    Value deepCopy() const;  // dictionaries and arrays copied at every level
    bool operator==(const Value& other) const;

    // JSON: numbers keep integer/double, objects keep key order. Bytes are written as
    // base64 strings and dates as ISO-8601 strings; reading never produces either.
    static Result<Value> fromJson(std::string_view text);
    std::string toJson(int indent = -1) const;

private:
    std::variant<std::monostate, bool, std::int64_t, float, double, std::string, std::shared_ptr<const Bytes>, Date,
                 Dict, Array>
        v_;
};

}  // namespace platform::foundation
