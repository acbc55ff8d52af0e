/*
 * Tests the process-wide AudioSession: key-value observation of the output volume, category and
 * activation results including injected failures, interruption notifications, and the volume
 * view's slider. The session is a singleton, so the fixture resets it before and after each test.
 * record registers an output-volume observer that appends each change's new and old numbers to
 * changes, and a key the change lacks becomes an empty optional.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/audio/AudioSession.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/VolumeView.h"

using namespace platform::audio;
using platform::foundation::Dict;
using platform::foundation::Notification;
using platform::foundation::NotificationCenter;

namespace {

// Optional because the observation options decide which of the two keys a change carries.
struct Change {
    std::optional<double> newValue, oldValue;
};

class AudioSessionTest : public ::testing::Test {
protected:
    void SetUp() override { session().resetForTesting(); }
    void TearDown() override { session().resetForTesting(); }
    static AudioSession& session() { return AudioSession::shared(); }

    // Returns the token that removeObserver needs.
    AudioSession::Token record(unsigned options) {
        return session().addObserver(kOutputVolumeKeyPath, options, [this](const std::string& path, const Dict& c) {
            EXPECT_EQ(path, kOutputVolumeKeyPath);
            changes.push_back({c.get(kChangeNewKey).number(), c.get(kChangeOldKey).number()});
        });
    }
    std::vector<Change> changes;
};

TEST_F(AudioSessionTest, ObserversSeeEveryChangeWithOldAndNewValues) {
    record(kObservingOptionNew | kObservingOptionOld);
    session().changeOutputVolume(0.25f);
    session().adjustOutputVolume(0.0625f);
    session().changeOutputVolume(1.5f);  // clamped
    session().adjustOutputVolume(0.0625f);  // at the top: reported, unchanged
    session().changeOutputVolume(-1.0f);

    // Pairs are old then new, starting from a reset volume of 0.5. Setting 0.25 gives 0.5 to 0.25,
    // and adding 0.0625 gives 0.3125. The value 1.5 is clamped to 1.0, a step up at 1.0 still
    // reports 1.0 to 1.0, and -1.0 becomes 0.0.
    const std::vector<std::pair<double, double>> expected{
        {0.5, 0.25}, {0.25, 0.3125}, {0.3125, 1.0}, {1.0, 1.0}, {1.0, 0.0}};
    ASSERT_EQ(changes.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(changes[i].oldValue, expected[i].first) << i;
        EXPECT_EQ(changes[i].newValue, expected[i].second) << i;
    }
    EXPECT_EQ(session().outputVolume(), 0.0f);
}

TEST_F(AudioSessionTest, ObservationOptionsChooseTheKeysAndRemovalStopsDelivery) {
    auto onlyNew = record(kObservingOptionNew);
    // A key path other than the output volume's is answered with token 0.
    EXPECT_EQ(session().addObserver("volume", kObservingOptionNew, [](const std::string&, const Dict&) {}), 0u);
    session().changeOutputVolume(0.75f);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].newValue, 0.75);
    // Without the old option, the change carries no old value.
    EXPECT_FALSE(changes[0].oldValue);
    session().removeObserver(onlyNew);
    session().changeOutputVolume(0.5f);
    EXPECT_EQ(changes.size(), 1u);
}

TEST_F(AudioSessionTest, CategoryAndActivationReportTheirErrors) {
    EXPECT_TRUE(session().setCategory(kCategoryPlayback, kCategoryOptionMixWithOthers));
    EXPECT_EQ(session().category(), kCategoryPlayback);
    EXPECT_EQ(session().categoryOptions(), unsigned(kCategoryOptionMixWithOthers));

    // An unknown category name is refused with kErrorBadParameter, and the earlier category stays.
    auto bad = session().setCategory("AVAudioSessionCategoryLoud", 0);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().code, kErrorBadParameter);
    EXPECT_EQ(session().category(), kCategoryPlayback);

    // failNextSetCategory and failNextActivation each make only the next call fail, with the given
    // error.
    session().failNextSetCategory({kErrorDomain, 1, "busy"});
    EXPECT_FALSE(session().setCategory(kCategoryPlayback, 0));
    EXPECT_TRUE(session().setCategory(kCategoryPlayback, 0));  // once only

    session().failNextActivation({kErrorDomain, 2, "no"});
    EXPECT_FALSE(session().setActive(true));
    // A failed activation leaves the session inactive.
    EXPECT_FALSE(session().isActive());
    EXPECT_TRUE(session().setActive(true));
    EXPECT_TRUE(session().isActive());
}

// Began posts type 1 and deactivates the session, and activation is then refused with
// kErrorInsufficientPriority. Ended posts type 0 and allows activation again.
TEST_F(AudioSessionTest, InterruptionsPostTheirTypeAndBlockActivationUntilEnded) {
    std::vector<std::optional<std::int64_t>> types;
    auto token = NotificationCenter::defaultCenter().addObserver(kInterruptionNotification, [&](const Notification& n) {
        EXPECT_EQ(n.object, &session());
        types.push_back(n.userInfo.get(kInterruptionTypeKey).integer());
    });
    ASSERT_TRUE(session().setActive(true));
    session().interrupt(InterruptionType::Began);
    EXPECT_FALSE(session().isActive());
    auto refused = session().setActive(true);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, kErrorInsufficientPriority);
    session().interrupt(InterruptionType::Ended);
    EXPECT_TRUE(session().setActive(true));
    NotificationCenter::defaultCenter().removeObserver(token);
    EXPECT_EQ(types, (std::vector<std::optional<std::int64_t>>{1, 0}));
}

// The volume view holds a single slider showing the current volume. Moving it sets the session
// volume, and observers see one change from 0.375.
TEST_F(AudioSessionTest, TheVolumeViewSliderShowsAndSetsTheDeviceVolume) {
    session().changeOutputVolume(0.375f);
    platform::ui::VolumeView view;
    ASSERT_EQ(view.subviews().size(), 1u);
    auto slider = std::dynamic_pointer_cast<platform::ui::Slider>(view.subviews()[0]);
    ASSERT_TRUE(slider);
    EXPECT_EQ(slider->value(), 0.375f);
    record(kObservingOptionNew | kObservingOptionOld);
    slider->setValue(0.8f);
    EXPECT_EQ(session().outputVolume(), 0.8f);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].oldValue, 0.375);
}

}  // namespace
