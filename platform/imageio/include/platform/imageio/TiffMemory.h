#pragma once
// libtiff over bytes in memory, for every reader and writer of TIFF structure (the TIFF and DNG
// codecs, the raw decoder's pixel-extent check). libtiff's messages are kept quiet per handle:
// a damaged file is reported by the caller as a value, never printed.
#include <cstddef>
#include <cstdint>

#include "platform/foundation/Value.h"

struct tiff;  // libtiff's TIFF

namespace platform::imageio {

class TiffMemory {
public:
    // Reads `size` bytes at `data` (which must outlive this object).
    TiffMemory(const std::uint8_t* data, std::size_t size);
    explicit TiffMemory(const foundation::Bytes& data) : TiffMemory(data.data(), data.size()) {}
    // Writes a new TIFF into `out` (replacing its contents) until finish() or destruction.
    explicit TiffMemory(foundation::Bytes& out);
    ~TiffMemory();
    TiffMemory(const TiffMemory&) = delete;
    TiffMemory& operator=(const TiffMemory&) = delete;

    // The open handle, null when libtiff refused the bytes.
    tiff* handle() const { return tiff_; }
    explicit operator bool() const { return tiff_ != nullptr; }
    std::size_t size() const;  // of the bytes read or written so far
    // Closes the handle, flushing a writer; false when writing failed.
    bool finish();

    // libtiff's callbacks (public for the C interface only).
    struct Io {
        const std::uint8_t* in = nullptr;
        std::size_t inSize = 0;
        foundation::Bytes* out = nullptr;
        std::uint64_t pos = 0;
        bool failed = false;
    };

private:
    Io io_;
    tiff* tiff_ = nullptr;
};

}  // namespace platform::imageio
