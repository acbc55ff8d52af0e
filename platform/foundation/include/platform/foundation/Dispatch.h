#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace platform::foundation {

using Work = std::function<void()>;
using Clock = std::chrono::steady_clock;

enum class QoS { Background, Utility, Default, UserInitiated, UserInteractive };

// A queue of work items. Serial queues run one item at a time in submission order on a
// thread of their own; concurrent queues (and the global ones) run items on a shared,
// growing pool; the main queue runs items on the main run loop's thread.
// A queue is a shared handle; pending work keeps the queue alive until it has run.
class DispatchQueue {
public:
    enum class Kind { Serial, Concurrent, Main };

    static DispatchQueue serial(std::string label, QoS qos = QoS::Default);
    static DispatchQueue concurrent(std::string label, QoS qos = QoS::Default);
    static DispatchQueue main();
    static DispatchQueue global(QoS qos = QoS::Default);

    const std::string& label() const;
    QoS qos() const;
    Kind kind() const;

    void async(Work work) const;
    // Never fires before the deadline.
    void asyncAfter(Clock::time_point deadline, Work work) const;
    void asyncAfter(Clock::duration delay, Work work) const { asyncAfter(Clock::now() + delay, std::move(work)); }
    // Runs work and waits for it. Called from the queue itself (or the main thread for the
    // main queue) it runs the work inline instead of deadlocking.
    void sync(const Work& work) const;

    // True while the calling thread is running an item of this queue.
    bool isCurrent() const;
    bool operator==(const DispatchQueue& o) const { return impl_ == o.impl_; }

    struct Impl;

private:
    explicit DispatchQueue(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<Impl> impl_;
};

// Tracks a set of work items: notify or wait for all of them to finish.
class DispatchGroup {
public:
    DispatchGroup();
    void enter() const;
    void leave() const;
    void async(const DispatchQueue& queue, Work work) const;
    void notify(const DispatchQueue& queue, Work work) const;
    bool wait(Clock::duration timeout) const;  // false on time-out
    void wait() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

// One-time initialisation that is safe under concurrent first use.
class Once {
public:
    template <class F>
    void call(F&& f) {
        std::call_once(flag_, std::forward<F>(f));
    }

private:
    std::once_flag flag_;
};

bool isMainThread();

}  // namespace platform::foundation
