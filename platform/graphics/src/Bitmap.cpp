// Bitmap storage and the colour-space descriptions it carries.
#include "platform/graphics/Bitmap.h"

#include <cstring>
#include <limits>
#include <new>

#include "platform/foundation/BufferPool.h"

namespace platform::graphics {

ColorSpace ColorSpace::icc(std::vector<std::uint8_t> profile) {
    // No ICC object is made for an empty profile, so the result compares equal to plain sRGB.
    if (profile.empty()) return sRGB();
    ColorSpace c(Name::ICC);
    c.icc_ = std::make_shared<const std::vector<std::uint8_t>>(std::move(profile));
    return c;
}

std::string ColorSpace::description() const {
    switch (name_) {
        case Name::SRGB:
            return "sRGB";
        case Name::ExtendedSRGB:
            return "extended sRGB";
        case Name::LinearSRGB:
            return "linear sRGB";
        case Name::ExtendedLinearSRGB:
            return "extended linear sRGB";
        case Name::DisplayP3:
            return "Display P3";
        case Name::DeviceRGB:
            return "device RGB";
        case Name::Gray:
            return "grey";
        case Name::ExtendedGray:
            return "extended grey";
        case Name::ICC:
            return "ICC profile";
    }
    // Reached only for a value outside the enumeration, since every named case returns.
    return "unknown";
}

bool ColorSpace::operator==(const ColorSpace& o) const {
    if (name_ != o.name_) return false;
    if (name_ != Name::ICC) return true;
    // Two ICC spaces match when they share one profile object or their profile bytes are equal, so
    // copies compare equal without a byte comparison.
    return icc_ == o.icc_ || (icc_ && o.icc_ && *icc_ == *o.icc_);
}

std::size_t bytesPerPixel(PixelFormat f) {
    switch (f) {
        case PixelFormat::RGBA8:
        case PixelFormat::BGRA8:
            return 4;
        case PixelFormat::RGBA16:
            return 8;
        case PixelFormat::RGBAf:
            return 16;
        case PixelFormat::Gray8:
            return 1;
        case PixelFormat::Grayf:
            return 4;
    }
    // Same reasoning as the description fallback: only an out-of-range format value gets here.
    return 4;
}

int channelCount(PixelFormat f) { return (f == PixelFormat::Gray8 || f == PixelFormat::Grayf) ? 1 : 4; }

Bitmap Bitmap::allocate(int width, int height, PixelFormat format, ColorSpace space, AlphaMode alpha) {
    return make(width, height, format, std::move(space), alpha, true);
}

Bitmap Bitmap::allocateUninitialized(int width, int height, PixelFormat format, ColorSpace space, AlphaMode alpha) {
    return make(width, height, format, std::move(space), alpha, false);
}

Bitmap Bitmap::make(int width, int height, PixelFormat format, ColorSpace space, AlphaMode alpha, bool zeroed) {
    // Zero or negative sizes give an empty bitmap rather than a zero-byte allocation.
    if (width <= 0 || height <= 0) return {};
    const std::size_t bpr = bytesPerPixel(format) * static_cast<std::size_t>(width);
    // Rejects a height whose product with the row size would overflow size_t; for example a row of
    // 16 bytes allows at most max/16 rows.
    if (static_cast<std::size_t>(height) > std::numeric_limits<std::size_t>::max() / bpr) return {};
    const std::size_t total = bpr * static_cast<std::size_t>(height);
    // Large pixel buffers come back warm from the pool; the last owner hands them back.
    foundation::PooledBytes block = foundation::BufferPool::shared().allocate(
        total, zeroed ? foundation::BufferPool::Fill::Zeroed : foundation::BufferPool::Fill::Uninitialized);
    // A pool that cannot supply the block also yields an empty bitmap, so callers check valid()
    // for every kind of failure.
    if (!block) return {};
    // The shared owner lets copies of the handle share pixels; the block goes back to the pool
    // with the last copy.
    std::shared_ptr<std::uint8_t[]> owner(std::move(block));
    Bitmap b;
    b.owner_ = std::move(owner);
    // For owned pixels data_ is the start of the block, and rows are tightly packed at bpr bytes.
    b.data_ = b.owner_.get();
    b.width_ = width;
    b.height_ = height;
    b.format_ = format;
    b.bytesPerRow_ = bpr;
    b.space_ = std::move(space);
    b.alpha_ = alpha;
    return b;
}

Bitmap Bitmap::wrap(void* data, int width, int height, PixelFormat format, std::size_t bytesPerRow, ColorSpace space,
                    AlphaMode alpha) {
    // The stride must hold at least one packed row of pixels, for example 400 bytes for 100 RGBA8
    // pixels.
    if (!data || width <= 0 || height <= 0 || bytesPerRow < bytesPerPixel(format) * static_cast<std::size_t>(width))
        return {};
    // owner_ stays null, so ownsPixels() is false and the caller keeps the memory alive while the
    // bitmap is used.
    Bitmap b;
    b.data_ = static_cast<std::uint8_t*>(data);
    b.width_ = width;
    b.height_ = height;
    b.format_ = format;
    b.bytesPerRow_ = bytesPerRow;
    b.space_ = std::move(space);
    b.alpha_ = alpha;
    return b;
}

Bitmap Bitmap::clone() const {
    if (!valid()) return {};
    // The copy is tightly packed even when the source has wider rows, so only the pixel bytes of
    // each row are copied.
    Bitmap c = allocate(width_, height_, format_, space_, alpha_);
    if (!c.valid()) return {};
    const std::size_t rowBytes = bytesPerPixel(format_) * static_cast<std::size_t>(width_);
    // Row by row because the two strides can differ, for example a 3-pixel RGBA16 row copies 24
    // bytes out of a wider padded row.
    for (int y = 0; y < height_; ++y) std::memcpy(c.row(y), row(y), rowBytes);
    return c;
}

}  // namespace platform::graphics
