/*
 * Tests MotionManager against SimulatedAccelerometer, a shared simulated sensor whose
 * availability, value and periodic delivery a test sets and TearDown resets. The fixture's start
 * helper sets the update interval before starting. It then collects each reading its handler
 * receives on the main queue into readings. Readings reach the handler only while the main RunLoop
 * runs. With periodic updates off, readings come only from deliver, so the test chooses each one.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "platform/foundation/RunLoop.h"
#include "platform/motion/MotionManager.h"

using namespace std::chrono_literals;
using namespace platform::motion;
using platform::foundation::DispatchQueue;
using platform::foundation::RunLoop;

namespace {

class MotionManagerTest : public ::testing::Test {
protected:
    void TearDown() override { SimulatedAccelerometer::resetForTesting(); }

    void start(MotionManager& m, double interval) {
        m.setAccelerometerUpdateInterval(interval);
        m.startAccelerometerUpdates(DispatchQueue::main(), [this](const auto& data, const auto& error) {
            EXPECT_TRUE(platform::foundation::isMainThread());
            EXPECT_FALSE(error);
            ASSERT_TRUE(data);
            readings.push_back(data->acceleration);
        });
    }
    std::vector<Acceleration> readings;
};

TEST_F(MotionManagerTest, ReadingsArriveAtTheIntervalOnTheGivenQueue) {
    SimulatedAccelerometer::setAcceleration({0.1, -0.9, 0.2});
    MotionManager m;
    ASSERT_TRUE(m.isAccelerometerAvailable());
    // Readings come 0.02 s apart, and up to 5 s is allowed for three of them to arrive.
    start(m, 0.02);
    EXPECT_TRUE(m.isAccelerometerActive());
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return readings.size() >= 3; }, 5s));
    EXPECT_EQ(readings[2].x, 0.1);
    EXPECT_EQ(readings[2].y, -0.9);
    EXPECT_EQ(readings[2].z, 0.2);
    ASSERT_TRUE(m.accelerometerData());
    EXPECT_EQ(m.accelerometerData()->acceleration.z, 0.2);

    m.stopAccelerometerUpdates();
    auto count = readings.size();
    // 80 ms is four intervals of 0.02 s, long enough for a reading to arrive had the stop not
    // taken effect.
    RunLoop::main().runUntil([] { return false; }, 80ms);
    EXPECT_EQ(readings.size(), count);
}

TEST_F(MotionManagerTest, WithoutPeriodicUpdatesATestDecidesEveryReading) {
    SimulatedAccelerometer::setPeriodicUpdates(false);
    MotionManager m, other;
    start(m, 0.01);
    // Five intervals pass with periodic updates off, and no reading is made.
    RunLoop::main().runUntil([] { return false; }, 50ms);
    EXPECT_TRUE(readings.empty());
    EXPECT_FALSE(other.accelerometerData());  // not started: takes nothing

    // Each deliver queues one reading on the main queue for the started manager only.
    SimulatedAccelerometer::deliver({0, -1, 0});
    SimulatedAccelerometer::deliver({0.15, -1, 0});
    RunLoop::main().runPending();
    ASSERT_EQ(readings.size(), 2u);
    EXPECT_EQ(readings[1].x, 0.15);
    EXPECT_FALSE(other.accelerometerData());
}

TEST_F(MotionManagerTest, NoAccelerometerMeansNoUpdates) {
    SimulatedAccelerometer::setAvailable(false);
    MotionManager m;
    EXPECT_FALSE(m.isAccelerometerAvailable());
    start(m, 0.01);
    // Starting without an accelerometer leaves the manager inactive, so the later deliver reaches
    // no handler.
    EXPECT_FALSE(m.isAccelerometerActive());
    SimulatedAccelerometer::deliver({1, 1, 1});
    RunLoop::main().runUntil([] { return false; }, 30ms);
    EXPECT_TRUE(readings.empty());
}

TEST_F(MotionManagerTest, AManagerDestroyedWithReadingsQueuedIsNotCalled) {
    SimulatedAccelerometer::setPeriodicUpdates(false);
    {
        MotionManager m;
        start(m, 0.01);
        SimulatedAccelerometer::deliver({0, 0, 1});  // queued on the main queue, not yet run
    }
    // Running the queued reading after m is gone must not call the handler m was given.
    RunLoop::main().runPending();
    EXPECT_TRUE(readings.empty());
}

}  // namespace
