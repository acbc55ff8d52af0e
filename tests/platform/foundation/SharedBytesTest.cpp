// Shared bytes: owned bytes handed along without copies, and read-only file mappings.
#include "platform/foundation/SharedBytes.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using platform::foundation::Bytes;
using platform::foundation::SharedBytes;

namespace {

// Each test gets its own temporary folder, named from the process id and the test name, so
// concurrent tests do not collide.
class SharedBytesFile : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("orvo-shared-bytes-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    // Writes the bytes unchanged in binary mode and returns the path.
    fs::path write(const std::string& name, const Bytes& bytes) {
        const fs::path p = dir_ / name;
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return p;
    }
    static Bytes pattern(std::size_t n) {
        Bytes b(n);
        // The fill depends on position, so a shifted or misread mapping shows as a mismatch: byte
        // 1 is 38, byte 2 is 69.
        for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 31 + 7);
        return b;
    }
    fs::path dir_;
};

TEST(SharedBytes, OwnedBytesAreSharedNotCopied) {
    SharedBytes a(Bytes{1, 2, 3});
    // Copying shares the buffer, so both data() pointers match.
    const SharedBytes b = a;
    EXPECT_EQ(a.data(), b.data());
    EXPECT_EQ(b, (Bytes{1, 2, 3}));
    // Owned bytes expose their Bytes; a mapping gives nullptr here, as the next test checks.
    ASSERT_NE(b.ownedBytes(), nullptr);
    EXPECT_FALSE(b.isMapped());
    EXPECT_EQ(b.toBytes(), (Bytes{1, 2, 3}));
    EXPECT_TRUE(SharedBytes().empty());
}

TEST_F(SharedBytesFile, MappingKeepsTheBytesAfterTheFileIsRemovedOrReplaced) {
    // 3 × 4096 + 123 = 12411 bytes, so the last page is only partly filled.
    const Bytes content = pattern(3 * 4096 + 123);  // not a whole number of pages
    const fs::path p = write("photo.heic", content);
    auto mapped = SharedBytes::mapFile(p);
    ASSERT_TRUE(mapped) << mapped.error().message();
    EXPECT_TRUE(mapped->isMapped());
    EXPECT_EQ(mapped->ownedBytes(), nullptr);
    // Removing and rewriting the path must leave the mapped contents as they were when mapped.
    fs::remove(p);
    write("photo.heic", pattern(10));  // a new file under the old name changes nothing
    const SharedBytes copy = *mapped;
    // Dropping the original must not invalidate copy, which still compares equal to the content
    // below.
    mapped = SharedBytes();
    EXPECT_EQ(copy, content);
}

TEST_F(SharedBytesFile, AShortenedFileMapsAsItIsNow) {
    const Bytes whole = pattern(20000);
    const fs::path p = write("photo.heic", whole);
    // The file is truncated to 5000 bytes before mapping, so only the first 5000 of the 20000
    // bytes are expected.
    fs::resize_file(p, 5000);
    auto mapped = SharedBytes::mapFile(p);
    ASSERT_TRUE(mapped);
    EXPECT_EQ(*mapped, Bytes(whole.begin(), whole.begin() + 5000));
}

TEST_F(SharedBytesFile, EmptyMissingAndNonRegularFiles) {
    // A zero-length file maps successfully to an empty value, not an error.
    auto empty = SharedBytes::mapFile(write("empty", {}));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    EXPECT_EQ(*empty, Bytes{});
    EXPECT_FALSE(SharedBytes::mapFile(dir_ / "missing"));
    // A directory is not a regular file and must be refused.
    EXPECT_FALSE(SharedBytes::mapFile(dir_));
}

TEST_F(SharedBytesFile, MappingsAreReadFromManyThreads) {
    const Bytes content = pattern(1 << 20);
    const fs::path p = write("photo.heic", content);
    std::vector<std::thread> threads;
    std::vector<int> same(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 8; ++i) {
                auto mapped = SharedBytes::mapFile(p);
                // Each thread counts its own successful, matching maps in its own slot, so no lock
                // is needed.
                same[t] += mapped && *mapped == content;
            }
        });
    for (auto& t : threads) t.join();
    // Every thread must see 8 good maps.
    EXPECT_EQ(same, std::vector<int>(4, 8));
}

}  // namespace
