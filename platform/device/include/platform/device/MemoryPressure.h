#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/foundation/Dispatch.h"

namespace platform::device {

// Memory-pressure levels as a flag set: an event names the level that was entered.
enum MemoryPressureFlag : unsigned {
    kMemoryPressureNormal = 1,
    kMemoryPressureWarning = 2,
    kMemoryPressureCritical = 4,
    kMemoryPressureAll = kMemoryPressureNormal | kMemoryPressureWarning | kMemoryPressureCritical,
};
using MemoryPressureEvent = unsigned;

// The kernel's pressure-stall figures for memory (/proc/pressure/memory): the share of the
// last ten seconds in which some or all tasks waited for memory, in percent.
struct PressureStall {
    double someAvg10 = 0;
    double fullAvg10 = 0;
};
std::optional<PressureStall> parsePressureStall(std::string_view text);
// normal below 10 % "some", warning from there, critical from 10 % "full" or 40 % "some".
MemoryPressureEvent levelForPressureStall(const PressureStall& stall);

// A dispatch-style source that reports changes of the system's memory-pressure level. Its
// handler runs on its queue (the default global queue unless given) each time the level
// changes to one the mask includes; data() is the level of the event being handled.
// Levels come from the kernel where it reports them, polled every two seconds, and from
// inject() (tests, the simulation).
class MemoryPressureSource : public std::enable_shared_from_this<MemoryPressureSource> {
public:
    static std::shared_ptr<MemoryPressureSource> make(MemoryPressureEvent mask,
                                                      std::optional<foundation::DispatchQueue> queue = std::nullopt);
    ~MemoryPressureSource();

    void setEventHandler(std::function<void()> handler);
    void resume();  // events flow from here on
    void cancel();  // none after this (one under way may still finish)
    bool isCancelled() const;
    MemoryPressureEvent data() const;

    // The system enters `level` (one flag): every resumed source whose mask includes it
    // is told, once each.
    static void inject(MemoryPressureEvent level);
    // Whether the kernel's figures are read (default on). Tests turn them off so that only
    // their injected levels arrive.
    static void setKernelReadingsEnabled(bool enabled);

    struct Impl;

private:
    MemoryPressureSource(MemoryPressureEvent mask, foundation::DispatchQueue queue);
    std::shared_ptr<Impl> impl_;
};

}  // namespace platform::device
