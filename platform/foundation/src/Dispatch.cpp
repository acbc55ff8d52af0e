/*
 * Runs work items on three kinds of queue. Main queues post to the main RunLoop, concurrent queues
 * hand items to a shared pool of detached worker threads, and serial queues keep their own list,
 * which at most one detached thread drains at a time. A thread-local marker names the queue whose
 * item a thread is running, and isCurrent and sync use it to decide when to run work inline.
 * Delayed work goes to the run loop's timed list for the main queue and otherwise to a scheduler
 * thread that calls async at the deadline. Groups count outstanding work and dispatch their notify
 * items when that count returns to zero.
 */
#include "platform/foundation/Dispatch.h"

#include <deque>
#include <future>
#include <map>
#include <thread>

#include "platform/foundation/RunLoop.h"

namespace platform::foundation {

namespace {

// Set during static initialisation, so it records the thread that runs that initialisation;
// isMainThread compares against it.
const std::thread::id gMainThreadId = std::this_thread::get_id();
// Points at the queue whose item this thread is running, or null; isCurrent and sync read it.
thread_local const DispatchQueue::Impl* tlsCurrentQueue = nullptr;

// Restores the current-queue marker of the thread when an item ends.
struct CurrentQueueScope {
    explicit CurrentQueueScope(const DispatchQueue::Impl* q) : saved(tlsCurrentQueue) { tlsCurrentQueue = q; }
    ~CurrentQueueScope() { tlsCurrentQueue = saved; }
    const DispatchQueue::Impl* saved;
};

// A pool of detached worker threads that grows while all are busy and shrinks when idle.
class WorkerPool {
public:
    static WorkerPool& shared() {
        static auto* pool = new WorkerPool();  // lives until exit; workers may outlive main()
        return *pool;
    }

    void submit(Work work) {
        std::unique_lock lock(mutex_);
        tasks_.push_back(std::move(work));
        // A new thread starts only when no worker is waiting. With idle_ 0 and threads_ 3 a fourth
        // thread starts, while with idle_ 1 the waiter is just woken. At 64 threads with none
        // idle, the task stays in tasks_ until a worker finishes.
        if (idle_ == 0 && threads_ < kMaxThreads) {
            ++threads_;
            std::thread([this] { loop(); }).detach();
        } else {
            cv_.notify_one();
        }
    }

private:
    static constexpr int kMaxThreads = 64;

    void loop() {
        std::unique_lock lock(mutex_);
        for (;;) {
            while (tasks_.empty()) {
                // idle_ counts threads parked in this wait, so submit knows a notify will be
                // answered. A worker that sees no task for 2 seconds leaves, and it lowers
                // threads_ under the lock so later submits start replacements.
                ++idle_;
                bool woke = cv_.wait_for(lock, std::chrono::seconds(2), [this] { return !tasks_.empty(); });
                --idle_;
                if (!woke) {
                    --threads_;
                    return;
                }
            }
            Work w = std::move(tasks_.front());
            tasks_.pop_front();
            lock.unlock();
            w();
            // The finished work is destroyed before the lock is taken again, so destructors of
            // captured state never run while the pool mutex is held.
            w = nullptr;
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Work> tasks_;
    int threads_ = 0;
    int idle_ = 0;
};

}  // namespace

struct DispatchQueue::Impl : std::enable_shared_from_this<DispatchQueue::Impl> {
    std::string label;
    QoS qos;
    Kind kind;

    // Serial queues: items and whether a drain thread is active.
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<Work> items;
    bool draining = false;

    Impl(std::string l, QoS q, Kind k) : label(std::move(l)), qos(q), kind(k) {}

    // The wrapping lambdas and the drain thread hold a shared_ptr to this Impl, so the queue stays
    // alive while an item is pending or a drain runs, even with no DispatchQueue handle left.
    void async(Work work) {
        switch (kind) {
            case Kind::Main:
                RunLoop::main().post([self = shared_from_this(), work = std::move(work)] {
                    CurrentQueueScope scope(self.get());
                    work();
                });
                return;
            case Kind::Concurrent:
                WorkerPool::shared().submit([self = shared_from_this(), work = std::move(work)] {
                    CurrentQueueScope scope(self.get());
                    work();
                });
                return;
            case Kind::Serial: {
                std::unique_lock lock(mutex);
                items.push_back(std::move(work));
                // draining stays true while a drain thread exists. Keeping at most one such thread
                // is what makes a serial queue run its items one at a time in submission order.
                if (!draining) {
                    draining = true;
                    std::thread([self = shared_from_this()] { self->drain(); }).detach();
                } else {
                    cv.notify_one();
                }
                return;
            }
        }
    }

    // One thread per busy serial queue; it lingers briefly so bursts reuse it.
    void drain() {
        CurrentQueueScope scope(this);
        std::unique_lock lock(mutex);
        for (;;) {
            // The timeout check and the clearing of draining happen under the lock that async
            // takes. An item pushed before the timeout satisfies the predicate, and one pushed
            // after finds draining false and starts a new thread.
            if (items.empty() &&
                !cv.wait_for(lock, std::chrono::milliseconds(250), [this] { return !items.empty(); })) {
                draining = false;
                return;
            }
            Work w = std::move(items.front());
            items.pop_front();
            lock.unlock();
            w();
            w = nullptr;
            lock.lock();
        }
    }
};

namespace {

// Holds delayed work until its deadline, then hands it to its queue.
class DelayScheduler {
public:
    static DelayScheduler& shared() {
        static auto* s = new DelayScheduler();
        return *s;
    }

    void add(Clock::time_point when, std::shared_ptr<DispatchQueue::Impl> queue, Work work) {
        std::unique_lock lock(mutex_);
        // Entries are ordered by deadline. The loop thread starts on the first add, and the notify
        // lets it shorten its sleep when the new deadline comes before the one it waits for.
        pending_.emplace(when, Entry{std::move(queue), std::move(work)});
        if (!started_) {
            started_ = true;
            std::thread([this] { loop(); }).detach();
        }
        cv_.notify_one();
    }

private:
    struct Entry {
        std::shared_ptr<DispatchQueue::Impl> queue;
        Work work;
    };

    void loop() {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (pending_.empty()) {
                cv_.wait(lock);
                continue;
            }
            auto when = pending_.begin()->first;
            // wait_until can return early, on a new entry or spuriously, so the loop reads the
            // earliest deadline again on every pass.
            if (Clock::now() < when) {
                cv_.wait_until(lock, when);
                continue;
            }
            Entry e = std::move(pending_.begin()->second);
            pending_.erase(pending_.begin());
            // The lock is dropped for the hand-off because async may lock the queue's mutex or
            // start a thread, and add() must not wait behind that.
            lock.unlock();
            e.queue->async(std::move(e.work));
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::multimap<Clock::time_point, Entry> pending_;
    bool started_ = false;
};

}  // namespace

bool isMainThread() { return std::this_thread::get_id() == gMainThreadId; }

DispatchQueue DispatchQueue::serial(std::string label, QoS qos) {
    return DispatchQueue(std::make_shared<Impl>(std::move(label), qos, Kind::Serial));
}

DispatchQueue DispatchQueue::concurrent(std::string label, QoS qos) {
    return DispatchQueue(std::make_shared<Impl>(std::move(label), qos, Kind::Concurrent));
}

DispatchQueue DispatchQueue::main() {
    // This queue posts to the main RunLoop, so its items run only while some thread runs that
    // loop.
    static const DispatchQueue q(std::make_shared<Impl>("com.apple.main-thread", QoS::UserInteractive, Kind::Main));
    return q;
}

DispatchQueue DispatchQueue::global(QoS qos) {
    static const DispatchQueue queues[] = {
        DispatchQueue(std::make_shared<Impl>("global.background", QoS::Background, Kind::Concurrent)),
        DispatchQueue(std::make_shared<Impl>("global.utility", QoS::Utility, Kind::Concurrent)),
        DispatchQueue(std::make_shared<Impl>("global.default", QoS::Default, Kind::Concurrent)),
        DispatchQueue(std::make_shared<Impl>("global.user-initiated", QoS::UserInitiated, Kind::Concurrent)),
        DispatchQueue(std::make_shared<Impl>("global.user-interactive", QoS::UserInteractive, Kind::Concurrent)),
    };
    // Indexing requires QoS's numeric values to follow the array order, from Background at 0 to
    // UserInteractive at 4.
    return queues[static_cast<int>(qos)];
}

const std::string& DispatchQueue::label() const { return impl_->label; }
QoS DispatchQueue::qos() const { return impl_->qos; }
DispatchQueue::Kind DispatchQueue::kind() const { return impl_->kind; }

void DispatchQueue::async(Work work) const { impl_->async(std::move(work)); }

void DispatchQueue::asyncAfter(Clock::time_point deadline, Work work) const {
    // Delayed main-queue work goes straight to the run loop's timed list. Other kinds go through
    // the shared scheduler thread, which calls async when the deadline comes.
    if (impl_->kind == Kind::Main) {
        RunLoop::main().postAt(deadline, [self = impl_, work = std::move(work)] {
            CurrentQueueScope scope(self.get());
            work();
        });
        return;
    }
    DelayScheduler::shared().add(deadline, impl_, std::move(work));
}

bool DispatchQueue::isCurrent() const {
    if (tlsCurrentQueue == impl_.get()) return true;
    // On the main thread the main queue counts as current even outside any item, for example in
    // code called directly from main().
    return impl_->kind == Kind::Main && isMainThread();
}

void DispatchQueue::sync(const Work& work) const {
    // Running inline avoids a deadlock when a queue syncs onto itself. Concurrent queues impose no
    // order, so the caller's thread runs the work directly with the marker set to this queue.
    if (isCurrent() || impl_->kind == Kind::Concurrent) {
        CurrentQueueScope scope(impl_.get());
        work();
        return;
    }
    std::promise<void> done;
    auto finished = done.get_future();
    // Capturing by reference works only because this call blocks on the future until the item has
    // run.
    impl_->async([&] {
        work();
        done.set_value();
    });
    finished.wait();
}

// ---- DispatchGroup

struct DispatchGroup::State {
    std::mutex mutex;
    std::condition_variable cv;
    int count = 0;
    std::vector<std::pair<DispatchQueue, Work>> notifies;
};

DispatchGroup::DispatchGroup() : state_(std::make_shared<State>()) {}

void DispatchGroup::enter() const {
    std::lock_guard lock(state_->mutex);
    ++state_->count;
}

void DispatchGroup::leave() const {
    // A waiter may destroy its group as soon as the count reaches zero: keep the state alive.
    auto state = state_;
    std::vector<std::pair<DispatchQueue, Work>> ready;
    {
        std::lock_guard lock(state->mutex);
        if (state->count == 0) return;  // unbalanced leave: ignored rather than corrupting the count
        // Notify items are taken out when the count reaches zero and dispatched after the lock is
        // released, so their queues' async never runs under the group mutex.
        if (--state->count == 0) ready.swap(state->notifies);
        state->cv.notify_all();
    }
    for (auto& [q, w] : ready) q.async(std::move(w));
}

void DispatchGroup::async(const DispatchQueue& queue, Work work) const {
    // enter comes before the post, so a wait or notify issued right after this call already sees
    // the work counted.
    enter();
    queue.async([g = *this, work = std::move(work)] {
        work();
        g.leave();
    });
}

void DispatchGroup::notify(const DispatchQueue& queue, Work work) const {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->count > 0) {
            state_->notifies.emplace_back(queue, std::move(work));
            return;
        }
    }
    // With nothing outstanding the work is dispatched at once and not stored.
    queue.async(std::move(work));
}

bool DispatchGroup::wait(Clock::duration timeout) const {
    std::unique_lock lock(state_->mutex);
    // Returns false if the count is still above zero when the timeout expires.
    return state_->cv.wait_for(lock, timeout, [&] { return state_->count == 0; });
}

void DispatchGroup::wait() const {
    std::unique_lock lock(state_->mutex);
    state_->cv.wait(lock, [&] { return state_->count == 0; });
}

}  // namespace platform::foundation
