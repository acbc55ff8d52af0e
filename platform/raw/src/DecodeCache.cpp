// The process-wide cache of decoded pictures.
#include "DecodeCache.h"

#include <cstring>

#include "platform/raw/RawFilter.h"

namespace platform::raw::detail {

namespace {

// Identity first, then size and a full byte comparison, so two different files of equal length
// never match.
bool sameBytes(const foundation::Bytes& a, const foundation::Bytes& b) {
    return &a == &b || (a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size()) == 0);
}

}  // namespace

DecodeCache& DecodeCache::shared() {
    // Never released: decoders on other threads may still use it at exit.
    static DecodeCache* instance = new DecodeCache();
    return *instance;
}

DecodeCache::DecodeCache(Limits limits) : limits_(limits) {
    auto& center = foundation::NotificationCenter::defaultCenter();
    pressure_ = foundation::ObserverRegistration(
        center, center.addObserver(kMemoryPressureNotification, [this](const foundation::Notification&) { clear(); }));
}

// A linear scan; a hit is spliced to the front without copying, which keeps the back of the list
// the least recently used.
std::optional<graphics::Bitmap> DecodeCache::find(const foundation::Bytes& file, int width, int height) {
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->picture.width() != width || it->picture.height() != height || !sameBytes(*it->file, file)) continue;
        entries_.splice(entries_.begin(), entries_, it);
        return entries_.front().picture;
    }
    return std::nullopt;
}

void DecodeCache::store(std::shared_ptr<const foundation::Bytes> file, const graphics::Bitmap& picture) {
    if (!file || !picture.valid()) return;
    // Declared before the lock, so the entries moved here are destroyed only after the mutex is
    // released.
    std::list<Entry> dropped;
    std::lock_guard lock(mutex_);
    // Example: a 48 MB picture decoded from a 20 MB file costs 68 MB of the budget.
    const std::size_t cost = picture.byteCount() + file->size();
    // A picture that alone exceeds the budget, or a limit of zero entries, leaves the cache as it
    // was.
    if (cost > limits_.bytes || limits_.entries == 0) return;
    // One entry per file and size: a second decode of the same picture replaces the first.
    for (auto it = entries_.begin(); it != entries_.end(); ++it)
        if (it->picture.width() == picture.width() && it->picture.height() == picture.height() &&
            sameBytes(*it->file, *file)) {
            bytes_ -= it->cost;
            dropped.splice(dropped.end(), entries_, it);
            break;
        }
    entries_.push_front({std::move(file), picture, cost});
    bytes_ += cost;
    trim(dropped);
}

void DecodeCache::trim(std::list<Entry>& dropped) {
    // Evicts from the back, least recently used first, until both bounds hold; the newly stored
    // entry at the front goes last.
    while (!entries_.empty() && (bytes_ > limits_.bytes || entries_.size() > limits_.entries)) {
        bytes_ -= entries_.back().cost;
        dropped.splice(dropped.end(), entries_, std::prev(entries_.end()));
    }
}

void DecodeCache::clear() {
    std::list<Entry> dropped;
    std::lock_guard lock(mutex_);
    // Every entry moves into dropped and is freed after the lock is released.
    dropped.swap(entries_);
    bytes_ = 0;
}

DecodeCache::Limits DecodeCache::limits() const {
    std::lock_guard lock(mutex_);
    return limits_;
}

void DecodeCache::setLimits(Limits limits) {
    std::list<Entry> dropped;
    std::lock_guard lock(mutex_);
    limits_ = limits;
    trim(dropped);
}

std::size_t DecodeCache::count() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

std::size_t DecodeCache::bytes() const {
    std::lock_guard lock(mutex_);
    return bytes_;
}

}  // namespace platform::raw::detail
