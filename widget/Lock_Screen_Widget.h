/*
 * Declares the widget's pieces: an entry pairing a date with the configuration, the provider the
 * host asks for entries, the view built from one entry, and the widget naming its kind.
 */
#pragma once
#include <string>

#include "AppIntent.h"
#include "platform/widgetkit/Widget.h"

namespace orvo::widget {

using platform::widgetkit::Date;

struct SimpleEntry {
    Date date;
    ConfigurationAppIntent configuration;
};

// Answers the system's requests from the clock and the configuration it is given; keeps nothing.
struct Provider {
    SimpleEntry placeholder(const platform::widgetkit::TimelineProviderContext& context) const;
    SimpleEntry snapshot(const ConfigurationAppIntent& configuration,
                         const platform::widgetkit::TimelineProviderContext& context) const;
    platform::widgetkit::Timeline<SimpleEntry> timeline(
        const ConfigurationAppIntent& configuration, const platform::widgetkit::TimelineProviderContext& context) const;
};

struct Lock_Screen_WidgetEntryView {
    SimpleEntry entry;
    platform::widgetkit::AnyView body() const;
};

struct Lock_Screen_Widget {
    // The kind is the key the host knows the widget by; the command line looks the widget up
    // through this same member.
    const std::string kind = "Lock_Screen_Widget";
    platform::widgetkit::WidgetConfiguration body() const;
};

}  // namespace orvo::widget
