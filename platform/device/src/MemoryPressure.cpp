/*
 * Turns the kernel's memory pressure-stall figures into normal, warning or critical levels and
 * hands each change to every resumed source whose mask includes that level. A process-wide
 * registry holds weak references to resumed sources. resume() adds one and starts a two-second
 * poll on the utility global queue; the poll stops itself once no source is alive or the kernel
 * has no pressure file. Each source queues the levels it receives and drains them one at a time on
 * its own queue, setting data() before calling the handler. inject() feeds the same path by hand.
 */
#include "platform/device/MemoryPressure.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace platform::device {

using foundation::DispatchQueue;

// Shared between the source and its queued drain work, so a drain that is already scheduled keeps
// this alive after the source itself is destroyed.
struct MemoryPressureSource::Impl {
    std::mutex mutex;
    MemoryPressureEvent mask = 0;
    DispatchQueue queue;
    // Held by shared_ptr so drain can copy it under the lock and call it outside. Replacing or
    // resetting it meanwhile does not destroy a function that is running.
    std::shared_ptr<std::function<void()>> handler;
    bool resumed = false;
    bool cancelled = false;
    std::deque<MemoryPressureEvent> pending;  // handled one at a time, in order, as dispatch sources are
    // True while a drain is scheduled or running. signal schedules a new drain only when this is
    // false, so each source runs at most one drain at a time.
    bool draining = false;
    std::atomic<MemoryPressureEvent> data{0};

    Impl(MemoryPressureEvent m, DispatchQueue q) : mask(m), queue(std::move(q)) {}
};

namespace {

constexpr auto kPollInterval = std::chrono::seconds(2);

struct Registry {
    std::mutex mutex;
    std::vector<std::weak_ptr<MemoryPressureSource::Impl>> sources;
    bool kernelEnabled = true;
    bool polling = false;
    MemoryPressureEvent kernelLevel = kMemoryPressureNormal;

    static Registry& shared() {
        // Never deleted, so its destructor never runs at exit, and a late poll or deliver still
        // finds it.
        static auto* registry = new Registry();
        return *registry;
    }
};

// The handler is called outside the source lock, so it may call cancel or setEventHandler without
// deadlock. Clearing draining under the same lock that signal checks means a level pushed
// concurrently is either taken by this loop or schedules a fresh drain.
void drain(const std::shared_ptr<MemoryPressureSource::Impl>& self) {
    for (;;) {
        std::shared_ptr<std::function<void()>> handler;
        MemoryPressureEvent level;
        {
            std::lock_guard lock(self->mutex);
            if (self->cancelled || self->pending.empty()) {
                self->pending.clear();
                self->draining = false;
                return;
            }
            level = self->pending.front();
            self->pending.pop_front();
            handler = self->handler;
        }
        self->data = level;  // what the handler reads while it runs
        if (handler) (*handler)();
    }
}

void signal(const std::shared_ptr<MemoryPressureSource::Impl>& impl, MemoryPressureEvent level) {
    {
        std::lock_guard lock(impl->mutex);
        // With mask warning|critical, a normal level is dropped here, as is any level for a source
        // not yet resumed or already cancelled.
        if (!impl->resumed || impl->cancelled || !(impl->mask & level)) return;
        impl->pending.push_back(level);
        if (impl->draining) return;
        impl->draining = true;
    }
    impl->queue.async([impl] { drain(impl); });
}

void deliver(MemoryPressureEvent level) {
    std::vector<std::shared_ptr<MemoryPressureSource::Impl>> targets;
    {
        auto& r = Registry::shared();
        std::lock_guard lock(r.mutex);
        std::erase_if(r.sources, [](const auto& w) { return w.expired(); });
        for (const auto& w : r.sources)
            if (auto s = w.lock()) targets.push_back(std::move(s));
    }
    // Signalled outside the registry lock, so drains and resume can take that lock freely.
    for (const auto& t : targets) signal(t, level);
}

std::optional<PressureStall> readKernel() {
    std::ifstream in("/proc/pressure/memory");
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    return parsePressureStall(text.str());
}

// Reads the kernel's figures while any source lives and reports level changes.
void poll() {
    auto& r = Registry::shared();
    std::optional<MemoryPressureEvent> changed;
    {
        std::lock_guard lock(r.mutex);
        std::erase_if(r.sources, [](const auto& w) { return w.expired(); });
        // Clearing polling lets the next resume() start the poll again.
        if (r.sources.empty()) {
            r.polling = false;
            return;
        }
    }
    auto stall = readKernel();
    {
        std::lock_guard lock(r.mutex);
        if (!stall) {  // no pressure-stall information on this kernel: stop asking
            r.polling = false;
            return;
        }
        auto level = levelForPressureStall(*stall);
        // kernelLevel is updated even while kernel readings are disabled, so re-enabling reports
        // only later changes, not a stale difference.
        if (r.kernelEnabled && level != r.kernelLevel) changed = level;
        r.kernelLevel = level;
    }
    if (changed) deliver(*changed);
    // Rescheduled only on this path; the early returns above end the polling.
    DispatchQueue::global(foundation::QoS::Utility).asyncAfter(kPollInterval, poll);
}

void startPollingIfNeeded() {
    auto& r = Registry::shared();
    {
        std::lock_guard lock(r.mutex);
        if (r.polling) return;
        r.polling = true;
    }
    DispatchQueue::global(foundation::QoS::Utility).asyncAfter(kPollInterval, poll);
}

}  // namespace

// Only avg10 fields count. A "some" line is required, and a missing "full" line reads as 0. For
// example, "some avg10=12.50" with "full avg10=0.00" gives {12.5, 0}.
std::optional<PressureStall> parsePressureStall(std::string_view text) {
    // Lines: "some avg10=0.00 avg60=0.00 avg300=0.00 total=0" and the same for "full".
    std::optional<double> some, full;
    std::istringstream in{std::string(text)};
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string kind, field;
        words >> kind;
        while (words >> field) {
            if (field.rfind("avg10=", 0) != 0) continue;
            try {
                std::size_t used = 0;
                double v = std::stod(field.substr(6), &used);
                // Rejects partial parses such as "1.0x", and values outside 0 to 100.
                if (used != field.size() - 6 || v < 0 || v > 100) return std::nullopt;
                if (kind == "some") some = v;
                if (kind == "full") full = v;
            } catch (const std::exception&) {
                return std::nullopt;
            }
        }
    }
    if (!some) return std::nullopt;
    return PressureStall{*some, full.value_or(0)};
}

MemoryPressureEvent levelForPressureStall(const PressureStall& s) {
    // some 25 with full 3 gives a warning; full 10 gives critical whatever some is.
    if (s.fullAvg10 >= 10 || s.someAvg10 >= 40) return kMemoryPressureCritical;
    if (s.someAvg10 >= 10) return kMemoryPressureWarning;
    return kMemoryPressureNormal;
}

std::shared_ptr<MemoryPressureSource> MemoryPressureSource::make(MemoryPressureEvent mask,
                                                                 std::optional<DispatchQueue> queue) {
    return std::shared_ptr<MemoryPressureSource>(
        new MemoryPressureSource(mask, queue ? *queue : DispatchQueue::global()));
}

MemoryPressureSource::MemoryPressureSource(MemoryPressureEvent mask, DispatchQueue queue)
    : impl_(std::make_shared<Impl>(mask & kMemoryPressureAll, std::move(queue))) {}

MemoryPressureSource::~MemoryPressureSource() = default;

void MemoryPressureSource::setEventHandler(std::function<void()> handler) {
    std::lock_guard lock(impl_->mutex);
    impl_->handler = handler ? std::make_shared<std::function<void()>>(std::move(handler)) : nullptr;
}

void MemoryPressureSource::resume() {
    {
        std::lock_guard lock(impl_->mutex);
        // A second resume() would otherwise add a duplicate registry entry, and each level would
        // then be delivered twice.
        if (impl_->resumed || impl_->cancelled) return;
        impl_->resumed = true;
    }
    {
        auto& r = Registry::shared();
        std::lock_guard lock(r.mutex);
        r.sources.push_back(impl_);
    }
    startPollingIfNeeded();
}

void MemoryPressureSource::cancel() {
    std::lock_guard lock(impl_->mutex);
    // The registry entry stays until the Impl expires, but signal ignores a cancelled source, and
    // the next drain pass discards queued levels.
    impl_->cancelled = true;
    impl_->handler.reset();
}

bool MemoryPressureSource::isCancelled() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->cancelled;
}

MemoryPressureEvent MemoryPressureSource::data() const { return impl_->data.load(); }

void MemoryPressureSource::inject(MemoryPressureEvent level) {
    // Only single levels are accepted. They bypass setKernelReadingsEnabled because they go
    // straight to deliver.
    if (level != kMemoryPressureNormal && level != kMemoryPressureWarning && level != kMemoryPressureCritical) return;
    deliver(level);
}

void MemoryPressureSource::setKernelReadingsEnabled(bool enabled) {
    auto& r = Registry::shared();
    std::lock_guard lock(r.mutex);
    r.kernelEnabled = enabled;
}

}  // namespace platform::device
