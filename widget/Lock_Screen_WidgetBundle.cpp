/*
 * Lists the single widget's configuration together with the bundle's minimum system version.
 */
#include "Lock_Screen_WidgetBundle.h"

#include "Lock_Screen_Widget.h"

namespace orvo::widget {

platform::widgetkit::WidgetBundleDescription Lock_Screen_WidgetBundle::body() const {
    return {{Lock_Screen_Widget{}.body()}, minimumSystemVersion};
}

}  // namespace orvo::widget
