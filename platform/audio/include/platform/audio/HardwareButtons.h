#pragma once
#include <functional>

namespace platform::audio {

enum class HardwareButton { VolumeUp, VolumeDown };

// The phone's side buttons. A press moves the shared audio session's output volume by one
// step, clamped to [0, 1], unless a press router takes it first (the camera's capture-event
// interaction does on recent systems). Runs on the calling thread: the window's keys, or a test.
class HardwareButtons {
public:
    static constexpr float kVolumeStep = 1.0f / 16;

    static void press(HardwareButton button);
    static void pressVolumeUp() { press(HardwareButton::VolumeUp); }
    static void pressVolumeDown() { press(HardwareButton::VolumeDown); }

    // Answers true when it took the press (the volume then stays). One router; empty removes it.
    using Router = std::function<bool(HardwareButton)>;
    static void setRouter(Router router);
};

}  // namespace platform::audio
