// Image requests against a library: sizes, content modes, data and failures.
#include <gtest/gtest.h>

#include "platform/imageio/ImageDestination.h"

#include "PhotosTestSupport.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/RunLoop.h"
#include "platform/photos/ImageManager.h"

#include <thread>

using namespace platform::photos;
using namespace photos_test;
using platform::foundation::Dict;
using platform::foundation::RunLoop;
using platform::graphics::Bitmap;
using platform::graphics::PixelFormat;
using namespace std::chrono_literals;

namespace {

// Expected sizes scale by the smaller of the two ratios for fit and the larger for fill, rounded
// and capped at the source size. E.g. 4000 × 3000 into 50 × 50: fit uses 50/4000 = 0.0125, giving
// 50 × 37.5, so 50 × 38; fill uses 50/3000, giving 66.7 × 50, so 67 × 50. A target with a zero
// side keeps the source size, as kMaximumSize does.
TEST(ScaledSize, FitAndFillKeepAspectAndNeverEnlarge) {
    struct Case {
        int w, h;
        Size target;
        ContentMode mode;
        int ew, eh;
    };
    const Case cases[] = {
        {4000, 3000, {50, 50}, ContentMode::AspectFit, 50, 38},
        {4000, 3000, {50, 50}, ContentMode::AspectFill, 67, 50},
        {3000, 4000, {50, 50}, ContentMode::AspectFill, 50, 67},
        {3000, 4000, {100, 50}, ContentMode::AspectFit, 38, 50},
        {40, 30, {400, 400}, ContentMode::AspectFill, 40, 30},  // never larger than the source
        {4000, 3000, kMaximumSize, ContentMode::AspectFit, 4000, 3000},
        {4000, 3000, {0, 10}, ContentMode::AspectFit, 4000, 3000},
        {10000, 1, {50, 50}, ContentMode::AspectFit, 50, 1},  // a side never rounds to zero
    };
    for (const auto& c : cases) {
        auto s = scaledSize(c.w, c.h, c.target, c.mode);
        EXPECT_EQ(s.width, c.ew) << c.w << "x" << c.h << " -> " << c.target.width << "x" << c.target.height;
        EXPECT_EQ(s.height, c.eh) << c.w << "x" << c.h << " -> " << c.target.width << "x" << c.target.height;
    }
}

class ImageManagerTest : public ::testing::Test {
protected:
    // Each test gets a new library in its own temporary folder, with the fake decoder installed
    // first.
    void SetUp() override {
        setImageDecoder(fakeDecoder());
        lib = *PhotoLibrary::open(dir.path() / "Library");
    }
    // Saves one photo in its own change and fetches it back by the placeholder's identifier, so
    // the Asset carries what the library stored, such as its upright pixel size.
    Asset add(const Bytes& data) {
        std::string id;
        EXPECT_TRUE(lib->performChangesAndWait([&](ChangeRequests& c) {
            auto& a = c.createAsset();
            a.addResource(ResourceType::Photo, data);
            id = a.placeholderForCreatedAsset().localIdentifier;
        }));
        return lib->fetchAssets(std::vector<std::string>{id})->front();
    }
    TempDir dir;
    std::shared_ptr<PhotoLibrary> lib;
};

TEST_F(ImageManagerTest, ImagesAreUprightAndSizedForTheRequest) {
    ImageManager manager(lib);
    Asset asset = add(fakeImage(40, 20, /*orientation*/ 6));  // upright it is 20 × 40
    struct Case {
        Size target;
        ContentMode mode;
        ResizeMode resize;
        int w, h, hint;
    };
    // Upright 20 × 40 into 10 × 10: fit scales by 0.25 to 5 × 10 and asks the decoder for a
    // longest side of 10. Fill scales by 0.5 to 10 × 20 and asks for 20. Exact then crops that
    // fill to the 10 × 10 target but still decodes at 20. The maximum size decodes with hint 0 and
    // keeps 20 × 40.
    const Case cases[] = {
        {{10, 10}, ContentMode::AspectFit, ResizeMode::Fast, 5, 10, 10},
        {{10, 10}, ContentMode::AspectFill, ResizeMode::Fast, 10, 20, 20},
        {{10, 10}, ContentMode::AspectFill, ResizeMode::Exact, 10, 10, 20},
        {kMaximumSize, ContentMode::AspectFit, ResizeMode::Fast, 20, 40, 0},
    };
    for (const auto& c : cases) {
        ImageRequestOptions o;
        o.synchronous = true;
        o.resizeMode = c.resize;
        std::optional<Bitmap> got;
        bool called = false;
        manager.requestImage(asset, c.target, c.mode, o, [&](std::optional<Bitmap> image, Dict info) {
            called = true;
            got = image;
            EXPECT_FALSE(info.contains(kImageErrorKey));
        });
        ASSERT_TRUE(called) << "a synchronous request answers before returning";
        ASSERT_TRUE(got && got->valid());
        EXPECT_EQ(got->width(), c.w);
        EXPECT_EQ(got->height(), c.h);
        // lastDecodeHint holds the hint of the latest decode, so each case checks the one it
        // caused.
        EXPECT_EQ(lastDecodeHint().load(), c.hint);
    }

    // Full size: the stored pixel (x, y) = (x, y, …) lands turned a quarter clockwise.
    ImageRequestOptions o;
    o.synchronous = true;
    std::optional<Bitmap> full;
    manager.requestImage(asset, kMaximumSize, ContentMode::AspectFit, o, [&](auto image, Dict) { full = image; });
    ASSERT_TRUE(full);
    // There are four bytes per pixel, and the fake image keeps x in the first byte and y in the
    // second. A quarter turn clockwise makes the stored left column the upright top row, read
    // bottom to top. So the top row runs from stored (0, 19) at the left to (0, 0) at the right.
    const std::uint8_t* topRight = full->row(0) + (full->width() - 1) * 4;
    EXPECT_EQ(topRight[0], 0);  // stored (0, 0)
    EXPECT_EQ(topRight[1], 0);
    const std::uint8_t* topLeft = full->row(0);
    EXPECT_EQ(topLeft[0], 0);  // stored (0, 19)
    EXPECT_EQ(topLeft[1], 19);
}

TEST_F(ImageManagerTest, AsynchronousRequestsAnswerOnTheMainQueue) {
    ImageManager manager(lib);
    // Orientation 3 is stored in the fake image so the data request can be seen to report it back.
    const Bytes data = fakeImage(8, 8, 3);
    Asset asset = add(data);
    bool imageOnMain = false, dataOnMain = false, imageDone = false, dataDone = false;
    int orientation = 0;
    std::optional<platform::foundation::SharedBytes> got;
    // The options are left at their defaults, so both requests answer asynchronously and only
    // while the main RunLoop runs.
    manager.requestImage(asset, {4, 4}, ContentMode::AspectFill, {}, [&](std::optional<Bitmap> image, Dict info) {
        imageOnMain = platform::foundation::isMainThread();
        EXPECT_TRUE(image);
        // The image a default request delivers is marked as not degraded.
        EXPECT_EQ(info.get(kImageResultIsDegradedKey), platform::foundation::Value(false));
        imageDone = true;
    });
    manager.requestImageDataAndOrientation(asset, {}, [&](std::optional<platform::foundation::SharedBytes> d, int o,
                                                          Dict) {
        dataOnMain = platform::foundation::isMainThread();
        got = d;
        orientation = o;
        dataDone = true;
    });
    // Both answers must arrive within 10 s of running the main loop.
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return imageDone && dataDone; }, 10s));
    EXPECT_TRUE(imageOnMain);
    EXPECT_TRUE(dataOnMain);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, data);
    EXPECT_EQ(orientation, 3);
}

TEST_F(ImageManagerTest, FailuresAnswerNoneWithTheError) {
    ImageManager manager(lib);
    // An identifier that no saved asset has, with no date and a size of 1 × 1.
    Asset missing{"00000000-0000-4000-8000-000000000001/L0/001", std::nullopt, 1, 1};
    Asset truncated = [&] {
        Bytes b = fakeImage(4, 4);
        b.resize(30);  // header intact, pixels cut
        return add(b);
    }();
    ImageRequestOptions sync;
    sync.synchronous = true;
    // Both the missing asset and the undecodable one answer synchronously, with no image and an
    // error in the info.
    for (const Asset& a : {missing, truncated}) {
        bool called = false;
        manager.requestImage(a, {10, 10}, ContentMode::AspectFit, sync, [&](std::optional<Bitmap> image, Dict info) {
            called = true;
            EXPECT_FALSE(image);
            EXPECT_TRUE(info.contains(kImageErrorKey));
        });
        EXPECT_TRUE(called);
    }
    bool called = false;
    manager.requestImageDataAndOrientation(missing, sync, [&](std::optional<platform::foundation::SharedBytes> d, int o,
                                                              Dict info) {
        called = true;
        EXPECT_FALSE(d);
        // With no data to read, the orientation reported falls back to 1.
        EXPECT_EQ(o, 1);
        EXPECT_TRUE(info.contains(kImageErrorKey));
    });
    EXPECT_TRUE(called);

    setImageDecoder({});  // no codec installed: data still flows, images cannot
    // Saved while no decoder is installed, which the library still accepts.
    Asset plain = add(fakeImage(2, 2));
    manager.requestImage(plain, {10, 10}, ContentMode::AspectFit, sync,
                         [&](std::optional<Bitmap> image, Dict) { EXPECT_FALSE(image); });
    manager.requestImageDataAndOrientation(
        plain, sync, [&](std::optional<platform::foundation::SharedBytes> d, int, Dict) { EXPECT_TRUE(d); });
    // The fake decoder is put back before the test ends.
    setImageDecoder(fakeDecoder());
}

TEST_F(ImageManagerTest, DeliveredDataIsTheFileMappedAndOutlivesItsRemoval) {
    ImageManager manager(lib);
    // Three full 4096-byte blocks plus 17 bytes, so the data does not end on a block boundary.
    const Bytes data = fakeImageOfSize(3 * 4096 + 17, 5);
    const Asset asset = add(data);
    ImageRequestOptions sync;
    sync.synchronous = true;
    std::optional<platform::foundation::SharedBytes> got;
    manager.requestImageDataAndOrientation(
        asset, sync, [&](std::optional<platform::foundation::SharedBytes> d, int, Dict) { got = std::move(d); });
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->isMapped());
    // The photo file is deleted while the mapping is held; a mapped file's contents stay readable
    // until the mapping goes, so the bytes still match.
    fs::remove(*lib->photoFile(asset));
    EXPECT_EQ(*got, data);
}

TEST_F(ImageManagerTest, ADamagedFileIsDeliveredAsItIsNow) {
    ImageManager manager(lib);
    const Asset asset = add(fakeImage(4, 4, 6));
    fs::resize_file(*lib->photoFile(asset), 20);  // the header alone: the orientation still reads
    ImageRequestOptions sync;
    sync.synchronous = true;
    bool called = false;
    // The data is read as the file is now, 20 bytes, not as it was saved; the orientation comes
    // from those header bytes.
    manager.requestImageDataAndOrientation(asset, sync,
                                           [&](std::optional<platform::foundation::SharedBytes> d, int o, Dict) {
                                               called = true;
                                               ASSERT_TRUE(d);
                                               EXPECT_EQ(d->size(), 20u);
                                               EXPECT_EQ(o, 6);
                                           });
    EXPECT_TRUE(called);
}

TEST_F(ImageManagerTest, SynchronousDataRequestsFromSeveralThreads) {
    ImageManager manager(lib);
    std::vector<Bytes> photos;
    std::vector<Asset> assets;
    for (std::uint8_t i = 0; i < 4; ++i) {
        // Photo i has orientation 1 + i, which the check below expects back.
        photos.push_back(fakeImage(16, 8, 1 + i, i));
        assets.push_back(add(photos.back()));
    }
    ImageRequestOptions sync;
    sync.synchronous = true;
    std::vector<int> right(2, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                // The threads start one asset apart and cycle through all four, so over the rounds
                // each thread reads every asset. E.g. in round 3, thread 0 takes asset 3 and
                // thread 1 takes asset 0.
                const std::size_t k = std::size_t(round + t) % assets.size();
                manager.requestImageDataAndOrientation(
                    assets[k], sync, [&](std::optional<platform::foundation::SharedBytes> d, int o, Dict) {
                        // The request is synchronous, so the callback runs before the next round
                        // while k is still current; each thread writes only its own slot of right.
                        right[std::size_t(t)] += d && *d == photos[k] && o == int(k) + 1;
                    });
            }
        });
    for (auto& t : threads) t.join();
    // Twenty right answers per thread means every round of both threads got the right bytes and
    // orientation.
    EXPECT_EQ(right, (std::vector<int>{20, 20}));
}

}  // namespace

// A real JPEG built through ImageDestination: the left half of each row has red 0, the right half
// red 255, and every pixel is opaque.
TEST(CodecImageDecoder, ReadsRealPhotosThroughThePlatformCodecs) {
    // A 64 × 32 JPEG stored turned (orientation 6): upright it is 32 × 64.
    Bitmap pixels = Bitmap::allocate(64, 32, platform::graphics::PixelFormat::RGBA8);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x) pixels.row(y)[4 * x + 3] = 255, pixels.row(y)[4 * x] = x < 32 ? 0 : 255;
    auto dest = platform::imageio::ImageDestination::toData(platform::imageio::types::jpeg);
    ASSERT_TRUE(dest);
    ASSERT_TRUE(dest->addImage(pixels, Dict{{"Orientation", 6}}));
    ASSERT_TRUE(dest->finalize());

    ImageDecoder codec = codecImageDecoder();
    // The properties report the stored 64 × 32, not the upright size, along with orientation 6.
    auto props = codec.readProperties(dest->data());
    ASSERT_TRUE(props) << props.error().message();
    EXPECT_EQ(props->width, 64);
    EXPECT_EQ(props->height, 32);
    EXPECT_EQ(props->orientation, 6);
    auto small = codec.decode(dest->data(), 16);  // the codec may shrink, never below the hint
    ASSERT_TRUE(small);
    EXPECT_GE(std::max(small->width(), small->height()), 16);
    EXPECT_LE(small->width(), 64);
    // Four bytes that are not an image give no bitmap.
    EXPECT_FALSE(codec.decode(Bytes{'n', 'o', 'p', 'e'}, 0));
}
