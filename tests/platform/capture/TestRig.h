/*
 * Builds a test phone from an inline JSON profile, together with a synthetic scene and a rig that
 * wires one camera to a session. The rig adds video and optionally depth outputs, a synchronizer
 * and a recording delegate. Rig's constructor sets the clock and scene first and adds the input
 * and outputs inside one configuration block. It then makes the synchronizer from those outputs
 * and hands its collections to a Recorder on a serial queue. Tests move the virtual clock through
 * the rig and then read the entries the recorder kept.
 */
#pragma once
// A small phone and scene for tests: 64 × 48 frames, 16 × 12 depth, a bright near square in
// the middle quarter of an otherwise dark, far picture with a grey band along its top.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/capture/CaptureSession.h"
#include "platform/capture/DataOutputSynchronizer.h"
#include "platform/capture/DepthDataOutput.h"
#include "platform/capture/DeviceDiscovery.h"
#include "platform/capture/VideoDataOutput.h"

namespace capture_test {

using namespace platform::capture;
namespace device = platform::device;

// Five cameras: three physical back cameras, a triple virtual camera built from them with
// switch-overs at zoom 2 and 6, and a front true-depth camera. Only the triple and front cameras
// list depth formats, and the triple also has a smaller 32 × 24 format limited to 30 fps.
inline const char* kTestProfile = R"({
  "modelIdentifier": "Test1,1", "systemVersion": "17.5", "physicalMemory": 4e9,
  "screen": {"width": 390, "height": 844, "scale": 3},
  "cameras": [
    {"id": "wide", "type": "wide", "position": "back", "zoom": {"min": 1, "max": 10},
     "formats": [{"size": [64, 48], "frameRate": [1, 60], "stabilisation": ["standard"]}]},
    {"id": "ultra", "type": "ultraWide", "position": "back",
     "formats": [{"size": [64, 48], "frameRate": [1, 60]}]},
    {"id": "tele", "type": "telephoto", "position": "back",
     "formats": [{"size": [64, 48], "frameRate": [1, 60]}]},
    {"id": "triple", "type": "triple", "position": "back", "constituents": ["ultraWide", "wide", "telephoto"],
     "switchOvers": [2, 6], "zoom": {"min": 1, "max": 20, "displayMultiplier": 0.5},
     "formats": [{"size": [64, 48], "frameRate": [1, 60], "stabilisation": ["standard"],
                  "depthFormats": [{"pixelFormat": "hdep", "size": [16, 12]}, {"pixelFormat": "fdep", "size": [16, 12]},
                                   {"pixelFormat": "fdep", "size": [32, 24]}]},
                 {"size": [32, 24], "frameRate": [1, 30]}]},
    {"id": "front", "type": "trueDepth", "position": "front",
     "formats": [{"size": [64, 48], "frameRate": [1, 30], "depthFormats": [{"pixelFormat": "fdep", "size": [16, 12]}]}]}
  ]})";

// A parse failure is reported as a test failure carrying the parser's description.
inline device::DeviceProfile testProfile() {
    auto p = device::DeviceProfile::fromJson(kTestProfile);
    EXPECT_TRUE(p) << (p ? "" : p.error().description);
    return *p;
}

// Depth values for the square and for the rest of the test scene.
constexpr float kNear = 1.0f, kFar = 5.0f;

// Upright 48 × 64: the middle quarter (both ways) white and near, the top eighth grey.
inline std::shared_ptr<const Scene> testScene() {
    auto picture = platform::graphics::Bitmap::allocate(48, 64, platform::graphics::PixelFormat::RGBA8);
    auto depth = platform::imageio::DepthData::allocate(48, 64, platform::imageio::DepthDataType::Depth);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 48; ++x) {
            // x 18–29 covers 12 of 48 columns and y 24–39 covers 16 of 64 rows: a centred quarter
            // each way. The grey band covers rows 0–7.
            const bool square = x >= 18 && x < 30 && y >= 24 && y < 40;
            const std::uint8_t v = square ? 255 : y < 8 ? 128 : 0;
            std::uint8_t* px = picture.row(y) + 4 * x;
            px[0] = px[1] = px[2] = v, px[3] = 255;
            // Depth ignores the grey band: only the square is near, and the band lies at kFar like
            // the rest.
            depth->row(y)[x] = square ? kNear : kFar;
        }
    return Scene::make(std::move(picture), std::move(*depth));
}

// Records every collection; can hold the delegate queue to make later data late.
class Recorder : public DataOutputSynchronizerDelegate {
public:
    struct Entry {
        std::shared_ptr<SampleBuffer> video;
        std::optional<SynchronizedDepthData> depth;
    };

    // The outputs are held as raw pointers and used only as keys into each collection; a null one
    // means that kind is not recorded.
    Recorder(const CaptureOutput* video, const CaptureOutput* depth) : video_(video), depth_(depth) {}

    // Runs on the delegate queue. It takes whatever video and depth data the collection holds for
    // the watched outputs and appends it. It then blocks while hold is on, which keeps later
    // collections waiting behind it on the serial queue.
    void dataOutputSynchronizerDidOutput(DataOutputSynchronizer&, SynchronizedDataCollection& c) override {
        Entry e;
        if (video_)
            if (auto* d = c.synchronizedData(*video_))
                if (auto* v = std::get_if<SynchronizedSampleBufferData>(d)) e.video = v->sampleBuffer;
        if (depth_)
            if (auto* d = c.synchronizedData(*depth_))
                if (auto* v = std::get_if<SynchronizedDepthData>(d)) e.depth = *v;
        std::unique_lock lock(mutex_);
        entries_.push_back(std::move(e));
        held_.wait(lock, [&] { return !hold_; });
    }

    // The flag changes under the lock and the notify comes after the lock is released, which wakes
    // a delegate call blocked in the wait.
    void hold(bool on) {
        {
            std::lock_guard lock(mutex_);
            hold_ = on;
        }
        held_.notify_all();
    }
    // Returns a copy, so callers can read it while deliveries continue.
    std::vector<Entry> entries() {
        std::lock_guard lock(mutex_);
        return entries_;
    }

private:
    const CaptureOutput* video_;
    const CaptureOutput* depth_;
    std::mutex mutex_;
    std::condition_variable held_;
    bool hold_ = false;
    std::vector<Entry> entries_;
};

// A running session on a virtual clock filming the test scene through `device`.
struct Rig {
    // The clock and scene are set before any input is added. The adds go inside one configuration
    // block so that they apply at its commit. The synchronizer is built only afterwards, from the
    // outputs that were added.
    explicit Rig(std::shared_ptr<CaptureDevice> camera, bool withDepth) : device(std::move(camera)) {
        session.setClock(clock);
        session.setScene(testScene());
        session.beginConfiguration();
        EXPECT_TRUE(session.addInput(*CaptureDeviceInput::make(device)));
        EXPECT_TRUE(session.addOutput(video));
        std::vector<std::shared_ptr<CaptureOutput>> outs{video};
        if (withDepth) {
            EXPECT_TRUE(session.addOutput(depth));
            outs.push_back(depth);
        }
        session.commitConfiguration();
        synchronizer = DataOutputSynchronizer::make(outs);
        recorder = std::make_shared<Recorder>(video.get(), depth.get());
        synchronizer->setDelegate(recorder, queue);
    }
    // Stops the session before the members it delivers into are destroyed.
    ~Rig() { session.stopRunning(); }

    // Equal minimum and maximum frame durations pin the camera at fps. A failed lock or setting
    // fails the test and returns early.
    void setFrameRate(double fps) {
        ASSERT_TRUE(device->lockForConfiguration());
        ASSERT_TRUE(device->setActiveVideoMinFrameDuration(frameDuration(fps)));
        ASSERT_TRUE(device->setActiveVideoMaxFrameDuration(frameDuration(fps)));
        device->unlockForConfiguration();
    }
    // Moves virtual time on and waits for the delegate to see what was captured.
    void advance(std::chrono::nanoseconds by) {
        clock->advance(by);
        // An empty block on the serial queue returns only after every delegate call queued before
        // it has finished.
        queue.sync([] {});
    }

    std::shared_ptr<CaptureDevice> device;
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    CaptureSession session;
    std::shared_ptr<VideoDataOutput> video = VideoDataOutput::make();
    std::shared_ptr<DepthDataOutput> depth = DepthDataOutput::make();
    std::shared_ptr<DataOutputSynchronizer> synchronizer;
    std::shared_ptr<Recorder> recorder;
    platform::foundation::DispatchQueue queue = platform::foundation::DispatchQueue::serial("video data queue");
};

}  // namespace capture_test
