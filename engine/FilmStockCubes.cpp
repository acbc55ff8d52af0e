/*
 * Builds one immutable pair of colour-cube filters per film stock and keeps recently used pairs in
 * a process-wide list, ordered most recent first and guarded by one mutex. find moves a hit to the
 * front. store replaces any pair of the same name, puts the new one first and drops the oldest
 * once the list is over capacity. A memory-pressure notification empties the list. The skin-tone
 * cube of a pair is made at most once, on first request.
 */
#include "engine/FilmStockCubes.h"

#include "engine/ImageCache.h"

namespace orvo {

namespace fnd = platform::foundation;

FilmStockCubes::FilmStockCubes(std::string name, CubeFilter colorCubeFilter,
                               std::function<CubeFilter()> makeSkinToneCube)
    : name(std::move(name)), colorCubeFilter(std::move(colorCubeFilter)), make_(std::move(makeSkinToneCube)) {}

FilmStockCubes::CubeFilter FilmStockCubes::colorCubeFilterWithSkinToneProtection() const {
    // Callers that arrive while the maker runs block until it finishes, then all get the same
    // skinTone_.
    std::call_once(made_, [this] {
        if (make_) skinTone_ = make_();
        make_ = nullptr;  // lets go of what it held (the stock's image)
    });
    return skinTone_;
}

FilmStockCache::FilmStockCache(std::size_t capacity) : capacity_(capacity) {
    auto& center = fnd::NotificationCenter::defaultCenter();
    pressure_ = fnd::ObserverRegistration(
        center, center.addObserver(kMemoryPressureNotification, [this](const fnd::Notification&) { evictAll(); }));
}

FilmStockCache& FilmStockCache::shared() {
    // Never deleted, so the `this` captured by the memory-pressure observer stays valid for the
    // whole process.
    static FilmStockCache* instance = new FilmStockCache();
    return *instance;
}

std::shared_ptr<const FilmStockCubes> FilmStockCache::find(std::string_view name) {
    std::lock_guard lock(mutex_);
    for (auto it = recent_.begin(); it != recent_.end(); ++it) {
        if ((*it)->name != name) continue;
        recent_.splice(recent_.begin(), recent_, it);
        return recent_.front();
    }
    return nullptr;
}

void FilmStockCache::store(std::shared_ptr<const FilmStockCubes> cubes) {
    // A capacity of zero turns the cache off, so every find misses.
    if (!cubes || capacity_ == 0) return;
    // Declared before the lock, so any evicted pair is destroyed after the mutex is released,
    // since locals are destroyed in reverse order.
    std::shared_ptr<const FilmStockCubes> dropped;
    std::lock_guard lock(mutex_);
    recent_.remove_if([&](const auto& c) { return c->name == cubes->name; });
    recent_.push_front(std::move(cubes));
    if (recent_.size() > capacity_) {
        dropped = std::move(recent_.back());
        recent_.pop_back();
    }
}

void FilmStockCache::evictAll() {
    // Swapped out under the lock, so the pairs are freed only after unlocking.
    std::list<std::shared_ptr<const FilmStockCubes>> dropped;
    std::lock_guard lock(mutex_);
    dropped.swap(recent_);
}

}  // namespace orvo
