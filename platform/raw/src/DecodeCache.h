#pragma once
// Recently decoded pictures, process-wide: a new decoder over a file already decoded at the
// same size skips the codec. The look preview and re-renders of one picture with other
// settings pay only for the adjustments.
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Value.h"
#include "platform/graphics/Bitmap.h"

namespace platform::raw::detail {

// Pixels as the decoder's picture holds them (linear, scaled, upright, before any adjustment),
// keyed by the file's bytes (compared in full, so a changed file is never answered from an
// older decode) and the picture's size. Bounded by a byte budget (the pictures and the file
// bytes they keep) and an entry count; the least recently used go first. Emptied on memory
// pressure. Safe for concurrent use; bitmaps handed out are shared and read-only.
class DecodeCache {
public:
    struct Limits {
        std::size_t bytes = 0;
        std::size_t entries = 0;
    };
    // Room for a few preview-sized pictures, or one full-size 12 MP picture of 8-bit levels
    // (49 MB); a full-size float picture (195 MB, from raws) is not kept: it would only pin
    // its memory.
    static constexpr Limits kDefaultLimits{std::size_t(96) << 20, 4};

    static DecodeCache& shared();
    explicit DecodeCache(Limits limits = kDefaultLimits);
    DecodeCache(const DecodeCache&) = delete;
    DecodeCache& operator=(const DecodeCache&) = delete;

    std::optional<graphics::Bitmap> find(const foundation::Bytes& file, int width, int height);
    // Keeps `picture` for the file unless it alone exceeds the budget.
    void store(std::shared_ptr<const foundation::Bytes> file, const graphics::Bitmap& picture);
    void clear();

    Limits limits() const;
    void setLimits(Limits limits);  // drops entries beyond the new bounds at once
    std::size_t count() const;
    std::size_t bytes() const;

private:
    struct Entry {
        std::shared_ptr<const foundation::Bytes> file;
        graphics::Bitmap picture;
        std::size_t cost = 0;
    };
    // Needs mutex_ held; moves dropped entries into `dropped` so their memory goes outside it.
    void trim(std::list<Entry>& dropped);

    mutable std::mutex mutex_;
    std::list<Entry> entries_;  // most recently used first
    std::size_t bytes_ = 0;
    Limits limits_;
    foundation::ObserverRegistration pressure_;
};

}  // namespace platform::raw::detail
