/*
 * Checks NewestOnlyQueue with two tests. While a job runs, later submissions replace one another,
 * so only the newest waiting job runs next. Jobs also never run at the same time. submit returns a
 * count that is summed as the number of jobs replaced. A promise gate holds the first job running
 * so a burst can land while it is in flight.
 */
#include "preview/NewestOnlyQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace orvo {
namespace {

using namespace std::chrono_literals;

TEST(NewestOnlyQueue, ABurstRunsTheJobInFlightAndTheNewestOnlyInOrder) {
    NewestOnlyQueue queue("test.newest");
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    std::promise<void> started;
    std::mutex mutex;
    std::vector<int> ran;
    queue.submit([&] {
        started.set_value();
        gate.wait();
        std::lock_guard lock(mutex);
        ran.push_back(0);
    });
    // Waits until job 0 is inside, so all twenty later jobs queue behind it.
    started.get_future().wait();
    int replaced = 0;
    for (int i = 1; i <= 20; ++i)
        replaced += queue.submit([&, i] {
            std::lock_guard lock(mutex);
            ran.push_back(i);
        });
    // Each of jobs 2 to 20 replaces the one waiting before it, which makes 19 replacements.
    EXPECT_EQ(replaced, 19);
    release.set_value();
    // Polls for up to about 2 s until the two expected jobs have run.
    for (int spins = 0; spins < 2000 && queue.ranCount() < 2; ++spins) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(20ms);  // a wrongly kept older job would run by now
    std::lock_guard lock(mutex);
    EXPECT_EQ(ran, (std::vector<int>{0, 20}));
}

TEST(NewestOnlyQueue, SubmissionsFromManyThreadsEndOnTheLastOneAndNeverOverlap) {
    NewestOnlyQueue queue("test.newest.threads");
    std::atomic<int> running{0}, overlaps{0}, last{-1};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i)
                queue.submit([&, v = t * 100 + i] {
                    // A non-zero previous count means another job was still running.
                    if (running.fetch_add(1) != 0) ++overlaps;
                    std::this_thread::sleep_for(50us);
                    last = v;
                    running.fetch_sub(1);
                });
        });
    for (auto& t : threads) t.join();
    // One more from here is the newest of all: it must be the last to run.
    std::promise<void> done;
    // Submitted after every thread has joined, so it is newer than any job still waiting.
    queue.submit([&] {
        last = 1000;
        done.set_value();
    });
    ASSERT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
    std::this_thread::sleep_for(10ms);
    EXPECT_EQ(last.load(), 1000);
    EXPECT_EQ(overlaps.load(), 0);
}

}  // namespace
}  // namespace orvo
