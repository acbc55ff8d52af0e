/*
 * Holds dynamic values: a Value holds one of none, bool, integer, float, double, string, bytes,
 * date, Dict or Array. Dict and Array keep their contents behind a shared_ptr, and deepCopy
 * rebuilds them level by level. A Dict is an insertion-ordered list of key/value pairs with linear
 * lookup and an optional frozen flag. JSON conversion goes through nlohmann's ordered_json, which
 * keeps object key order in both directions.
 */
#include "platform/foundation/Value.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <ctime>
#include <stdexcept>

namespace platform::foundation {

struct Dict::Data {
    std::vector<Entry> entries;
    // Set by freeze and checked only by set and remove; copy and deepCopy return unfrozen
    // dictionaries.
    bool frozen = false;
};

struct Array::Data {
    std::vector<Value> items;
};

// ---- Dict

Dict::Dict() : data_(std::make_shared<Data>()) {}

Dict::Dict(std::initializer_list<Entry> entries) : Dict() {
    // Because each entry goes through set, a key repeated in the list keeps only its last value,
    // at the position of its first.
    for (const auto& e : entries) set(e.first, e.second);
}

const Value* Dict::find(std::string_view key) const {
    for (const auto& e : data_->entries)
        if (e.first == key) return &e.second;
    return nullptr;
}

Value Dict::get(std::string_view key) const {
    const Value* v = find(key);
    return v ? *v : Value();
}

void Dict::set(std::string key, Value value) {
    // Throws std::logic_error on a frozen dictionary. Otherwise it replaces an existing key's
    // value in place, so that key keeps its position in entries().
    if (data_->frozen) throw std::logic_error("mutating a frozen dictionary: " + key);
    for (auto& e : data_->entries)
        if (e.first == key) {
            e.second = std::move(value);
            return;
        }
    data_->entries.emplace_back(std::move(key), std::move(value));
}

bool Dict::remove(std::string_view key) {
    if (data_->frozen) throw std::logic_error("mutating a frozen dictionary");
    auto& es = data_->entries;
    for (auto it = es.begin(); it != es.end(); ++it)
        if (it->first == key) {
            es.erase(it);
            return true;
        }
    return false;
}

std::size_t Dict::size() const { return data_->entries.size(); }
const std::vector<Dict::Entry>& Dict::entries() const { return data_->entries; }

Dict Dict::copy() const {
    Dict d;
    // Only this level's entry list is new; deepCopy also rebuilds each nested Dict and Array.
    d.data_->entries = data_->entries;
    return d;
}

Dict Dict::deepCopy() const {
    Dict d;
    d.data_->entries.reserve(size());
    for (const auto& e : data_->entries) d.data_->entries.emplace_back(e.first, e.second.deepCopy());
    return d;
}

void Dict::freeze() { data_->frozen = true; }
bool Dict::frozen() const { return data_->frozen; }

bool Dict::operator==(const Dict& other) const {
    // Order does not count: {a:1,b:2} equals {b:2,a:1}. Since set keeps keys unique, equal sizes
    // plus every key found with an equal value is enough.
    if (data_ == other.data_) return true;
    if (size() != other.size()) return false;
    for (const auto& e : data_->entries) {
        const Value* o = other.find(e.first);
        if (!o || !(*o == e.second)) return false;
    }
    return true;
}

// ---- Array

Array::Array() : data_(std::make_shared<Data>()) {}
Array::Array(std::initializer_list<Value> items) : Array() { data_->items.assign(items); }
std::size_t Array::size() const { return data_->items.size(); }
// at() throws std::out_of_range for an index past the end, and set does the same.
const Value& Array::operator[](std::size_t i) const { return data_->items.at(i); }
void Array::append(Value value) { data_->items.push_back(std::move(value)); }
void Array::set(std::size_t i, Value value) { data_->items.at(i) = std::move(value); }
const std::vector<Value>& Array::items() const { return data_->items; }

Array Array::copy() const {
    Array a;
    a.data_->items = data_->items;
    return a;
}

Array Array::deepCopy() const {
    Array a;
    a.data_->items.reserve(size());
    for (const auto& v : data_->items) a.data_->items.push_back(v.deepCopy());
    return a;
}

bool Array::operator==(const Array& other) const { return data_ == other.data_ || data_->items == other.data_->items; }

// ---- Value

bool Value::isNumber() const {
    switch (kind()) {
        case Kind::Bool:
        case Kind::Integer:
        case Kind::Float:
        case Kind::Double:
            return true;
        default:
            return false;
    }
}

std::optional<double> Value::number() const {
    switch (kind()) {
        case Kind::Bool:
            // true and false read as 1.0 and 0.0, which is why Bool counts as a number here and in
            // isNumber.
            return std::get<bool>(v_) ? 1.0 : 0.0;
        case Kind::Integer:
            return static_cast<double>(std::get<std::int64_t>(v_));
        case Kind::Float:
            return static_cast<double>(std::get<float>(v_));
        case Kind::Double:
            return std::get<double>(v_);
        default:
            return std::nullopt;
    }
}

std::optional<std::int64_t> Value::integer() const {
    if (kind() == Kind::Integer) return std::get<std::int64_t>(v_);
    auto n = number();
    // Kinds other than Integer go through double and are cut toward zero: 2.9 gives 2, -2.9 gives
    // -2 and true gives 1. The 9.2e18 bound keeps the cast below 2^63. NaN, infinity and larger
    // magnitudes give nullopt.
    if (!n || !std::isfinite(*n) || std::fabs(*n) > 9.2e18) return std::nullopt;
    return static_cast<std::int64_t>(*n);
}

const std::string* Value::string() const { return std::get_if<std::string>(&v_); }

const Bytes* Value::bytes() const {
    auto p = std::get_if<std::shared_ptr<const Bytes>>(&v_);
    return p ? p->get() : nullptr;
}

std::optional<Date> Value::date() const {
    if (auto p = std::get_if<Date>(&v_)) return *p;
    return std::nullopt;
}

std::optional<Dict> Value::dict() const {
    if (auto p = std::get_if<Dict>(&v_)) return *p;
    return std::nullopt;
}

std::optional<Array> Value::array() const {
    if (auto p = std::get_if<Array>(&v_)) return *p;
    return std::nullopt;
}

Value Value::deepCopy() const {
    if (auto d = std::get_if<Dict>(&v_)) return Value(d->deepCopy());
    if (auto a = std::get_if<Array>(&v_)) return Value(a->deepCopy());
    return *this;
}

bool Value::operator==(const Value& other) const {
    if (kind() != other.kind()) return false;
    // Bytes compare by content, not by pointer. Other kinds use variant equality, so a NaN double
    // never equals itself.
    if (auto b = bytes()) return *b == *other.bytes();
    return v_ == other.v_;
}

// ---- JSON

namespace {

using Json = nlohmann::ordered_json;

Value fromJsonNode(const Json& j) {
    switch (j.type()) {
        case Json::value_t::null:
            return {};
        case Json::value_t::boolean:
            return Value(j.get<bool>());
        case Json::value_t::number_integer:
            return Value(static_cast<long long>(j.get<std::int64_t>()));
        case Json::value_t::number_unsigned: {
            auto u = j.get<std::uint64_t>();
            // Unsigned numbers above INT64_MAX become the nearest double, which may round them.
            if (u <= static_cast<std::uint64_t>(INT64_MAX)) return Value(static_cast<long long>(u));
            return Value(static_cast<double>(u));
        }
        case Json::value_t::number_float:
            return Value(j.get<double>());
        case Json::value_t::string:
            return Value(j.get<std::string>());
        case Json::value_t::array: {
            Array a;
            for (const auto& e : j) a.append(fromJsonNode(e));
            return Value(a);
        }
        case Json::value_t::object: {
            Dict d;
            // Objects become Dicts that keep the document's key order.
            for (const auto& [k, v] : j.items()) d.set(k, fromJsonNode(v));
            return Value(d);
        }
        default:
            // Other node kinds, such as binary or discarded values, become none.
            return {};
    }
}

std::string base64(const Bytes& b) {
    static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((b.size() + 2) / 3 * 4);
    // Each group of 3 bytes becomes 4 characters. A last single byte gives 2 characters and "==",
    // and a last pair gives 3 characters and "=".
    for (std::size_t i = 0; i < b.size(); i += 3) {
        std::uint32_t n = b[i] << 16;
        if (i + 1 < b.size()) n |= b[i + 1] << 8;
        if (i + 2 < b.size()) n |= b[i + 2];
        out += t[(n >> 18) & 63];
        out += t[(n >> 12) & 63];
        out += i + 1 < b.size() ? t[(n >> 6) & 63] : '=';
        out += i + 2 < b.size() ? t[n & 63] : '=';
    }
    return out;
}

std::string iso8601(Date d) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d.time_since_epoch()).count();
    std::time_t secs = static_cast<std::time_t>(ms / 1000);
    long frac = static_cast<long>(ms % 1000);
    // Division cuts toward zero, so instants before 1970 must borrow a second. For -1500 ms, secs
    // -1 and frac -500 become -2 and 500, printed as 1969-12-31T23:59:58.500Z.
    if (frac < 0) {
        frac += 1000;
        --secs;
    }
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec, frac);
    return buf;
}

Json toJsonNode(const Value& v) {
    switch (v.kind()) {
        case Value::Kind::None:
            return nullptr;
        case Value::Kind::Bool:
            return *v.number() != 0;
        case Value::Kind::Integer:
            return *v.integer();
        case Value::Kind::Float:
        case Value::Kind::Double: {
            double d = *v.number();
            return std::isfinite(d) ? Json(d) : Json(nullptr);  // JSON has no NaN or infinity
        }
        case Value::Kind::String:
            return *v.string();
        case Value::Kind::Bytes:
            // Bytes and Date become strings, and fromJson never produces either kind, so such
            // values come back as strings.
            return base64(*v.bytes());
        case Value::Kind::Date:
            return iso8601(*v.date());
        case Value::Kind::Dict: {
            Json o = Json::object();
            for (const auto& [k, e] : v.dict()->entries()) o[k] = toJsonNode(e);
            return o;
        }
        case Value::Kind::Array: {
            Json a = Json::array();
            for (const auto& e : v.array()->items()) a.push_back(toJsonNode(e));
            return a;
        }
    }
    return nullptr;
}

}  // namespace

Result<Value> Value::fromJson(std::string_view text) {
    // Depth is bounded so hostile input cannot exhaust the stack.
    bool tooDeep = false;
    Json::parser_callback_t cb = [&](int depth, Json::parse_event_t ev, Json&) {
        // depth is checked when an object or array starts. Once past 256, the callback returns
        // false for every later event, which makes the parser discard what it builds. The flag is
        // checked after parsing and in the exception path.
        if ((ev == Json::parse_event_t::object_start || ev == Json::parse_event_t::array_start) && depth > 256)
            tooDeep = true;
        return !tooDeep;
    };
    try {
        // Exceptions are enabled and comments are not accepted. A syntax error throws
        // Json::exception and becomes error code 1, while nesting that is too deep becomes code 2.
        Json j = Json::parse(text.begin(), text.end(), cb, true, false);
        if (tooDeep) return Error{"JSON", 2, "nesting deeper than 256 levels"};
        return fromJsonNode(j);
    } catch (const Json::exception& e) {
        if (tooDeep) return Error{"JSON", 2, "nesting deeper than 256 levels"};
        return Error{"JSON", 1, e.what()};
    }
}

std::string Value::toJson(int indent) const {
    // A negative indent gives single-line output, and invalid UTF-8 in strings is replaced so dump
    // does not throw.
    return toJsonNode(*this).dump(indent, ' ', false, Json::error_handler_t::replace);
}

}  // namespace platform::foundation
