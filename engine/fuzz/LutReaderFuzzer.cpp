// Feeds arbitrary bytes to the LUT reader (content sniffing, the .cube parser, Hald pictures).
// Anything but a clean error or a well-formed stock image is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/LutImport.h"

namespace {

void checkStock(const platform::foundation::Result<platform::graphics::Bitmap, orvo::LutError>& r) {
    if (!r) {
        if (r.error().message.empty()) std::abort();
        return;
    }
    const auto& b = *r;
    if (b.width() != 512 || b.height() != 512 || b.format() != platform::graphics::PixelFormat::RGBA8 ||
        b.bytesPerRow() != 512 * 4)
        std::abort();
    for (std::size_t i = 3; i < b.byteCount(); i += 4)
        if (b.data()[i] != 255) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    checkStock(orvo::readLutData({data, size}));
    // The parser also without the sniffing in front of it.
    checkStock(orvo::parseCubeLut({reinterpret_cast<const char*>(data), size}));
    return 0;
}
