/*
 * Checks on RunLoop::main() that repeating and one-shot timers fire and stop firing once
 * invalidated. It also checks that runUntil times out with false and that stop ends run. A last
 * test checks that dlog output reaches a DiagnosticCapture.
 */
#include <gtest/gtest.h>

#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"

using namespace platform::foundation;
using namespace std::chrono_literals;

TEST(Timer, RepeatsUntilInvalidated) {
    int fires = 0;
    auto start = Clock::now();
    auto t = Timer::scheduled(5ms, true, [&](Timer& self) {
        if (++fires == 4) self.invalidate();
    });
    RunLoop::main().runUntil([&] { return !t->isValid(); }, 5s);
    EXPECT_EQ(fires, 4);
    // Four fires at 5 ms intervals take at least 20 ms.
    EXPECT_GE(Clock::now() - start, 20ms);
    // Running 30 ms longer shows the invalidated timer stays silent.
    RunLoop::main().runUntil([] { return false; }, 30ms);
    EXPECT_EQ(fires, 4);
}

TEST(Timer, OneShotFiresOnceAndInvalidatedNeverFires) {
    int once = 0, never = 0;
    auto a = Timer::scheduled(1ms, false, [&](Timer&) { once++; });
    auto b = Timer::scheduled(1ms, true, [&](Timer&) { never++; });
    b->invalidate();
    RunLoop::main().runUntil([] { return false; }, 30ms);
    EXPECT_EQ(once, 1);
    EXPECT_FALSE(a->isValid());
    EXPECT_EQ(never, 0);
}

TEST(RunLoop, RunUntilTimesOutWithFalse) {
    auto start = Clock::now();
    EXPECT_FALSE(RunLoop::main().runUntil([] { return false; }, 20ms));
    EXPECT_GE(Clock::now() - start, 20ms);
}

TEST(RunLoop, StopEndsRun) {
    // stop is posted before run starts, so run must execute the posted block and then return.
    RunLoop::main().post([] { RunLoop::main().stop(); });
    RunLoop::main().run();
    SUCCEED();
}

TEST(Log, CaptureSeesDiagnosticsOnlyWhenEnabled) {
    DiagnosticCapture capture;
    dlog("Scale Data: ", 0.5);
    // The formatted message should be captured exactly when diagnosticsEnabled() is true.
    EXPECT_EQ(capture.contains("Scale Data: 0.5"), diagnosticsEnabled());
}
