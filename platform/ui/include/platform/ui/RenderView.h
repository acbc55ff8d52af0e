#pragma once
// The GPU-backed view: it lends drawables of its size and shows the last one presented.
// Views live on the main thread, but drawing may be called from any one thread at a time
// (a frame queue), so everything a draw reads is guarded or atomic.
#include <atomic>
#include <memory>
#include <mutex>

#include "platform/foundation/RunLoop.h"
#include "platform/gpu/Device.h"
#include "platform/gpu/Drawable.h"
#include "platform/ui/View.h"

namespace platform::ui {

struct ClearColor {
    double red = 0, green = 0, blue = 0, alpha = 1;
    bool operator==(const ClearColor&) const = default;
};

class RenderView : public View {
public:
    explicit RenderView(Rect frame = {}, std::shared_ptr<gpu::Device> device = nullptr);
    ~RenderView() override;

    std::shared_ptr<gpu::Device> device() const;
    void setDevice(std::shared_ptr<gpu::Device> device);

    gpu::PixelFormat colorPixelFormat() const { return layer_->pixelFormat(); }
    void setColorPixelFormat(gpu::PixelFormat format) { layer_->setPixelFormat(format); }
    ClearColor clearColor() const;
    void setClearColor(ClearColor color);
    bool framebufferOnly() const { return framebufferOnly_.load(); }
    void setFramebufferOnly(bool only) { framebufferOnly_.store(only); }
    int preferredFramesPerSecond() const { return preferredFps_.load(); }
    void setPreferredFramesPerSecond(int fps);
    // Not paused (and not drawing on demand), the view draws by itself at the preferred rate
    // while it is in a window, driven by the main run loop.
    bool isPaused() const { return paused_.load(); }
    void setPaused(bool paused);
    bool enableSetNeedsDisplay() const { return onDemand_.load(); }
    void setEnableSetNeedsDisplay(bool enable);
    // With drawing on demand, asks for one draw on the main run loop.
    void setNeedsDisplay();

    // Pixels per point; the screen's scale unless set.
    double contentScaleFactor() const { return scale_.load(); }
    void setContentScaleFactor(double scale);
    // Bounds × scale, rounded, following the view's size while automatic resizing is on.
    Size drawableSize() const;
    void setDrawableSize(Size size);
    bool autoResizeDrawable() const { return autoResize_.load(); }
    void setAutoResizeDrawable(bool on) { autoResize_.store(on); }

    // The drawable of the draw in progress (the same one until that draw ends); none when the
    // pool is used up.
    std::shared_ptr<gpu::Drawable> currentDrawable();
    // One frame: drawRect with the view's bounds, then the current drawable is let go.
    void draw();
    // Subclasses draw here.
    virtual void drawRect(Rect rect) { (void)rect; }

    const std::shared_ptr<gpu::DrawableLayer>& drawableLayer() const { return layer_; }

    void layoutSubviews() override;
    // Shows the last presented drawable over the view's frame.
    void drawContent(Canvas& canvas, const Rect& rect) const override;

protected:
    void didMoveToWindow() override;

private:
    void updateDrawableSize();
    void updateDisplayLink();

    std::shared_ptr<gpu::DrawableLayer> layer_;
    mutable std::mutex mutex_;  // device, clear colour, bounds seen by draws, current drawable
    std::shared_ptr<gpu::Device> device_;
    ClearColor clearColor_;
    Rect drawBounds_;
    std::shared_ptr<gpu::Drawable> current_;
    std::mutex drawMutex_;  // one draw at a time
    std::atomic<bool> framebufferOnly_{true};
    std::atomic<int> preferredFps_{60};
    std::atomic<bool> paused_{false};
    std::atomic<bool> onDemand_{false};
    std::atomic<bool> autoResize_{true};
    std::atomic<double> scale_;
    std::atomic<bool> drawPosted_{false};
    std::shared_ptr<foundation::Timer> displayLink_;  // main thread only
    std::shared_ptr<std::atomic<bool>> alive_;
};

}  // namespace platform::ui
