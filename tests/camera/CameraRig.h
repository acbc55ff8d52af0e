/*
 * Helpers that build the camera controller under test. The phone profile is JSON text with
 * placeholder fields that phone() fills and parses. scene() draws a small picture with matching
 * depth, and ViewFinderRecorder records each viewfinder call and can run a hook inside
 * configureOutputs. Rig makes a controller from a profile, gives its session a virtual clock and
 * the scene, and links the recorder. configure() and settled() wait for background session starts,
 * and drainControls() waits for the controls queue.
 */
#pragma once
// A small phone and a camera controller on it, filming a tiny scene on a virtual clock.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "camera/CameraController.h"
#include "platform/capture/Scene.h"

namespace camera_test {

using namespace platform::capture;
namespace device = platform::device;
using platform::foundation::Dict;

// Back: a ProRAW wide camera (two ProRAW formats and a Bayer one, three photo sizes), an
// ultra-wide, a telephoto, a ProRAW dual camera with depth, a triple camera with depth; front:
// a wide-angle camera. @MODEL@, @SYSTEM@ and @ISO@ (the wide camera's ISO range) are filled in.
inline const char* kPhone = R"({
  "name": "Test Phone", "modelIdentifier": "@MODEL@", "systemVersion": "@SYSTEM@", "physicalMemory": 4e9,
  "screen": {"width": 390, "height": 844, "scale": 3},
  "cameras": [
    {"id": "wide", "name": "Back Camera", "type": "wide", "position": "back", "torch": true, "proRAW": true,
     "iso": [@ISO@], "zoom": {"min": 1, "max": 10, "displayMultiplier": 1}, "exposureBias": [-2, 2],
     "photo": {"rawFormats": ["l48r", "l64r", "rgg4"]},
     "formats": [{"size": [64, 48], "frameRate": [1, 30], "photoDimensions": [[64, 48], [128, 96], [128, 80]]}]},
    {"id": "ultra", "type": "ultraWide", "position": "back", "formats": [{"size": [64, 48], "photoDimensions": [[64, 48]]}]},
    {"id": "tele", "type": "telephoto", "position": "back", "formats": [{"size": [64, 48], "photoDimensions": [[64, 48]]}]},
    {"id": "dual", "type": "dual", "position": "back", "constituents": ["wide", "telephoto"], "switchOvers": [2],
     "proRAW": true, "photo": {"rawFormats": ["l64r"], "portraitEffectsMatte": true, "hairMatte": true},
     "formats": [{"size": [64, 48], "frameRate": [1, 30], "photoDimensions": [[64, 48]],
                  "depthFormats": [{"pixelFormat": "fdep", "size": [16, 12]}], "depthZoomRanges": [[1, 4]]}]},
    {"id": "triple", "type": "triple", "position": "back", "constituents": ["ultraWide", "wide", "telephoto"],
     "switchOvers": [2, 6], "zoom": {"min": 1, "max": 20, "displayMultiplier": 0.5},
     "formats": [{"size": [64, 48], "frameRate": [1, 30], "photoDimensions": [[64, 48]],
                  "depthFormats": [{"pixelFormat": "fdep", "size": [16, 12]}], "depthZoomRanges": [[2, 12]]},
                 {"size": [32, 24], "frameRate": [1, 30], "photoDimensions": [[32, 24]],
                  "depthFormats": [{"pixelFormat": "fdep", "size": [16, 12]}], "depthZoomRanges": [[2, 8]]}]},
    {"id": "front", "type": "wide", "position": "front",
     "formats": [{"size": [64, 48], "frameRate": [1, 30], "photoDimensions": [[64, 48]]}]}
  ]})";

// The lens names the controller and tests use for the wide, dual and triple cameras.
inline const std::string kWide = "AVCaptureDeviceTypeBuiltInWideAngleCamera";
inline const std::string kDual = "AVCaptureDeviceTypeBuiltInDualCamera";
inline const std::string kTriple = "AVCaptureDeviceTypeBuiltInTripleCamera";

inline void replaceAll(std::string& s, const std::string& from, const std::string& to) {
    // The search resumes after the inserted text, so a replacement is never searched again. With
    // the default ISO, "[@ISO@]" becomes "[50, 3200]".
    for (auto at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
}

inline device::DeviceProfile phone(const std::string& model = "Test1,1", const std::string& system = "17.5",
                                   const std::string& iso = "50, 3200") {
    std::string json = kPhone;
    replaceAll(json, "@MODEL@", model);
    replaceAll(json, "@SYSTEM@", system);
    replaceAll(json, "@ISO@", iso);
    auto p = device::DeviceProfile::fromJson(json);
    // On a parse failure, the error description is attached to the failed expectation.
    EXPECT_TRUE(p) << (p ? "" : p.error().description);
    return *p;
}

// Upright 24 × 32 with a bright square in the middle.
inline std::shared_ptr<const Scene> scene() {
    auto picture = platform::graphics::Bitmap::allocate(24, 32, platform::graphics::PixelFormat::RGBA8);
    auto depth = platform::imageio::DepthData::allocate(24, 32, platform::imageio::DepthDataType::Depth);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 24; ++x) {
            // The square covers x from 8 to 15 and y from 10 to 21, an 8 × 12 block. It is grey
            // 250 against 40 elsewhere and sits at depth 1 against 4, so it is nearer than its
            // background.
            const bool square = x >= 8 && x < 16 && y >= 10 && y < 22;
            std::uint8_t* px = picture.row(y) + 4 * x;
            px[0] = px[1] = px[2] = square ? 250 : 40, px[3] = 255;
            depth->row(y)[x] = square ? 1.0f : 4.0f;
        }
    return Scene::make(std::move(picture), std::move(*depth));
}

// Records what the controller asks of the viewfinder; can run a step inside configureOutputs.
class ViewFinderRecorder : public orvo::ViewFinderLink {
public:
    // The hook runs after the lock is released, so a hook that re-enters the recorder cannot
    // deadlock on the non-recursive mutex.
    void configureOutputs(CaptureSession&, const std::shared_ptr<CaptureDevice>&, bool depthEnabled) override {
        {
            std::lock_guard lock(mutex);
            configurations.push_back(depthEnabled);
        }
        if (duringConfiguration) duringConfiguration();
    }
    void setImageOrientation(int o) override { orientation = o; }
    void setAperture(float a) override { aperture = a; }
    void setZoomLevel(float z) override { zoomLevel = z; }

    // The mutex guards only `configurations`; the scalar fields are atomics because the controller
    // may set them from other threads.
    std::mutex mutex;
    std::vector<bool> configurations;
    std::function<void()> duringConfiguration;
    std::atomic<int> orientation{0};
    // These hold -1, and orientation holds 0, until the controller makes its first call.
    std::atomic<float> aperture{-1}, zoomLevel{-1};
};

struct Rig {
    // The viewfinder member is declared before the controller, so it is already built when the
    // constructor body links it. The clock and scene are given to the session before any camera is
    // configured.
    explicit Rig(device::DeviceProfile p = phone()) : controller(orvo::CameraController::make(std::move(p))) {
        controller->captureSession().setClock(std::make_shared<VirtualClock>());
        controller->captureSession().setScene(scene());
        controller->setViewFinder(viewFinder);
    }
    // Waits for the background starts asked for so far.
    bool settled() { return controller->waitForSessionStarts(std::chrono::seconds(10)); }
    bool configure(const std::string& lens, const std::string& position = "back", const std::string& mode = "auto") {
        // configure() returns the switch's answer even when settling fails; the failed wait is
        // reported through EXPECT.
        const bool changed = controller->switchCamera(lens, position, mode);
        EXPECT_TRUE(settled());
        return changed;
    }
    // Waits for the controls queue to run what was put on it.
    void drainControls() {
        std::promise<void> done;
        // If the queue refuses the work, there is nothing to wait for. Otherwise the wait is
        // bounded at 10 s.
        if (controller->captureSession().dispatchToControlsQueue([&] { done.set_value(); }))
            done.get_future().wait_for(std::chrono::seconds(10));
    }

    std::shared_ptr<ViewFinderRecorder> viewFinder = std::make_shared<ViewFinderRecorder>();
    std::shared_ptr<orvo::CameraController> controller;
};

}  // namespace camera_test
