/*
 * Simulates an accelerometer and feeds its samples to motion managers. A process-wide sensor keeps
 * the current acceleration, its availability, a periodic flag and weak references to every started
 * manager's state. Starting a manager bumps its generation, registers its state with the sensor
 * and begins a chain of delayed ticks on the caller's queue. Each tick reads the sensor, delivers
 * the sample and schedules the next tick. A sample is recorded as latest and then handed to the
 * handler on the same queue. Stopping bumps the generation again, so queued ticks and deliveries
 * see a changed value and drop out.
 */
#include "platform/motion/MotionManager.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <vector>

namespace platform::motion {

using foundation::Clock;
using foundation::DispatchQueue;

// Held by shared_ptr so that queued closures can keep weak references and find out whether the
// manager is gone. Every field is read and written under `mutex`.
struct MotionManager::State : std::enable_shared_from_this<State> {
    mutable std::mutex mutex;
    // Seconds between ticks; starts at the same 0.01 floor the setter enforces.
    double interval = 0.01;
    bool active = false;
    std::uint64_t generation = 0;  // bumped by every start and stop: stale work sees it changed
    std::optional<DispatchQueue> queue;
    std::shared_ptr<Handler> handler;
    // The last sample delivered while active. Stopping does not clear it, so accelerometerData()
    // still answers afterwards.
    std::optional<AccelerometerData> latest;

    void deliver(const AccelerometerData& data);
    void scheduleTick(std::uint64_t gen);
};

namespace {

struct Sensor {
    std::mutex mutex;
    bool available = true;
    bool periodic = true;
    Acceleration acceleration{0, -1, 0};  // upright portrait, at rest
    Clock::time_point start = Clock::now();
    // Weak, so the sensor never keeps a destroyed manager's state alive. Expired entries are
    // pruned on each start and each manual delivery.
    std::vector<std::weak_ptr<MotionManager::State>> receivers;

    static Sensor& shared() {
        // Allocated once and never freed, so a tick that runs late in program exit still finds a
        // live sensor.
        static auto* sensor = new Sensor();
        return *sensor;
    }
    AccelerometerData read() {
        std::lock_guard lock(mutex);
        // Timestamp is seconds since the sensor was created; a read 2.5 s after first use carries
        // 2.5.
        return {acceleration, std::chrono::duration<double>(Clock::now() - start).count()};
    }
};

}  // namespace

// Records the sample, then posts the handler call. The lock is released before posting so the
// queue is never entered while the mutex is held.
void MotionManager::State::deliver(const AccelerometerData& data) {
    std::unique_lock lock(mutex);
    if (!active || !queue) return;
    latest = data;
    auto gen = generation;
    auto q = *queue;
    lock.unlock();
    // The generation is captured now and compared when the task runs. A stop or restart in between
    // changes it, and the sample is dropped. The handler is copied under the lock but called
    // outside it, so a handler may call start or stop without deadlocking.
    q.async([weak = weak_from_this(), gen, data] {
        auto self = weak.lock();
        if (!self) return;
        std::shared_ptr<Handler> h;
        {
            std::lock_guard l(self->mutex);
            if (!self->active || self->generation != gen) return;
            h = self->handler;
        }
        if (h && *h) (*h)(data, std::nullopt);
    });
}

// Each tick schedules the next one with the same generation. The chain ends when the state is
// gone, inactive or restarted. The interval is read on every call, so a new interval takes effect
// at the next tick; for example, 0.05 gives a 50 ms delay.
void MotionManager::State::scheduleTick(std::uint64_t gen) {
    std::unique_lock lock(mutex);
    if (!active || generation != gen || !queue) return;
    auto delay = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(interval));
    auto q = *queue;
    lock.unlock();
    q.asyncAfter(delay, [weak = weak_from_this(), gen] {
        auto self = weak.lock();
        if (!self) return;
        auto& sensor = Sensor::shared();
        bool periodic;
        {
            std::lock_guard l(sensor.mutex);
            periodic = sensor.periodic;
        }
        // With periodic updates off, the chain keeps running but delivers nothing. Samples then
        // come only from SimulatedAccelerometer::deliver.
        if (periodic) self->deliver(sensor.read());
        self->scheduleTick(gen);
    });
}

// ---- SimulatedAccelerometer

void SimulatedAccelerometer::setAvailable(bool available) {
    auto& s = Sensor::shared();
    std::lock_guard lock(s.mutex);
    s.available = available;
}

bool SimulatedAccelerometer::available() {
    auto& s = Sensor::shared();
    std::lock_guard lock(s.mutex);
    return s.available;
}

void SimulatedAccelerometer::setAcceleration(Acceleration a) {
    auto& s = Sensor::shared();
    std::lock_guard lock(s.mutex);
    s.acceleration = a;
}

Acceleration SimulatedAccelerometer::acceleration() {
    auto& s = Sensor::shared();
    std::lock_guard lock(s.mutex);
    return s.acceleration;
}

void SimulatedAccelerometer::deliver(Acceleration a) {
    auto& s = Sensor::shared();
    std::vector<std::shared_ptr<MotionManager::State>> targets;
    {
        std::lock_guard lock(s.mutex);
        s.acceleration = a;
        // Prunes expired receivers while the lock is held, then keeps strong references so each
        // target survives the delivery below.
        std::erase_if(s.receivers, [](const auto& w) { return w.expired(); });
        for (const auto& w : s.receivers)
            if (auto r = w.lock()) targets.push_back(std::move(r));
    }
    // Read after the block because read() takes the same non-recursive mutex itself.
    auto data = s.read();
    for (const auto& t : targets) t->deliver(data);
}

void SimulatedAccelerometer::setPeriodicUpdates(bool on) {
    auto& s = Sensor::shared();
    std::lock_guard lock(s.mutex);
    s.periodic = on;
}

// Registered receivers are left as they are; only the simulated values return to their defaults.
void SimulatedAccelerometer::resetForTesting() {
    auto& s = Sensor::shared();
    std::lock_guard lock(s.mutex);
    s.available = true;
    s.periodic = true;
    s.acceleration = {0, -1, 0};
}

// ---- MotionManager

MotionManager::MotionManager() : state_(std::make_shared<State>()) {}

// Bumping the generation ends any pending ticks. The state itself is freed once the last queued
// closure holding it finishes.
MotionManager::~MotionManager() { stopAccelerometerUpdates(); }

bool MotionManager::isAccelerometerAvailable() const { return SimulatedAccelerometer::available(); }

bool MotionManager::isAccelerometerActive() const {
    std::lock_guard lock(state_->mutex);
    return state_->active;
}

double MotionManager::accelerometerUpdateInterval() const {
    std::lock_guard lock(state_->mutex);
    return state_->interval;
}

void MotionManager::setAccelerometerUpdateInterval(double seconds) {
    std::lock_guard lock(state_->mutex);
    // Floors the value: 0.001 or any negative number becomes 0.01.
    state_->interval = std::max(seconds, 0.01);
}

void MotionManager::startAccelerometerUpdates(DispatchQueue queue, Handler handler) {
    // When the sensor is unavailable, nothing changes: the manager stays inactive and the handler
    // is never called.
    if (!isAccelerometerAvailable()) return;
    std::uint64_t gen;
    {
        std::lock_guard lock(state_->mutex);
        // The new generation ends any tick chain left from an earlier start, so a restart never
        // runs two chains.
        gen = ++state_->generation;
        state_->active = true;
        state_->queue = std::move(queue);
        state_->handler = std::make_shared<Handler>(std::move(handler));
    }
    auto& s = Sensor::shared();
    {
        std::lock_guard lock(s.mutex);
        // Removes this state's own earlier entry as well as dead ones, so repeated starts register
        // it only once.
        std::erase_if(s.receivers, [&](const auto& w) { return w.expired() || w.lock() == state_; });
        s.receivers.push_back(state_);
    }
    // The first sample arrives after one interval, not immediately.
    state_->scheduleTick(gen);
}

// The state stays in the sensor's receivers; deliver() ignores it because `active` is false.
// Resetting the handler releases whatever it captured.
void MotionManager::stopAccelerometerUpdates() {
    std::lock_guard lock(state_->mutex);
    ++state_->generation;
    state_->active = false;
    state_->handler.reset();
}

std::optional<AccelerometerData> MotionManager::accelerometerData() const {
    std::lock_guard lock(state_->mutex);
    return state_->latest;
}

}  // namespace platform::motion
