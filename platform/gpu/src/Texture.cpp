/*
 * Makes CPU-backed textures for the two BGRA8 formats only, each holding a zero-filled BGRA8
 * bitmap in device RGB, and copies their pixel rows out to a caller's buffer at the caller's row
 * stride.
 */
#include "platform/gpu/Texture.h"

#include <cstring>

namespace platform::gpu {

bool isSupported(PixelFormat format) {
    return format == PixelFormat::BGRA8Unorm || format == PixelFormat::BGRA8Unorm_sRGB;
}

std::shared_ptr<Texture> Texture::make(int width, int height, PixelFormat format) {
    if (!isSupported(format) || width <= 0 || height <= 0) return nullptr;
    auto bitmap =
        graphics::Bitmap::allocate(width, height, graphics::PixelFormat::BGRA8, graphics::ColorSpace::deviceRGB());
    if (!bitmap.valid()) return nullptr;
    return std::shared_ptr<Texture>(new Texture(std::move(bitmap), format));
}

void Texture::getBytes(void* destination, std::size_t bytesPerRow) const {
    // Four bytes per BGRA8 pixel; padding at the end of the bitmap's rows is never copied.
    const std::size_t rowBytes = static_cast<std::size_t>(width()) * 4;
    auto* out = static_cast<std::uint8_t*>(destination);
    for (int y = 0; y < height(); ++y) std::memcpy(out + bytesPerRow * y, bitmap_.row(y), rowBytes);
}

}  // namespace platform::gpu
