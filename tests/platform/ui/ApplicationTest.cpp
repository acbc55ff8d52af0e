/*
 * Tests launching an Application by the name of a registered delegate class, the notifications
 * posted as its state changes, the parsing of launch arguments, and applicationMain's exit codes.
 * RecordingDelegate is registered by name at static initialisation, and its static fields hold
 * what launch passed in, since the test never sees the instance launch creates. Each test that
 * launches calls Application::terminate at its end.
 */
#include <gtest/gtest.h>

#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Application.h"

namespace platform::ui {
namespace {

class RecordingDelegate : public ApplicationDelegate {
public:
    // Static because launch builds the delegate through the registered factory and the test cannot
    // reach that instance.
    static inline std::optional<Dict> seenOptions;
    static inline int launches = 0;
    bool didFinishLaunchingWithOptions(Application&, const std::optional<Dict>& options) override {
        seenOptions = options;
        ++launches;
        // This window is what the test later checks through keyWindow.
        window_ = std::make_shared<Window>(Screen::main().bounds());
        return true;
    }
    std::shared_ptr<Window> window() const override { return window_; }
    void setWindow(std::shared_ptr<Window> w) override { window_ = std::move(w); }

private:
    std::shared_ptr<Window> window_;
};

// Registers during static initialisation; the first test asserts the flag before launching.
const bool registered = [] {
    registerDelegateClass("RecordingDelegate", [] { return std::make_shared<RecordingDelegate>(); });
    return true;
}();

TEST(Application, LaunchMakesTheNamedDelegateAndPassesTheOptions) {
    ASSERT_TRUE(registered);
    const Dict options{{"url", "orvo://look"}};
    auto* app = Application::launch("RecordingDelegate", options);
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(Application::shared(), app);
    EXPECT_EQ(RecordingDelegate::seenOptions, std::optional<Dict>(options));
    EXPECT_EQ(app->state(), Application::State::Active);
    EXPECT_TRUE(app->keyWindow());
    // An unregistered name makes launch return nullptr.
    EXPECT_EQ(Application::launch("NoSuchDelegate", std::nullopt), nullptr);
    Application::terminate();
}

TEST(Application, StateChangesPostTheirNotificationsInOrder) {
    auto* app = Application::launch("RecordingDelegate", std::nullopt);
    ASSERT_NE(app, nullptr);
    std::vector<std::string> seen;
    auto& center = foundation::NotificationCenter::defaultCenter();
    // Holds each registration for the length of the test.
    std::vector<foundation::ObserverRegistration> regs;
    for (const char* n : {kWillResignActiveNotification, kDidEnterBackgroundNotification,
                          kWillEnterForegroundNotification, kDidBecomeActiveNotification})
        regs.emplace_back(
            center, center.addObserver(n, [&](const foundation::Notification& note) { seen.push_back(note.name); }));
    // From active this posts will-resign-active then did-enter-background; the second call posts
    // nothing.
    app->enterBackground();
    app->enterBackground();  // already there: nothing more
    EXPECT_EQ(app->state(), Application::State::Background);
    // Coming back posts will-enter-foreground then did-become-active.
    app->becomeActive();
    EXPECT_EQ(seen, (std::vector<std::string>{kWillResignActiveNotification, kDidEnterBackgroundNotification,
                                              kWillEnterForegroundNotification, kDidBecomeActiveNotification}));
    app->setIdleTimerDisabled(true);
    EXPECT_TRUE(app->isIdleTimerDisabled());
    Application::terminate();
}

TEST(LaunchArguments, PresentationAndOptionsFromTheCommandLine) {
    // No arguments means headless mode with no launch options.
    auto none = parseLaunchArguments({});
    ASSERT_TRUE(none.ok());
    EXPECT_EQ(none->presentation.mode, Presentation::Mode::Headless);
    EXPECT_FALSE(none->launchOptions.has_value());

    auto some = parseLaunchArguments({"--snapshot", "a.png", "--launch-option", "k=v=w"});
    ASSERT_TRUE(some.ok());
    EXPECT_EQ(some->presentation.mode, Presentation::Mode::Snapshot);
    EXPECT_EQ(some->presentation.snapshotPath, "a.png");
    // The option splits at its first '=', so "k=v=w" gives key k and value "v=w".
    EXPECT_EQ(some->launchOptions, std::optional<Dict>(Dict{{"k", "v=w"}}));

    for (const auto& bad :
         std::vector<std::vector<std::string>>{{"--snapshot"}, {"--launch-option", "=x"}, {"--frobnicate"}})
        EXPECT_FALSE(parseLaunchArguments(bad).ok()) << bad[0];
}

TEST(Application, MainLoopRefusesAnUnknownDelegateClass) {
    // An unknown delegate class gives exit code 1 and bad arguments give 2.
    EXPECT_EQ(
        applicationMain(std::vector<std::string>{"--snapshot", "/nonexistent/x.png"}, std::nullopt, "NoSuchDelegate"),
        1);
    EXPECT_EQ(applicationMain(std::vector<std::string>{"--bogus"}, std::nullopt, "RecordingDelegate"), 2);
}

}  // namespace
}  // namespace platform::ui
