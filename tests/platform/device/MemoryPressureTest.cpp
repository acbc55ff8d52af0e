/*
 * Tests reading memory pressure from the kernel's pressure-stall text and delivering pressure
 * events to dispatch sources. The fixture turns kernel readings off, so sources see only events
 * the test injects, and turns them back on afterwards. Sources hear nothing until resumed and
 * filter events by their mask. Each runs its handler on the queue it was made with or, without
 * one, on a global queue.
 */
#include <gtest/gtest.h>

#include <future>
#include <vector>

#include "platform/device/MemoryPressure.h"

using namespace platform::device;
using platform::foundation::DispatchQueue;

namespace {

TEST(PressureStall, KernelFiguresGiveTheLevel) {
    struct Case {
        const char* text;
        std::optional<MemoryPressureEvent> level;  // none: not readable
    };
    // Texts with some and full figures map to a level. An empty text, a non-numeric figure, a
    // figure above 100 or a text with only a full line cannot be read.
    const Case cases[] = {
        {"some avg10=0.00 avg60=0.00 avg300=0.00 total=0\nfull avg10=0.00 avg60=0.00 avg300=0.00 total=0\n",
         kMemoryPressureNormal},
        {"some avg10=12.50 avg60=3.00 avg300=1.00 total=99\nfull avg10=2.00 avg60=0.00 avg300=0.00 total=9\n",
         kMemoryPressureWarning},
        {"some avg10=20.00 avg60=3.00 avg300=1.00 total=99\nfull avg10=10.00 avg60=0.00 avg300=0.00 total=9\n",
         kMemoryPressureCritical},
        {"some avg10=45.00 avg60=3.00 avg300=1.00 total=99\n", kMemoryPressureCritical},
        {"", std::nullopt},
        {"some avg10=abc avg60=0.00\n", std::nullopt},
        {"some avg10=250.0\n", std::nullopt},
        {"full avg10=1.00\n", std::nullopt},
    };
    for (const auto& c : cases) {
        auto stall = parsePressureStall(c.text);
        EXPECT_EQ(stall.has_value(), c.level.has_value()) << c.text;
        // Levels are compared only when both sides have one; a mismatch in readability is already
        // caught by the check above.
        if (stall && c.level) {
            EXPECT_EQ(levelForPressureStall(*stall), *c.level) << c.text;
        }
    }
}

class MemoryPressureSourceTest : public ::testing::Test {
protected:
    void SetUp() override { MemoryPressureSource::setKernelReadingsEnabled(false); }
    void TearDown() override { MemoryPressureSource::setKernelReadingsEnabled(true); }
};

TEST_F(MemoryPressureSourceTest, ResumedSourcesHearTheLevelsTheirMaskIncludesInOrder) {
    auto queue = DispatchQueue::serial("pressure");
    auto all = MemoryPressureSource::make(kMemoryPressureAll, queue);
    auto criticalOnly = MemoryPressureSource::make(kMemoryPressureCritical, queue);
    auto notResumed = MemoryPressureSource::make(kMemoryPressureAll, queue);
    std::vector<MemoryPressureEvent> seenAll, seenCritical;
    int seenNotResumed = 0;
    all->setEventHandler([&] { seenAll.push_back(all->data()); });
    criticalOnly->setEventHandler([&] { seenCritical.push_back(criticalOnly->data()); });
    notResumed->setEventHandler([&] { ++seenNotResumed; });
    all->resume();
    criticalOnly->resume();

    for (auto level : {kMemoryPressureWarning, kMemoryPressureCritical, kMemoryPressureNormal})
        MemoryPressureSource::inject(level);
    MemoryPressureSource::inject(kMemoryPressureWarning | kMemoryPressureCritical);  // not one level: ignored
    // Waiting on an empty block lets every handler queued before it run first.
    queue.sync([] {});
    EXPECT_EQ(seenAll, (std::vector<MemoryPressureEvent>{kMemoryPressureWarning, kMemoryPressureCritical,
                                                          kMemoryPressureNormal}));
    // The critical-only source hears just the critical event.
    EXPECT_EQ(seenCritical, std::vector<MemoryPressureEvent>{kMemoryPressureCritical});
    EXPECT_EQ(seenNotResumed, 0);

    all->cancel();
    // After cancel the all-levels source hears nothing more, while the critical-only source gets
    // its second event.
    MemoryPressureSource::inject(kMemoryPressureCritical);
    queue.sync([] {});
    EXPECT_EQ(seenAll.size(), 3u);
    EXPECT_EQ(seenCritical.size(), 2u);
}

TEST_F(MemoryPressureSourceTest, WithoutAQueueTheHandlerRunsOnTheDefaultGlobalQueue) {
    auto source = MemoryPressureSource::make(kMemoryPressureAll);
    std::promise<std::pair<MemoryPressureEvent, bool>> got;
    // The promise records the level and whether the handler ran on the main thread.
    source->setEventHandler([&] { got.set_value({source->data(), platform::foundation::isMainThread()}); });
    source->resume();
    MemoryPressureSource::inject(kMemoryPressureWarning);
    auto f = got.get_future();
    ASSERT_EQ(f.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    auto [level, onMain] = f.get();
    EXPECT_EQ(level, kMemoryPressureWarning);
    EXPECT_FALSE(onMain);
    source->cancel();
}

}  // namespace
