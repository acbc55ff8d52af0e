// Reusing allocator for large pixel buffers: 2 MB-aligned mappings with huge pages, kept warm.
#include "platform/foundation/BufferPool.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

// AddressSanitizer's manual poisoning, looked up weakly: present whenever the program runs
// with the sanitizer's runtime, even if this file was built without it (as in the fuzzer).
extern "C" {
void __asan_poison_memory_region(void const volatile* addr, std::size_t size) __attribute__((weak));
void __asan_unpoison_memory_region(void const volatile* addr, std::size_t size) __attribute__((weak));
}

namespace platform::foundation {
namespace {

void poison(const void* p, std::size_t n) {
    if (__asan_poison_memory_region && n) __asan_poison_memory_region(p, n);
}
void unpoison(const void* p, std::size_t n) {
    if (__asan_unpoison_memory_region && n) __asan_unpoison_memory_region(p, n);
}

constexpr std::size_t kHugePage = std::size_t(2) << 20;

std::size_t roundUpToHugePage(std::size_t bytes) {
    if (bytes > SIZE_MAX - kHugePage) return 0;
    return (bytes + kHugePage - 1) & ~(kHugePage - 1);
}

// A fresh mapping of `capacity` bytes (a multiple of 2 MB) on a 2 MB boundary, so the kernel
// can back it with huge pages: one fault per 2 MB instead of one per 4 KB. Zero-filled.
void* mapAligned(std::size_t capacity) {
    const std::size_t span = capacity + kHugePage;
    void* raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
    const std::size_t head = aligned - start, tail = span - head - capacity;
    if (head) munmap(raw, head);
    if (tail) munmap(reinterpret_cast<void*>(aligned + capacity), tail);
    void* p = reinterpret_cast<void*>(aligned);
    madvise(p, capacity, MADV_HUGEPAGE);  // advice only: without huge pages it still works
    return p;
}

void unmapBlock(void* p, std::size_t capacity) {
    unpoison(p, capacity);  // the range may be mapped again by anyone
    munmap(p, capacity);
}

}  // namespace

void PoolReturn::giveBack(void* p) const {
    if (!p) return;
    if (capacity == 0)
        std::free(p);
    else
        pool->release(p, capacity);
}

BufferPool::~BufferPool() { unmap(kept_); }

BufferPool& BufferPool::shared() {
    static BufferPool* pool = new BufferPool([] {
        Limits l;
        l.assembleFromKept = true;
        return l;
    }());
    return *pool;
}

PooledBytes BufferPool::allocate(std::size_t bytes, Fill fill) {
    if (bytes == 0) return PooledBytes(nullptr, PoolReturn{this, 0});
    std::size_t threshold;
    {
        std::lock_guard lock(mutex_);
        threshold = limits_.largeThreshold;
    }
    if (bytes < threshold) {
        void* p = fill == Fill::Zeroed ? std::calloc(1, bytes) : std::malloc(bytes);
        return PooledBytes(static_cast<std::uint8_t*>(p), PoolReturn{this, 0});
    }
    const std::size_t capacity = roundUpToHugePage(bytes);
    if (capacity == 0) return PooledBytes(nullptr, PoolReturn{this, 0});

    void* p = nullptr;
    std::size_t got = 0;
    std::vector<Block> parts;  // kept blocks whose pages a fresh block takes over
    {
        std::lock_guard lock(mutex_);
        // The smallest kept block that fits without wasting more than a quarter of it: the
        // same sizes recur from render to render, and a much larger block would pin memory
        // the request never touches.
        auto best = kept_.end();
        for (auto it = kept_.begin(); it != kept_.end(); ++it)
            if (it->capacity >= capacity && it->capacity - capacity <= it->capacity / 4 &&
                (best == kept_.end() || it->capacity < best->capacity))
                best = it;
        if (best != kept_.end()) {
            p = best->base;
            got = best->capacity;
            keptBytes_ -= got;
            kept_.erase(best);
            ++reused_;
        } else {
            ++mapped_;
            if (limits_.assembleFromKept) {
                // Newest first: the pages most likely still in cache. None of them fits alone.
                std::size_t room = capacity;
                for (auto it = kept_.end(); it != kept_.begin();) {
                    --it;
                    if (it->capacity > room) continue;
                    room -= it->capacity;
                    keptBytes_ -= it->capacity;
                    parts.push_back(*it);
                    it = kept_.erase(it);
                }
                if (!parts.empty()) ++assembled_;
            }
        }
    }
    if (p) {
        unpoison(p, bytes);
        if (fill == Fill::Zeroed) std::memset(p, 0, bytes);
    } else {
        got = capacity;
        p = mapAligned(capacity);  // fresh mappings read as zeros already
        if (!p) {
            unmap(parts);
            return PooledBytes(nullptr, PoolReturn{this, 0});
        }
        if (!parts.empty() && !movePages(parts, static_cast<std::uint8_t*>(p)) && fill == Fill::Zeroed)
            std::memset(p, 0, bytes);
    }
    poison(static_cast<std::uint8_t*>(p) + bytes, got - bytes);
    return PooledBytes(static_cast<std::uint8_t*>(p), PoolReturn{this, got});
}

void BufferPool::release(void* p, std::size_t capacity) {
    poison(p, capacity);
    std::vector<Block> dropped;
    {
        std::lock_guard lock(mutex_);
        if (capacity > limits_.maxKeptBytes) {
            dropped.push_back({p, capacity});
        } else {
            kept_.push_back({p, capacity});
            keptBytes_ += capacity;
            auto it = kept_.begin();
            while (keptBytes_ > limits_.maxKeptBytes) {
                keptBytes_ -= it->capacity;
                dropped.push_back(*it++);
            }
            kept_.erase(kept_.begin(), it);
        }
    }
    unmap(dropped);
}

void BufferPool::trim(std::size_t keepBytes) {
    std::vector<Block> dropped;
    {
        std::lock_guard lock(mutex_);
        auto it = kept_.begin();
        while (keptBytes_ > keepBytes) {
            keptBytes_ -= it->capacity;
            dropped.push_back(*it++);
        }
        kept_.erase(kept_.begin(), it);
    }
    unmap(dropped);
}

void BufferPool::unmap(const std::vector<Block>& blocks) {
    for (const Block& b : blocks) unmapBlock(b.base, b.capacity);
}

// Each part's pages go into `to`, side by side from its start (all on 2 MB boundaries, so huge
// pages move whole). A part that cannot move is unmapped and leaves fresh pages in its place.
bool BufferPool::movePages(const std::vector<Block>& parts, std::uint8_t* to) {
    bool zero = true;
    std::size_t offset = 0;
    for (const Block& part : parts) {
        unpoison(part.base, part.capacity);
        if (mremap(part.base, part.capacity, part.capacity, MREMAP_MAYMOVE | MREMAP_FIXED, to + offset) == MAP_FAILED)
            munmap(part.base, part.capacity);
        else
            zero = false;
        offset += part.capacity;
    }
    return zero;
}

BufferPool::Stats BufferPool::stats() const {
    std::lock_guard lock(mutex_);
    return Stats{keptBytes_, kept_.size(), reused_, mapped_, assembled_};
}

BufferPool::Limits BufferPool::limits() const {
    std::lock_guard lock(mutex_);
    return limits_;
}

void BufferPool::setLimits(Limits limits) {
    {
        std::lock_guard lock(mutex_);
        limits_ = limits;
    }
    trim(limits.maxKeptBytes);
}

}  // namespace platform::foundation
