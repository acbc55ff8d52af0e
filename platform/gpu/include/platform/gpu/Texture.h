#pragma once
// A GPU texture: a block of pixels the command queue's work renders into.
#include <cstddef>
#include <memory>

#include "platform/graphics/Bitmap.h"

namespace platform::gpu {

// Pixel formats by the platform's raw values.
enum class PixelFormat : unsigned {
    Invalid = 0,
    BGRA8Unorm = 80,
    BGRA8Unorm_sRGB = 81,
};

// Both formats in use store 8-bit BGRA; the sRGB one only tags the bytes as sRGB-encoded.
bool isSupported(PixelFormat format);

// 8-bit BGRA pixels, premultiplied, top row first. Like a GPU texture, it has no lock of its
// own: work that writes it is ordered by the command queue that runs it.
class Texture {
public:
    // None for an unsupported format or a size that is not positive.
    static std::shared_ptr<Texture> make(int width, int height, PixelFormat format = PixelFormat::BGRA8Unorm);

    int width() const { return bitmap_.width(); }
    int height() const { return bitmap_.height(); }
    PixelFormat pixelFormat() const { return format_; }
    std::size_t bytesPerRow() const { return bitmap_.bytesPerRow(); }

    graphics::Bitmap& bitmap() { return bitmap_; }
    const graphics::Bitmap& bitmap() const { return bitmap_; }
    // Copies every row out (`bytesPerRow` ≥ width × 4 at the destination).
    void getBytes(void* destination, std::size_t bytesPerRow) const;

private:
    Texture(graphics::Bitmap bitmap, PixelFormat format) : bitmap_(std::move(bitmap)), format_(format) {}
    graphics::Bitmap bitmap_;
    PixelFormat format_;
};

}  // namespace platform::gpu
