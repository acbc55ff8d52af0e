/*
 * Gives photo-library tests a scratch folder, a synthetic image format and a decoder for that
 * format. fakeImage writes a 20-byte header and then the pixels. The decoder's readProperties
 * checks that header, and its decode copies the pixel rows into an RGBA8 bitmap. Each decode also
 * records its size limit in a process-wide atomic, so a test can check which hint reached the
 * decoder. photoFileCount counts what a library stored in its originals folder.
 */
#pragma once
// Test helpers: a throw-away library folder and a tiny image format with its decoder.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include "platform/foundation/Value.h"
#include "platform/graphics/Bitmap.h"
#include "platform/photos/ImageManager.h"

namespace photos_test {

namespace fs = std::filesystem;
using platform::foundation::Bytes;

// A fresh folder under the system temp dir, removed afterwards.
class TempDir {
public:
    TempDir() {
        std::random_device rd;
        // The name joins two random_device draws as decimal text. If such a folder already
        // existed, create_directories would reuse it rather than fail.
        path_ = fs::temp_directory_path() / ("orvo-photos-" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        // Owner permissions are added back first, so a folder a test made read-only can still be
        // removed. The error_code overloads keep the destructor from throwing.
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// "FAKEIMG1", then width, height, orientation as little-endian int32, then RGBA8 pixels
// where pixel (x, y) is (x, y, seed, 255).
inline Bytes fakeImage(int width, int height, int orientation = 1, std::uint8_t seed = 7) {
    // The 8-byte tag and three 4-byte ints make the 20-byte header that readProperties requires.
    // Pixels follow at 4 bytes each, so a 3×2 image is 20 + 24 = 44 bytes.
    Bytes b(8 + 12);
    std::memcpy(b.data(), "FAKEIMG1", 8);
    const std::int32_t h[3] = {width, height, orientation};
    std::memcpy(b.data() + 8, h, 12);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // The byte casts wrap, so the x and y channels repeat every 256 pixels.
            b.push_back(static_cast<std::uint8_t>(x));
            b.push_back(static_cast<std::uint8_t>(y));
            b.push_back(seed);
            b.push_back(255);
        }
    return b;
}

// Arbitrary bytes of a given size that are still a (1 × 1) fake image.
inline Bytes fakeImageOfSize(std::size_t size, std::uint32_t seed) {
    Bytes b = fakeImage(1, 1, 1, static_cast<std::uint8_t>(seed));
    std::mt19937 rng(seed);
    while (b.size() < size) b.push_back(static_cast<std::uint8_t>(rng()));
    return b;
}

// Starts at -1 so a test can tell that no decode has run.
inline std::atomic<int>& lastDecodeHint() {
    static std::atomic<int> hint{-1};
    return hint;
}

inline platform::photos::ImageDecoder fakeDecoder() {
    using platform::foundation::Error;
    using platform::foundation::Result;
    platform::photos::ImageDecoder d;
    d.readProperties = [](const platform::foundation::SharedBytes& b) -> Result<platform::photos::ImageProperties> {
        if (b.size() < 20 || std::memcmp(b.data(), "FAKEIMG1", 8) != 0)
            return Error{"FakeImage", 1, "not a fake image"};
        std::int32_t h[3];
        std::memcpy(h, b.data() + 8, 12);
        return platform::photos::ImageProperties{h[0], h[1], h[2]};
    };
    d.decode = [read = d.readProperties](const platform::foundation::SharedBytes& b,
                                         int maxPixelSize) -> Result<platform::graphics::Bitmap> {
        // The hint is recorded before any check, so a failing decode still records it.
        lastDecodeHint() = maxPixelSize;
        auto p = read(b);
        if (!p) return p.error();
        // Widening to size_t before multiplying keeps width × height × 4 out of int arithmetic.
        if (b.size() < 20 + static_cast<std::size_t>(p->width) * p->height * 4)
            return Error{"FakeImage", 2, "truncated pixels"};
        auto bm = platform::graphics::Bitmap::allocate(p->width, p->height, platform::graphics::PixelFormat::RGBA8);
        // Copying each row through row(y) works whatever spacing the bitmap keeps between rows.
        for (int y = 0; y < p->height; ++y)
            std::memcpy(bm.row(y), b.data() + 20 + static_cast<std::size_t>(y) * p->width * 4,
                        static_cast<std::size_t>(p->width) * 4);
        return bm;
    };
    return d;
}

// Counts the files in the library's photo folder.
inline std::size_t photoFileCount(const fs::path& library) {
    std::size_t n = 0;
    // Only regular files count, so subfolders are skipped. This directory_iterator constructor
    // throws if originals does not exist.
    for (auto& e : fs::directory_iterator(library / "originals")) n += e.is_regular_file() ? 1 : 0;
    return n;
}

}  // namespace photos_test
