#pragma once
#include <string>
#include <string_view>

namespace platform::ui {

class Application;

// What a key of the desktop window does. Keys are named as the window names them, in lower case
// ("page up", "b", "right").
enum class WindowKey {
    VolumeUp,     // the phone's volume-up button
    VolumeDown,   // the volume-down button
    Background,   // the app goes to the background
    Foreground,   // and comes back, active
    LensSwitch,   // the script hears kLensSwitchKey
    Snapshot,     // the window writes its picture
    Quit,
    ToApp,        // any other key: the script hears its name
};

// The key name the script hears for the lens switch.
inline constexpr const char* kLensSwitchKey = "lens";

WindowKey windowKeyFor(std::string_view keyName);

// Does what `keyName` stands for in the running app: presses a hardware button, changes the app's
// state, or posts a key press for the script. Snapshot and Quit are the window's own; nothing
// happens here for them. Main thread.
WindowKey handleWindowKey(Application& app, std::string_view keyName);

// The lines `--help` prints about the keys.
std::string windowKeysHelp();

}  // namespace platform::ui
