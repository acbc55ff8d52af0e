/*
 * Maps widget families to and from their names through one table, names reload policies, and works
 * out when a hosted timeline asks to be renewed. WidgetConfiguration is edited by value:
 * supportedFamilies returns a changed copy, which supports() then searches.
 */
#include "platform/widgetkit/Widget.h"

#include <algorithm>
#include <array>

namespace platform::widgetkit {

namespace {
// Both lookups scan this table linearly, so each family and each name must appear once for the two
// directions to agree.
constexpr std::array<std::pair<WidgetFamily, std::string_view>, 7> kFamilyNames{{
    {WidgetFamily::systemSmall, "systemSmall"},
    {WidgetFamily::systemMedium, "systemMedium"},
    {WidgetFamily::systemLarge, "systemLarge"},
    {WidgetFamily::systemExtraLarge, "systemExtraLarge"},
    {WidgetFamily::accessoryCircular, "accessoryCircular"},
    {WidgetFamily::accessoryRectangular, "accessoryRectangular"},
    {WidgetFamily::accessoryInline, "accessoryInline"},
}};
}  // namespace

std::string_view familyName(WidgetFamily family) {
    for (const auto& [f, n] : kFamilyNames)
        if (f == family) return n;
    // A family missing from the table gets an empty name rather than an error.
    return {};
}

std::optional<WidgetFamily> familyNamed(std::string_view name) {
    for (const auto& [f, n] : kFamilyNames)
        if (n == name) return f;
    return std::nullopt;
}

std::string_view TimelineReloadPolicy::name() const {
    switch (kind_) {
        case Kind::atEnd:
            return "atEnd";
        case Kind::after:
            return "after";
        case Kind::never:
            return "never";
    }
    // Reached only for a kind value outside the three cases, which yields an empty name.
    return {};
}

std::optional<Date> HostedTimeline::renewal() const {
    switch (policy.kind()) {
        case TimelineReloadPolicy::Kind::atEnd:
            // An atEnd timeline with no entries has nothing to renew after.
            if (entries.empty()) return std::nullopt;
            // The latest entry date wins whatever the entry order; with equal latest dates, the
            // first of them is returned.
            return std::max_element(entries.begin(), entries.end(),
                                    [](const HostedEntry& a, const HostedEntry& b) { return a.date < b.date; })
                ->date;
        case TimelineReloadPolicy::Kind::after:
            return policy.date();
        case TimelineReloadPolicy::Kind::never:
            return std::nullopt;
    }
    return std::nullopt;
}

// The receiver keeps its families, and the new list replaces the old one rather than merging with
// it.
WidgetConfiguration WidgetConfiguration::supportedFamilies(std::vector<WidgetFamily> families) const {
    WidgetConfiguration copy = *this;
    copy.families_ = std::move(families);
    return copy;
}

bool WidgetConfiguration::supports(WidgetFamily family) const {
    return std::find(families_.begin(), families_.end(), family) != families_.end();
}

}  // namespace platform::widgetkit
