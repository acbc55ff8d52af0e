/*
 * Exercises serial and concurrent queues, delayed work, reentrant sync, the main queue, groups and
 * one-time initialisation. Most tests queue work through DispatchGroup::async, or through enter
 * and leave. They then wait on the group with a timeout, so a hang fails the test instead of
 * blocking it. Tests that target the main queue run on the main thread and spin
 * RunLoop::main().runUntil. This gives work posted from another thread a loop to run on.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/RunLoop.h"

using namespace platform::foundation;
using namespace std::chrono_literals;

TEST(DispatchQueue, SerialRunsInOrderOneAtATime) {
    auto q = DispatchQueue::serial("test.serial");
    std::vector<int> order;
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    DispatchGroup g;
    for (int i = 0; i < 200; ++i)
        g.async(q, [&, i] {
            // fetch_add returns the previous count, so a nonzero value means another block was
            // still inside.
            if (running.fetch_add(1) != 0) overlapped = true;
            order.push_back(i);  // unguarded on purpose: a serial queue needs no lock
            // Occasional sleeps widen the window in which any overlap would show.
            if (i % 50 == 0) std::this_thread::sleep_for(1ms);
            running.fetch_sub(1);
        });
    ASSERT_TRUE(g.wait(10s));
    EXPECT_FALSE(overlapped);
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
}

TEST(DispatchQueue, ConcurrentRunsInParallel) {
    auto q = DispatchQueue::global(QoS::Utility);
    std::atomic<int> arrived{0};
    DispatchGroup g;
    for (int i = 0; i < 2; ++i)
        g.async(q, [&] {
            // The 5 s bound on the spin lets a queue that runs blocks one at a time fail the count
            // check instead of hanging.
            arrived.fetch_add(1);
            // Each waits for the other: only finishes if both run at once.
            auto until = Clock::now() + 5s;
            while (arrived.load() < 2 && Clock::now() < until) std::this_thread::yield();
        });
    ASSERT_TRUE(g.wait(10s));
    EXPECT_EQ(arrived.load(), 2);
}

TEST(DispatchQueue, AsyncAfterNeverFiresEarly) {
    auto q = DispatchQueue::serial("test.after");
    std::mutex m;
    std::vector<std::pair<Clock::time_point, Clock::time_point>> fired;
    DispatchGroup g;
    // Deadlines are scheduled out of order, and the last check requires them to fire sorted by
    // deadline: 0, 5, 15, 30 ms.
    for (auto delay : {30ms, 5ms, 15ms, 0ms}) {
        // enter and leave are used by hand because asyncAfter is called on the queue, not through
        // the group.
        g.enter();
        auto deadline = Clock::now() + delay;
        q.asyncAfter(deadline, [&, deadline] {
            {
                std::lock_guard l(m);
                fired.emplace_back(deadline, Clock::now());
            }
            g.leave();  // after unlocking: the waiter may end the test at once
        });
    }
    ASSERT_TRUE(g.wait(5s));
    ASSERT_EQ(fired.size(), 4u);
    for (auto [deadline, at] : fired) EXPECT_GE(at, deadline);
    for (std::size_t i = 1; i < fired.size(); ++i) EXPECT_LE(fired[i - 1].first, fired[i].first);
}

TEST(DispatchQueue, SyncReturnsAfterWorkAndIsReentrant) {
    auto q = DispatchQueue::serial("test.sync");
    int value = 0;
    q.sync([&] {
        value = 1;
        q.sync([&] { value = 2; });  // would deadlock on a naive queue
        EXPECT_TRUE(q.isCurrent());
    });
    EXPECT_EQ(value, 2);
    // Once the sync call returns, the calling thread is no longer reported as on the queue.
    EXPECT_FALSE(q.isCurrent());
}

TEST(DispatchQueue, MainQueueWorkRunsOnTheRunLoopThread) {
    // The main-queue checks below only mean something if gtest runs this body on the main thread.
    ASSERT_TRUE(isMainThread());
    std::atomic<bool> ranOnMain{false}, done{false};
    std::thread other([&] {
        EXPECT_FALSE(isMainThread());
        DispatchQueue::main().async([&] {
            ranOnMain = isMainThread() && DispatchQueue::main().isCurrent();
            done = true;
        });
    });
    // The main thread must spin the run loop here, or the block posted from the other thread never
    // runs and done stays false.
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return done.load(); }, 5s));
    other.join();
    EXPECT_TRUE(ranOnMain);
}

TEST(DispatchQueue, SyncOntoMainFromAnotherThreadWaitsForTheRunLoop) {
    std::atomic<bool> finished{false};
    int value = 0;
    std::thread other([&] {
        // This call blocks the helper thread until the main run loop runs the block, so join has
        // to come after runUntil.
        DispatchQueue::main().sync([&] { value = 5; });
        finished = true;
    });
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return finished.load(); }, 5s));
    other.join();
    EXPECT_EQ(value, 5);
}

TEST(DispatchGroup, NotifyRunsAfterAllLeave) {
    DispatchGroup g;
    std::atomic<int> done{0};
    std::atomic<bool> notified{false};
    auto q = DispatchQueue::concurrent("test.group");
    for (int i = 0; i < 8; ++i)
        g.async(q, [&] {
            std::this_thread::sleep_for(2ms);
            done++;
        });
    // notified becomes true only if all eight increments had happened, which proves notify waited
    // for every block.
    g.notify(DispatchQueue::main(), [&] { notified = done.load() == 8; });
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return notified.load(); }, 5s));
}

TEST(Once, ConcurrentFirstUseRunsOnce) {
    Once once;
    std::atomic<int> calls{0};
    std::vector<std::thread> ts;
    // Eight threads race on the first use; the count below requires the block to run exactly once
    // among them.
    for (int i = 0; i < 8; ++i) ts.emplace_back([&] { once.call([&] { calls++; }); });
    for (auto& t : ts) t.join();
    EXPECT_EQ(calls.load(), 1);
}
