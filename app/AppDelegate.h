#pragma once
#include <memory>
#include <optional>

#include "app/ScriptHostDelegate.h"
#include "platform/script/ScriptHostFactory.h"
#include "platform/ui/Application.h"

namespace orvo {

// Starts the app: makes the window and hands it to the script host, which owns the UI from then on.
class AppDelegate : public platform::ui::Responder, public platform::ui::ApplicationDelegate {
public:
    static const char* runtimeClassName() { return "AppDelegate"; }

    bool didFinishLaunchingWithOptions(platform::ui::Application& application,
                                       const std::optional<platform::ui::Dict>& launchOptions) override;

    std::shared_ptr<platform::ui::Window> window() const override { return window_; }
    void setWindow(std::shared_ptr<platform::ui::Window> window) override { window_ = std::move(window); }
    const std::shared_ptr<ScriptHostDelegate>& scriptHostDelegate() const { return scriptHostDelegate_; }
    const std::shared_ptr<platform::script::ScriptHostFactory>& scriptHostFactory() const { return scriptHostFactory_; }

private:
    std::shared_ptr<platform::ui::Window> window_;
    std::shared_ptr<ScriptHostDelegate> scriptHostDelegate_;
    std::shared_ptr<platform::script::ScriptHostFactory> scriptHostFactory_;
};

// The process entry: the application main loop with the delegate class "AppDelegate".
int applicationEntry(int argc, char** argv);
int applicationEntry(const std::vector<std::string>& args);

}  // namespace orvo
