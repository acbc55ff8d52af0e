#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "TestRig.h"
#include "platform/capture/FrameRenderer.h"

using namespace capture_test;
using namespace std::chrono_literals;

namespace {

std::shared_ptr<CaptureDevice> triple(const DeviceDiscovery& d) {
    return d.defaultDevice(DeviceType::Triple, MediaType::Video, DevicePosition::Back);
}

// Share of luma samples above mid grey, and the mean luma of a column range.
struct LumaStats {
    double bright = 0;
    double leftMean = 0, rightMean = 0;
};

LumaStats stats(PixelBuffer& b) {
    EXPECT_TRUE(b.lockBaseAddress());
    const std::uint8_t* y = b.baseAddressOfPlane(0);
    LumaStats s;
    int left = 0, right = 0;
    for (int j = 0; j < b.height(); ++j)
        for (int i = 0; i < b.width(); ++i) {
            const int v = y[std::size_t(j) * b.bytesPerRowOfPlane(0) + i];
            s.bright += v > 192;
            if (i < 4) s.leftMean += v, ++left;
            if (i >= b.width() - 4) s.rightMean += v, ++right;
        }
    EXPECT_TRUE(b.unlockBaseAddress());
    s.bright /= double(b.width()) * b.height();
    s.leftMean /= left;
    s.rightMean /= right;
    return s;
}

}  // namespace

TEST(VideoFrames, ArriveAtTheConfiguredRateAsFullRange420Buffers) {
    DeviceDiscovery discovery(testProfile());
    Rig rig(triple(discovery), false);
    for (double fps : {24.0, 30.0}) {
        SCOPED_TRACE(fps);
        rig.setFrameRate(fps);
        const auto already = rig.recorder->entries().size();
        rig.session.startRunning();
        rig.advance(1s);
        rig.session.stopRunning();
        auto entries = rig.recorder->entries();
        ASSERT_EQ(entries.size() - already, std::size_t(fps));
        for (std::size_t i = already + 1; i < entries.size(); ++i) {
            ASSERT_NE(entries[i].video, nullptr);
            EXPECT_EQ(entries[i].video->presentationTimeStamp() - entries[i - 1].video->presentationTimeStamp(),
                      frameDuration(fps));
            EXPECT_FALSE(entries[i].depth) << "no depth output, no depth";
        }
    }
    const auto& sample = *rig.recorder->entries().back().video;
    ASSERT_TRUE(sample.formatDescription());
    EXPECT_EQ(*sample.formatDescription(), (VideoFormatDescription{kPixelFormat420f, 64, 48}));
    auto& pixels = *sample.imageBuffer();
    EXPECT_EQ(pixels.pixelFormatType(), 875704422u);
    EXPECT_EQ(pixels.planeCount(), 2u);
    EXPECT_EQ(pixels.widthOfPlane(0), 64);
    EXPECT_EQ(pixels.heightOfPlane(0), 48);
    EXPECT_EQ(pixels.widthOfPlane(1), 32);
    EXPECT_EQ(pixels.heightOfPlane(1), 24);
    EXPECT_GE(pixels.bytesPerRowOfPlane(0), 64u);
    EXPECT_GE(pixels.bytesPerRowOfPlane(1), 64u);  // Cb and Cr interleaved
    // The memory is reachable only while locked, and locks balance.
    EXPECT_EQ(pixels.baseAddressOfPlane(0), nullptr);
    EXPECT_FALSE(pixels.unlockBaseAddress());
    ASSERT_TRUE(pixels.lockBaseAddress());
    ASSERT_NE(pixels.baseAddressOfPlane(1), nullptr);
    // The scene is grey: chroma stays at its midpoint.
    const std::uint8_t* cbcr = pixels.baseAddressOfPlane(1);
    EXPECT_NEAR(cbcr[10 * pixels.bytesPerRowOfPlane(1) + 20], 128, 2);
    EXPECT_NEAR(cbcr[10 * pixels.bytesPerRowOfPlane(1) + 21], 128, 2);
    EXPECT_TRUE(pixels.unlockBaseAddress());
    EXPECT_FALSE(pixels.isLocked());
}

TEST(VideoFrames, ShowTheSceneTurnedIntoTheSensorAndCroppedByTheZoom) {
    DeviceDiscovery discovery(testProfile());
    Rig rig(triple(discovery), false);
    rig.session.startRunning();
    // The near square fills the middle quarter of the scene each way.
    const std::pair<double, double> cases[] = {{1, 1.0 / 16}, {2, 1.0 / 4}, {5, 1.0}};
    for (auto [zoom, share] : cases) {
        ASSERT_TRUE(rig.device->lockForConfiguration());
        ASSERT_TRUE(rig.device->setVideoZoomFactor(zoom));
        rig.device->unlockForConfiguration();
        rig.advance(40ms);
        auto s = stats(*rig.recorder->entries().back().video->imageBuffer());
        EXPECT_NEAR(s.bright, share, 0.03) << "zoom " << zoom;
        if (zoom == 1) {
            // The top of the upright scene is on the left of the back camera's landscape frame.
            EXPECT_NEAR(s.leftMean, 128, 8);
            EXPECT_LT(s.rightMean, 10);
        }
    }
}

TEST(DepthData, IsDeliveredWithItsFrameInMetres) {
    DeviceDiscovery discovery(testProfile());
    Rig rig(triple(discovery), true);
    const auto formats = rig.device->activeFormat().supportedDepthDataFormats();
    ASSERT_TRUE(rig.device->lockForConfiguration());
    ASSERT_TRUE(rig.device->setActiveDepthDataFormat(formats[1]));  // "fdep" 16 × 12
    ASSERT_TRUE(rig.device->setVideoZoomFactor(2));
    rig.device->unlockForConfiguration();
    rig.setFrameRate(24);
    rig.session.startRunning();
    rig.advance(500ms);
    auto entries = rig.recorder->entries();
    ASSERT_EQ(entries.size(), 12u);
    for (const auto& e : entries) {
        ASSERT_NE(e.video, nullptr);
        ASSERT_TRUE(e.depth);
        ASSERT_NE(e.depth->depthData, nullptr);
        EXPECT_EQ(e.depth->timestamp, e.video->presentationTimeStamp()) << "paired by capture time";
        EXPECT_EQ(e.depth->depthDataType, kDepthFloat32);
        EXPECT_FALSE(e.depth->depthDataWasDropped);
    }
    // At zoom 2 the depth stream sees the middle half of the scene: the near square in its
    // middle, the far background at its corners.
    const auto& map = *entries.back().depth->depthData;
    EXPECT_EQ(map.width(), 16);
    EXPECT_EQ(map.height(), 12);
    EXPECT_EQ(map.type(), platform::imageio::DepthDataType::Depth);
    EXPECT_NEAR(map.at(8, 6), kNear, 0.02);
    EXPECT_NEAR(map.at(0, 0), kFar, 0.1);
    EXPECT_NEAR(map.at(15, 11), kFar, 0.1);

    // Filtering off: holes along the square's edges; filtered maps have none.
    auto holes = [](const platform::imageio::DepthData& d) {
        int n = 0;
        for (int y = 0; y < d.height(); ++y)
            for (int x = 0; x < d.width(); ++x) n += std::isnan(d.at(x, y));
        return n;
    };
    EXPECT_EQ(holes(map), 0);
    rig.depth->setFilteringEnabled(false);
    rig.advance(100ms);
    EXPECT_GT(holes(*rig.recorder->entries().back().depth->depthData), 0);
}

TEST(Synchronizer, LateDataIsDiscardedWhileTheDelegateIsBusy) {
    DeviceDiscovery discovery(testProfile());
    Rig rig(triple(discovery), true);
    rig.session.startRunning();

    // Frames: a busy delegate makes the next ones late, and late frames are dropped.
    rig.recorder->hold(true);
    rig.clock->advance(200ms);  // six frames, the first still being handled
    rig.recorder->hold(false);
    rig.queue.sync([] {});
    EXPECT_EQ(rig.recorder->entries().size(), 1u);
    EXPECT_EQ(rig.synchronizer->droppedCount(), 5u);

    // Keeping late frames: their depth is still discarded, and says why.
    rig.video->setAlwaysDiscardsLateVideoFrames(false);
    rig.recorder->hold(true);
    rig.clock->advance(100ms);
    rig.recorder->hold(false);
    rig.queue.sync([] {});
    auto entries = rig.recorder->entries();
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_FALSE(entries[1].depth->depthDataWasDropped);
    for (std::size_t i = 2; i < 4; ++i) {
        ASSERT_TRUE(entries[i].depth);
        EXPECT_TRUE(entries[i].depth->depthDataWasDropped);
        EXPECT_EQ(entries[i].depth->droppedReason, DataDroppedReason::LateData);
        EXPECT_EQ(entries[i].depth->depthData, nullptr);
        EXPECT_NE(entries[i].video, nullptr);
    }
}

TEST(Synchronizer, DeliversOnlyWhatItsOutputsInTheSessionCapture) {
    DeviceDiscovery discovery(testProfile());
    Rig rig(triple(discovery), false);
    // A synchronizer over a depth output that is not in the session: frames come without depth.
    auto stray = DepthDataOutput::make();
    auto sync = DataOutputSynchronizer::make({rig.video, stray});
    auto recorder = std::make_shared<Recorder>(rig.video.get(), stray.get());
    sync->setDelegate(recorder, rig.queue);
    rig.session.startRunning();
    rig.advance(100ms);
    auto entries = recorder->entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_NE(entries[0].video, nullptr);
    EXPECT_FALSE(entries[0].depth);
    // The newer synchronizer took the video output over from the rig's.
    EXPECT_TRUE(rig.recorder->entries().empty());
    // A delegate that is gone gets nothing and nothing fails.
    recorder.reset();
    rig.advance(100ms);
    EXPECT_EQ(sync->deliveredCount(), 3u);
}

TEST(PixelBuffer, FormatsSizesAndReuse) {
    EXPECT_EQ(PixelBuffer::create(63, 48, kPixelFormat420f), nullptr);
    EXPECT_EQ(PixelBuffer::create(0, 48, kPixelFormat420f), nullptr);
    EXPECT_EQ(PixelBuffer::create(64, 48, fourCharCode("BGRA")), nullptr);
    auto depth = PixelBuffer::create(10, 3, kDepthFloat32);
    ASSERT_NE(depth, nullptr);
    EXPECT_FALSE(depth->isPlanar());
    EXPECT_GE(depth->bytesPerRow(), 40u);
    depth->lockBaseAddress();
    depth->lockBaseAddress();
    EXPECT_TRUE(depth->unlockBaseAddress());
    EXPECT_TRUE(depth->isLocked()) << "locks nest";
    const float* zero = reinterpret_cast<const float*>(depth->baseAddress());
    EXPECT_EQ(zero[2 * depth->bytesPerRow() / sizeof(float) + 9], 0.0f);
    EXPECT_TRUE(depth->unlockBaseAddress());

    PixelBufferPool pool(64, 48, kPixelFormat420f, 2);
    auto a = pool.makeBuffer();
    auto b = pool.makeBuffer();
    EXPECT_NE(a, b);
    const PixelBuffer* first = a.get();
    a.reset();
    EXPECT_EQ(pool.makeBuffer().get(), first) << "a returned buffer is reused";
}

// A fresh renderer films the same depth maps whatever memory held before, and one that has
// filmed other views meanwhile films them again the same.
TEST(DepthData, FreshRenderersFilmIdenticalMaps) {
    DeviceFrameState base;
    base.formatWidth = 1920;
    base.formatHeight = 1440;
    base.depthFormat = DepthDataFormat(device::DepthFormat{"fdep", {640, 480}});
    std::vector<DeviceFrameState> states;
    for (auto position : {DevicePosition::Back, DevicePosition::Front})
        for (double zoom : {1.0, 2.0, 3.5}) {
            DeviceFrameState s = base;
            s.position = position;
            s.zoomFactor = zoom;
            s.depthZoomFactor = zoom > 1 ? zoom / 2 : zoom;
            states.push_back(s);
        }
    const auto film = [&](FrameRenderer& renderer) {
        std::vector<std::vector<float>> maps;
        for (std::size_t k = 0; k < states.size(); ++k)
            for (bool filtered : {true, false}) {
                const MediaTime time(std::int64_t(k) * 370'000'000);  // a different sway each time
                auto map = renderer.renderDepth(states[k], filtered, k, time);
                EXPECT_NE(map, nullptr);
                if (!map) continue;
                std::vector<float> values;
                for (int y = 0; y < map->height(); ++y) values.insert(values.end(), map->row(y), map->row(y) + map->width());
                maps.push_back(std::move(values));
            }
        return maps;
    };
    const auto scene = testScene();
    FrameRenderer first(scene);
    const auto expected = film(first);
    // Leave freed memory full of a pattern that reads as plausible depths and as NaNs.
    for (std::uint32_t pattern : {0x40A00000u, 0x7FC00000u}) {
        std::vector<std::uint32_t> junk(std::size_t(8) << 20, pattern);
        ASSERT_EQ(junk[junk.size() / 2], pattern);
    }
    FrameRenderer second(scene);
    const auto again = film(second);
    ASSERT_EQ(again.size(), expected.size());
    for (std::size_t m = 0; m < expected.size(); ++m) {
        SCOPED_TRACE(m);
        ASSERT_EQ(again[m].size(), expected[m].size());
        EXPECT_EQ(std::memcmp(again[m].data(), expected[m].data(), expected[m].size() * sizeof(float)), 0);
    }
    // The first renderer, its cached base now of another view, films the first maps again.
    const auto repeated = film(first);
    for (std::size_t m = 0; m < expected.size(); ++m)
        EXPECT_EQ(std::memcmp(repeated[m].data(), expected[m].data(), expected[m].size() * sizeof(float)), 0) << m;
}
