/*
 * Starts and runs the app. applicationMain parses command-line options, may pick a simulated
 * device profile, and launches the registered delegate class from the main run loop. It then hands
 * control to present() for the chosen presentation and terminates afterwards. Delegate classes are
 * registered by name in a mutex-guarded map, and the one Application lives in gApplication until
 * terminate. The app moves between Active, Inactive and Background, posting a notification for
 * each change. waitUntilSettled runs the loop until the screen stops changing.
 */
#include "platform/ui/Application.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>

#include "platform/device/Device.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Animator.h"
#include "platform/ui/WindowKeys.h"
#include "platform/ui/WindowScene.h"
#include "src/Presenter.h"

namespace platform::ui {

using foundation::Error;

namespace {

std::map<std::string, DelegateFactory>& delegateClasses() {
    // A function-local static is built on first use, so a registration made during another static
    // initializer still finds the map.
    static std::map<std::string, DelegateFactory> classes;
    return classes;
}
std::mutex gClassesMutex;
std::unique_ptr<Application> gApplication;

}  // namespace

void registerDelegateClass(const std::string& className, DelegateFactory factory) {
    std::lock_guard lock(gClassesMutex);
    delegateClasses()[className] = std::move(factory);
}

std::shared_ptr<ApplicationDelegate> makeDelegate(const std::string& className) {
    // The factory is copied under the lock and called outside it, so a factory that registers a
    // class does not deadlock. An unknown name or an empty factory gives null.
    DelegateFactory f;
    {
        std::lock_guard lock(gClassesMutex);
        auto it = delegateClasses().find(className);
        if (it == delegateClasses().end()) return nullptr;
        f = it->second;
    }
    return f ? f() : nullptr;
}

// Each option takes its value through next. A missing value or an unknown argument fails the whole
// parse. Repeated options overwrite earlier ones, except --launch-option, which accumulates. For
// example, "a=b=c" stores key "a" with value "b=c", while "=x" is rejected because eq is 0.
foundation::Result<LaunchArguments> parseLaunchArguments(const std::vector<std::string>& args) {
    LaunchArguments out;
    auto bad = [](std::string m) { return Error{"LaunchArguments", 1, std::move(m)}; };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const auto& a = args[i];
        auto next = [&](std::string& into) -> bool {
            if (i + 1 >= args.size()) return false;
            into = args[++i];
            return true;
        };
        if (a == "--snapshot") {
            if (!next(out.presentation.snapshotPath)) return bad("--snapshot needs a file name");
            out.presentation.mode = Presentation::Mode::Snapshot;
        } else if (a == "--window") {
            out.presentation.mode = Presentation::Mode::Window;
        } else if (a == "--device") {
            if (!next(out.deviceProfile)) return bad("--device needs a profile name or path");
        } else if (a == "--launch-option") {
            std::string kv;
            if (!next(kv)) return bad("--launch-option needs KEY=VALUE");
            auto eq = kv.find('=');
            if (eq == std::string::npos || eq == 0) return bad("--launch-option needs KEY=VALUE, got \"" + kv + "\"");
            if (!out.launchOptions) out.launchOptions = Dict();
            out.launchOptions->set(kv.substr(0, eq), kv.substr(eq + 1));
        } else {
            return bad("unknown argument \"" + a + "\"");
        }
    }
    return out;
}

std::string launchArgumentsHelp() {
    return "app options (no command starts the app):\n"
           "  --snapshot FILE.png       run until the screen settles, write it as PNG, exit\n"
           "  --window                  show the screen in a window\n"
           "  --device NAME|PATH        simulated phone profile\n"
           "  --launch-option KEY=VALUE launch options for the app (repeatable)\n" +
           windowKeysHelp();
}

Application* Application::shared() { return gApplication.get(); }

Application* Application::launch(const std::string& delegateClassName, std::optional<Dict> options) {
    auto delegate = makeDelegate(delegateClassName);
    // An unknown delegate class returns before the reset, so any existing app is left in place.
    if (!delegate) return nullptr;
    gApplication.reset(new Application());
    auto* app = gApplication.get();
    app->delegate_ = std::move(delegate);
    app->launchOptions_ = options;
    // The delegate sees the launch options before the app turns active and posts its first
    // notification.
    app->delegate_->didFinishLaunchingWithOptions(*app, app->launchOptions_);
    app->becomeActive();
    return app;
}

void Application::terminate() {
    if (!gApplication) return;
    // Queued main-loop work runs before teardown, so blocks still pending can reach the app.
    foundation::RunLoop::main().runPending();
    gApplication->busyProbes_.clear();
    gApplication.reset();
}

std::shared_ptr<Window> Application::keyWindow() const { return delegate_ ? delegate_->window() : nullptr; }

std::vector<std::shared_ptr<Window>> Application::windows() const {
    std::vector<std::shared_ptr<Window>> out;
    // Windows of every connected window scene, without duplicates, followed by the delegate's
    // window if no scene holds it.
    for (const auto& scene : connectedScenes())
        if (auto ws = std::dynamic_pointer_cast<WindowScene>(scene))
            for (auto& w : ws->windows())
                if (std::find(out.begin(), out.end(), w) == out.end()) out.push_back(std::move(w));
    if (auto w = keyWindow(); w && std::find(out.begin(), out.end(), w) == out.end()) out.push_back(std::move(w));
    return out;
}

void Application::resignActive() {
    if (state_ != State::Active) return;
    state_ = State::Inactive;
    foundation::NotificationCenter::defaultCenter().post(kWillResignActiveNotification, {}, this);
}

// From Active this passes through Inactive, so observers get WillResignActive before
// DidEnterBackground.
void Application::enterBackground() {
    if (state_ == State::Background) return;
    resignActive();
    state_ = State::Background;
    foundation::NotificationCenter::defaultCenter().post(kDidEnterBackgroundNotification, {}, this);
}

void Application::enterForeground() {
    if (state_ != State::Background) return;
    state_ = State::Inactive;
    foundation::NotificationCenter::defaultCenter().post(kWillEnterForegroundNotification, {}, this);
}

void Application::becomeActive() {
    if (state_ == State::Active) return;
    // From Background this posts WillEnterForeground and then DidBecomeActive.
    if (state_ == State::Background) enterForeground();
    state_ = State::Active;
    foundation::NotificationCenter::defaultCenter().post(kDidBecomeActiveNotification, {}, this);
}

void Application::addBusyProbe(std::function<bool()> busy) { busyProbes_.push_back(std::move(busy)); }

bool Application::busy() const {
    for (const auto& p : busyProbes_)
        if (p && p()) return true;
    return false;
}

bool waitUntilSettled(double timeoutSeconds) {
    using namespace std::chrono;
    auto& loop = foundation::RunLoop::main();
    // Settled means no display change for 250 ms while a key window exists, no probe is busy and
    // nothing animates. While any of those fails, lastChange is held within 125 ms of now, so at
    // least 125 ms more quiet is needed after they clear. The result is whatever runUntil returns
    // for this predicate and timeout.
    const auto quiet = milliseconds(250);
    auto lastGeneration = displayGeneration();
    auto lastChange = steady_clock::now();
    return loop.runUntil(
        [&] {
            auto* app = Application::shared();
            auto now = steady_clock::now();
            if (displayGeneration() != lastGeneration) {
                lastGeneration = displayGeneration();
                lastChange = now;
            }
            if (!app || !app->keyWindow() || app->busy() || Animator::shared().animating()) {
                lastChange = std::max(lastChange, now - quiet / 2);
                return false;
            }
            return now - lastChange >= quiet;
        },
        duration_cast<foundation::Clock::duration>(duration<double>(timeoutSeconds)));
}

int applicationMain(int argc, char** argv, const std::optional<std::string>& principalClassName,
                    const std::string& delegateClassName) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return applicationMain(args, principalClassName, delegateClassName);
}

int applicationMain(const std::vector<std::string>& args, const std::optional<std::string>& principalClassName,
                    const std::string& delegateClassName) {
    // Only "Application" is accepted as a principal class. Exit code 1 means an unknown class, 2
    // means bad arguments or profile; otherwise the result of present() is returned.
    if (principalClassName && *principalClassName != "Application") {
        std::fprintf(stderr, "orvo: no application class \"%s\"\n", principalClassName->c_str());
        return 1;
    }
    auto parsed = parseLaunchArguments(args);
    if (!parsed) {
        std::fprintf(stderr, "orvo: %s\n%s", parsed.error().description.c_str(), launchArgumentsHelp().c_str());
        return 2;
    }
    if (!parsed->deviceProfile.empty()) {
        auto profile = device::findProfile(parsed->deviceProfile);
        if (!profile) {
            std::fprintf(stderr, "orvo: %s\n", profile.error().message().c_str());
            return 2;
        }
        device::setCurrent(*profile);
    }
    int status = 0;
    bool launched = false;
    // Launch runs from the main run loop, as the platform's launch callback does.
    foundation::RunLoop::main().post([&] {
        launched = Application::launch(delegateClassName, parsed->launchOptions) != nullptr;
        if (!launched) {
            std::fprintf(stderr, "orvo: no application delegate class \"%s\"\n", delegateClassName.c_str());
            status = 1;
        }
    });
    foundation::RunLoop::main().runPending();
    if (!launched) return status;
    status = present(parsed->presentation);
    Application::terminate();
    return status;
}

}  // namespace platform::ui
