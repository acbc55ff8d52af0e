/*
 * Keeps up to kMaxSpare spare bitmaps under one mutex. take() reuses a spare of exactly the
 * requested size or allocates a new one, and giveBack() stores one, dropping the oldest when full.
 */
#include "preview/PreviewBitmaps.h"

namespace orvo {

namespace gfx = platform::graphics;

gfx::Bitmap PreviewBitmaps::take(int width, int height) {
    {
        std::lock_guard lock(mutex_);
        // Only an exact width and height match is reused; a bitmap one pixel wider still leads to
        // a new allocation.
        for (auto it = spare_.begin(); it != spare_.end(); ++it)
            if (it->width() == width && it->height() == height) {
                gfx::Bitmap b = std::move(*it);
                spare_.erase(it);
                return b;
            }
    }
    // Allocation happens outside the lock, so other threads can take and give back meanwhile.
    return gfx::Bitmap::allocateUninitialized(width, height, gfx::PixelFormat::RGBA8, gfx::ColorSpace::sRGB(),
                                              gfx::AlphaMode::Premultiplied);
}

void PreviewBitmaps::giveBack(gfx::Bitmap bitmap) {
    // Invalid bitmaps and bitmaps over pixels they do not own are dropped rather than kept.
    if (!bitmap.valid() || !bitmap.ownsPixels()) return;
    std::lock_guard lock(mutex_);
    // A size that no longer comes up makes way for the newest.
    if (spare_.size() >= kMaxSpare) spare_.erase(spare_.begin());
    spare_.push_back(std::move(bitmap));
}

}  // namespace orvo
