#pragma once
#include <memory>
#include <vector>

namespace platform::ui {

class Window;

// One instance of the app's interface that the system has connected.
class Scene : public std::enable_shared_from_this<Scene> {
public:
    virtual ~Scene() = default;
};

// A scene that shows windows; each scene has its own key window.
class WindowScene : public Scene {
public:
    // The scene a window joins when it is made key without one (connected on first use).
    static std::shared_ptr<WindowScene> defaultScene();

    // Its live windows, in the order they joined.
    std::vector<std::shared_ptr<Window>> windows() const;
    // The window of this scene made key last, or null.
    std::shared_ptr<Window> keyWindow() const;

private:
    friend class Window;
    void add(const std::shared_ptr<Window>& window);
    void remove(const Window& window);
    void makeKey(const std::shared_ptr<Window>& window);

    std::vector<std::weak_ptr<Window>> windows_;
    std::weak_ptr<Window> key_;
};

// The scenes the app runs in now, in connection order. Main thread only.
std::vector<std::shared_ptr<Scene>> connectedScenes();
void connectScene(std::shared_ptr<Scene> scene);  // no effect when already connected
void disconnectScene(const Scene& scene);

}  // namespace platform::ui
