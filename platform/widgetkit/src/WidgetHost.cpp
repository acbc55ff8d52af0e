/*
 * Hosts a widget extension for one screen. load() checks the device's system version and fixes the
 * screen; each request then finds the widget by kind, checks the family and the display size, and
 * builds a provider context before asking the configuration for a placeholder, snapshot or
 * timeline. render() draws an entry at the family's size and the screen scale.
 */
#include "platform/widgetkit/WidgetHost.h"

namespace platform::widgetkit {

namespace {

Error hostError(WidgetHost::ErrorCode code, std::string what) {
    return Error{WidgetHost::errorDomain, code, std::move(what)};
}

std::string versionText(SystemVersion v) { return std::to_string(v.major) + "." + std::to_string(v.minor); }

}  // namespace

std::optional<Size> displaySize(WidgetFamily family, const device::ScreenInfo& screen) {
    // Only the circular accessory has a size here, so every other family ends in noDisplaySize in
    // context() and render().
    if (family != WidgetFamily::accessoryCircular) return std::nullopt;
    // The circular accessory grows with the screen class (portrait width and height in points).
    const double w = std::min(screen.width, screen.height), h = std::max(screen.width, screen.height);
    double side = 64;
    // The first matching branch wins: w 390 with h 844 gives 72, w 375 gives 68, and w 320 keeps
    // 64.
    if (w >= 414)
        side = 76;
    else if (w >= 390 && h >= 844)
        side = 72;
    else if (w >= 375)
        side = 68;
    return Size{side, side};
}

Result<WidgetHost> WidgetHost::load(WidgetBundleDescription extension, std::optional<device::DeviceProfile> device) {
    const auto& min = extension.minimumSystemVersion;
    // Without a device profile the version is not checked at all.
    if (device && !device->systemVersionAtLeast(min.major, min.minor))
        return hostError(unavailableOnSystem, "the extension needs iOS " + versionText(min) + " or later; " +
                                                  device->name() + " runs iOS " + device->systemVersion());
    // Without a device, the built-in default profile supplies the screen.
    auto screen = device ? device->screen() : device::DeviceProfile::builtInDefault().screen();
    return WidgetHost(std::move(extension), screen);
}

Result<const WidgetConfiguration*> WidgetHost::widget(std::string_view kind) const {
    // The first widget with a matching kind is returned; later duplicates are never reached.
    for (const auto& w : extension_.widgets)
        if (w.kind() == kind) return &w;
    return hostError(unknownWidget, "no widget of kind \"" + std::string(kind) + "\"");
}

// Checks run in order: unknown kind, then family not offered, then no display size. *found is
// written only on success, so callers must check the result before using it.
Result<TimelineProviderContext> WidgetHost::context(std::string_view kind, WidgetFamily family, bool preview,
                                                    const WidgetConfiguration** found) const {
    auto w = widget(kind);
    if (!w) return w.error();
    if (!(*w)->supports(family))
        return hostError(familyNotOffered, (*w)->kind() + " is not offered as " + std::string(familyName(family)));
    auto size = displaySize(family, screen_);
    if (!size) return hostError(noDisplaySize, std::string(familyName(family)) + " has no place on the lock screen");
    *found = *w;
    return TimelineProviderContext{family, *size, preview};
}

Result<HostedEntry> WidgetHost::placeholder(std::string_view kind, WidgetFamily family) const {
    const WidgetConfiguration* w = nullptr;
    // Placeholder and snapshot pass true for the context's preview flag; timeline passes false.
    auto ctx = context(kind, family, true, &w);
    if (!ctx) return ctx.error();
    return w->placeholder(*ctx);
}

Result<HostedEntry> WidgetHost::snapshot(std::string_view kind, WidgetFamily family, const Dict& values) const {
    const WidgetConfiguration* w = nullptr;
    auto ctx = context(kind, family, true, &w);
    if (!ctx) return ctx.error();
    return w->snapshot(values, *ctx);
}

Result<HostedTimeline> WidgetHost::timeline(std::string_view kind, WidgetFamily family, const Dict& values) const {
    const WidgetConfiguration* w = nullptr;
    auto ctx = context(kind, family, false, &w);
    if (!ctx) return ctx.error();
    return w->timeline(values, *ctx);
}

Result<graphics::Bitmap> WidgetHost::render(const HostedEntry& entry, WidgetFamily family) const {
    // The size is worked out again here, and neither the kind nor the family's support is checked.
    auto size = displaySize(family, screen_);
    if (!size) return hostError(noDisplaySize, std::string(familyName(family)) + " has no place on the lock screen");
    return renderWidget(entry.content(), family, *size, screen_.scale, foundation::Bundle::main());
}

}  // namespace platform::widgetkit
