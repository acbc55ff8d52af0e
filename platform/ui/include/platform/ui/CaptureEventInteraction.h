#pragma once
#include <functional>
#include <memory>

#include "platform/audio/HardwareButtons.h"

namespace platform::ui {

class View;

enum class CaptureEventPhase { Began, Ended, Cancelled };

struct CaptureEvent {
    CaptureEventPhase phase;
    audio::HardwareButton button;
};

// Takes the hardware buttons for the camera (system 17.2 and later, as the device profile
// says): while one is enabled and attached to a live view, a button press reaches its
// handler as a began and then an ended event, on the main thread, and the volume stays.
// On earlier systems presses move the volume as before. The latest attached one wins.
class CaptureEventInteraction : public std::enable_shared_from_this<CaptureEventInteraction> {
public:
    using Handler = std::function<void(const CaptureEvent&)>;
    static std::shared_ptr<CaptureEventInteraction> make(Handler handler);
    ~CaptureEventInteraction();

    // Whether the running system offers the interaction.
    static bool isSupported();

    bool isEnabled() const;
    void setEnabled(bool enabled);
    // The view must be owned by a shared pointer; the interaction holds it weakly.
    void attach(View& view);
    void detach();
    std::shared_ptr<View> view() const;

private:
    explicit CaptureEventInteraction(Handler handler);
    friend struct CaptureEventRouting;
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace platform::ui
