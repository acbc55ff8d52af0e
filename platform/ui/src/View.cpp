/*
 * Keeps a tree of views: each view owns its subviews through shared pointers and points back to
 * its superview with a raw pointer, which is cleared when the parent dies or the child is removed.
 * Every visible change bumps one process-wide counter, so a drawer can compare displayGeneration()
 * against a saved value to see whether anything changed. Frame and alpha changes are reported to
 * the shared Animator while it records, using the presented value as the start. Layout is flagged
 * with setNeedsLayout and run top-down by layoutIfNeeded, and hit testing picks the frontmost
 * subview first.
 */
#include "platform/ui/View.h"

#include <algorithm>
#include <atomic>

#include "platform/ui/Animator.h"
#include "platform/ui/Compositor.h"
#include "platform/ui/Window.h"

namespace platform::ui {

namespace {
// Starts at 1 and only grows; a reader that kept an earlier value sees any change as a different
// number.
std::atomic<std::uint64_t> gGeneration{1};
}

std::uint64_t displayGeneration() { return gGeneration.load(); }
void markDisplayChanged() { gGeneration.fetch_add(1); }

// Counts taps until numberOfTapsRequired is reached. With 2 required, the first tap only counts
// and is still reported as handled, and the second resets the count and fires. A disabled
// recognizer answers false, so sendTap tries the next one.
bool TapGestureRecognizer::handleTap(Point location) {
    if (!enabled()) return false;
    if (++taps_ < numberOfTapsRequired) return true;
    taps_ = 0;
    fire(location);
    return true;
}

View::View(Rect frame) : frame_(frame) {}

// Children may outlive this view through other owners, so their back-pointers must not dangle.
View::~View() {
    for (auto& v : subviews_) v->superview_ = nullptr;
}

void View::setFrame(Rect frame) {
    auto& animator = Animator::shared();
    // The presented frame is the animation's start, so it is read before frame_ is overwritten.
    if (animator.recording()) animator.recordFrame(*this, presentationFrame(), frame);
    bool resized = frame.width != frame_.width || frame.height != frame_.height;
    frame_ = frame;
    if (resized) setNeedsLayout();
    markDisplayChanged();
}

void View::setBoundsOrigin(Point origin) {
    boundsOrigin_ = origin;
    markDisplayChanged();
}

void View::setSuperview(View* parent) {
    // Windows are compared before and after, so moving a view within one window notifies nothing.
    Window* old = window();
    superview_ = parent;
    if (old != window()) notifyWindowChanged(old);
}

void View::notifyWindowChanged(Window* old) {
    didMoveToWindow();
    for (auto& v : subviews_) v->notifyWindowChanged(old);
}

void View::addSubview(std::shared_ptr<View> view) { insertSubview(std::move(view), subviews_.size()); }

void View::insertSubview(std::shared_ptr<View> view, std::size_t index) {
    // Rejects null, this view and any of its ancestors; inserting an ancestor would make a cycle.
    if (!view || view.get() == this || isDescendantOf(*view)) return;
    if (view->superview_) view->removeFromSuperview();
    // An index past the end appends: 10 into three children gives index 3.
    index = std::min(index, subviews_.size());
    subviews_.insert(subviews_.begin() + static_cast<std::ptrdiff_t>(index), view);
    view->setSuperview(this);
    setNeedsLayout();
    markDisplayChanged();
}

void View::removeFromSuperview() {
    View* parent = superview_;
    if (!parent) return;
    auto keep = shared_from_this();  // the parent may hold the last reference
    auto& list = parent->subviews_;
    // Removes every entry for this view, duplicates included.
    list.erase(std::remove_if(list.begin(), list.end(), [this](const auto& v) { return v.get() == this; }), list.end());
    setSuperview(nullptr);
    parent->setNeedsLayout();
    markDisplayChanged();
}

bool View::isDescendantOf(const View& other) const {
    // The walk starts at this view, so a view counts as its own descendant.
    for (const View* v = this; v; v = v->superview_)
        if (v == &other) return true;
    return false;
}

Window* View::window() const { return superview_ ? superview_->window() : nullptr; }

void View::setBackgroundColor(std::optional<Color> color) {
    layer_.backgroundColor = color;
    markDisplayChanged();
}

void View::setAlpha(double alpha) {
    // The clamped value is what gets recorded, so 1.4 animates to 1.0.
    alpha = std::clamp(alpha, 0.0, 1.0);
    auto& animator = Animator::shared();
    if (animator.recording()) animator.recordAlpha(*this, presentationAlpha(), alpha);
    layer_.opacity = alpha;
    markDisplayChanged();
}

void View::setHidden(bool hidden) {
    hidden_ = hidden;
    markDisplayChanged();
}

void View::setClipsToBounds(bool clips) {
    layer_.masksToBounds = clips;
    markDisplayChanged();
}

void View::setNeedsLayout() { needsLayout_ = true; }

// The parent lays out before its children are visited, so frames it sets flag resized children in
// the same pass.
void View::layoutIfNeeded() {
    if (needsLayout_) {
        needsLayout_ = false;
        layoutSubviews();
    }
    // Copy: a layout pass may change the subview list.
    auto children = subviews_;
    for (auto& v : children) v->layoutIfNeeded();
}

Size View::sizeThatFits(Size) const { return {}; }

void View::setLayoutHints(LayoutHints hints) {
    if (hints == hints_) return;
    hints_ = hints;
    invalidateIntrinsicContentSize();
}

// Climbing stops at the first ancestor that does not size its subviews.
void View::invalidateIntrinsicContentSize() {
    // Up through nested containers: each one's natural size follows from its subviews'.
    for (View* v = superview_; v && v->sizesSubviews(); v = v->superview_) v->setNeedsLayout();
    markDisplayChanged();
}

void View::addGestureRecognizer(std::shared_ptr<GestureRecognizer> recognizer) {
    if (!recognizer) return;
    recognizer->view_ = this;
    recognizers_.push_back(std::move(recognizer));
}

void View::removeGestureRecognizer(const GestureRecognizer& recognizer) {
    std::erase_if(recognizers_, [&](const auto& r) { return r.get() == &recognizer; });
}

View* View::hitTest(Point point) {
    // Hidden, non-interactive or almost transparent views hide their whole subtree from hits.
    if (hidden_ || !userInteraction_ || presentationAlpha() < 0.01) return nullptr;
    if (!bounds().contains(point)) return nullptr;
    // The last subview is frontmost, so it wins where children overlap.
    for (auto it = subviews_.rbegin(); it != subviews_.rend(); ++it)
        if (View* hit = (*it)->hitTest((*it)->convertFromSuperview(point))) return hit;
    return this;
}

void View::drawContent(Canvas& canvas, const Rect& rect) const {
    if (layer_.backgroundColor) canvas.fill(rect, *layer_.backgroundColor);
}

void View::setNeedsDisplay() const { markDisplayChanged(); }

void View::animate(double seconds, const std::function<void()>& changes, std::function<void(bool)> completion) {
    auto& animator = Animator::shared();
    animator.begin();
    // Frame and alpha changes made here are recorded between begin and commit.
    if (changes) changes();
    animator.commit(seconds, std::move(completion));
}

}  // namespace platform::ui
