/*
 * Turns window key names into actions. A fixed table maps names to WindowKey values, and anything
 * not in the table goes to the app. handleWindowKey presses the volume buttons, moves the app
 * between background and foreground, or posts a key-press notification for the lens key and for
 * unbound keys. It returns the key it chose so the caller can act on it. windowKeysHelp describes
 * the same bindings for people.
 */
#include "platform/ui/WindowKeys.h"

#include "platform/audio/HardwareButtons.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Application.h"

namespace platform::ui {

namespace {

// One table entry: an exact key name and the action it triggers.
struct KeyBinding {
    std::string_view name;
    WindowKey key;
};

// "+" and "-" stay with the app (its sliders), so the volume buttons sit on the page keys and
// the square brackets.
constexpr KeyBinding kBindings[] = {
    // SDL names the page keys "PageUp" and "PageDown"; the spaced forms are kept for other callers.
    {"pageup", WindowKey::VolumeUp},    {"page up", WindowKey::VolumeUp},
    {"pagedown", WindowKey::VolumeDown}, {"page down", WindowKey::VolumeDown},
    {"]", WindowKey::VolumeUp},
    {"[", WindowKey::VolumeDown},       {"b", WindowKey::Background}, {"f", WindowKey::Foreground},
    {"l", WindowKey::LensSwitch},       {"s", WindowKey::Snapshot},   {"escape", WindowKey::Quit},
    {"q", WindowKey::Quit},
};

void postKey(std::string_view name) {
    // The key name goes in the notification's "key" entry.
    foundation::NotificationCenter::defaultCenter().post(kKeyPressNotification, {{"key", std::string(name)}});
}

}  // namespace

WindowKey windowKeyFor(std::string_view keyName) {
    // A linear scan with exact, case-sensitive comparison: "PageUp" matches only when passed as
    // "pageup". Names not in the table give ToApp.
    for (const auto& b : kBindings)
        if (b.name == keyName) return b.key;
    return WindowKey::ToApp;
}

WindowKey handleWindowKey(Application& app, std::string_view keyName) {
    const WindowKey key = windowKeyFor(keyName);
    switch (key) {
        case WindowKey::VolumeUp:
            audio::HardwareButtons::pressVolumeUp();
            break;
        case WindowKey::VolumeDown:
            audio::HardwareButtons::pressVolumeDown();
            break;
        case WindowKey::Background:
            app.enterBackground();
            break;
        case WindowKey::Foreground:
            app.becomeActive();
            break;
        case WindowKey::LensSwitch:
            // The app hears kLensSwitchKey, not the "l" that was pressed.
            postKey(kLensSwitchKey);
            break;
        case WindowKey::ToApp:
            // An empty name posts nothing but still answers ToApp.
            if (!keyName.empty()) postKey(keyName);
            break;
        case WindowKey::Snapshot:
        // Nothing is done here; the returned key carries these two.
        case WindowKey::Quit:
            break;
    }
    return key;
}

// Must be kept in step with kBindings by hand.
std::string windowKeysHelp() {
    return "window keys:\n"
           "  click                     tap at that point (presses the button under it)\n"
           "  Page Up / ]               volume-up button\n"
           "  Page Down / [             volume-down button\n"
           "  B / F                     send the app to the background / bring it back\n"
           "  L                         switch the lens (the app hears \"lens\")\n"
           "  S                         write a snapshot (orvo-window.png)\n"
           "  Esc, Q                    quit\n"
           "  other keys                go to the app\n";
}

}  // namespace platform::ui
