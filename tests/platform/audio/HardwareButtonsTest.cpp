/*
 * Tests the simulated volume buttons: a press moves the shared AudioSession's output volume by
 * 1/16, kept within 0 to 1, unless an attached, enabled CaptureEventInteraction takes it on a
 * system version that supports one. useSystemVersion installs a copy of the built-in device
 * profile that differs only in systemVersion. TearDown restores the built-in profile and resets
 * the session, because both are process-wide.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/audio/AudioSession.h"
#include "platform/audio/HardwareButtons.h"
#include "platform/device/Device.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/CaptureEventInteraction.h"
#include "platform/ui/View.h"

using namespace platform::audio;
using platform::device::DeviceProfile;
using platform::ui::CaptureEvent;
using platform::ui::CaptureEventInteraction;
using platform::ui::CaptureEventPhase;

namespace {

// The deep copy keeps the built-in profile unchanged. ASSERT here only returns from this helper,
// so the calling test goes on after a failure.
void useSystemVersion(const std::string& version) {
    auto dict = DeviceProfile::builtInDefault().profile().deepCopy();
    dict.set("systemVersion", version);
    auto profile = DeviceProfile::fromDict(dict);
    ASSERT_TRUE(profile) << profile.error().description;
    platform::device::setCurrent(*profile);
}

class HardwareButtonsTest : public ::testing::Test {
protected:
    void SetUp() override { AudioSession::shared().resetForTesting(); }
    void TearDown() override {
        platform::device::setCurrent(DeviceProfile::builtInDefault());
        AudioSession::shared().resetForTesting();
    }
};

TEST_F(HardwareButtonsTest, PressesMoveTheVolumeBySixteenthsWithinTheRange) {
    auto& session = AudioSession::shared();
    struct Case {
        float start;
        HardwareButton button;
        float after;
    };
    // Each step is 0.0625, so 0.5 goes to 0.5625 or 0.4375. 0.97 plus a step passes 1 and is
    // clamped to 1.0, and 0.01 minus a step is clamped to 0.0.
    const Case cases[] = {{0.5f, HardwareButton::VolumeUp, 0.5625f},
                          {0.5f, HardwareButton::VolumeDown, 0.4375f},
                          {0.97f, HardwareButton::VolumeUp, 1.0f},
                          {1.0f, HardwareButton::VolumeUp, 1.0f},
                          {0.01f, HardwareButton::VolumeDown, 0.0f}};
    for (const auto& c : cases) {
        session.changeOutputVolume(c.start);
        HardwareButtons::press(c.button);
        EXPECT_EQ(session.outputVolume(), c.after) << c.start;
    }
}

// On 17.2 and later an attached, enabled capture-event interaction takes the press
// (began, then ended, on the main thread) and the volume stays; before, the volume moves.
TEST_F(HardwareButtonsTest, TheCaptureEventInteractionTakesPressesFromSystem17_2On) {
    struct Case {
        const char* version;
        bool supported;
        bool enabled;
    };
    // Support starts at 17.2; the disabled 18.0 case is supported but does not take the press.
    const Case cases[] = {{"16.4", false, true}, {"17.1", false, true}, {"17.2", true, true},
                          {"18.0", true, true},  {"18.0", true, false}};
    auto view = std::make_shared<platform::ui::View>();
    for (const auto& c : cases) {
        const bool taken = c.supported && c.enabled;
        useSystemVersion(c.version);
        AudioSession::shared().changeOutputVolume(0.5f);
        std::vector<CaptureEvent> events;
        // A new interaction is made and attached for each case, and the previous one is released
        // at the end of its iteration.
        auto interaction = CaptureEventInteraction::make([&](const CaptureEvent& e) {
            EXPECT_TRUE(platform::foundation::isMainThread());
            events.push_back(e);
        });
        interaction->setEnabled(c.enabled);
        interaction->attach(*view);
        EXPECT_EQ(CaptureEventInteraction::isSupported(), c.supported) << c.version;

        HardwareButtons::pressVolumeDown();
        // A press that is not taken moves 0.5 down one step to 0.4375.
        EXPECT_EQ(AudioSession::shared().outputVolume(), taken ? 0.5f : 0.4375f) << c.version;
        if (taken) {
            ASSERT_EQ(events.size(), 2u) << c.version;
            EXPECT_EQ(events[0].phase, CaptureEventPhase::Began);
            EXPECT_EQ(events[1].phase, CaptureEventPhase::Ended);
            EXPECT_EQ(events[0].button, HardwareButton::VolumeDown);
        } else {
            EXPECT_TRUE(events.empty()) << c.version;
        }
    }
}

// An interaction whose view is destroyed, or that was detached, stops taking presses. The volume
// then moves up a step each time from 0.5, and the event count stays at the two from the first
// press.
TEST_F(HardwareButtonsTest, ADetachedOrOrphanedInteractionGivesThePressBackToTheVolume) {
    useSystemVersion("17.5");
    int events = 0;
    auto interaction = CaptureEventInteraction::make([&](const CaptureEvent&) { ++events; });
    {
        auto view = std::make_shared<platform::ui::View>();
        interaction->attach(*view);
        HardwareButtons::pressVolumeUp();
        // A single press gives two events, began and ended.
        EXPECT_EQ(events, 2);
    }  // the view is gone
    HardwareButtons::pressVolumeUp();
    EXPECT_EQ(AudioSession::shared().outputVolume(), 0.5625f);

    auto view = std::make_shared<platform::ui::View>();
    interaction->attach(*view);
    interaction->detach();
    HardwareButtons::pressVolumeUp();
    EXPECT_EQ(AudioSession::shared().outputVolume(), 0.625f);
    EXPECT_EQ(events, 2);
}

TEST_F(HardwareButtonsTest, APressOffTheMainThreadReachesTheInteractionOnTheMainThread) {
    useSystemVersion("17.2");
    auto view = std::make_shared<platform::ui::View>();
    std::vector<CaptureEventPhase> phases;
    auto interaction = CaptureEventInteraction::make([&](const CaptureEvent& e) {
        EXPECT_TRUE(platform::foundation::isMainThread());
        phases.push_back(e.phase);
    });
    interaction->attach(*view);
    // The press happens off the main thread, and its events arrive only when the main run loop is
    // pumped. The volume stays at 0.5 because the interaction took the press.
    std::thread([] { HardwareButtons::pressVolumeUp(); }).join();
    EXPECT_TRUE(platform::foundation::RunLoop::main().runUntil([&] { return phases.size() == 2; }, std::chrono::seconds(5)));
    EXPECT_EQ(AudioSession::shared().outputVolume(), 0.5f);
}

}  // namespace
