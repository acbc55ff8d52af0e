#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/foundation/Dispatch.h"
#include "platform/ui/View.h"

namespace platform::ui {

// Runs the timed animations of views. Ticks come from a main-run-loop timer; tests replace
// the clock and call tick() themselves.
class Animator {
public:
    using Clock = foundation::Clock;
    static Animator& shared();

    void setClock(std::function<Clock::time_point()> now);  // null restores the steady clock
    Clock::time_point now() const;
    // When false, no run-loop timer is scheduled: only explicit tick() calls advance.
    void setDrivenByRunLoop(bool driven) { drivenByRunLoop_ = driven; }
    void tick();
    bool animating() const { return !tracks_.empty(); }

    // Used by View::animate.
    void begin();
    void recordFrame(View& view, Rect from, Rect to);
    void recordAlpha(View& view, double from, double to);
    bool recording() const { return depth_ > 0; }
    void commit(double seconds, std::function<void(bool)> completion);

private:
    struct Track;
    struct Group;
    void ensureTimer();

    std::function<Clock::time_point()> now_;
    bool drivenByRunLoop_ = true;
    bool timerScheduled_ = false;
    int depth_ = 0;
    std::vector<std::shared_ptr<Track>> pending_;
    std::vector<std::function<void(bool)>> nestedCompletions_;  // of animate calls inside another's block
    std::vector<std::shared_ptr<Track>> tracks_;
    std::vector<std::shared_ptr<Group>> groups_;
};

}  // namespace platform::ui
