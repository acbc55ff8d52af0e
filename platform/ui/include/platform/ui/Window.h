#pragma once
#include <functional>
#include <memory>

#include "platform/ui/View.h"

namespace platform::ui {

class Window;
class WindowScene;

// Owns a view and hands it to a window.
class ViewController : public std::enable_shared_from_this<ViewController> {
public:
    ViewController() = default;
    virtual ~ViewController() = default;
    // Made on first use by loadView().
    std::shared_ptr<View> view();
    void setView(std::shared_ptr<View> view) { view_ = std::move(view); }
    bool isViewLoaded() const { return view_ != nullptr; }

    // Shows `controller`'s view over the whole window, sliding up from the bottom when
    // animated; `completion` runs once it is in place. Refused (false, nothing shown, no
    // completion) when this controller's view is in no window, when it already presents one,
    // or when `controller` is already presented.
    bool present(std::shared_ptr<ViewController> controller, bool animated, std::function<void()> completion = {});
    // Takes down the controller this one presents, or this one when it is presented;
    // `completion` runs once it is gone (at once when nothing is presented).
    void dismiss(bool animated, std::function<void()> completion = {});
    std::shared_ptr<ViewController> presentedViewController() const { return presented_; }
    std::shared_ptr<ViewController> presentingViewController() const { return presenting_.lock(); }
    bool isBeingDismissed() const { return dismissing_; }

protected:
    virtual void loadView() { view_ = std::make_shared<View>(); }
    virtual void viewDidLoad() {}
    virtual void viewDidAppear(bool /*animated*/) {}
    virtual void viewDidDisappear(bool /*animated*/) {}

private:
    std::shared_ptr<View> view_;
    std::shared_ptr<ViewController> presented_;
    std::weak_ptr<ViewController> presenting_;
    bool dismissing_ = false;
};

// The device's display: bounds in points and pixels per point, from the device profile.
class Screen {
public:
    static Screen main();
    Screen(Rect bounds, double scale) : bounds_(bounds), scale_(scale) {}
    Rect bounds() const { return bounds_; }
    double scale() const { return scale_; }
    int pixelWidth() const;
    int pixelHeight() const;

private:
    Rect bounds_;
    double scale_;
};

// The root of a view tree on a screen.
class Window : public View {
public:
    explicit Window(Rect frame);
    ~Window() override;
    Window* window() const override { return const_cast<Window*>(this); }

    std::shared_ptr<ViewController> rootViewController() const { return root_; }
    // Puts the controller's view into the window, sized to the window.
    void setRootViewController(std::shared_ptr<ViewController> controller);
    void makeKeyAndVisible();
    bool isKeyWindow() const { return key_; }
    bool isVisible() const { return !isHidden() && visible_; }
    Screen screen() const { return Screen::main(); }
    // The scene that shows this window; a window made key without one joins the default scene.
    std::shared_ptr<WindowScene> windowScene() const { return scene_; }
    void setWindowScene(std::shared_ptr<WindowScene> scene);

    // A completed tap at `point` (window coordinates): the hit view's recognisers, then
    // its ancestors', get it. Answers whether one recognised it.
    bool sendTap(Point point);

    void layoutSubviews() override;
    static Window* keyWindow();

private:
    std::shared_ptr<ViewController> root_;
    std::shared_ptr<WindowScene> scene_;
    bool key_ = false;
    bool visible_ = false;
};

}  // namespace platform::ui
