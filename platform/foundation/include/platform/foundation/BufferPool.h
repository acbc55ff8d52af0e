#pragma once
// Large pixel buffers that are reused across renders instead of faulted in afresh each time.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

namespace platform::foundation {

class BufferPool;

// Hands a block back to the pool that made it (or to the ordinary allocator for small blocks).
// Works as the deleter of any unique_ptr<T[]> / shared_ptr<T[]> holding a pool block.
struct PoolReturn {
    BufferPool* pool = nullptr;
    std::size_t capacity = 0;  // 0: a small block from the ordinary allocator

    template <class T>
    void operator()(T* p) const {
        giveBack(static_cast<void*>(const_cast<std::remove_cv_t<T>*>(p)));
    }
    void giveBack(void* p) const;
};

template <class T>
using PooledArray = std::unique_ptr<T[], PoolReturn>;
using PooledBytes = PooledArray<std::uint8_t>;

// Blocks at or above `largeThreshold` are mapped 2 MB-aligned with transparent huge pages
// requested, and kept when released (up to `maxKeptBytes`, oldest dropped first) so the next
// render of the same size finds its pages already resident. Smaller requests go straight to
// malloc. Thread-safe.
//
// Under AddressSanitizer kept blocks and the unused tail of a handed-out block are poisoned,
// so touching a block after giving it back, or past its requested size, is still reported.
class BufferPool {
public:
    struct Limits {
        std::size_t largeThreshold = std::size_t(1) << 20;  // 1 MiB
        std::size_t maxKeptBytes = std::size_t(1) << 30;    // 1 GiB kept idle at most
        // A large request no kept block fits takes the pages of smaller kept blocks, moved
        // side by side (no copy), and fresh pages only for the rest. The shared pool does.
        bool assembleFromKept = false;
    };
    struct Stats {
        std::size_t keptBytes = 0, keptBlocks = 0;
        std::size_t reused = 0, mapped = 0;  // large requests served from kept blocks / fresh mappings
        std::size_t assembled = 0;           // of the fresh ones, those that took kept blocks' pages
    };
    enum class Fill { Uninitialized, Zeroed };

    BufferPool() : BufferPool(Limits{}) {}
    explicit BufferPool(Limits limits) : limits_(limits) {}
    ~BufferPool();  // unmaps kept blocks; blocks still handed out must not outlive the pool
    BufferPool(const BufferPool&) = delete;
    BufferPool& operator=(const BufferPool&) = delete;

    // The process-wide pool. Never destroyed, so blocks held by static objects stay safe.
    static BufferPool& shared();

    // `bytes` usable bytes, or null when memory is exhausted (or bytes is 0).
    PooledBytes allocate(std::size_t bytes, Fill fill = Fill::Uninitialized);
    template <class T>
    PooledArray<T> allocateArray(std::size_t count, Fill fill = Fill::Uninitialized) {
        static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
        if (count > SIZE_MAX / sizeof(T)) return PooledArray<T>(nullptr, PoolReturn{this, 0});
        PooledBytes b = allocate(count * sizeof(T), fill);
        const PoolReturn r = b.get_deleter();
        return PooledArray<T>(reinterpret_cast<T*>(b.release()), r);
    }

    // Gives kept blocks back to the system, oldest first, until at most `keepBytes` are kept.
    // The memory-pressure response calls trim(0).
    void trim(std::size_t keepBytes = 0);
    void releaseAll() { trim(0); }

    Stats stats() const;
    Limits limits() const;
    void setLimits(Limits limits);  // drops kept blocks beyond the new bound at once

private:
    friend struct PoolReturn;
    struct Block {
        void* base;
        std::size_t capacity;
    };
    void release(void* p, std::size_t capacity);
    static void unmap(const std::vector<Block>& blocks);
    // Moves the blocks' pages into `to`; true when it still reads as zeros.
    static bool movePages(const std::vector<Block>& parts, std::uint8_t* to);

    mutable std::mutex mutex_;
    Limits limits_;
    std::vector<Block> kept_;  // oldest first
    std::size_t keptBytes_ = 0;
    std::size_t reused_ = 0, mapped_ = 0, assembled_ = 0;
};

}  // namespace platform::foundation
