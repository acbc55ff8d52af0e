#pragma once
#include <optional>
#include <string_view>

#include "platform/device/Device.h"
#include "platform/foundation/Bundle.h"
#include "platform/graphics/Bitmap.h"
#include "platform/widgetkit/Widget.h"

namespace platform::widgetkit {

// The size the lock screen gives a family on this screen, in points; none for the home-screen
// families, which this host does not place.
std::optional<Size> displaySize(WidgetFamily family, const device::ScreenInfo& screen);

// Draws a widget's content as the lock screen shows it: the container background across the
// widget, the content laid out in the family's size, clipped to the family's shape and tinted
// monochrome. Images come from the "Assets" folder of `bundle`. RGBA8, premultiplied, sRGB.
Result<graphics::Bitmap> renderWidget(const AnyView& content, WidgetFamily family, Size points, double scale,
                                      const foundation::Bundle& bundle);

// Runs a widget extension as the system does: it loads the extension only on a system the
// extension supports, offers each widget in its families, asks its providers for placeholder,
// snapshot and timeline, and draws entries at the family's size.
class WidgetHost {
public:
    static constexpr const char* errorDomain = "WidgetHost";
    enum ErrorCode {
        unknownWidget = 1,
        familyNotOffered = 2,
        unavailableOnSystem = 3,
        noDisplaySize = 4,
        renderFailed = 5,
    };

    // With a device profile the host is that phone: a system below the extension's minimum
    // does not load it. Without one the host is a supported system with the default phone's screen.
    static Result<WidgetHost> load(WidgetBundleDescription extension,
                                   std::optional<device::DeviceProfile> device = std::nullopt);

    const std::vector<WidgetConfiguration>& widgets() const { return extension_.widgets; }
    const device::ScreenInfo& screen() const { return screen_; }
    Result<const WidgetConfiguration*> widget(std::string_view kind) const;

    Result<HostedEntry> placeholder(std::string_view kind, WidgetFamily family) const;
    Result<HostedEntry> snapshot(std::string_view kind, WidgetFamily family, const Dict& intentValues) const;
    Result<HostedTimeline> timeline(std::string_view kind, WidgetFamily family, const Dict& intentValues) const;

    // The entry's content at the family's lock-screen size and the screen's scale; images come
    // from the extension's main bundle.
    Result<graphics::Bitmap> render(const HostedEntry& entry, WidgetFamily family) const;

private:
    WidgetHost(WidgetBundleDescription extension, device::ScreenInfo screen)
        : extension_(std::move(extension)), screen_(screen) {}
    Result<TimelineProviderContext> context(std::string_view kind, WidgetFamily family, bool preview,
                                            const WidgetConfiguration** widget) const;

    WidgetBundleDescription extension_;
    device::ScreenInfo screen_;
};

}  // namespace platform::widgetkit
