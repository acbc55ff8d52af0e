#pragma once
#include "platform/widgetkit/Widget.h"

namespace orvo::widget {

// The extension's entry point: its only widget, and the lowest system it runs on.
struct Lock_Screen_WidgetBundle {
    static constexpr platform::widgetkit::SystemVersion minimumSystemVersion{17, 6};
    platform::widgetkit::WidgetBundleDescription body() const;
};

}  // namespace orvo::widget
