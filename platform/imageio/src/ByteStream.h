#pragma once
// Bounds-checked reading of big- and little-endian fields from outside data, and the
// big-endian appenders the container writers use. Every parser of file structure reads
// through ByteReader, so a short or lying file fails its check instead of reading past the end.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

#include "platform/foundation/Value.h"

namespace platform::imageio {

enum class Endian { Big, Little };

// A cursor over [begin, end) of a byte range. A read that would leave the range answers 0,
// moves the cursor to the end and clears ok() for good, so a parser may read a whole record
// and check once. Positions are those of the underlying bytes (as pos() counts); the *At()
// reads look anywhere inside the range without moving the cursor.
class ByteReader {
public:
    ByteReader(const std::uint8_t* data, std::size_t size, Endian order = Endian::Big)
        : d_(data), begin_(0), p_(0), end_(data ? size : 0), order_(order) {}
    ByteReader(std::span<const std::uint8_t> d, std::size_t begin, std::size_t end, Endian order = Endian::Big)
        : d_(d.data()), begin_(std::min(begin, d.size())), p_(begin_), end_(std::min(end, d.size())), order_(order) {
        if (begin_ > end_) ok_ = false, begin_ = p_ = end_;
    }

    Endian order() const { return order_; }
    void setOrder(Endian order) { order_ = order; }
    std::size_t pos() const { return p_; }
    std::size_t end() const { return end_; }
    std::size_t remaining() const { return end_ - p_; }
    bool has(std::size_t n) const { return n <= end_ - p_; }
    bool ok() const { return ok_; }

    // n (0…8) bytes as an unsigned number in the reader's byte order.
    std::uint64_t read(std::size_t n) {
        const auto v = at(p_, n);
        if (!v) return fail();
        p_ += n;
        return *v;
    }
    std::uint8_t u8() { return static_cast<std::uint8_t>(read(1)); }
    std::uint16_t u16() { return static_cast<std::uint16_t>(read(2)); }
    std::uint32_t u32() { return static_cast<std::uint32_t>(read(4)); }
    std::uint64_t u64() { return read(8); }
    void skip(std::size_t n) {
        if (!has(n))
            fail();
        else
            p_ += n;
    }
    // Copies n bytes out; false (and not ok) when they are not all there.
    bool copy(void* out, std::size_t n) {
        if (!has(n)) return fail(), false;
        std::memcpy(out, d_ + p_, n);
        p_ += n;
        return true;
    }

    // Whether n bytes at a position lie inside the range.
    bool contains(std::size_t offset, std::size_t n) const {
        return offset >= begin_ && offset <= end_ && n <= end_ - offset;
    }
    // n (0…8) bytes at a position inside the range, none when they do not fit.
    std::optional<std::uint64_t> at(std::size_t offset, std::size_t n) const {
        if (n > 8 || !contains(offset, n)) return std::nullopt;
        std::uint64_t v = 0;
        if (order_ == Endian::Big)
            for (std::size_t i = 0; i < n; ++i) v = (v << 8) | d_[offset + i];
        else
            for (std::size_t i = n; i-- > 0;) v = (v << 8) | d_[offset + i];
        return v;
    }
    std::optional<std::uint16_t> u16At(std::size_t offset) const {
        const auto v = at(offset, 2);
        return v ? std::optional<std::uint16_t>(static_cast<std::uint16_t>(*v)) : std::nullopt;
    }
    std::optional<std::uint32_t> u32At(std::size_t offset) const {
        const auto v = at(offset, 4);
        return v ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(*v)) : std::nullopt;
    }
    // Whether the bytes at offset are exactly `tag` (n bytes).
    bool matches(std::size_t offset, const void* tag, std::size_t n) const {
        return contains(offset, n) && std::memcmp(d_ + offset, tag, n) == 0;
    }

private:
    std::uint64_t fail() {
        ok_ = false;
        p_ = end_;
        return 0;
    }

    const std::uint8_t* d_;
    std::size_t begin_, p_, end_;
    Endian order_;
    bool ok_ = true;
};

// Big-endian appenders and patching for the writers.
inline void putBe(foundation::Bytes& b, std::uint64_t v, std::size_t n) {
    for (std::size_t i = n; i-- > 0;) b.push_back(std::uint8_t(v >> (8 * i)));
}
inline void putBe32(foundation::Bytes& b, std::uint32_t v) { putBe(b, v, 4); }
inline void putBe16(foundation::Bytes& b, std::uint16_t v) { putBe(b, v, 2); }
// Overwrites four bytes at `at` (which the caller has already written) with v.
inline void storeBe32(foundation::Bytes& b, std::size_t at, std::uint32_t v) {
    b[at] = std::uint8_t(v >> 24);
    b[at + 1] = std::uint8_t(v >> 16);
    b[at + 2] = std::uint8_t(v >> 8);
    b[at + 3] = std::uint8_t(v);
}

}  // namespace platform::imageio
