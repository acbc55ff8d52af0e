#pragma once
#include <functional>
#include <memory>
#include <optional>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Error.h"

namespace platform::motion {

// One accelerometer reading, in g, with the seconds since the sensor started.
struct Acceleration {
    double x = 0, y = 0, z = 0;
};
struct AccelerometerData {
    Acceleration acceleration;
    double timestamp = 0;
};

// The simulated sensor the managers read: the phone's current acceleration (held upright
// at rest until told otherwise). Deterministic: a reading changes only when a test or the
// simulation sets it. Any thread.
class SimulatedAccelerometer {
public:
    static void setAvailable(bool available);
    static bool available();
    static void setAcceleration(Acceleration a);
    static Acceleration acceleration();
    // Sets the acceleration and hands it at once to every manager receiving updates (each on
    // its own queue), without waiting for their next interval.
    static void deliver(Acceleration a);
    // Whether managers also read the sensor by themselves at their interval (default on).
    // Off, only deliver() produces readings: a test then decides every reading.
    static void setPeriodicUpdates(bool on);
    // Defaults again: available, upright at rest, periodic updates.
    static void resetForTesting();
};

// The accelerometer as the app sees it: readings at an interval, delivered on a queue.
class MotionManager {
public:
    using Handler = std::function<void(const std::optional<AccelerometerData>&, const std::optional<foundation::Error>&)>;

    MotionManager();
    ~MotionManager();  // stops updates
    MotionManager(const MotionManager&) = delete;
    MotionManager& operator=(const MotionManager&) = delete;

    bool isAccelerometerAvailable() const;
    bool isAccelerometerActive() const;
    double accelerometerUpdateInterval() const;
    void setAccelerometerUpdateInterval(double seconds);  // floored at 0.01 s

    // Replaces any earlier updates. Readings arrive on `queue` every interval and whenever the
    // simulation delivers one; nothing happens when no accelerometer is available.
    void startAccelerometerUpdates(foundation::DispatchQueue queue, Handler handler);
    void stopAccelerometerUpdates();
    // The latest reading, none before the first.
    std::optional<AccelerometerData> accelerometerData() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace platform::motion
