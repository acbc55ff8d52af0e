#pragma once
// The box blur's exact arithmetic, shared by every stage that must give its bits: samples
// become 40-bit fixed point held in doubles, so every window sum (at most 4001 samples below
// 2^40, so below 2^53) is exact whatever order it is taken in, and vectorises.
#include <cstddef>
#include <utility>
#include <vector>

namespace platform::image::detail {

// Extreme values are limited to keep the sums in range.
inline constexpr float kFixLimit = 65536.0f;
inline constexpr double kFix = 16777216.0;  // 2^24

// Truncation through a 64-bit integer: exact here (|v|·2^24 ≤ 2^40), and one instruction
// where std::trunc is a library call. Only the sign of a zero can differ, and sums of zeros
// start from +0, so no result does.
inline double fix(float v) {
    v = v > -kFixLimit ? (v < kFixLimit ? v : kFixLimit) : -kFixLimit;
    return static_cast<double>(static_cast<long long>(double(v) * kFix));
}

// A per-thread double buffer reused from call to call (a stack of them, so a blur inside
// another blur's input gets its own): a box blur's ring of rows is not fresh memory for every
// area it computes.
class Doubles {
public:
    explicit Doubles(std::size_t n) {
        auto& spare = spares();
        if (!spare.empty()) {
            buf_ = std::move(spare.back());
            spare.pop_back();
        }
        if (buf_.size() < n) buf_.resize(n);
    }
    ~Doubles() { spares().push_back(std::move(buf_)); }
    Doubles(const Doubles&) = delete;
    Doubles& operator=(const Doubles&) = delete;
    double* data() { return buf_.data(); }

private:
    static std::vector<std::vector<double>>& spares() {
        thread_local std::vector<std::vector<double>> list;
        return list;
    }
    std::vector<double> buf_;
};

// The same kind of per-thread reused buffer for any element type (the narrow box sums keep
// 32-bit integers in one).
template <class T>
class Reused {
public:
    explicit Reused(std::size_t n) {
        auto& spare = spares();
        if (!spare.empty()) {
            buf_ = std::move(spare.back());
            spare.pop_back();
        }
        if (buf_.size() < n) buf_.resize(n);
    }
    ~Reused() { spares().push_back(std::move(buf_)); }
    Reused(const Reused&) = delete;
    Reused& operator=(const Reused&) = delete;
    T* data() { return buf_.data(); }

private:
    static std::vector<std::vector<T>>& spares() {
        thread_local std::vector<std::vector<T>> list;
        return list;
    }
    std::vector<T> buf_;
};

}  // namespace platform::image::detail
