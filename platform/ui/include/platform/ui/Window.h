#pragma once
#include <memory>

#include "platform/ui/View.h"

namespace platform::ui {

class Window;

// Owns a view and hands it to a window.
class ViewController {
public:
    ViewController() = default;
    virtual ~ViewController() = default;
    // Made on first use by loadView().
    std::shared_ptr<View> view();
    void setView(std::shared_ptr<View> view) { view_ = std::move(view); }
    bool isViewLoaded() const { return view_ != nullptr; }

protected:
    virtual void loadView() { view_ = std::make_shared<View>(); }
    virtual void viewDidLoad() {}

private:
    std::shared_ptr<View> view_;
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

    // A completed tap at `point` (window coordinates): the hit view's recognisers, then
    // its ancestors', get it. Answers whether one recognised it.
    bool sendTap(Point point);

    void layoutSubviews() override;
    static Window* keyWindow();

private:
    std::shared_ptr<ViewController> root_;
    bool key_ = false;
    bool visible_ = false;
};

}  // namespace platform::ui
