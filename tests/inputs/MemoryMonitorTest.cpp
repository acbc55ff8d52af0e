/*
 * Drives MemoryMonitor with kernel readings switched off, so only levels passed to
 * MemoryPressureSource::inject reach it. It checks that only single levels map to state names, and
 * that callbacks run off the main thread in injection order, with a cache release after warning.
 * It also checks that a second start does not double delivery, and that an event still queued when
 * its monitor is destroyed, or one with no callback set, reaches nothing.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "inputs/MemoryMonitor.h"
#include "platform/foundation/Dispatch.h"

using namespace std::chrono_literals;
using namespace platform::device;
using orvo::MemoryMonitor;
using orvo::memoryStateName;
using platform::foundation::DispatchQueue;

namespace {

// Polls every millisecond; answers false once the timeout, five seconds by default, has passed
// without done becoming true.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5000ms) {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

class MemoryMonitorTest : public ::testing::Test {
protected:
    // Real pressure readings would add unpredictable events; TearDown turns them back on for tests
    // run later in the process.
    void SetUp() override { MemoryPressureSource::setKernelReadingsEnabled(false); }
    void TearDown() override { MemoryPressureSource::setKernelReadingsEnabled(true); }
};

TEST_F(MemoryMonitorTest, LevelsMapToTheirStateNames) {
    // Only a value holding exactly one known level has a name: 0, warning combined with critical,
    // and the unknown 8 all give nullopt.
    const std::pair<MemoryPressureEvent, std::optional<std::string>> cases[] = {
        {kMemoryPressureNormal, "normal"},
        {kMemoryPressureWarning, "warning"},
        {kMemoryPressureCritical, "critical"},
        {0, std::nullopt},
        {kMemoryPressureWarning | kMemoryPressureCritical, std::nullopt},
        {8, std::nullopt}};
    for (const auto& [event, name] : cases) EXPECT_EQ(memoryStateName(event), name) << event;
}

TEST_F(MemoryMonitorTest, EachLevelEnteredReachesTheCallbackInOrderOffTheMainThread) {
    auto monitor = MemoryMonitor::make();
    std::mutex mutex;
    std::vector<std::string> seen;
    // Callbacks are set after start, so they take effect for events delivered later.
    monitor->start();
    monitor->setOnMemoryPressureChanged([&](MemoryPressureEvent e) {
        EXPECT_FALSE(platform::foundation::isMainThread());
        std::lock_guard lock(mutex);
        seen.push_back(memoryStateName(e).value_or("?"));
    });
    monitor->setReleaseCaches([&] {
        std::lock_guard lock(mutex);
        seen.push_back("caches emptied");
    });
    for (auto level : {kMemoryPressureWarning, kMemoryPressureCritical, kMemoryPressureNormal})
        MemoryPressureSource::inject(level);
    EXPECT_TRUE(waitFor([&] {
        std::lock_guard lock(mutex);
        // Three level names plus one cache release make four entries.
        return seen.size() >= 4;
    }));
    // The extra pause gives any surplus or duplicated event time to show up before the exact
    // comparison.
    std::this_thread::sleep_for(20ms);
    std::lock_guard lock(mutex);
    // The release follows warning only; critical and normal add no release in this sequence.
    EXPECT_EQ(seen, (std::vector<std::string>{"warning", "caches emptied", "critical", "normal"}));
}

TEST_F(MemoryMonitorTest, ASecondStartDoesNotDoubleTheEvents) {
    auto monitor = MemoryMonitor::make();
    std::atomic<int> calls{0};
    monitor->setOnMemoryPressureChanged([&](MemoryPressureEvent) { ++calls; });
    monitor->start();
    // A repeated start must not register a second listener; otherwise the one warning below would
    // call back twice.
    monitor->start();
    MemoryPressureSource::inject(kMemoryPressureWarning);
    EXPECT_TRUE(waitFor([&] { return calls.load() >= 1; }));
    // A doubled delivery would arrive within this pause and make the count 2.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(calls.load(), 1);
}

// An event handed to the queue while the monitor lives but run after it is gone does
// nothing; so does an event with no callback set.
TEST_F(MemoryMonitorTest, LateEventsAndEventsWithoutACallbackDoNothing) {
    auto queue = DispatchQueue::serial("memory events");
    std::promise<void> release;
    auto gate = release.get_future().share();
    // The serial queue stays blocked, so the critical event below is queued while the monitor
    // lives but cannot run until after reset.
    queue.async([gate] { gate.wait(); });  // holds the queue

    std::atomic<int> calls{0}, cachesEmptied{0};
    auto monitor = MemoryMonitor::make(queue);
    monitor->start();
    monitor->setOnMemoryPressureChanged([&](MemoryPressureEvent) { ++calls; });
    monitor->setReleaseCaches([&] { ++cachesEmptied; });
    MemoryPressureSource::inject(kMemoryPressureCritical);
    // The monitor is destroyed while its event still waits behind the gate.
    monitor.reset();
    release.set_value();
    // An empty synchronous block returns only after all earlier work on the serial queue has run,
    // including the late event.
    queue.sync([] {});

    // This monitor has no callbacks, and its warning must not reach the destroyed monitor's
    // callbacks either.
    auto silent = MemoryMonitor::make(queue);
    silent->start();
    MemoryPressureSource::inject(kMemoryPressureWarning);
    queue.sync([] {});
    // Neither the late critical event nor the callback-less warning may touch the counters.
    EXPECT_EQ(calls.load(), 0);
    EXPECT_EQ(cachesEmptied.load(), 0);
}

}  // namespace
