/*
 * RenderView shows the contents of a GPU drawable layer inside the view tree and drives its
 * redraws. In normal mode, a repeating timer draws at the preferred rate while the view is in a
 * window and not paused. In on-demand mode, each burst of setNeedsDisplay calls posts one
 * main-loop draw. One mutex guards the device, clear colour, drawing bounds and current drawable;
 * the mode flags are atomics; a second mutex stops draws from overlapping. The drawable size
 * follows bounds times content scale unless autoResize_ is off.
 */
#include "platform/ui/RenderView.h"

#include <chrono>
#include <cmath>

#include "platform/image/Image.h"
#include "platform/ui/Compositor.h"
#include "platform/ui/Window.h"

namespace platform::ui {

RenderView::RenderView(Rect frame, std::shared_ptr<gpu::Device> device)
    : View(frame),
      layer_(std::make_shared<gpu::DrawableLayer>()),
      device_(std::move(device)),
      scale_(Screen::main().scale()) {
    // A presentation changes what the window shows; the flag is atomic, so any thread may set it.
    layer_->setPresentationHandler([] { markDisplayChanged(); });
    // Sizes the drawable from the initial frame at the main screen's scale.
    updateDrawableSize();
}

RenderView::~RenderView() {
    layer_->setPresentationHandler({});
    if (displayLink_) displayLink_->invalidate();
}

std::shared_ptr<gpu::Device> RenderView::device() const {
    std::lock_guard lock(mutex_);
    return device_;
}

void RenderView::setDevice(std::shared_ptr<gpu::Device> device) {
    std::lock_guard lock(mutex_);
    device_ = std::move(device);
}

ClearColor RenderView::clearColor() const {
    std::lock_guard lock(mutex_);
    return clearColor_;
}

void RenderView::setClearColor(ClearColor color) {
    std::lock_guard lock(mutex_);
    clearColor_ = color;
}

void RenderView::setPreferredFramesPerSecond(int fps) {
    // A zero or negative rate falls back to 60, and the timer is rebuilt with the new interval.
    preferredFps_.store(fps > 0 ? fps : 60);
    updateDisplayLink();
}

void RenderView::setPaused(bool paused) {
    paused_.store(paused);
    updateDisplayLink();
}

void RenderView::setEnableSetNeedsDisplay(bool enable) {
    onDemand_.store(enable);
    updateDisplayLink();
}

void RenderView::setNeedsDisplay() {
    View::setNeedsDisplay();
    // drawPosted_ allows one post per burst. The first call sets it and posts; later calls find it
    // set and return until the posted draw clears it.
    if (!onDemand_.load() || drawPosted_.exchange(true)) return;
    std::weak_ptr<View> weak = weak_from_this();
    // With no owning shared_ptr there is nothing to post against, so the flag is put back.
    if (weak.expired()) {
        drawPosted_.store(false);
        return;
    }
    foundation::RunLoop::main().post([weak] {
        if (auto view = std::static_pointer_cast<RenderView>(weak.lock())) {
            // The flag is cleared before drawing, so a setNeedsDisplay made during drawRect posts
            // another draw.
            view->drawPosted_.store(false);
            view->draw();
        }
    });
}

void RenderView::setContentScaleFactor(double scale) {
    // Rejects zero, negative and NaN scales alike.
    if (!(scale > 0)) return;
    scale_.store(scale);
    updateDrawableSize();
}

Size RenderView::drawableSize() const {
    auto [w, h] = layer_->drawableSize();
    return {double(w), double(h)};
}

void RenderView::setDrawableSize(Size size) {
    // Rounded to whole pixels: a bounds width of 100.3 at scale 2 gives 200.6, which becomes 201.
    layer_->setDrawableSize(static_cast<int>(std::lround(size.width)), static_cast<int>(std::lround(size.height)));
}

void RenderView::updateDrawableSize() {
    const Rect b = bounds();
    {
        std::lock_guard lock(mutex_);
        // drawBounds_ is kept even when auto-resize is off, since draw reads it under the lock
        // instead of calling bounds().
        drawBounds_ = b;
    }
    if (!autoResize_.load()) return;
    const double s = scale_.load();
    setDrawableSize({b.width * s, b.height * s});
}

void RenderView::layoutSubviews() {
    View::layoutSubviews();
    updateDrawableSize();
}

void RenderView::didMoveToWindow() { updateDisplayLink(); }

void RenderView::updateDisplayLink() {
    // The timer is always torn down and made again, so a change of rate, pause or mode takes
    // effect at once.
    const bool run = window() && !paused_.load() && !onDemand_.load();
    if (displayLink_) {
        displayLink_->invalidate();
        displayLink_.reset();
    }
    std::weak_ptr<View> weak = weak_from_this();
    if (!run || weak.expired()) return;
    const auto interval = std::chrono::duration_cast<foundation::Clock::duration>(
        std::chrono::duration<double>(1.0 / preferredFps_.load()));
    displayLink_ = foundation::Timer::scheduled(interval, true, [weak](foundation::Timer&) {
        if (auto view = std::static_pointer_cast<RenderView>(weak.lock())) view->draw();
    });
}

std::shared_ptr<gpu::Drawable> RenderView::currentDrawable() {
    std::lock_guard lock(mutex_);
    // One drawable per draw: later calls during the same draw get the same one until draw swaps it
    // out.
    if (!current_) current_ = layer_->nextDrawable();
    return current_;
}

void RenderView::draw() {
    // Keeps a timer draw and a posted draw from running drawRect at the same time.
    std::lock_guard drawing(drawMutex_);
    Rect rect;
    {
        std::lock_guard lock(mutex_);
        rect = drawBounds_;
    }
    drawRect(rect);
    // Swapped out under the lock so the next draw asks the layer for a fresh drawable.
    std::shared_ptr<gpu::Drawable> done;
    {
        std::lock_guard lock(mutex_);
        done.swap(current_);
    }
    // Dropped here unless a command buffer holds it for presentation.
}

void RenderView::drawContent(Canvas& canvas, const Rect& rect) const {
    View::drawContent(canvas, rect);
    // Shows whatever the layer last presented, scaled into the rect, or nothing when it has
    // presented nothing.
    auto contents = layer_->presentedContents();
    if (!contents || !contents->valid()) return;
    canvas.drawImage(image::Image::fromBitmap(*contents), rect, rect);
}

}  // namespace platform::ui
