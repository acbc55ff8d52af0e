#pragma once
// A block of pixels with its size, layout and colour space.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/graphics/ColorSpace.h"

namespace platform::graphics {

enum class PixelFormat { RGBA8, BGRA8, RGBA16, RGBAf, Gray8, Grayf };

enum class AlphaMode {
    Premultiplied,  // colour already multiplied by alpha
    Straight,       // colour independent of alpha
    Opaque,         // alpha channel present but ignored (treated as 1)
};

std::size_t bytesPerPixel(PixelFormat f);
int channelCount(PixelFormat f);

// Pixels in memory: owned (shared between copies of the handle; large ones come from the
// foundation BufferPool and go back to it with the last copy) or borrowed from a caller.
// Rows run top to bottom; bytesPerRow may exceed width × bytesPerPixel.
class Bitmap {
public:
    Bitmap() = default;
    // Zero-filled, tightly packed. Sizes must be positive and the total must fit in memory;
    // otherwise the bitmap is empty (valid() is false).
    static Bitmap allocate(int width, int height, PixelFormat format, ColorSpace space = {},
                           AlphaMode alpha = AlphaMode::Premultiplied);
    // The same without clearing: for writers that set every pixel (renders, decoders), where
    // zero-filling fresh memory would cost a whole extra pass.
    static Bitmap allocateUninitialized(int width, int height, PixelFormat format, ColorSpace space = {},
                                        AlphaMode alpha = AlphaMode::Premultiplied);
    static Bitmap wrap(void* data, int width, int height, PixelFormat format, std::size_t bytesPerRow,
                       ColorSpace space = {}, AlphaMode alpha = AlphaMode::Premultiplied);

    bool valid() const { return data_ != nullptr && width_ > 0 && height_ > 0; }
    int width() const { return width_; }
    int height() const { return height_; }
    PixelFormat format() const { return format_; }
    AlphaMode alphaMode() const { return alpha_; }
    std::size_t bytesPerRow() const { return bytesPerRow_; }
    std::size_t byteCount() const { return bytesPerRow_ * static_cast<std::size_t>(height_); }
    const ColorSpace& colorSpace() const { return space_; }
    void setColorSpace(ColorSpace s) { space_ = std::move(s); }
    void setAlphaMode(AlphaMode a) { alpha_ = a; }

    std::uint8_t* data() { return data_; }
    const std::uint8_t* data() const { return data_; }
    std::uint8_t* row(int y) { return data_ + bytesPerRow_ * static_cast<std::size_t>(y); }
    const std::uint8_t* row(int y) const { return data_ + bytesPerRow_ * static_cast<std::size_t>(y); }
    template <class T>
    T* rowAs(int y) {
        return reinterpret_cast<T*>(row(y));
    }
    template <class T>
    const T* rowAs(int y) const {
        return reinterpret_cast<const T*>(row(y));
    }

    // A deep, tightly packed copy that owns its pixels.
    Bitmap clone() const;
    bool ownsPixels() const { return owner_ != nullptr; }

private:
    static Bitmap make(int width, int height, PixelFormat format, ColorSpace space, AlphaMode alpha, bool zeroed);

    std::shared_ptr<std::uint8_t[]> owner_;
    std::uint8_t* data_ = nullptr;
    int width_ = 0, height_ = 0;
    PixelFormat format_ = PixelFormat::RGBA8;
    std::size_t bytesPerRow_ = 0;
    ColorSpace space_;
    AlphaMode alpha_ = AlphaMode::Premultiplied;
};

}  // namespace platform::graphics
