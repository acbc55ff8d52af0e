/*
 * Backs the window layer. A window is the root view of its tree, one window at a time is key (held
 * as a raw pointer), and window scenes keep weak references to their windows. A view controller
 * loads its view lazily on first access. The root controller's view is kept sized to the window's
 * bounds.
 */
#include "platform/ui/Window.h"

#include <cmath>

#include "platform/device/Device.h"
#include "platform/ui/WindowScene.h"

namespace platform::ui {

namespace {
Window* gKeyWindow = nullptr;
}

std::shared_ptr<View> ViewController::view() {
    if (!view_) {
        loadView();
        // If loadView leaves no view, a plain View is used; viewDidLoad runs once either way.
        if (!view_) view_ = std::make_shared<View>();
        viewDidLoad();
    }
    return view_;
}

Screen Screen::main() {
    const auto& s = device::current().screen();
    // A scale of zero or less is treated as 1.
    return Screen({0, 0, s.width, s.height}, s.scale > 0 ? s.scale : 1);
}

// Points times scale, rounded: 375 × 3 gives 1125 pixels.
int Screen::pixelWidth() const { return static_cast<int>(std::lround(bounds_.width * scale_)); }
int Screen::pixelHeight() const { return static_cast<int>(std::lround(bounds_.height * scale_)); }

Window::Window(Rect frame) : View(frame) {}

Window::~Window() {
    // Clears the raw key pointer so keyWindow() does not answer a destroyed window.
    if (gKeyWindow == this) gKeyWindow = nullptr;
    if (scene_) scene_->remove(*this);
}

void Window::setWindowScene(std::shared_ptr<WindowScene> scene) {
    if (scene_ == scene) return;
    if (scene_) scene_->remove(*this);
    scene_ = std::move(scene);
    // The lock fails for a window not owned by a shared_ptr; such a window is not added to the
    // scene.
    if (auto self = std::static_pointer_cast<Window>(weak_from_this().lock()); self && scene_) scene_->add(self);
}

void Window::setRootViewController(std::shared_ptr<ViewController> controller) {
    // Checks isViewLoaded so that removing the old view never loads it.
    if (root_ && root_->isViewLoaded()) root_->view()->removeFromSuperview();
    root_ = std::move(controller);
    if (root_) {
        auto v = root_->view();
        v->setFrame(bounds());
        addSubview(v);
    }
}

void Window::layoutSubviews() {
    if (root_ && root_->isViewLoaded()) root_->view()->setFrame(bounds());
}

void Window::makeKeyAndVisible() {
    // Only one window keeps key_ set.
    if (gKeyWindow && gKeyWindow != this) gKeyWindow->key_ = false;
    gKeyWindow = this;
    key_ = true;
    visible_ = true;
    setHidden(false);
    // Only a shared window can be reached through its scene.
    if (auto self = std::static_pointer_cast<Window>(weak_from_this().lock())) {
        if (!scene_) {
            scene_ = WindowScene::defaultScene();
            connectScene(scene_);
        }
        scene_->makeKey(self);
    }
}

Window* Window::keyWindow() { return gKeyWindow; }

bool Window::sendTap(Point point) {
    View* hit = hitTest(point);
    // Walks from the hit view up its ancestors; the first recognizer that handles the tap ends the
    // search.
    for (View* v = hit; v; v = v->superview()) {
        // The point in v's coordinates.
        Point local = point;
        std::vector<View*> chain;
        // Collects v and its ancestors below the window, then converts the point from the
        // outermost one inward.
        for (View* c = v; c && c != this; c = c->superview()) chain.push_back(c);
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) local = (*it)->convertFromSuperview(local);
        for (auto& r : v->gestureRecognizers())
            if (r->handleTap(local)) return true;
    }
    return false;
}

}  // namespace platform::ui
