#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"
#include "platform/ui/Window.h"

namespace platform::ui {

using foundation::Dict;

// Posted on the default notification center, on the main thread.
inline constexpr const char* kDidEnterBackgroundNotification = "ApplicationDidEnterBackgroundNotification";
inline constexpr const char* kWillEnterForegroundNotification = "ApplicationWillEnterForegroundNotification";
inline constexpr const char* kWillResignActiveNotification = "ApplicationWillResignActiveNotification";
inline constexpr const char* kDidBecomeActiveNotification = "ApplicationDidBecomeActiveNotification";
// A key of the desktop window that the window itself does not use; user info "key": its name in
// lower case ("right", "o", "=").
inline constexpr const char* kKeyPressNotification = "ApplicationKeyPressNotification";

class Application;

// Something that takes part in the app's event handling.
class Responder {
public:
    virtual ~Responder() = default;
};

class ApplicationDelegate {
public:
    virtual ~ApplicationDelegate() = default;
    virtual bool didFinishLaunchingWithOptions(Application& application, const std::optional<Dict>& launchOptions) = 0;
    // The "window" property the platform reads after launch.
    virtual std::shared_ptr<Window> window() const = 0;
    virtual void setWindow(std::shared_ptr<Window> window) = 0;
};

// Delegate classes by name, so the main loop can make the one it is told to.
using DelegateFactory = std::function<std::shared_ptr<ApplicationDelegate>()>;
void registerDelegateClass(const std::string& className, DelegateFactory factory);
std::shared_ptr<ApplicationDelegate> makeDelegate(const std::string& className);

// How the main loop shows the app: nothing (until stopped), one snapshot, or a window.
struct Presentation {
    enum class Mode { Headless, Snapshot, Window } mode = Mode::Headless;
    std::string snapshotPath;
    double settleTimeoutSeconds = 15;
};

// What a process's arguments say about the simulation.
struct LaunchArguments {
    Presentation presentation;
    std::optional<Dict> launchOptions;  // from --launch-option KEY=VALUE; none without
    std::string deviceProfile;          // --device NAME|PATH
};
foundation::Result<LaunchArguments> parseLaunchArguments(const std::vector<std::string>& args);
// The text `--help` prints about these arguments and the window's keys.
std::string launchArgumentsHelp();

// The running app: its delegate, state, and the idle-timer switch. Main thread only.
class Application {
public:
    enum class State { Inactive, Active, Background };

    static Application* shared();

    // Makes the delegate named `delegateClassName`, calls its launch with `options` and makes
    // the app active. Answers null when no such delegate class is registered.
    static Application* launch(const std::string& delegateClassName, std::optional<Dict> options);

    ApplicationDelegate* delegate() const { return delegate_.get(); }
    const std::optional<Dict>& launchOptions() const { return launchOptions_; }
    State state() const { return state_; }
    bool isIdleTimerDisabled() const { return idleTimerDisabled_; }
    void setIdleTimerDisabled(bool disabled) { idleTimerDisabled_ = disabled; }
    std::shared_ptr<Window> keyWindow() const;
    // The app's windows: those of its connected scenes in joining order, then the
    // delegate's window if it is in none of them yet.
    std::vector<std::shared_ptr<Window>> windows() const;

    // State changes as the system would report them, each posting its notification.
    void resignActive();
    void enterBackground();
    void enterForeground();
    void becomeActive();

    // Ends the app at process exit: drops the delegate and what it holds (a script thread
    // must stop before the process's libraries are torn down).
    static void terminate();

    // Things still settling (a script host starting, say): snapshots wait for them.
    void addBusyProbe(std::function<bool()> busy);
    bool busy() const;

private:
    Application() = default;
    std::shared_ptr<ApplicationDelegate> delegate_;
    std::optional<Dict> launchOptions_;
    State state_ = State::Inactive;
    bool idleTimerDisabled_ = false;
    std::vector<std::function<bool()>> busyProbes_;
};

// The main loop: parses the simulation arguments, launches the delegate class and presents
// the key window until the loop ends. Answers the process's exit status.
int applicationMain(int argc, char** argv, const std::optional<std::string>& principalClassName,
                    const std::string& delegateClassName);
int applicationMain(const std::vector<std::string>& args, const std::optional<std::string>& principalClassName,
                    const std::string& delegateClassName);

// Runs the main run loop until the key window has settled (nothing busy, no animation, no
// visible change for a moment) or the timeout passes; answers whether it settled.
bool waitUntilSettled(double timeoutSeconds);

}  // namespace platform::ui
