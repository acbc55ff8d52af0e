/*
 * Checks the Lock_Screen_Widget bundle through WidgetHost: its declaration, the hourly timeline
 * and its renewal, the placeholder and snapshot dates, refusal on a system below the minimum, and
 * the rendered circular icon. Time is controlled by a scoped time zone and a system-clock
 * override. Wall-clock strings come from Calendar::current, so tests set the zone before building
 * dates. Each host() call loads a fresh host from the bundle body, and render() draws the first
 * entry of a new timeline.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "Lock_Screen_Widget.h"
#include "Lock_Screen_WidgetBundle.h"
#include "TimeZone.h"
#include "platform/foundation/Bundle.h"
#include "platform/widgetkit/WidgetHost.h"

using namespace orvo::widget;
using namespace platform::widgetkit;
using namespace std::chrono;
using platform::graphics::Bitmap;

namespace {

const std::string kKind = "Lock_Screen_Widget";
const std::string kDefaultEmoji = "\U0001F603";

class Quillet : public ::testing::Test {
protected:
    // Points the main bundle at the widget's resources before each test, ahead of any host load.
    void SetUp() override { platform::foundation::Bundle::setMainRoot(QUILLET_BUNDLE_DIR); }

    WidgetHost host() {
        auto h = WidgetHost::load(Lock_Screen_WidgetBundle{}.body());
        EXPECT_TRUE(h) << h.error().description;
        return std::move(h).value();
    }

    Date local(int year, int month, int day, int hour, int minute) {
        // Converts wall-clock fields in the current zone to a Date. A failed conversion fails the
        // test and yields Date{}.
        auto d = Calendar::current().date(LocalDateTime{year, month, day, hour, minute, 0});
        EXPECT_TRUE(d);
        return d.value_or(Date{});
    }

    std::vector<std::string> wallClock(const HostedTimeline& t) {
        std::vector<std::string> out;
        for (const auto& e : t.entries) {
            auto f = Calendar::current().components(e.date);
            char buf[16];
            // HH:MM of each entry in the current zone, so clock changes show as skipped or
            // repeated hours.
            std::snprintf(buf, sizeof buf, "%02d:%02d", f.hour, f.minute);
            out.push_back(buf);
        }
        return out;
    }

    Bitmap render(const Dict& values) {
        auto h = host();
        auto t = h.timeline(kKind, WidgetFamily::accessoryCircular, values);
        EXPECT_TRUE(t);
        auto b = h.render(t->entries.at(0), WidgetFamily::accessoryCircular);
        EXPECT_TRUE(b) << b.error().description;
        return b ? *b : Bitmap{};
    }
};

}  // namespace

TEST_F(Quillet, TimelineHoldsFiveHourlyEntriesAndRenewsAfterTheLast) {
    ScopedTimeZone zone(kLosAngeles);
    const Date asked = local(2026, 6, 10, 10, 17);
    SystemClock::Override clock(asked);
    // Requested at 10:17 in Los Angeles, with the clock pinned to that moment.
    auto t = host().timeline(kKind, WidgetFamily::accessoryCircular, Dict{{"favoriteEmoji", "\U0001F408"}});
    ASSERT_TRUE(t) << t.error().description;
    EXPECT_EQ(wallClock(*t), (std::vector<std::string>{"10:17", "11:17", "12:17", "13:17", "14:17"}));
    EXPECT_EQ(t->entries.front().date, asked);
    for (const auto& e : t->entries) EXPECT_EQ(*e.configuration.get("favoriteEmoji").string(), "\U0001F408");
    EXPECT_EQ(t->policy.kind(), TimelineReloadPolicy::Kind::atEnd);
    // The renewal comes four hours after the request, at the date of the fifth and last entry.
    EXPECT_EQ(t->renewal(), asked + hours(4));
}

TEST_F(Quillet, TimelineAddsHoursAcrossClockChanges) {
    ScopedTimeZone zone(kBerlin);
    struct Case {
        Date asked;
        std::vector<std::string> shown;
    };
    const Case cases[] = {
        // 29 March 2026, 02:00 → 03:00: the wall clock skips an hour.
        {local(2026, 3, 29, 0, 17), {"00:17", "01:17", "03:17", "04:17", "05:17"}},
        // 25 October 2026, 03:00 → 02:00: the wall clock shows 02:17 twice.
        {local(2026, 10, 25, 0, 17), {"00:17", "01:17", "02:17", "02:17", "03:17"}},
    };
    for (const auto& c : cases) {
        SystemClock::Override clock(c.asked);
        auto t = host().timeline(kKind, WidgetFamily::accessoryCircular, {});
        ASSERT_TRUE(t);
        EXPECT_EQ(wallClock(*t), c.shown);
        // Entries are whole hours of elapsed time after the request, whatever the wall clock
        // shows. In March, index 2 therefore shows 03:17; in October, indexes 2 and 3 both show
        // 02:17.
        for (std::size_t i = 0; i < t->entries.size(); ++i) EXPECT_EQ(t->entries[i].date, c.asked + hours(i));
    }
}

TEST_F(Quillet, PlaceholderAndSnapshotAreDatedNow) {
    // The five extra seconds show that the dates equal the clock exactly, not rounded to the
    // minute.
    const Date now = local(2026, 1, 2, 3, 4) + seconds(5);
    SystemClock::Override clock(now);
    auto h = host();
    auto placeholder = h.placeholder(kKind, WidgetFamily::accessoryCircular);
    ASSERT_TRUE(placeholder);
    EXPECT_EQ(placeholder->date, now);
    // With no configuration, the placeholder carries the declared default emoji; the snapshot
    // keeps the one it is given.
    EXPECT_EQ(*placeholder->configuration.get("favoriteEmoji").string(), kDefaultEmoji);
    auto snapshot = h.snapshot(kKind, WidgetFamily::accessoryCircular, Dict{{"favoriteEmoji", "\U0001F98A"}});
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->date, now);
    EXPECT_EQ(*snapshot->configuration.get("favoriteEmoji").string(), "\U0001F98A");
}

TEST_F(Quillet, DeclaresOneCircularWidgetWithItsConfiguration) {
    auto bundle = Lock_Screen_WidgetBundle{}.body();
    ASSERT_EQ(bundle.widgets.size(), 1u);
    const auto& widget = bundle.widgets[0];
    EXPECT_EQ(widget.kind(), kKind);
    EXPECT_EQ(widget.supportedFamilies(), std::vector<WidgetFamily>{WidgetFamily::accessoryCircular});
    auto intent = widget.intentDescription();
    EXPECT_EQ(*intent.get("title").string(), "Configuration");
    auto param = *(*intent.get("parameters").array())[0].dict();
    EXPECT_EQ(*param.get("key").string(), "favoriteEmoji");
    EXPECT_EQ(*param.get("title").string(), "Favorite Emoji");
    EXPECT_EQ(*param.get("default").string(), kDefaultEmoji);
    EXPECT_EQ(bundle.minimumSystemVersion.major, 17);
    EXPECT_EQ(bundle.minimumSystemVersion.minor, 6);
}

TEST_F(Quillet, IsNotLoadedOnTheDefaultPhoneBelowItsMinimumSystem) {
    // The built-in phone runs iOS 17.5.
    auto h = WidgetHost::load(Lock_Screen_WidgetBundle{}.body(), platform::device::DeviceProfile::builtInDefault());
    // Loading itself fails with unavailableOnSystem, so no host is made.
    ASSERT_FALSE(h);
    EXPECT_EQ(h.error().code, WidgetHost::unavailableOnSystem);
}

TEST_F(Quillet, EveryEmojiLooksTheSame) {
    Bitmap reference = render({});
    ASSERT_TRUE(reference.valid());
    // A cat, an empty string, a joined family sequence and plain text must each give a bitmap
    // byte-identical to the default, so the emoji never reaches the drawing.
    for (const char* emoji : {"\U0001F408", "", "\U0001F468\u200D\U0001F469\u200D\U0001F467", "plain text"}) {
        Bitmap other = render(Dict{{"favoriteEmoji", emoji}});
        ASSERT_EQ(other.byteCount(), reference.byteCount());
        EXPECT_EQ(std::memcmp(other.data(), reference.data(), reference.byteCount()), 0) << emoji;
    }
}

TEST_F(Quillet, IconFillsTheCircleWithoutDistortion) {
    Bitmap b = render({});
    ASSERT_EQ(b.width(), 216);  // 72 points at 3× on the default phone
    ASSERT_EQ(b.height(), 216);
    auto px = [&](double dx, double dy) {
        // Offsets from the centre in units of the circle's radius.
        int x = static_cast<int>(std::floor(108 + dx * 108)), y = static_cast<int>(std::floor(108 + dy * 108));
        // Points at the pixel's four bytes.
        return b.rowAs<std::uint8_t>(y) + 4 * x;
    };
    // The film ring reaches the same radii in every direction; a stretched icon would not.
    const double directions[][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
    for (const auto& d : directions) {
        // At 0.78 and 0.94 of the radius, in all four directions, the first and fourth bytes must
        // be 255. At 0.70 the fourth byte must stay below 100.
        for (double r : {0.78, 0.94}) {
            const auto* p = px(d[0] * r, d[1] * r);
            EXPECT_EQ(p[3], 255) << d[0] << "," << d[1] << " r " << r;
            EXPECT_EQ(p[0], 255) << d[0] << "," << d[1] << " r " << r;
        }
        EXPECT_LT(px(d[0] * 0.70, d[1] * 0.70)[3], 100) << "gap inside the ring";
    }
    EXPECT_EQ(px(0, 0)[3], 255);  // the lens glass
    for (auto [x, y] : {std::pair{0, 0}, {215, 0}, {0, 215}, {215, 215}})
        EXPECT_EQ(b.rowAs<std::uint8_t>(y)[4 * x + 3], 0) << "corner outside the circle";
}
