/*
 * Checks how a volume-button handler turns hardware presses and output-volume changes into up and
 * down callbacks, by driving the shared audio session, the hardware buttons, the notification
 * center and the main run loop, then reading callback counts, the final volume, the handler's
 * recorded initial volume and the printed or logged lines. The fixture resets the shared session
 * around every test and builds each handler with counting blocks, and the main loop is run after
 * each action so deferred main-queue work lands before anything is checked. Other tests cover
 * session set-up and interruptions, a double start and the deferred restart, presses from another
 * thread, release through weak ownership, and where the volume view is placed.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "inputs/VolumeButtonHandler.h"
#include "platform/audio/AudioSession.h"
#include "platform/audio/HardwareButtons.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Application.h"

using namespace std::chrono_literals;
using orvo::VolumeButtonHandler;
using platform::audio::AudioSession;
using platform::audio::HardwareButtons;
using platform::foundation::DiagnosticCapture;
using platform::foundation::diagnosticsEnabled;
using platform::foundation::NotificationCenter;
using platform::foundation::RunLoop;

namespace {

void runMainLoopFor(std::chrono::milliseconds d) {
    // The predicate is always false, so the loop runs for the whole duration and drains whatever
    // main-queue work falls due in it.
    RunLoop::main().runUntil([] { return false; }, d);
}

AudioSession& session() { return AudioSession::shared(); }

class VolumeButtonHandlerTest : public ::testing::Test {
protected:
    void SetUp() override { session().resetForTesting(); }
    void TearDown() override {
        // The handler is released before the loop runs, so that the volume view's removal, queued
        // on the main queue, happens before the session is reset.
        handler.reset();
        runMainLoopFor(20ms);  // the volume view leaves in a later main-queue turn
        session().resetForTesting();
    }

    void make(float startVolume, bool disableSystemVolumeHandler, bool exactJumpsOnly = false) {
        // The volume is set before the handler exists, so the handler starts from this value.
        session().changeOutputVolume(startVolume);
        handler = VolumeButtonHandler::make();
        // The exact-jumps mode and both blocks are set before startHandler, so the first change
        // seen already goes through them.
        handler->useExactJumpsOnly(exactJumpsOnly);
        handler->setUpBlock([this] { ++ups; });
        handler->setDownBlock([this] { ++downs; });
        handler->startHandler(disableSystemVolumeHandler);
        settle();
    }
    // Lets the delayed slider settings (0.01 s) land.
    static void settle() { runMainLoopFor(40ms); }

    std::shared_ptr<VolumeButtonHandler> handler;
    // Atomic because one test presses from a thread of its own while the main thread reads the
    // counts.
    std::atomic<int> ups{0}, downs{0};
};

enum class Act { Up, Down, SetVolume, Resign, BecomeActive };
struct Step {
    Act act;
    float volume = 0;
};

// One scenario: the start volume, the undo flag and the exact-jumps flag for make, the steps, and
// the counts, volumes and stdout lines expected afterwards.
struct Case {
    const char* name;
    float start;
    bool disable;
    bool exact;
    std::vector<Step> steps;
    int ups, downs;
    float finalVolume;
    // Double because initialVolume is compared with EXPECT_DOUBLE_EQ; the float cases pass through
    // double(...) so they match exactly.
    double finalInitialVolume;
    std::vector<std::string> printed;  // lines expected on standard output, in order
};

TEST_F(VolumeButtonHandlerTest, PressesBecomeCallbacksAsTheCasesSay) {
    // Worked examples: from 0.5 without the undo, up goes to 0.5625 and two downs to 0.4375,
    // giving one up and two downs. In the inactive case the two ignored ups take the volume to
    // 0.625, becoming active re-measures it as the initial volume, and the down to 0.5625 is the
    // only callback.
    const Case cases[] = {
        {"start at 1.0 rests at 0.99999; an up press still counts", 1.0f, false, false, {{Act::Up}}, 1, 0, 1.0f,
         0.99999, {"Old Vol:0.999990 New Vol:1.000000 Difference = 0.000010"}},
        {"start at 1.0 with the undo", 1.0f, true, false, {{Act::Up}, {Act::Up}}, 2, 0, 0.99999f, 0.99999, {}},
        {"start at 0.0 rests at 0.00001; a down press still counts", 0.0f, false, false, {{Act::Down}}, 0, 1, 0.0f,
         0.00001, {"Old Vol:0.000010 New Vol:0.000000 Difference = 0.000010"}},
        {"the undo's echo is ignored: two presses, two callbacks", 0.5f, true, false, {{Act::Up}, {Act::Up}}, 2, 0,
         0.5f, 0.5, {"Old Vol:0.500000 New Vol:0.562500 Difference = 0.062500"}},
        {"without the undo the volume walks", 0.5f, false, false, {{Act::Up}, {Act::Down}, {Act::Down}}, 1, 2,
         0.4375f, 0.5, {}},
        {"an equal value calls downBlock", 0.5f, false, false, {{Act::SetVolume, 0.5f}}, 0, 1, 0.5f, 0.5,
         {"Old Vol:0.500000 New Vol:0.500000 Difference = 0.000000"}},
        {"an inactive app is ignored, then the volume is measured again", 0.5f, false, false,
         {{Act::Resign}, {Act::Up}, {Act::Up}, {Act::BecomeActive}, {Act::Down}}, 0, 1, 0.5625f, 0.625, {}},
        {"exact jumps: one step is a press", 0.5f, false, true, {{Act::SetVolume, 0.5625f}}, 1, 0, 0.5625f, 0.5, {}},
        {"exact jumps: 0.03 is ignored and the volume measured again", 0.5f, false, true, {{Act::SetVolume, 0.53f}},
         0, 0, 0.53f, double(0.53f),
         {"Ignoring non-standard Jump of 0.030000 (0.500000-0.530000), which is not the .0625 a press of the "
          "actually volume button would have resulted in."}},
        {"exact jumps: 0.10 is ignored", 0.5f, false, true, {{Act::SetVolume, 0.4f}}, 0, 0, 0.4f, double(0.4f), {}},
        {"exact jumps: 0.99999 to 1.0 is a press at the end of the range", 1.0f, false, true, {{Act::Up}}, 1, 0, 1.0f,
         0.99999,
         {"Using a non-standard Jump of 0.000010 (0.999990-1.000000) which is less than the .0625 because a press "
          "of the volume button resulted in hitting min or max volume"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The counters are zeroed for each case, because the fixture outlives the whole table.
        ups = downs = 0;
        ::testing::internal::CaptureStdout();
        make(c.start, c.disable, c.exact);
        auto* app = &NotificationCenter::defaultCenter();
        for (const auto& s : c.steps) {
            switch (s.act) {
                case Act::Up: HardwareButtons::pressVolumeUp(); break;
                case Act::Down: HardwareButtons::pressVolumeDown(); break;
                case Act::SetVolume: session().changeOutputVolume(s.volume); break;
                case Act::Resign: app->post(platform::ui::kWillResignActiveNotification); break;
                case Act::BecomeActive: app->post(platform::ui::kDidBecomeActiveNotification); break;
            }
            // Settling after each step lets the undo and the delayed slider settings land before
            // the next step is taken.
            settle();
        }
        std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(ups.load(), c.ups);
        EXPECT_EQ(downs.load(), c.downs);
        EXPECT_EQ(session().outputVolume(), c.finalVolume);
        EXPECT_DOUBLE_EQ(handler->initialVolume(), c.finalInitialVolume);
        // `at` only moves forward, so the expected lines must appear in this order. Each match
        // must also end in a newline.
        std::size_t at = 0;
        for (const auto& line : c.printed) {
            auto found = out.find(line + "\n", at);
            EXPECT_NE(found, std::string::npos) << "missing line: " << line << "\nin:\n" << out;
            if (found != std::string::npos) at = found + line.size();
        }
        // Each case gets a fresh handler; TearDown runs only once, after the whole table.
        handler.reset();
    }
}

TEST_F(VolumeButtonHandlerTest, SetUpActivatesThePlaybackSessionAndLogsItsFailures) {
    // With a default session, set-up leaves it active, with the playback category and
    // mix-with-others as its only option.
    make(0.5f, true);
    EXPECT_TRUE(session().isActive());
    EXPECT_EQ(session().category(), platform::audio::kCategoryPlayback);
    EXPECT_EQ(session().categoryOptions(), unsigned(platform::audio::kCategoryOptionMixWithOthers));
    handler.reset();

    session().resetForTesting();
    // Only the next category call fails; set-up must go on and still start the handler.
    session().failNextSetCategory({"NSOSStatusErrorDomain", 1, "category refused"});
    DiagnosticCapture log;
    make(0.5f, true);
    // Compared with diagnosticsEnabled() so the test holds whether or not diagnostics are compiled
    // in.
    EXPECT_EQ(log.contains("Error setupSession: category refused"), diagnosticsEnabled());
    EXPECT_TRUE(handler->isStarted());
    HardwareButtons::pressVolumeUp();  // still observed
    EXPECT_EQ(ups.load(), 1);
}

TEST_F(VolumeButtonHandlerTest, InterruptionsAreTracedAndTheSessionComesBackAfterwards) {
    make(0.5f, true);
    ::testing::internal::CaptureStdout();
    DiagnosticCapture log;
    // A began interruption deactivates the session and prints the one stdout line checked below;
    // an ended one reactivates it.
    session().interrupt(platform::audio::InterruptionType::Began);
    EXPECT_FALSE(session().isActive());
    session().interrupt(platform::audio::InterruptionType::Ended);
    EXPECT_TRUE(session().isActive());

    // The next activation fails, so this Ended notification logs the error instead of
    // reactivating.
    session().failNextActivation({"NSOSStatusErrorDomain", 2, "still busy"});
    session().interrupt(platform::audio::InterruptionType::Ended);
    // A notification whose type is 7 is logged as the default case. The notification after it has
    // no type key, so it adds neither output nor log lines.
    NotificationCenter::defaultCenter().post(platform::audio::kInterruptionNotification,
                                             {{platform::audio::kInterruptionTypeKey, 7}});
    NotificationCenter::defaultCenter().post(platform::audio::kInterruptionNotification, {});  // no type: nothing
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Audio Session Interruption case started\n");
    EXPECT_EQ(log.contains("Audio Session interruption case ended"), diagnosticsEnabled());
    EXPECT_EQ(log.contains("Error: still busy"), diagnosticsEnabled());
    EXPECT_EQ(log.contains("Audio Session Interruption Notification case default"), diagnosticsEnabled());
}

TEST_F(VolumeButtonHandlerTest, StartingTwiceSetsUpOnceAndTheDeferredSetUpRestartsAStoppedHandler) {
    make(0.5f, false);
    // A second start must not add a second volume observation, or this press would count twice.
    handler->startHandler(false);
    HardwareButtons::pressVolumeUp();
    EXPECT_EQ(ups.load(), 1);  // one observation, not two

    handler->stopHandler();
    EXPECT_FALSE(handler->isStarted());
    HardwareButtons::pressVolumeUp();
    EXPECT_EQ(ups.load(), 1);
    // Within a second of startHandler the deferred set-up starts it again.
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return handler->isStarted(); }, 3s));
    HardwareButtons::pressVolumeUp();
    EXPECT_EQ(ups.load(), 2);
}

// Presses arrive on a thread of their own while the undo lands on the main thread.
TEST_F(VolumeButtonHandlerTest, PressesFromAnotherThreadEachCountOnce) {
    make(0.5f, true);
    std::atomic<bool> done{false};
    // Five presses 15 ms apart. The undo of each must be handled on the main thread.
    std::thread presser([&] {
        for (int i = 0; i < 5; ++i) {
            HardwareButtons::pressVolumeUp();
            std::this_thread::sleep_for(15ms);
        }
        done = true;
    });
    // The main loop has to run while the presser works, because the undo is queued there.
    RunLoop::main().runUntil([&] { return done.load(); }, 10s);
    presser.join();
    settle();
    EXPECT_EQ(ups.load(), 5);
    EXPECT_EQ(downs.load(), 0);
    // Each undo brings the volume back to 0.5, so no press is seen as a step away from the last
    // one.
    EXPECT_EQ(session().outputVolume(), 0.5f);
}

// Nothing reaches a handler its owner has let go: not the deferred set-up, not the volume
// observation, not the notifications.
TEST_F(VolumeButtonHandlerTest, AReleasedHandlerIsNeverCalledAgain) {
    make(0.5f, true);
    std::weak_ptr<VolumeButtonHandler> weak = handler;
    // A count of one shows that the observers keep no strong reference.
    EXPECT_EQ(handler.use_count(), 1);  // the observers hold it weakly
    handler.reset();
    EXPECT_TRUE(weak.expired());
    HardwareButtons::pressVolumeUp();
    NotificationCenter::defaultCenter().post(platform::ui::kDidBecomeActiveNotification);
    session().interrupt(platform::audio::InterruptionType::Ended);
    // 1200 ms is longer than the deferred set-up's delay, so a set-up still reaching the released
    // handler would show here.
    runMainLoopFor(1200ms);  // past the deferred set-up
    EXPECT_EQ(ups.load(), 0);
    // The press still moves the volume from 0.5 to 0.5625, and nothing undoes it.
    EXPECT_EQ(session().outputVolume(), 0.5625f);  // no undo either
}

// App delegate that creates one 390 by 844 window at launch and makes it key and visible, so the
// handler has a first window to join.
class WindowDelegate : public platform::ui::ApplicationDelegate {
public:
    bool didFinishLaunchingWithOptions(platform::ui::Application&, const std::optional<platform::foundation::Dict>&) override {
        window_ = std::make_shared<platform::ui::Window>(platform::ui::Rect{0, 0, 390, 844});
        window_->makeKeyAndVisible();
        return true;
    }
    std::shared_ptr<platform::ui::Window> window() const override { return window_; }
    void setWindow(std::shared_ptr<platform::ui::Window> w) override { window_ = std::move(w); }

private:
    std::shared_ptr<platform::ui::Window> window_;
};

TEST_F(VolumeButtonHandlerTest, TheVolumeViewWaitsOffScreenInTheFirstWindowAndLeavesWithTheHandler) {
    // The delegate is registered under a name, and launch looks it up by that name.
    platform::ui::registerDelegateClass("VolumeWindowDelegate", [] { return std::make_shared<WindowDelegate>(); });
    auto* app = platform::ui::Application::launch("VolumeWindowDelegate", std::nullopt);
    ASSERT_TRUE(app);
    auto windows = app->windows();
    ASSERT_EQ(windows.size(), 1u);

    handler = VolumeButtonHandler::make();
    auto view = handler->volumeView();
    EXPECT_EQ(view->superview(), windows[0].get());
    EXPECT_TRUE(view->isHidden());
    // The frame's x lies past 1e38, which keeps the view in the window but off screen.
    EXPECT_GT(view->frame().x, 1e38);
    handler->startHandler(true);
    EXPECT_FALSE(view->isHidden());  // as the platform leaves it after a first start

    handler.reset();
    EXPECT_EQ(view->superview(), windows[0].get());  // removed in a later main-queue turn
    runMainLoopFor(20ms);
    EXPECT_EQ(view->superview(), nullptr);
    platform::ui::Application::terminate();

    // After terminate there is no application and no window, so the view is created with no
    // superview.
    handler = VolumeButtonHandler::make();  // no app, no window: made but not placed
    EXPECT_EQ(handler->volumeView()->superview(), nullptr);
}

}  // namespace
