/*
 * Tests two parts of the raw decoder: an area resample that must match the graphics library's
 * whole-bitmap resample bit for bit, and a decode cache keyed on file bytes and output size.
 * Private cache instances with small limits check lookup by content, replacement of an equal key,
 * least-recently-used eviction, emptying on memory pressure and concurrent use. The
 * SharedDecodeCache fixture clears the process-wide cache before each test and restores its
 * default limits afterwards. This lets tests that decode through RawFilter count exactly what got
 * stored.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include <unistd.h>

#include "AreaResample.h"
#include "DecodeCache.h"
#include "Source.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/graphics/BitmapOps.h"
#include "platform/image/Context.h"
#include "platform/imageio/ImageDestination.h"
#include "platform/imageio/ImageSource.h"
#include "platform/raw/RawFilter.h"

using namespace platform::raw;
using platform::foundation::Bytes;
using platform::graphics::Bitmap;
using platform::graphics::PixelFormat;
using platform::raw::detail::DecodeCache;
namespace imageio = platform::imageio;

namespace {

// Every channel of every pixel different, so a wrong tap or weight shows.
Bitmap pattern(int w, int h, PixelFormat format, int seed = 0) {
    Bitmap b = Bitmap::allocate(w, h, format);
    const int ch = platform::graphics::channelCount(format);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w * ch; ++x) {
            // x indexes channels, not pixels, so each channel of a pixel gets its own value. The
            // modulo keeps v within a byte.
            const int v = (x * 37 + y * 101 + seed * 13 + (x ^ y) * 7) % 256;
            switch (format) {
                case PixelFormat::RGBA16:
                    // v × 257 maps a byte level onto the 16-bit range, and x % 3 varies the low
                    // bits that a byte-wise copy would not exercise.
                    b.rowAs<std::uint16_t>(y)[x] = static_cast<std::uint16_t>(v * 257 + x % 3);
                    break;
                case PixelFormat::RGBAf:
                case PixelFormat::Grayf:
                    b.rowAs<float>(y)[x] = (v - 40) / 97.0f;  // negative values too
                    break;
                default:
                    b.row(y)[x] = static_cast<std::uint8_t>(v);
            }
        }
    return b;
}

bool sameBits(const Bitmap& a, const Bitmap& b) {
    if (a.width() != b.width() || a.height() != b.height() || a.format() != b.format()) return false;
    // Only width × bytesPerPixel bytes of each row are compared, so any padding after the pixels
    // is ignored.
    const std::size_t n = static_cast<std::size_t>(a.width()) * platform::graphics::bytesPerPixel(a.format());
    for (int y = 0; y < a.height(); ++y)
        if (std::memcmp(a.row(y), b.row(y), n) != 0) return false;
    return true;
}

Bytes encode(const Bitmap& b, std::string_view type) {
    auto dest = imageio::ImageDestination::toData(type);
    // A failed encode is reported as a test failure, but the helper still returns, with empty
    // bytes when no destination was made.
    EXPECT_TRUE(dest && dest->addImage(b, {{"LossyCompressionQuality", 0.9}}) && dest->finalize());
    return dest ? dest->data() : Bytes{};
}

Bitmap decodeAt(const Bytes& file, float scale) {
    auto f = RawFilter::fromData(file);
    EXPECT_TRUE(f) << (f ? "" : f.error().message());
    if (!f) return {};
    (*f)->settings() = RawSettings{.boostAmount = 0, .scaleFactor = scale};
    auto b = (*f)->outputBitmap();
    EXPECT_TRUE(b) << (b ? "" : b.error().message());
    return b ? *b : Bitmap{};
}

// The cache tests use these pictures only for their size, byteCount and data pointer; the
// concurrent test also writes a marker into the first float.
Bitmap picture(int w, int h) { return Bitmap::allocate(w, h, PixelFormat::RGBAf); }

std::shared_ptr<const Bytes> file(std::size_t size, std::uint8_t fill) {
    return std::make_shared<const Bytes>(size, fill);
}

// The shared cache as found, given back after the test.
class SharedDecodeCache : public ::testing::Test {
protected:
    void SetUp() override { DecodeCache::shared().clear(); }
    void TearDown() override {
        // Limits are restored before clearing, since a test may have shrunk them to zero.
        DecodeCache::shared().setLimits(DecodeCache::kDefaultLimits);
        DecodeCache::shared().clear();
    }
};

}  // namespace

TEST(AreaResample, SameBitsAsTheWholeBitmapResample) {
    struct Case {
        int sw, sh, dw, dh;
        PixelFormat format;
    };
    const Case cases[] = {
        {64, 48, 16, 12, PixelFormat::RGBA8},    // exact quarter, as a 1/4 decode asks
        {67, 45, 17, 12, PixelFormat::RGBA8},    // uneven sides: fractional weights
        {300, 7, 75, 2, PixelFormat::BGRA8},     // more rows than one band's share
        {40, 200, 13, 71, PixelFormat::Gray8},   // several bands with shared edge rows
        {33, 21, 9, 6, PixelFormat::RGBA16},     // 10-bit HEIF comes as 16-bit
        {50, 38, 21, 13, PixelFormat::RGBAf},    // the decoder's own float pictures
        {20, 10, 31, 17, PixelFormat::RGBAf},    // enlarging: nearest pixel
        {9, 9, 1, 1, PixelFormat::Grayf},
    };
    for (const Case& c : cases) {
        const Bitmap in = pattern(c.sw, c.sh, c.format);
        const Bitmap ours = detail::areaResampled(in, c.dw, c.dh);
        EXPECT_TRUE(sameBits(ours, platform::graphics::resampled(in, c.dw, c.dh)))
            << c.sw << "x" << c.sh << " to " << c.dw << "x" << c.dh;
    }
    const Bitmap in = pattern(8, 8, PixelFormat::RGBA8);
    EXPECT_EQ(detail::areaResampled(in, 8, 8).data(), in.data());  // same size: the pixels themselves
    EXPECT_FALSE(detail::areaResampled(in, 0, 4).valid());
}

// A PNG has no reduced decode of its own: the decoder reduces it itself and must keep the
// pixels the codec layer's reduction gave.
TEST(AreaResample, ReducedProcessedDecodeKeepsItsPixels) {
    const Bytes png = encode(pattern(83, 61, PixelFormat::RGBA8), imageio::types::png);
    auto source = detail::openProcessedSource(std::make_shared<const Bytes>(png));
    ASSERT_TRUE(source);
    // A default-option context renders the codec's reduced bitmap to extended linear sRGB floats,
    // the form the processed source's decode returns.
    const platform::image::Context linear(platform::image::ContextOptions{});
    for (int reduction : {2, 4}) {
        imageio::DecodeOptions options;
        options.scaleDenominator = reduction;
        // Each pass opens a fresh ImageSource and asks the codec layer for a 1/reduction decode to
        // use as the reference.
        auto reduced = imageio::ImageSource::fromData(png)->decode(0, options);
        ASSERT_TRUE(reduced);
        const auto img = platform::image::Image::fromBitmap(*reduced);
        auto expected = linear.render(img, img.extent(), PixelFormat::RGBAf,
                                      platform::graphics::ColorSpace::extendedLinearSRGB());
        auto ours = (*source)->decode(reduction);
        ASSERT_TRUE(expected && ours);
        EXPECT_TRUE(sameBits(*ours, *expected)) << "1/" << reduction;
    }
}

TEST(DecodeCache, AnswersOnlyTheSameBytesAtTheSameSize) {
    // Limits are {bytes, entries}: 1 MiB and four pictures, so nothing is evicted in this test.
    DecodeCache cache({1 << 20, 4});
    const auto a = file(1000, 1);
    const Bitmap pa = picture(8, 6);
    cache.store(a, pa);
    auto hit = cache.find(Bytes(1000, 1), 8, 6);  // equal bytes in another buffer
    ASSERT_TRUE(hit);
    // Equal data pointers show that find hands back the stored bitmap sharing its pixels, not a
    // re-decode.
    EXPECT_EQ(hit->data(), pa.data());
    EXPECT_FALSE(cache.find(Bytes(1000, 1), 6, 8));  // another size
    EXPECT_FALSE(cache.find(Bytes(1000, 2), 8, 6));  // same length, other content
    EXPECT_FALSE(cache.find(Bytes(999, 1), 8, 6));
    Bytes changed(1000, 1);
    changed[999] = 7;  // one byte at the very end
    EXPECT_FALSE(cache.find(changed, 8, 6));
    // A second decode of the same picture replaces the first instead of adding to it.
    const Bitmap again = picture(8, 6);
    cache.store(file(1000, 1), again);
    EXPECT_EQ(cache.count(), 1u);
    // Looking up with the first file's bytes finds the second picture, because the key is the
    // content, not the shared_ptr.
    EXPECT_EQ(cache.find(*a, 8, 6)->data(), again.data());
}

TEST(DecodeCache, BoundedByEntriesAndBytesLeastRecentlyUsedFirst) {
    // Each entry is charged its pixels plus its 100-byte file, as the bytes() check below
    // confirms. The budget fits three entries, so the limit of 2 entries is the one that binds.
    const std::size_t each = picture(8, 8).byteCount() + 100;
    DecodeCache cache({3 * each, 2});
    cache.store(file(100, 1), picture(8, 8));
    cache.store(file(100, 2), picture(8, 8));
    ASSERT_TRUE(cache.find(Bytes(100, 1), 8, 8));  // 1 is now the most recent
    // A third store passes the 2-entry limit, and file 2, now the least recently used, is dropped.
    cache.store(file(100, 3), picture(8, 8));
    EXPECT_TRUE(cache.find(Bytes(100, 1), 8, 8));
    EXPECT_FALSE(cache.find(Bytes(100, 2), 8, 8));
    EXPECT_TRUE(cache.find(Bytes(100, 3), 8, 8));
    EXPECT_EQ(cache.bytes(), 2 * each);

    cache.setLimits({each, 4});  // a smaller budget drops at once
    EXPECT_EQ(cache.count(), 1u);
    EXPECT_LE(cache.bytes(), each);
    // A 9×8 picture plus 100 bytes exceeds the whole budget, so store refuses it and the earlier
    // entry stays.
    cache.store(file(100, 4), picture(9, 8));  // larger than the whole budget: not kept
    EXPECT_FALSE(cache.find(Bytes(100, 4), 9, 8));
    EXPECT_EQ(cache.count(), 1u);
}

TEST(DecodeCache, MemoryPressureEmptiesIt) {
    DecodeCache cache({1 << 20, 4});
    const Bitmap kept = picture(4, 4);
    cache.store(file(10, 1), kept);
    // Posting on the default center empties this private cache too, so the notification reaches
    // every cache, not only the shared one.
    platform::foundation::NotificationCenter::defaultCenter().post(kMemoryPressureNotification);
    EXPECT_EQ(cache.count(), 0u);
    EXPECT_EQ(cache.bytes(), 0u);
    EXPECT_FALSE(cache.find(Bytes(10, 1), 4, 4));
    EXPECT_TRUE(kept.valid());  // pictures handed out stay valid
}

TEST(DecodeCache, ConcurrentDecodersShareItSafely) {
    // The byte budget fits eight such entries but only three entries are allowed, so five
    // competing keys keep the entry limit evicting.
    DecodeCache cache({8 * (picture(8, 8).byteCount() + 64), 3});
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&cache, t] {
            for (int i = 0; i < 200; ++i) {
                // Each thread walks keys 0 to 4 from a different start, so threads find and store
                // the same keys at the same time.
                const auto key = static_cast<std::uint8_t>((i + t) % 5);
                if (auto hit = cache.find(Bytes(64, key), 8, 8))
                    EXPECT_EQ(hit->rowAs<float>(0)[0], key);  // the picture stored for these bytes
                else {
                    Bitmap b = picture(8, 8);
                    b.rowAs<float>(0)[0] = key;
                    cache.store(file(64, key), b);
                }
                // Periodic clears race with finds and stores on the other threads.
                if (i % 50 == 0) cache.clear();
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_LE(cache.count(), 3u);
}

TEST_F(SharedDecodeCache, NewDecodersOfTheSameFileSkipTheCodec) {
    const Bytes jpeg = encode(pattern(96, 64, PixelFormat::RGBA8), imageio::types::jpeg);
    const Bitmap first = decodeAt(jpeg, 0.25f);
    ASSERT_EQ(DecodeCache::shared().count(), 1u);
    // Bytes(jpeg) is a separate copy, so the hit comes from matching content.
    const Bitmap second = decodeAt(Bytes(jpeg), 0.25f);
    EXPECT_EQ(DecodeCache::shared().count(), 1u);  // answered, not decoded again
    EXPECT_TRUE(sameBits(first, second));
    (void)decodeAt(jpeg, 0.5f);  // another scale is another picture
    EXPECT_EQ(DecodeCache::shared().count(), 2u);

    DecodeCache::shared().setLimits({0, 4});  // nothing kept: the same pixels, decoded anew
    EXPECT_TRUE(sameBits(decodeAt(jpeg, 0.25f), first));
    // A zero byte budget refuses every store, so the count stays 0 even after a fresh decode.
    EXPECT_EQ(DecodeCache::shared().count(), 0u);
}

TEST_F(SharedDecodeCache, AFileChangedInPlaceIsDecodedAgain) {
    // The process id in the name keeps concurrent test processes from writing the same file.
    const auto path = std::filesystem::temp_directory_path() / ("orvo-decode-cache-" + std::to_string(::getpid()) + ".png");
    auto write = [&](int seed) {
        const Bytes png = encode(pattern(40, 32, PixelFormat::RGBA8, seed), imageio::types::png);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
        // ASSERT_TRUE inside the lambda returns only from write, so the test continues after a
        // failed write.
        ASSERT_TRUE(out.good());
    };
    auto decodeFile = [&] {
        auto f = RawFilter::fromFile(path);
        EXPECT_TRUE(f);
        if (!f) return Bitmap{};
        (*f)->settings() = RawSettings{.boostAmount = 0, .scaleFactor = 0.5f};
        auto b = (*f)->outputBitmap();
        return b ? *b : Bitmap{};
    };
    write(1);
    const Bitmap before = decodeFile();
    write(2);  // same name, moments later
    const Bitmap after = decodeFile();
    // After the clear, the codec decodes from scratch, giving the reference that after must equal.
    // This shows the cache did not serve the old file's pixels.
    DecodeCache::shared().clear();
    const Bitmap fresh = decodeFile();
    EXPECT_FALSE(sameBits(before, after));
    EXPECT_TRUE(sameBits(after, fresh));
    std::filesystem::remove(path);
}
