#pragma once
#include <functional>
#include <memory>

#include "platform/ui/View.h"

namespace platform::ui {

// A horizontal value control. Setting the value clamps it to the range and reports it.
class Slider : public View {
public:
    using View::View;
    float value() const { return value_; }
    void setValue(float value);
    float minimumValue = 0;
    float maximumValue = 1;
    std::function<void(float)> onValueChanged;

    void drawContent(Canvas&, const Rect&) const override {}

private:
    float value_ = 0;
};

// The system volume control. Its one subview is a slider showing the shared audio session's
// output volume; setting the slider (main thread) sets the device volume.
class VolumeView : public View {
public:
    explicit VolumeView(Rect frame = {});
    std::shared_ptr<Slider> slider() const { return slider_; }
    void drawContent(Canvas&, const Rect&) const override {}

private:
    std::shared_ptr<Slider> slider_;
};

}  // namespace platform::ui
