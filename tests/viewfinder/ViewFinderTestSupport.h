#pragma once
// A small phone for viewfinder tests and helpers to make frames.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "platform/capture/PixelBuffer.h"
#include "platform/capture/Types.h"
#include "platform/device/Device.h"

namespace orvo::test {

// Cameras: a triple camera with float depth (two of the widest width), a wide camera without
// depth, a front camera whose depth is only half floats.
inline const char* kViewFinderProfile = R"({
  "modelIdentifier": "Test1,1", "systemVersion": "18.0", "physicalMemory": 4e9,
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
                  "depthFormats": [{"pixelFormat": "hdep", "size": [40, 30]}, {"pixelFormat": "fdep", "size": [16, 12]},
                                   {"pixelFormat": "fdep", "size": [96, 72]}, {"pixelFormat": "fdep", "size": [96, 54]}]}]},
    {"id": "front", "type": "trueDepth", "position": "front",
     "formats": [{"size": [64, 48], "frameRate": [1, 30], "depthFormats": [{"pixelFormat": "hdep", "size": [16, 12]}]}]}
  ]})";

inline platform::device::DeviceProfile viewFinderProfile(const char* systemVersion = nullptr) {
    std::string json = kViewFinderProfile;
    if (systemVersion) json.replace(json.find("18.0"), 4, systemVersion);
    auto p = platform::device::DeviceProfile::fromJson(json);
    EXPECT_TRUE(p) << (p ? "" : p.error().description);
    return *p;
}

// Makes the test phone current for the scope.
class CurrentDevice {
public:
    explicit CurrentDevice(const char* systemVersion = nullptr) : previous_(platform::device::current()) {
        platform::device::setCurrent(viewFinderProfile(systemVersion));
    }
    ~CurrentDevice() { platform::device::setCurrent(previous_); }

private:
    platform::device::DeviceProfile previous_;
};

// A "420f" frame whose luma is `luma(x, y)` (top row first) with neutral chroma.
template <class F>
std::shared_ptr<platform::capture::PixelBuffer> lumaFrame(int w, int h, F luma) {
    auto frame = platform::capture::PixelBuffer::create(w, h, platform::capture::kPixelFormat420f);
    for (int y = 0; y < h; ++y) {
        std::uint8_t* row = frame->planeData(0) + frame->bytesPerRowOfPlane(0) * y;
        for (int x = 0; x < w; ++x) row[x] = static_cast<std::uint8_t>(luma(x, y));
    }
    for (int y = 0; y < h / 2; ++y) {
        std::uint8_t* row = frame->planeData(1) + frame->bytesPerRowOfPlane(1) * y;
        for (int x = 0; x < w; ++x) row[x] = 128;
    }
    return frame;
}

}  // namespace orvo::test
