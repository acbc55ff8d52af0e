/*
 * Supplies the lock-screen widget's entries and its picture. Provider answers the host's
 * placeholder, snapshot and timeline requests from the clock and the configuration it is handed,
 * keeping no state between calls. The entry view draws the PlumeWidgetIcon image resized to fit,
 * and Lock_Screen_Widget joins provider and view under its kind, offered for the circular
 * accessory family only.
 */
#include "Lock_Screen_Widget.h"

#include "platform/widgetkit/Calendar.h"

namespace orvo::widget {

namespace wk = platform::widgetkit;

// The placeholder carries a default-constructed intent, so its emoji is the parameter's default
// value.
SimpleEntry Provider::placeholder(const wk::TimelineProviderContext&) const {
    return SimpleEntry{wk::SystemClock::now(), ConfigurationAppIntent{}};
}

SimpleEntry Provider::snapshot(const ConfigurationAppIntent& configuration, const wk::TimelineProviderContext&) const {
    return SimpleEntry{wk::SystemClock::now(), configuration};
}

wk::Timeline<SimpleEntry> Provider::timeline(const ConfigurationAppIntent& configuration,
                                             const wk::TimelineProviderContext&) const {
    wk::Timeline<SimpleEntry> timeline;
    const Date currentDate = wk::SystemClock::now();
    const auto calendar = wk::Calendar::current();
    // Offsets 0 to 4 give five entries, each adding that many hour components to currentDate
    // through the current calendar.
    for (int hourOffset = 0; hourOffset < 5; ++hourOffset) {
        Date entryDate = calendar.date(wk::CalendarComponent::hour, hourOffset, currentDate);
        timeline.entries.push_back(SimpleEntry{entryDate, configuration});
    }
    timeline.policy = wk::TimelineReloadPolicy::atEnd();
    return timeline;
}

// The entry is never read: every entry draws the same image, so the configured emoji never shows.
wk::AnyView Lock_Screen_WidgetEntryView::body() const {
    return wk::Image("PlumeWidgetIcon")
        .resizable(wk::EdgeInsets{}, wk::ResizingMode::stretch)
        .aspectRatio(wk::ContentMode::fit);
}

wk::WidgetConfiguration Lock_Screen_Widget::body() const {
    return wk::AppIntentConfiguration<ConfigurationAppIntent>(
               kind, Provider{},
               [](const SimpleEntry& entry) {
                   return Lock_Screen_WidgetEntryView{entry}.body().containerBackground(
                       wk::ShapeStyle::fill().tertiary(), wk::ContainerBackgroundPlacement::widget);
               })
        .supportedFamilies({wk::WidgetFamily::accessoryCircular});
}

}  // namespace orvo::widget
