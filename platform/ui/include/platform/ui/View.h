#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Geometry.h"

namespace platform::ui {

class View;
class Window;
class Canvas;

// What a view's backing store shows: a background colour, opacity, clipping.
struct Layer {
    std::optional<Color> backgroundColor;
    double opacity = 1;
    bool masksToBounds = false;
    double cornerRadius = 0;  // recorded; drawn square
};

// Recognises a gesture over a view and calls its action. Views are touched on the main
// thread only, so recognisers are too.
class GestureRecognizer {
public:
    using Action = std::function<void(GestureRecognizer&)>;
    explicit GestureRecognizer(Action action) : action_(std::move(action)) {}
    virtual ~GestureRecognizer() = default;

    View* view() const { return view_; }
    bool enabled() const { return enabled_; }
    void setEnabled(bool e) { enabled_ = e; }
    Point location() const { return location_; }  // in the view's coordinates

    // A completed touch at `location` (view coordinates); answers whether it was recognised.
    virtual bool handleTap(Point location) = 0;

protected:
    void fire(Point location) {
        location_ = location;
        if (action_) action_(*this);
    }

private:
    friend class View;
    View* view_ = nullptr;
    bool enabled_ = true;
    Point location_;
    Action action_;
};

// What a view asks of a container that lays it out (a stack): a share of the free space
// along the container's axis, and fixed sizes in points. Containers that do not lay out
// their subviews ignore these.
struct LayoutHints {
    double flex = 0;  // grow factor; 0 keeps the view at its fixed or natural size
    std::optional<double> width;
    std::optional<double> height;
    bool operator==(const LayoutHints&) const = default;
};

class TapGestureRecognizer : public GestureRecognizer {
public:
    using GestureRecognizer::GestureRecognizer;
    int numberOfTapsRequired = 1;
    bool handleTap(Point location) override;

private:
    int taps_ = 0;
};

// A rectangle on screen with subviews. Main thread only, like every view.
class View : public std::enable_shared_from_this<View> {
public:
    explicit View(Rect frame = {});
    virtual ~View();
    View(const View&) = delete;
    View& operator=(const View&) = delete;

    Rect frame() const { return frame_; }
    void setFrame(Rect frame);
    // Origin (0, 0) unless set; its size is the frame's.
    Rect bounds() const { return {boundsOrigin_.x, boundsOrigin_.y, frame_.width, frame_.height}; }
    void setBoundsOrigin(Point origin);

    View* superview() const { return superview_; }
    const std::vector<std::shared_ptr<View>>& subviews() const { return subviews_; }
    void addSubview(std::shared_ptr<View> view);
    void insertSubview(std::shared_ptr<View> view, std::size_t index);
    void removeFromSuperview();
    bool isDescendantOf(const View& other) const;
    virtual Window* window() const;

    Layer& layer() { return layer_; }
    const Layer& layer() const { return layer_; }
    std::optional<Color> backgroundColor() const { return layer_.backgroundColor; }
    void setBackgroundColor(std::optional<Color> color);
    double alpha() const { return layer_.opacity; }
    void setAlpha(double alpha);
    bool isHidden() const { return hidden_; }
    void setHidden(bool hidden);
    bool clipsToBounds() const { return layer_.masksToBounds; }
    void setClipsToBounds(bool clips);
    bool userInteractionEnabled() const { return userInteraction_; }
    void setUserInteractionEnabled(bool enabled) { userInteraction_ = enabled; }
    std::string accessibilityIdentifier;

    void setNeedsLayout();
    void layoutIfNeeded();  // lays out this view and its subtree where marked
    virtual void layoutSubviews() {}

    // The size this view would like within `available` points (either side may be infinite);
    // zero when it has no size of its own.
    virtual Size sizeThatFits(Size available) const;
    const LayoutHints& layoutHints() const { return hints_; }
    void setLayoutHints(LayoutHints hints);
    // The natural size changed: containers that size their subviews lay out again.
    void invalidateIntrinsicContentSize();
    // True for containers whose layout depends on their subviews' natural sizes.
    virtual bool sizesSubviews() const { return false; }

    void addGestureRecognizer(std::shared_ptr<GestureRecognizer> recognizer);
    void removeGestureRecognizer(const GestureRecognizer& recognizer);
    const std::vector<std::shared_ptr<GestureRecognizer>>& gestureRecognizers() const { return recognizers_; }

    // The deepest visible, interactive view containing `point` (this view's coordinates),
    // or null. Hidden views, views with interaction off and nearly transparent views are skipped.
    View* hitTest(Point point);
    Point convertToSuperview(Point p) const {
        return {p.x - boundsOrigin_.x + frame_.x, p.y - boundsOrigin_.y + frame_.y};
    }
    Point convertFromSuperview(Point p) const {
        return {p.x - frame_.x + boundsOrigin_.x, p.y - frame_.y + boundsOrigin_.y};
    }

    // What animations show at this moment (the model values when nothing animates).
    Rect presentationFrame() const { return presentationFrame_.value_or(frame_); }
    double presentationAlpha() const { return presentationAlpha_.value_or(layer_.opacity); }

    // Changes of frame and alpha made inside `changes` move there over `seconds`, driven by
    // the main run loop (or the animator's clock in tests); the model values change at once.
    static void animate(double seconds, const std::function<void()>& changes,
                        std::function<void(bool finished)> completion = {});

    // Draws this view's own content (not its subviews) into `rect`, pixels of the canvas.
    virtual void drawContent(Canvas& canvas, const Rect& rect) const;

protected:
    virtual void didMoveToWindow() {}
    void setNeedsDisplay() const;

private:
    friend class Animator;
    void setSuperview(View* parent);
    void notifyWindowChanged(Window* old);

    Rect frame_;
    Point boundsOrigin_;
    View* superview_ = nullptr;
    std::vector<std::shared_ptr<View>> subviews_;
    std::vector<std::shared_ptr<GestureRecognizer>> recognizers_;
    Layer layer_;
    bool hidden_ = false;
    bool userInteraction_ = true;
    bool needsLayout_ = true;
    LayoutHints hints_;
    std::optional<Rect> presentationFrame_;
    std::optional<double> presentationAlpha_;
};

// Counts visible changes so presenters redraw only when something changed.
std::uint64_t displayGeneration();
void markDisplayChanged();

}  // namespace platform::ui
