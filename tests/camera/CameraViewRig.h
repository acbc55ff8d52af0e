#pragma once
// A camera view on the small test phone: its session films the tiny scene on a virtual clock,
// the wall clock is held by hand, photos are tiny files that name their request, development
// is recorded instead of run, and every event is kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "CameraRig.h"
#include "camera/CameraView.h"
#include "platform/device/MemoryPressure.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/SystemClock.h"
#include "platform/location/LocationManager.h"
#include "platform/motion/MotionManager.h"

namespace camera_view_test {

using namespace std::chrono_literals;
using namespace camera_test;
namespace fnd = platform::foundation;
namespace ui = platform::ui;
using fnd::Bytes;
using fnd::Dict;
using fnd::RunLoop;
using fnd::Value;
using orvo::CameraEvent;
using orvo::CameraView;

struct Event {
    std::string name;
    Dict body;
};

inline Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }
inline std::string textOf(const Bytes& b) { return std::string(b.begin(), b.end()); }

class CameraViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::device::MemoryPressureSource::setKernelReadingsEnabled(false);
        platform::motion::SimulatedAccelerometer::resetForTesting();
        platform::motion::SimulatedAccelerometer::setPeriodicUpdates(false);
        platform::location::SimulatedLocation::resetForTesting();
    }
    void TearDown() override {
        if (view) {
            drain();
            view.reset();
        }
        RunLoop::main().runPending();
        platform::motion::SimulatedAccelerometer::resetForTesting();
        platform::location::SimulatedLocation::resetForTesting();
    }

    CameraView::Environment environment(const std::string& system = "17.5", const std::string& model = "Test1,1") {
        CameraView::Environment environment;
        environment.phone = phone(model, system);
        environment.develop = [this](const orvo::DevelopRequest& request, orvo::DevelopCompletion done) {
            std::lock_guard lock(mutex);
            developments.push_back(request);
            if (autoComplete) {
                // As the album does: on the main queue once the copy is saved.
                fnd::DispatchQueue::main().async([done] {
                    orvo::SavedCopy copy;
                    copy.saved = true;
                    done({copy});
                });
            } else {
                completions.push_back(std::move(done));
            }
        };
        environment.mainAfter = [this](double seconds, std::function<void()> work) {
            later.emplace_back(seconds, std::move(work));
        };
        environment.memoryQueue = fnd::DispatchQueue::serial("memory events");
        return environment;
    }
    // A view on the test phone with `system`; every event but onReady is recorded.
    void make(const std::string& system = "17.5", ui::Rect frame = {0, 0, 390, 844},
              const std::string& model = "Test1,1") {
        adopt(CameraView::make(frame, environment(system, model)));
    }
    void adopt(std::shared_ptr<CameraView> v) {
        view = std::move(v);
        auto& session = view->cameraController()->captureSession();
        session.setClock(std::make_shared<VirtualClock>());
        session.setScene(scene());
        for (std::size_t i = 0; i < orvo::kCameraEventNames.size(); ++i) {
            const auto event = static_cast<CameraEvent>(i);
            if (event != CameraEvent::Ready) record(event);
        }
    }
    void record(CameraEvent event) {
        const std::string name = orvo::kCameraEventNames[static_cast<std::size_t>(event)];
        view->setEvent(event, [this, name](const Dict& body) {
            std::lock_guard lock(mutex);
            events.push_back({name, body});
        });
    }

    // Sets the preferences, waits until the session runs, then holds the clock past the
    // shutter's warm-up and gives the photo output its test hooks.
    void start(Dict preferences = {}) {
        view->setUserPreferences(preferences);
        ASSERT_TRUE(view->cameraController()->waitForSessionStarts(10s));
        ASSERT_TRUE(RunLoop::main().runUntil([&] { return view->sessionIsActive(); }, 10s));
        clock.advance(1s);
        hookOutput();
    }
    void hookOutput() {
        auto output = view->cameraController()->output();
        ASSERT_TRUE(output);
        output->setCaptureErrorForTesting([this](const PhotoSettings& s, bool raw) -> std::optional<fnd::Error> {
            std::lock_guard lock(mutex);
            settings.push_back(s);
            const int press = pressOf(s.uniqueID());
            if (failures.count({press, raw})) return fnd::Error{"CaptureError", -11800, "the photo could not be made"};
            return std::nullopt;
        });
        output->setPhotoMakerForTesting([this](const PhotoFileRequest& r, bool raw) {
            CapturePhoto photo;
            photo.isRawPhoto = raw;
            photo.requestUniqueID = r.requestUniqueID;
            std::lock_guard lock(mutex);
            const int press = pressOf(r.requestUniqueID);
            std::string text(1, raw ? 'R' : 'P');
            text += std::to_string(press);
            if (!withoutData.count({press, raw})) photo.fileData = bytesOf(text);
            return fnd::Result<CapturePhoto>(std::move(photo));
        });
    }
    // Presses are numbered from 1 in the order their requests reach the output.
    int pressOf(std::int64_t requestID) {
        auto [it, added] = presses.emplace(requestID, static_cast<int>(presses.size()) + 1);
        return it->second;
    }

    // Waits for the capture thread, the render queue and the main queue to finish their work.
    void drain() {
        if (auto output = view->cameraController()->output()) output->captureQueue().sync([] {});
        view->renderQueue().sync([] {});
        RunLoop::main().runPending();
        view->renderQueue().sync([] {});
        RunLoop::main().runPending();
    }
    bool waitFor(const std::string& name, std::size_t n) {
        return RunLoop::main().runUntil([&] { return count(name) >= n; }, 10s);
    }
    bool waitForDevelopments(std::size_t n) {
        return RunLoop::main().runUntil(
            [&] {
                std::lock_guard lock(mutex);
                return developments.size() >= n;
            },
            10s);
    }
    std::size_t count(const std::string& name) {
        std::lock_guard lock(mutex);
        return std::count_if(events.begin(), events.end(), [&](const Event& e) { return e.name == name; });
    }
    std::vector<Dict> bodies(const std::string& name) {
        std::lock_guard lock(mutex);
        std::vector<Dict> out;
        for (const auto& e : events)
            if (e.name == name) out.push_back(e.body);
        return out;
    }
    void runLater() {
        auto due = std::move(later);
        later.clear();
        for (auto& [seconds, work] : due) work();
    }

    fnd::SystemClock::Manual clock;
    std::shared_ptr<CameraView> view;
    std::mutex mutex;  // what the capture thread, the render queue and the tests share
    std::vector<Event> events;
    std::vector<orvo::DevelopRequest> developments;
    std::vector<orvo::DevelopCompletion> completions;
    std::vector<PhotoSettings> settings;
    std::map<std::int64_t, int> presses;
    std::set<std::pair<int, bool>> failures;     // (press, raw) delivered failed
    std::set<std::pair<int, bool>> withoutData;  // (press, raw) delivered without file data
    bool autoComplete = true;
    std::vector<std::pair<double, std::function<void()>>> later;  // main thread
};

}  // namespace camera_view_test
