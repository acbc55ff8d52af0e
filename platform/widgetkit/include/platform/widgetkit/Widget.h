#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/widgetkit/AppIntents.h"
#include "platform/widgetkit/Calendar.h"
#include "platform/widgetkit/View.h"

namespace platform::widgetkit {

enum class WidgetFamily {
    systemSmall,
    systemMedium,
    systemLarge,
    systemExtraLarge,
    accessoryCircular,
    accessoryRectangular,
    accessoryInline,
};

std::string_view familyName(WidgetFamily family);
std::optional<WidgetFamily> familyNamed(std::string_view name);

struct Size {
    double width = 0, height = 0;
    bool operator==(const Size&) const = default;
};

// What the system tells a provider about the request.
struct TimelineProviderContext {
    WidgetFamily family = WidgetFamily::accessoryCircular;
    Size displaySize;
    bool isPreview = false;
};

// When the system asks for the next timeline.
class TimelineReloadPolicy {
public:
    enum class Kind { atEnd, after, never };
    static TimelineReloadPolicy atEnd() { return TimelineReloadPolicy(Kind::atEnd, {}); }
    static TimelineReloadPolicy after(Date date) { return TimelineReloadPolicy(Kind::after, date); }
    static TimelineReloadPolicy never() { return TimelineReloadPolicy(Kind::never, {}); }

    Kind kind() const { return kind_; }
    std::optional<Date> date() const { return date_; }
    std::string_view name() const;

private:
    TimelineReloadPolicy(Kind kind, std::optional<Date> date) : kind_(kind), date_(date) {}
    Kind kind_;
    std::optional<Date> date_;
};

template <class Entry>
struct Timeline {
    std::vector<Entry> entries;
    TimelineReloadPolicy policy = TimelineReloadPolicy::atEnd();
};

// An entry as the host keeps it, whatever the extension's entry type: its date, the
// configuration it was made for, and the content the widget shows for it.
struct HostedEntry {
    Date date;
    Dict configuration;
    std::function<AnyView()> content;
};

struct HostedTimeline {
    std::vector<HostedEntry> entries;
    TimelineReloadPolicy policy = TimelineReloadPolicy::atEnd();
    // The moment the system asks again (none: never).
    std::optional<Date> renewal() const;
};

// A widget's configuration with its intent, provider and content erased to what the host calls.
class WidgetConfiguration {
public:
    struct Calls {
        std::function<HostedEntry(const TimelineProviderContext&)> placeholder;
        std::function<Result<HostedEntry>(const Dict&, const TimelineProviderContext&)> snapshot;
        std::function<Result<HostedTimeline>(const Dict&, const TimelineProviderContext&)> timeline;
        std::function<Dict()> describeIntent;
    };

    WidgetConfiguration(std::string kind, Calls calls) : kind_(std::move(kind)), calls_(std::move(calls)) {}

    // Families the widget is offered in (all of them unless narrowed).
    WidgetConfiguration supportedFamilies(std::vector<WidgetFamily> families) const;

    const std::string& kind() const { return kind_; }
    const std::vector<WidgetFamily>& supportedFamilies() const { return families_; }
    bool supports(WidgetFamily family) const;

    HostedEntry placeholder(const TimelineProviderContext& context) const { return calls_.placeholder(context); }
    Result<HostedEntry> snapshot(const Dict& intentValues, const TimelineProviderContext& context) const {
        return calls_.snapshot(intentValues, context);
    }
    Result<HostedTimeline> timeline(const Dict& intentValues, const TimelineProviderContext& context) const {
        return calls_.timeline(intentValues, context);
    }
    Dict intentDescription() const { return calls_.describeIntent(); }

private:
    std::string kind_;
    Calls calls_;
    std::vector<WidgetFamily> families_{WidgetFamily::systemSmall,       WidgetFamily::systemMedium,
                                        WidgetFamily::systemLarge,       WidgetFamily::systemExtraLarge,
                                        WidgetFamily::accessoryCircular, WidgetFamily::accessoryRectangular,
                                        WidgetFamily::accessoryInline};
};

// A widget configured by an app intent. `Provider` answers
//   Entry placeholder(const TimelineProviderContext&) const;
//   Entry snapshot(const Intent&, const TimelineProviderContext&) const;
//   Timeline<Entry> timeline(const Intent&, const TimelineProviderContext&) const;
// where Entry has `date` and `configuration` (an Intent); `content` maps an Entry to its view.
template <class Intent, class Provider, class Content>
WidgetConfiguration AppIntentConfiguration(std::string kind, Provider provider, Content content) {
    auto host = [content](const auto& entry) {
        return HostedEntry{entry.date, parameterValues(entry.configuration),
                           [content, entry] { return AnyView(content(entry)); }};
    };
    auto intentFor = [](const Dict& values) -> Result<Intent> {
        Intent intent;
        if (auto s = applyParameterValues(intent, values); !s) return s.error();
        return intent;
    };
    WidgetConfiguration::Calls calls;
    calls.placeholder = [provider, host](const TimelineProviderContext& ctx) {
        return host(provider.placeholder(ctx));
    };
    calls.snapshot = [provider, host, intentFor](const Dict& values,
                                                 const TimelineProviderContext& ctx) -> Result<HostedEntry> {
        auto intent = intentFor(values);
        if (!intent) return intent.error();
        return host(provider.snapshot(*intent, ctx));
    };
    calls.timeline = [provider, host, intentFor](const Dict& values,
                                                 const TimelineProviderContext& ctx) -> Result<HostedTimeline> {
        auto intent = intentFor(values);
        if (!intent) return intent.error();
        auto t = provider.timeline(*intent, ctx);
        HostedTimeline out{{}, t.policy};
        for (const auto& e : t.entries) out.entries.push_back(host(e));
        return out;
    };
    calls.describeIntent = [] { return describeIntent<Intent>(); };
    return WidgetConfiguration(std::move(kind), std::move(calls));
}

struct SystemVersion {
    int major = 0, minor = 0;
};

// What an extension declares to the system: its widgets and the lowest system it runs on.
struct WidgetBundleDescription {
    std::vector<WidgetConfiguration> widgets;
    SystemVersion minimumSystemVersion;
};

}  // namespace platform::widgetkit
