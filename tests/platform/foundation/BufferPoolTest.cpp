// The large-buffer pool: reuse, bounds, trimming, thread safety and sanitizer reports.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "platform/foundation/BufferPool.h"
#include "platform/graphics/Bitmap.h"

using namespace platform::foundation;

namespace {
// One mebibyte: 1,048,576 bytes.
constexpr std::size_t MiB = std::size_t(1) << 20;

// Checks every byte, so zero-filling can be told apart from reused contents.
bool allZero(const std::uint8_t* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (p[i]) return false;
    return true;
}
}  // namespace

TEST(BufferPool, LargeBlockComesBackWarmAndZeroedOnRequest) {
    BufferPool pool;
    void* first;
    {
        PooledBytes a = pool.allocate(12 * MiB + 5, BufferPool::Fill::Zeroed);
        ASSERT_TRUE(a);
        EXPECT_TRUE(allZero(a.get(), 12 * MiB + 5));
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a.get()) % (2 * MiB), 0u);  // huge-page aligned
        // The block is dirtied before its return so that the next zeroed request shows the pool
        // clears reused pages.
        std::memset(a.get(), 0xAB, 12 * MiB + 5);
        first = a.get();
    }
    EXPECT_EQ(pool.stats().keptBlocks, 1u);
    PooledBytes b = pool.allocate(12 * MiB, BufferPool::Fill::Zeroed);
    EXPECT_EQ(b.get(), first);  // the same pages, not a new mapping
    EXPECT_TRUE(allZero(b.get(), 12 * MiB));
    EXPECT_EQ(pool.stats().reused, 1u);
    // Reusing the only kept block leaves nothing kept, even though this request is 5 bytes smaller
    // than the block.
    EXPECT_EQ(pool.stats().keptBytes, 0u);
}

TEST(BufferPool, SmallRequestsBypassThePool) {
    BufferPool pool;
    {
        // 64 KiB is below the sizes the pool handles: it is neither mapped by the pool nor kept on
        // return.
        PooledBytes a = pool.allocate(64 * 1024, BufferPool::Fill::Zeroed);
        ASSERT_TRUE(a);
        EXPECT_TRUE(allZero(a.get(), 64 * 1024));
    }
    EXPECT_EQ(pool.stats().keptBlocks, 0u);
    EXPECT_EQ(pool.stats().mapped, 0u);
    // A zero-byte request yields an empty result.
    EXPECT_FALSE(pool.allocate(0));
}

TEST(BufferPool, PicksAFittingBlockNotAMuchLargerOne) {
    BufferPool pool;
    {
        // Both are returned at the end of this block, leaving a 64 MiB block and a 4 MiB block
        // kept.
        auto big = pool.allocate(64 * MiB);
        auto small = pool.allocate(4 * MiB);
    }
    EXPECT_EQ(pool.stats().keptBlocks, 2u);
    auto a = pool.allocate(60 * MiB);  // fits the 64 MiB block
    auto b = pool.allocate(8 * MiB);   // neither kept block fits it well
    EXPECT_EQ(pool.stats().reused, 1u);
    // Only the 4 MiB block is still kept: the 64 MiB one went to a, and the 8 MiB request got
    // fresh pages.
    EXPECT_EQ(pool.stats().keptBytes, 4 * MiB);
}

TEST(BufferPool, KeepsAtMostTheBoundDroppingOldestAndTrimsOnDemand) {
    // Kept blocks may total at most 20 MiB; a zero second limit keeps nothing, as shown further
    // down.
    BufferPool pool(BufferPool::Limits{MiB, 20 * MiB});
    std::vector<PooledBytes> held;
    for (std::size_t mb : {8, 6, 10}) held.push_back(pool.allocate(mb * MiB));
    void* newest = held.back().get();
    for (auto& h : held) h.reset();  // returned oldest first: 8 + 6 fit, the 10 pushes the 8 out
    EXPECT_EQ(pool.stats().keptBytes, 16 * MiB);
    { auto over = pool.allocate(40 * MiB); }  // larger than the bound: never kept
    EXPECT_EQ(pool.stats().keptBytes, 16 * MiB);
    auto again = pool.allocate(10 * MiB);
    // The kept 10 MiB block from the third allocation serves this request.
    EXPECT_EQ(again.get(), newest);
    again.reset();

    // Once returned, kept bytes are back at 16 MiB; trimming drops blocks until at most 10 MiB
    // remain.
    pool.trim(10 * MiB);
    EXPECT_LE(pool.stats().keptBytes, 10 * MiB);
    pool.releaseAll();
    EXPECT_EQ(pool.stats().keptBytes, 0u);
    EXPECT_EQ(pool.stats().keptBlocks, 0u);
    const std::size_t mappedBefore = pool.stats().mapped;
    auto fresh = pool.allocate(6 * MiB);
    // With nothing kept, the next request maps fresh pages, raising the mapped count by one.
    EXPECT_EQ(pool.stats().mapped, mappedBefore + 1);

    pool.setLimits({MiB, 0});  // a zero bound keeps nothing
    fresh.reset();
    EXPECT_EQ(pool.stats().keptBytes, 0u);
}

TEST(BufferPool, TypedArraysAndSharedOwners) {
    BufferPool pool;
    // 1,048,576 floats take a 4 MiB block.
    PooledArray<float> f = pool.allocateArray<float>(MiB, BufferPool::Fill::Zeroed);
    ASSERT_TRUE(f);
    f[MiB - 1] = 1.5f;
    // Ownership moves into a shared_ptr, and the block returns to the pool only when the last
    // shared owner is reset.
    std::shared_ptr<float[]> shared(std::move(f));
    auto copy = shared;
    shared.reset();
    EXPECT_EQ(pool.stats().keptBlocks, 0u);  // still owned by the copy
    copy.reset();
    EXPECT_EQ(pool.stats().keptBlocks, 1u);
    // SIZE_MAX / 4 doubles would need about twice SIZE_MAX bytes, so the byte count overflows and
    // no block is given.
    EXPECT_FALSE(pool.allocateArray<double>(SIZE_MAX / 4));  // size overflow: no block
}

TEST(BufferPool, ConcurrentUsersNeverShareABlock) {
    // Four threads each take 40 blocks of 2, 3 or 4 MiB under a 16 MiB bound, trimming to 4 MiB
    // every tenth round.
    BufferPool pool(BufferPool::Limits{MiB, 16 * MiB});
    std::vector<std::thread> threads;
    std::atomic<int> clashes{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 40; ++i) {
                const std::size_t n = (2 + (i + t) % 3) * MiB;
                PooledBytes b = pool.allocate(n);
                // The mark t * 40 + i is unique per thread and round and at most 159, so it fits a
                // byte; any other value means another user wrote into the block.
                const auto mark = static_cast<std::uint8_t>(t * 40 + i);
                std::memset(b.get(), mark, n);
                std::this_thread::yield();
                // One byte in every 4096 is sampled, which is one per page on common page sizes.
                for (std::size_t k = 0; k < n; k += 4096)
                    if (b[k] != mark) ++clashes;
                if (i % 10 == 9) pool.trim(4 * MiB);
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(clashes.load(), 0);
    EXPECT_LE(pool.stats().keptBytes, 16 * MiB);
}

#if defined(__SANITIZE_ADDRESS__)
// GCC signals AddressSanitizer with __SANITIZE_ADDRESS__ and Clang through __has_feature; either
// way, the death test is built only under it.
#define POOL_TEST_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define POOL_TEST_UNDER_ASAN 1
#endif
#endif
#ifdef POOL_TEST_UNDER_ASAN
TEST(BufferPoolDeathTest, TouchingAReturnedOrOverrunBlockIsReported) {
    // The threadsafe style runs each death statement in a newly started process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    BufferPool pool;
    // A returned block stays poisoned while it is kept, so a write through a stale pointer is
    // reported.
    EXPECT_DEATH(
        {
            auto b = pool.allocate(4 * MiB);
            volatile std::uint8_t* p = b.get();
            b.reset();
            p[100] = 1;
        },
        "use-after-poison");
    // Bytes past the requested 3 MiB are poisoned too, so an overrun that stays inside the mapped
    // block is still reported.
    EXPECT_DEATH(
        {
            auto b = pool.allocate(3 * MiB);
            volatile std::uint8_t* p = b.get();
            p[3 * MiB + 16] = 1;
        },
        "use-after-poison");
}
#endif

TEST(BufferPool, BitmapPixelsGoBackWithTheLastOwner) {
    using namespace platform::graphics;
    BufferPool& pool = BufferPool::shared();
    pool.releaseAll();
    const std::uint8_t* pixels;
    {
        Bitmap a = Bitmap::allocate(1024, 1024, PixelFormat::RGBAf);  // 16 MiB
        ASSERT_TRUE(a.valid());
        pixels = a.data();
        // The copy shares the pixels, so clearing a does not return the block.
        Bitmap copy = a;
        a = Bitmap();
        EXPECT_EQ(pool.stats().keptBlocks, 0u);
        copy.row(1023)[5] = 7;
    }
    EXPECT_EQ(pool.stats().keptBlocks, 1u);
    const std::size_t reusedBefore = pool.stats().reused;
    Bitmap again = Bitmap::allocate(1024, 1024, PixelFormat::RGBAf);
    EXPECT_EQ(again.data(), pixels);
    EXPECT_EQ(pool.stats().reused, reusedBefore + 1);
    EXPECT_EQ(again.row(1023)[5], 0);  // allocate() still means zero-filled
}

// A request no kept block fits takes over the pages of smaller kept ones (as many as fit in
// it, newest first) and maps fresh pages only for the rest; a zeroed request still reads zero.
TEST(BufferPool, LargerRequestTakesOverSmallerKeptBlocksWhenAsked) {
    // Default limits, except that assembling from kept blocks is switched on.
    BufferPool::Limits limits;
    limits.assembleFromKept = true;
    for (const auto fill : {BufferPool::Fill::Zeroed, BufferPool::Fill::Uninitialized}) {
        SCOPED_TRACE(fill == BufferPool::Fill::Zeroed ? "zeroed" : "uninitialized");
        BufferPool pool(limits);
        {
            auto older = pool.allocate(12 * MiB), newer = pool.allocate(4 * MiB);
            std::memset(older.get(), 0xCD, 12 * MiB);
            std::memset(newer.get(), 0xEF, 4 * MiB);
            older.reset();
        }
        // No kept block holds 14 MiB, so after the 4 MiB block is taken over, only 10 MiB is newly
        // mapped.
        PooledBytes big = pool.allocate(14 * MiB, fill);
        ASSERT_TRUE(big);
        if (fill == BufferPool::Fill::Zeroed) {
            EXPECT_TRUE(allZero(big.get(), 14 * MiB));
        }
        std::memset(big.get(), 0x11, 14 * MiB);  // every byte is the caller's
        // The 4 MiB block moved in; the 12 MiB one would not fit beside it and stays kept.
        EXPECT_EQ(pool.stats().keptBytes, 12 * MiB);
        EXPECT_EQ(pool.stats().assembled, 1u);
        auto other = pool.allocate(12 * MiB);
        // The 12 MiB request reuses the block that was left kept.
        EXPECT_EQ(pool.stats().reused, 1u);
        big.reset();
        auto same = pool.allocate(14 * MiB);  // back as one block
        EXPECT_EQ(pool.stats().reused, 2u);
    }

    BufferPool plain;  // by default: a fitting block or fresh pages, nothing else
    { auto small = plain.allocate(4 * MiB); }
    auto big = plain.allocate(14 * MiB);
    // Without assembling, the 4 MiB block stays kept and the 14 MiB request maps fresh pages.
    EXPECT_EQ(plain.stats().keptBytes, 4 * MiB);
    EXPECT_EQ(plain.stats().assembled, 0u);
}
