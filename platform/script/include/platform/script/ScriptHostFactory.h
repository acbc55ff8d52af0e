#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Value.h"
#include "platform/script/ScriptHost.h"
#include "platform/ui/Window.h"

namespace platform::script {

// Supplies the app's third-party views and modules to the host. The app has none beyond
// those registered natively, so this carries nothing yet.
class DependencyProvider {
public:
    virtual ~DependencyProvider() = default;
};
class AppDependencyProvider : public DependencyProvider {};

// What the factory asks of the app.
class FactoryDelegate {
public:
    virtual ~FactoryDelegate() = default;
    virtual std::optional<std::filesystem::path> bundleURL() const = 0;
    // Where the script source is; the bundle itself unless overridden.
    virtual std::optional<std::filesystem::path> sourceURL() const { return bundleURL(); }
    virtual std::shared_ptr<ui::ViewController> createRootViewController() const {
        return std::make_shared<ui::ViewController>();
    }
    void setDependencyProvider(std::shared_ptr<DependencyProvider> p) { dependencyProvider_ = std::move(p); }
    const std::shared_ptr<DependencyProvider>& dependencyProvider() const { return dependencyProvider_; }

private:
    std::shared_ptr<DependencyProvider> dependencyProvider_;
};

// The delegate to derive from: every answer has a default.
class DefaultFactoryDelegate : public FactoryDelegate {
public:
    std::optional<std::filesystem::path> bundleURL() const override { return std::nullopt; }
};

// Starts the script application in a window.
class ScriptHostFactory {
public:
    explicit ScriptHostFactory(std::shared_ptr<FactoryDelegate> delegate);
    const std::shared_ptr<FactoryDelegate>& delegate() const { return delegate_; }

    // Makes the root view, puts it into the delegate's root view controller, makes that the
    // window's root and the window key and visible, then runs the bundle from the delegate's
    // source location. Main thread.
    void startApplication(const std::string& moduleName, const std::shared_ptr<ui::Window>& window,
                          const std::optional<Dict>& launchOptions,
                          const std::optional<Dict>& initialProperties = std::nullopt);

    ScriptHost* host() const { return host_.get(); }
    // What the last start handed to the host (tests and diagnostics).
    const std::optional<Dict>& startedLaunchOptions() const { return launchOptions_; }
    const std::string& startedModuleName() const { return moduleName_; }

private:
    std::shared_ptr<FactoryDelegate> delegate_;
    std::shared_ptr<ScriptHost> host_;
    std::optional<Dict> launchOptions_;
    std::string moduleName_;
};

}  // namespace platform::script
