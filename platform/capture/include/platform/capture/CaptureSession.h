#pragma once
// The capture session: inputs and outputs changed in configuration blocks, and a thread of its
// own that, while running, makes a frame of the scene every frame duration of the input's
// device and hands it to the outputs' synchronizers.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/capture/CaptureClock.h"
#include "platform/capture/CaptureControl.h"
#include "platform/capture/CaptureInput.h"
#include "platform/capture/CaptureOutput.h"
#include "platform/capture/Scene.h"
#include "platform/device/Device.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Error.h"

namespace platform::capture {

class FrameRenderer;

class CaptureSession {
public:
    // On the phone of the current device profile, or of `profile`.
    CaptureSession();
    explicit CaptureSession(device::DeviceProfile profile);
    ~CaptureSession();
    CaptureSession(const CaptureSession&) = delete;
    CaptureSession& operator=(const CaptureSession&) = delete;

    // Changes between begin and the matching commit take effect together at the commit;
    // blocks nest. A commit without a begin is ignored.
    void beginConfiguration();
    void commitConfiguration();
    bool isConfiguring() const;

    SessionPreset sessionPreset() const;
    bool canSetSessionPreset(SessionPreset preset) const;
    void setSessionPreset(SessionPreset preset);

    // One device input at a time; an input belongs to one session.
    bool canAddInput(const std::shared_ptr<CaptureDeviceInput>& input) const;
    bool addInput(const std::shared_ptr<CaptureDeviceInput>& input);  // false when refused
    void removeInput(const std::shared_ptr<CaptureDeviceInput>& input);
    std::vector<std::shared_ptr<CaptureDeviceInput>> inputs() const;

    // One output of each kind; an output belongs to one session; a depth output needs an
    // input that delivers depth (or no input yet).
    bool canAddOutput(const std::shared_ptr<CaptureOutput>& output) const;
    bool addOutput(const std::shared_ptr<CaptureOutput>& output);  // false when refused
    void removeOutput(const std::shared_ptr<CaptureOutput>& output);
    std::vector<std::shared_ptr<CaptureOutput>> outputs() const;
    // Test hook: outputs for which it answers true are refused.
    void setOutputRefusalForTesting(std::function<bool(const CaptureOutput&)> refuse);

    // The phone this session runs on.
    const device::DeviceProfile& deviceProfile() const { return profile_; }

    // The hardware camera control: only phones with the button (a model identifier holding
    // "iPhone17") on system 18 or later support controls; elsewhere none can be added.
    bool supportsControls() const;
    int maxControlsCount() const;
    std::vector<std::shared_ptr<CaptureControl>> controls() const;
    // Refused without support, past maxControlsCount, for a control already in a session, or
    // for a second control of the same kind.
    bool canAddControl(const std::shared_ptr<CaptureControl>& control) const;
    bool addControl(const std::shared_ptr<CaptureControl>& control);  // false when refused
    void removeControl(const std::shared_ptr<CaptureControl>& control);
    // Held weakly; its calls and the sliders' actions run on `queue`.
    void setControlsDelegate(const std::shared_ptr<SessionControlsDelegate>& delegate,
                             foundation::DispatchQueue queue);
    std::shared_ptr<SessionControlsDelegate> controlsDelegate() const;
    // The user rests a finger on the control (its overlay becomes active) or lifts it. False,
    // and no call, when the session has no controls or no delegate.
    bool simulateControlsActivation(bool active);
    // Runs `work` on the controls queue; false when there is none.
    bool dispatchToControlsQueue(std::function<void()> work) const;

    // Starts the frame thread and returns once the session runs; the started notification is
    // posted from that thread. Stopping waits for the thread (unless called on it) after it
    // posted the stopped notification.
    void startRunning();
    void stopRunning();
    bool isRunning() const { return running_; }

    // Both take effect at the next start.
    void setClock(std::shared_ptr<CaptureClock> clock);
    void setScene(std::shared_ptr<const Scene> scene);
    // The scene the session films: the one set, else the current one (an error when that
    // cannot be loaded).
    foundation::Result<std::shared_ptr<const Scene>> scene() const;

    // Stops the session and posts the runtime-error notification (then the stopped one).
    void reportRuntimeError(const foundation::Error& error);
    // Frames made since the last start.
    std::uint64_t framesCaptured() const { return frames_; }

private:
    struct Config {
        std::vector<std::shared_ptr<CaptureDeviceInput>> inputs;
        std::vector<std::shared_ptr<CaptureOutput>> outputs;
        SessionPreset preset = SessionPreset::High;
    };

    bool canAddInputLocked(const std::shared_ptr<CaptureDeviceInput>& input) const;
    bool canAddOutputLocked(const std::shared_ptr<CaptureOutput>& output) const;
    void publishLocked();
    void updateConnectionsLocked();
    void run(std::shared_ptr<CaptureClock> clock, std::shared_ptr<const Scene> scene, MediaTime start);
    void captureFrame(const CaptureClock& clock, FrameRenderer& renderer, MediaTime time, MediaTime& nextDepth);
    void joinFinishedThread();
    void post(const char* name, foundation::Dict info = {});
    void postPendingError();

    device::DeviceProfile profile_;
    mutable std::mutex controlsMutex_;
    std::vector<std::shared_ptr<CaptureControl>> controls_;
    std::weak_ptr<SessionControlsDelegate> controlsDelegate_;
    std::optional<foundation::DispatchQueue> controlsQueue_;

    mutable std::mutex mutex_;
    Config pending_;
    std::shared_ptr<const Config> committed_;
    int configDepth_ = 0;
    std::function<bool(const CaptureOutput&)> refuseOutput_;
    std::shared_ptr<CaptureClock> clock_;
    std::shared_ptr<const Scene> scene_;

    std::mutex runMutex_;  // serialises start and stop
    std::thread thread_;
    std::atomic<bool> running_{false}, stop_{false};
    std::atomic<std::thread::id> threadId_{};
    std::atomic<std::uint64_t> frames_{0};
    std::mutex errorMutex_;
    std::optional<foundation::Error> pendingError_;
};

}  // namespace platform::capture
