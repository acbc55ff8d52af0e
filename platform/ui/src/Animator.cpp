/*
 * Animates view frames and alphas from recorded start values to end values. Changes made between
 * begin() and commit() are recorded as pending tracks. commit ties them to one Group carrying the
 * completion and sets each view's presentation value to the start. tick() then moves presentation
 * values along an ease-in-out curve and clears them when a track ends. Nested begin/commit pairs
 * fold into the outermost commit. setClock can replace the clock, and when drivenByRunLoop_ is set
 * a repeating 16 ms timer calls tick until no tracks remain.
 */
#include "platform/ui/Animator.h"

#include <algorithm>
#include <chrono>

#include "platform/foundation/RunLoop.h"

namespace platform::ui {

// One per committed animation. remaining counts its live tracks; finished becomes false when any
// of its tracks is taken over, and that value is passed to the completion.
struct Animator::Group {
    std::function<void(bool)> completion;
    int remaining = 0;
    bool finished = true;
};

struct Animator::Track {
    // A weak reference, so an animation does not keep a view alive; a track whose view is gone
    // ends at the next tick.
    std::weak_ptr<View> view;
    bool isFrame = true;
    Rect fromFrame, toFrame;
    double fromAlpha = 0, toAlpha = 0;
    Clock::time_point start;
    Clock::duration duration{};
    std::shared_ptr<Group> group;
};

namespace {
// Smoothstep: 0 gives 0, 0.5 gives 0.5 and 1 gives 1, with zero slope at both ends.
double easeInOut(double t) { return t * t * (3 - 2 * t); }
double mix(double a, double b, double t) { return a + (b - a) * t; }
}  // namespace

Animator& Animator::shared() {
    static Animator animator;
    return animator;
}

void Animator::setClock(std::function<Clock::time_point()> now) { now_ = std::move(now); }

Animator::Clock::time_point Animator::now() const { return now_ ? now_() : Clock::now(); }

void Animator::begin() { ++depth_; }

void Animator::recordFrame(View& view, Rect from, Rect to) {
    auto t = std::make_shared<Track>();
    t->view = view.weak_from_this();
    t->isFrame = true;
    t->fromFrame = from;
    t->toFrame = to;
    pending_.push_back(std::move(t));
}

void Animator::recordAlpha(View& view, double from, double to) {
    auto t = std::make_shared<Track>();
    t->view = view.weak_from_this();
    t->isFrame = false;
    t->fromAlpha = from;
    t->toAlpha = to;
    pending_.push_back(std::move(t));
}

void Animator::commit(double seconds, std::function<void(bool)> completion) {
    // depth_ counts open begins, and only the outermost commit starts anything. Merged completions
    // all receive the same finished flag. A duration of zero or less, or no live views, calls the
    // completion at once with true.
    if (--depth_ > 0) {
        // A nested block's changes join the outer animation; so does its completion.
        if (completion) nestedCompletions_.push_back(std::move(completion));
        return;
    }
    if (!nestedCompletions_.empty()) {
        auto all = std::move(nestedCompletions_);
        nestedCompletions_.clear();
        if (completion) all.push_back(std::move(completion));
        completion = [all = std::move(all)](bool finished) {
            for (const auto& c : all) c(finished);
        };
    }
    auto tracks = std::move(pending_);
    pending_.clear();
    std::erase_if(tracks, [](const auto& t) { return t->view.expired(); });
    if (seconds <= 0 || tracks.empty()) {
        if (completion) completion(true);
        return;
    }
    auto group = std::make_shared<Group>();
    group->completion = std::move(completion);
    const auto start = now();
    for (auto& t : tracks) {
        // A newer animation of the same property takes over from the running one.
        for (auto& old : tracks_) {
            // When neither weak pointer is owner_before the other, they share one owner, that is,
            // the same view. Resetting the old track's view makes the next tick end it, and its
            // group then reports false.
            if (old->isFrame == t->isFrame && !old->view.owner_before(t->view) && !t->view.owner_before(old->view)) {
                old->group->finished = false;
                old->view.reset();
            }
        }
        t->start = start;
        t->duration = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
        t->group = group;
        ++group->remaining;
        auto view = t->view.lock();
        if (t->isFrame)
            view->presentationFrame_ = t->fromFrame;
        else
            view->presentationAlpha_ = t->fromAlpha;
        tracks_.push_back(std::move(t));
    }
    markDisplayChanged();
    ensureTimer();
}

void Animator::tick() {
    const auto t = now();
    std::vector<std::shared_ptr<Group>> done;
    // Iterates a copy because finished tracks are erased from tracks_ inside the loop.
    auto active = tracks_;
    for (auto& track : active) {
        auto view = track->view.lock();
        double f = 1;
        // f is elapsed time over duration, clamped to 0..1. For example, 0.3 s into a 0.6 s
        // animation gives f = 0.5 and e = 0.5, so the frame is halfway. A zero duration finishes
        // at once.
        if (track->duration.count() > 0)
            f = std::clamp(
                std::chrono::duration<double>(t - track->start) / std::chrono::duration<double>(track->duration), 0.0,
                1.0);
        const bool finished = !view || f >= 1;
        if (view) {
            const double e = easeInOut(f);
            if (track->isFrame) {
                // At the end the presentation value is cleared rather than set to the target, so
                // the view shows its own model value again.
                if (finished)
                    view->presentationFrame_.reset();
                else
                    view->presentationFrame_ =
                        Rect{mix(track->fromFrame.x, track->toFrame.x, e), mix(track->fromFrame.y, track->toFrame.y, e),
                             mix(track->fromFrame.width, track->toFrame.width, e),
                             mix(track->fromFrame.height, track->toFrame.height, e)};
            } else {
                if (finished)
                    view->presentationAlpha_.reset();
                else
                    view->presentationAlpha_ = mix(track->fromAlpha, track->toAlpha, e);
            }
        }
        if (finished) {
            std::erase(tracks_, track);
            if (--track->group->remaining == 0) done.push_back(track->group);
        }
    }
    markDisplayChanged();
    // Completions run only after every track has been updated and the display marked, so a
    // completion that starts a new animation sees settled state.
    for (auto& g : done)
        if (g->completion) g->completion(g->finished);
}

void Animator::ensureTimer() {
    // timerScheduled_ keeps a second timer from starting while one is still repeating.
    if (!drivenByRunLoop_ || timerScheduled_) return;
    timerScheduled_ = true;
    foundation::Timer::scheduled(std::chrono::milliseconds(16), true, [this](foundation::Timer& timer) {
        tick();
        if (tracks_.empty()) {
            timer.invalidate();
            timerScheduled_ = false;
        }
    });
}

}  // namespace platform::ui
