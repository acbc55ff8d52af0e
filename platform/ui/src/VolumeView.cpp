/*
 * Shows a Slider that fills the view, starts at the audio session's output volume and writes each
 * change back.
 */
#include "platform/ui/VolumeView.h"

#include <algorithm>

#include "platform/audio/AudioSession.h"

namespace platform::ui {

void Slider::setValue(float value) {
    value_ = std::clamp(value, minimumValue, maximumValue);
    if (onValueChanged) onValueChanged(value_);
}

VolumeView::VolumeView(Rect frame) : View(frame), slider_(std::make_shared<Slider>(Rect{0, 0, frame.width, frame.height})) {
    auto& session = audio::AudioSession::shared();
    // Set before the callback is assigned, so this first value is not written back.
    slider_->setValue(session.outputVolume());
    slider_->onValueChanged = [](float v) { audio::AudioSession::shared().changeOutputVolume(v); };
    addSubview(slider_);
}

}  // namespace platform::ui
