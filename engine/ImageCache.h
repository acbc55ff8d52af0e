#pragma once
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "platform/foundation/NotificationCenter.h"
#include "platform/graphics/Bitmap.h"

namespace orvo {

using platform::graphics::Bitmap;

// Posted when the system runs short of memory: every process-wide cache of the engine drops
// what it can rebuild.
inline constexpr const char* kMemoryPressureNotification = "OrvoMemoryPressure";

// Decoded resource images and bitmaps derived from them, process-wide, keyed by string.
// Safe for concurrent reads and writes; bitmaps share their pixels, so a lookup is cheap.
class ImageCache {
public:
    static ImageCache& shared();

    void storeImage(const Bitmap& image, const std::string& key);
    std::optional<Bitmap> cachedImage(std::string_view key) const;
    // Reads and decodes the resource `name`.`type` of the main bundle; neither reads nor
    // fills the cache.
    static std::optional<Bitmap> loadBundlePNG(std::string_view name, std::string_view type);

    // Drops every entry (memory pressure). Bitmaps handed out stay valid.
    void evictAll();
    std::size_t count() const;

    ImageCache();
    ImageCache(const ImageCache&) = delete;
    ImageCache& operator=(const ImageCache&) = delete;

private:
    mutable std::shared_mutex mutex_;
    std::map<std::string, Bitmap, std::less<>> cache_;
    platform::foundation::ObserverRegistration pressure_;
};

}  // namespace orvo
