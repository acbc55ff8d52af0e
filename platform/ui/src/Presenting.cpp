// Presenting one view controller over another: the presented view covers the window and
// slides in from the bottom edge, and out again on dismissal.
#include "platform/foundation/Log.h"
#include "platform/ui/Window.h"

namespace platform::ui {

namespace {
constexpr double kTransitionSeconds = 0.3;
}

// Refuses, logs why and answers false in these cases: there is no controller; the controller is
// this one; this one is not owned by a shared_ptr; its view is not in a window; it already
// presents or is being dismissed; or the controller is already presented or presents one itself.
// Otherwise it links both controllers, adds the view to the window and shows it.
bool ViewController::present(std::shared_ptr<ViewController> controller, bool animated,
                             std::function<void()> completion) {
    // The lock gives the presented controller a weak link back. It is null when no shared_ptr owns
    // this controller.
    auto self = weak_from_this().lock();
    Window* window = isViewLoaded() ? view()->window() : nullptr;
    const char* refusal = nullptr;
    if (!controller || controller.get() == this || !self)
        refusal = "nothing to present";
    else if (!window)
        refusal = "the presenting view is not in a window";
    else if (presented_ || dismissing_)
        refusal = "it already presents a controller";
    else if (controller->presentingViewController() || controller->presented_)
        refusal = "the controller is already presented";
    if (refusal) {
        foundation::dlog("ui: presentation refused: ", refusal);
        return false;
    }
    presented_ = controller;
    controller->presenting_ = self;
    controller->dismissing_ = false;
    auto v = controller->view();
    const Rect target = window->bounds();
    // An animated presentation starts one window height lower, with its top at target.maxY, and
    // slides up to the bounds.
    v->setFrame(animated ? Rect{target.x, target.maxY(), target.width, target.height} : target);
    window->addSubview(v);
    // Laid out before the animation so the subviews are already in place as the view slides.
    v->layoutIfNeeded();
    // The lambda holds the controller alive until viewDidAppear and the completion have run.
    auto appeared = [controller, animated, completion = std::move(completion)](bool) {
        controller->viewDidAppear(animated);
        if (completion) completion();
    };
    if (!animated) {
        appeared(true);
        return true;
    }
    View::animate(kTransitionSeconds, [&] { v->setFrame(target); }, std::move(appeared));
    return true;
}

// Called on a presenter, this dismisses what it presents; called on a presented controller, it
// dismisses itself. With nothing to dismiss, the completion runs at once. A second dismiss while
// one is in progress is only logged, and its completion never runs.
void ViewController::dismiss(bool animated, std::function<void()> completion) {
    auto self = weak_from_this().lock();
    std::shared_ptr<ViewController> presenter, target;
    if (presented_) {
        presenter = self;
        target = presented_;
    } else {
        presenter = presenting_.lock();
        target = self;
    }
    if (!presenter || !target) {
        if (completion) completion();
        return;
    }
    if (target->dismissing_) {
        foundation::dlog("ui: already being dismissed");
        return;
    }
    target->dismissing_ = true;
    // Any nested presentation is removed first and at once, so a chain unwinds from the top.
    if (target->presented_) target->dismiss(false);  // what it presents goes with it
    auto v = target->view();
    auto gone = [presenter, target, v, animated, completion = std::move(completion)](bool) {
        v->removeFromSuperview();
        if (presenter->presented_ == target) presenter->presented_.reset();
        target->presenting_.reset();
        target->dismissing_ = false;
        target->viewDidDisappear(animated);
        if (completion) completion();
    };
    // Without a window there is nothing to animate, so removal happens at once even when animation
    // was asked for.
    if (!animated || !v->window()) {
        gone(true);
        return;
    }
    const Rect f = v->frame();
    // The view slides down until its top sits on the window's bottom edge.
    const double offscreen = v->window()->bounds().maxY();
    View::animate(kTransitionSeconds, [&] { v->setFrame({f.x, offscreen, f.width, f.height}); }, std::move(gone));
}

}  // namespace platform::ui
