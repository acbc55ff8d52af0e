/*
 * Keeps a process-wide list of connected scenes, which it owns strongly. Each WindowScene holds
 * its windows and its key window only weakly, and drops expired entries as it goes. The default
 * scene is created on first use and lives for the whole process.
 */
#include "platform/ui/WindowScene.h"

#include <algorithm>

#include "platform/ui/Window.h"

namespace platform::ui {

namespace {
std::vector<std::shared_ptr<Scene>>& scenes() {
    static std::vector<std::shared_ptr<Scene>> all;
    return all;
}
}  // namespace

// Returns a copy, so callers may iterate while scenes connect or disconnect.
std::vector<std::shared_ptr<Scene>> connectedScenes() { return scenes(); }

void connectScene(std::shared_ptr<Scene> scene) {
    if (!scene) return;
    auto& all = scenes();
    // Null and already-connected scenes are ignored.
    if (std::find(all.begin(), all.end(), scene) == all.end()) all.push_back(std::move(scene));
}

void disconnectScene(const Scene& scene) {
    std::erase_if(scenes(), [&](const auto& s) { return s.get() == &scene; });
}

std::shared_ptr<WindowScene> WindowScene::defaultScene() {
    static const auto scene = std::make_shared<WindowScene>();
    return scene;
}

std::vector<std::shared_ptr<Window>> WindowScene::windows() const {
    std::vector<std::shared_ptr<Window>> out;
    for (const auto& w : windows_)
        if (auto window = w.lock()) out.push_back(std::move(window));
    return out;
}

std::shared_ptr<Window> WindowScene::keyWindow() const { return key_.lock(); }

void WindowScene::add(const std::shared_ptr<Window>& window) {
    // Prunes expired entries first, then refuses duplicates.
    std::erase_if(windows_, [](const auto& w) { return w.expired(); });
    for (const auto& w : windows_)
        if (w.lock() == window) return;
    windows_.push_back(window);
}

void WindowScene::remove(const Window& window) {
    std::erase_if(windows_, [&](const auto& w) {
        auto locked = w.lock();
        // Also drops expired entries along the way.
        return !locked || locked.get() == &window;
    });
    if (auto key = key_.lock(); key && key.get() == &window) key_.reset();
}

void WindowScene::makeKey(const std::shared_ptr<Window>& window) {
    // Adding first ensures the key window is always among the scene's windows.
    add(window);
    key_ = window;
}

}  // namespace platform::ui
