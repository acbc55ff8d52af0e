#pragma once
#include <string>
#include <utility>
#include <variant>

namespace platform::foundation {

// An error as the platform reports it: a domain, a code and a readable description.
struct Error {
    std::string domain;
    int code = 0;
    std::string description;

    std::string message() const { return domain + " (" + std::to_string(code) + "): " + description; }
    bool operator==(const Error&) const = default;
};

// A value or the error that prevented it (the platform's Error unless a caller has its own).
template <class T, class E = Error>
class Result {
public:
    Result(T value) : v_(std::move(value)) {}
    Result(E error) : v_(std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    const E& error() const { return std::get<1>(v_); }

private:
    std::variant<T, E> v_;
};

// Success or an error, for operations without a value.
class Status {
public:
    Status() = default;
    Status(Error error) : error_(std::move(error)), failed_(true) {}
    static Status success() { return {}; }
    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const Error& error() const { return error_; }

private:
    Error error_;
    bool failed_ = false;
};

}  // namespace platform::foundation
