#pragma once
// Immutable bytes shared by reference: either owned bytes or a read-only mapping of a file.
// Copies share the same storage, so handing a photo's bytes along costs nothing, and a mapped
// file is read from disk only where it is looked at.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace platform::foundation {

class SharedBytes {
public:
    SharedBytes() = default;
    SharedBytes(Bytes bytes);  // takes the bytes over (implicit: anywhere Bytes went before)
    SharedBytes(std::shared_ptr<const Bytes> bytes);

    // The file's bytes as they are when it is mapped. The mapping outlives a removal or rename
    // of the file. A file that another program shortens while mapped cannot be read past its
    // new end (the read faults): map only files that are written once and never changed in place.
    static Result<SharedBytes> mapFile(const std::filesystem::path& path);
    static Result<SharedBytes> mapFile(int fd);  // the descriptor stays the caller's

    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const std::uint8_t* begin() const { return data_; }
    const std::uint8_t* end() const { return data_ + size_; }
    std::uint8_t operator[](std::size_t i) const { return data_[i]; }
    std::span<const std::uint8_t> span() const { return {data_, size_}; }
    operator std::span<const std::uint8_t>() const { return span(); }
    bool isMapped() const { return mapped_; }

    // An owned copy.
    Bytes toBytes() const { return Bytes(begin(), end()); }
    // The owned Bytes when these bytes are owned ones, else none (no copy either way).
    const Bytes* ownedBytes() const { return owned_.get(); }
    // Owned Bytes shared with these (mapped bytes are copied once for it).
    std::shared_ptr<const Bytes> asOwned() const {
        return owned_ ? owned_ : std::make_shared<const Bytes>(toBytes());
    }

    // Same contents (found only through these types, never for two plain Bytes).
    friend bool operator==(const SharedBytes& a, const SharedBytes& b) { return sameBytes(a.span(), b); }
    friend bool operator==(const SharedBytes& a, const Bytes& b) { return sameBytes(a.span(), b); }

private:
    static bool sameBytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);
    std::shared_ptr<const void> keeper_;
    std::shared_ptr<const Bytes> owned_;
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    bool mapped_ = false;
};

}  // namespace platform::foundation
