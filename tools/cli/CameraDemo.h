#pragma once
// The camera half of `orvo demo`: the launched app's camera screen driven through its script,
// as a person would use it (orientation from the accelerometer, the shutter, portrait mode),
// then the album listed back through the script and the screens written as PNGs.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/motion/MotionManager.h"

namespace platform::script {
class ScriptHost;
}
namespace platform::ui {
class Window;
}

namespace orvo::cli {

// What the app's script writes to its console, kept for the demo to wait on (the script's own
// thread writes, the main thread reads). Lines still go to standard error, as without it.
class ScriptConsole {
public:
    ScriptConsole();  // installs itself as the host's console
    ~ScriptConsole();
    ScriptConsole(const ScriptConsole&) = delete;
    ScriptConsole& operator=(const ScriptConsole&) = delete;

    std::size_t count(const std::string& prefix) const;
    // The last line starting with `prefix`, none before the first.
    std::optional<std::string> last(const std::string& prefix) const;
    // Runs the main run loop until `count(prefix)` reaches `n`; false on timeout.
    bool waitFor(const std::string& prefix, std::size_t n, double seconds) const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// The device orientation the script layer reports for a phone at rest under `gravity` (in g,
// screen axes): the axis gravity mostly lies along decides.
std::string deviceOrientationFor(const platform::motion::Acceleration& gravity);

// Makes the library in `folder` (created when missing) the one the app saves into.
bool useDemoLibrary(const std::filesystem::path& folder);

// Shoots three photos in three orientations and one in portrait mode, waits for every save,
// lists the album and writes DIR/camera-viewfinder.png, DIR/camera-album.png and
// DIR/look-preview.png. Leaves the look preview on screen. Prints what happens; false (with
// a message on standard error) when a step fails.
bool runCameraDemo(platform::ui::Window& window, platform::script::ScriptHost& host, const ScriptConsole& console,
                   const std::filesystem::path& out);

}  // namespace orvo::cli
