/*
 * Keeps a process-wide map from string keys to bitmaps, guarded by a shared mutex so that lookups
 * can run together while stores and evictions take it alone. The single instance listens for
 * memory-pressure notifications and empties itself when one arrives. loadBundlePNG is a separate
 * static helper that decodes a PNG resource and never touches the map.
 */
#include "engine/ImageCache.h"

#include <mutex>

#include "platform/foundation/Bundle.h"
#include "platform/imageio/ImageSource.h"

namespace orvo {

namespace fnd = platform::foundation;
namespace imageio = platform::imageio;

ImageCache::ImageCache() {
    auto& center = fnd::NotificationCenter::defaultCenter();
    pressure_ = fnd::ObserverRegistration(
        center, center.addObserver(kMemoryPressureNotification, [this](const fnd::Notification&) { evictAll(); }));
}

ImageCache& ImageCache::shared() {
    // Never released: renders on other threads may still hold it at exit.
    static ImageCache* instance = new ImageCache();
    return *instance;
}

void ImageCache::storeImage(const Bitmap& image, const std::string& key) {
    std::unique_lock lock(mutex_);
    // Replaces any bitmap already stored under the key.
    cache_.insert_or_assign(key, image);
}

std::optional<Bitmap> ImageCache::cachedImage(std::string_view key) const {
    std::shared_lock lock(mutex_);
    // The std::less<> comparator lets a string_view key be looked up without building a string.
    auto it = cache_.find(key);
    if (it == cache_.end()) return std::nullopt;
    return it->second;
}

void ImageCache::evictAll() {
    std::map<std::string, Bitmap, std::less<>> dropped;
    {
        std::unique_lock lock(mutex_);
        // Swapping empties the cache at once; the old entries are destroyed with dropped when the
        // function returns.
        dropped.swap(cache_);
    }
    // Pixels are released outside the lock.
}

std::size_t ImageCache::count() const {
    std::shared_lock lock(mutex_);
    return cache_.size();
}

std::optional<Bitmap> ImageCache::loadBundlePNG(std::string_view name, std::string_view type) {
    // Each step gives none on failure: no such resource, an unreadable file, bytes that do not
    // sniff as PNG, or a failed decode of image 0.
    auto path = fnd::Bundle::main().pathForResource(name, type);
    if (!path) return std::nullopt;
    auto bytes = fnd::readFile(*path);
    if (!bytes) return std::nullopt;
    if (imageio::sniffType(bytes->data(), bytes->size()) != imageio::types::png) return std::nullopt;
    auto source = imageio::ImageSource::fromData(std::move(*bytes));
    if (!source) return std::nullopt;
    auto bitmap = source->decode(0);
    if (!bitmap) return std::nullopt;
    return std::move(bitmap).value();
}

}  // namespace orvo
