#pragma once
#include <string>
#include <string_view>
#include <tuple>

#include "platform/widgetkit/AppIntents.h"

namespace orvo::widget {

// The widget's configuration: one emoji the user may pick (the widget does not show it).
struct ConfigurationAppIntent {
    static constexpr std::string_view title = "Configuration";

    platform::widgetkit::IntentParameter<std::string> favoriteEmoji{"Favorite Emoji", "\U0001F603"};

    static constexpr auto parameters() {
        return std::tuple{platform::widgetkit::parameter("favoriteEmoji", &ConfigurationAppIntent::favoriteEmoji)};
    }

    platform::widgetkit::IntentResult perform() const { return {}; }
};

}  // namespace orvo::widget
