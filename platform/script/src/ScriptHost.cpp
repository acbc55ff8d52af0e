/*
 * Wraps one HostCore that several owners can share: the constructor makes and starts it, the
 * destructor stops it, and queries and evaluation are passed straight through to it. The console
 * sink is not per host but one static slot on HostCore, guarded by its console mutex.
 * ScriptHostFactory::startApplication builds the root view and controller, puts them in the
 * window, and then creates the host with options naming that root view. It also registers a busy
 * probe with the application that holds the host only weakly.
 */
#include "platform/script/ScriptHost.h"

#include "platform/script/ScriptHostFactory.h"
#include "platform/ui/Application.h"
#include "src/HostCore.h"

namespace platform::script {

ScriptHost::ScriptHost(Options options) : core_(std::make_shared<HostCore>(std::move(options))) { core_->start(); }

ScriptHost::~ScriptHost() { core_->stop(); }

bool ScriptHost::busy() const { return core_->busy(); }
std::vector<ScriptError> ScriptHost::errors() const { return core_->errors(); }

void ScriptHost::setConsoleSink(std::function<void(const std::string&)> sink) {
    // The sink lives in HostCore's static slot, so setting it here replaces the sink for every
    // host; taking the console mutex keeps the assignment from racing with anything else that
    // holds that lock.
    std::lock_guard lock(HostCore::consoleMutex());
    HostCore::consoleSink() = std::move(sink);
}

void ScriptHost::evaluate(std::string source, std::string file) {
    core_->postEvaluate(std::move(source), std::move(file));
}
std::shared_ptr<ui::View> ScriptHost::viewForTag(int tag) const { return core_->viewForTag(tag); }
std::shared_ptr<ui::View> ScriptHost::rootView() const { return core_->rootView(); }

ScriptHostFactory::ScriptHostFactory(std::shared_ptr<FactoryDelegate> delegate) : delegate_(std::move(delegate)) {}

void ScriptHostFactory::startApplication(const std::string& moduleName, const std::shared_ptr<ui::Window>& window,
                                         const std::optional<Dict>& launchOptions,
                                         const std::optional<Dict>& initialProperties) {
    moduleName_ = moduleName;
    launchOptions_ = launchOptions;
    // Without a window the root view starts with an empty rect.
    auto rootView = std::make_shared<ui::View>(window ? window->bounds() : ui::Rect{});
    auto controller = delegate_ ? delegate_->createRootViewController() : std::make_shared<ui::ViewController>();
    // The delegate may hand back null, so a plain controller stands in and the root view always
    // gets a controller.
    if (!controller) controller = std::make_shared<ui::ViewController>();
    controller->setView(rootView);
    if (window) {
        window->setRootViewController(controller);
        window->makeKeyAndVisible();
    }
    ScriptHost::Options options;
    // With no delegate there is no bundle URL, and the host gets an empty bundle option.
    options.bundle = delegate_ ? delegate_->sourceURL() : std::nullopt;
    options.moduleName = moduleName;
    options.launchOptions = launchOptions;
    options.initialProperties = initialProperties;
    options.rootView = rootView;
    host_ = std::make_shared<ScriptHost>(std::move(options));
    if (auto* app = ui::Application::shared()) {
        // The probe holds only a weak pointer so the application does not keep the host alive.
        // Once the host is gone, for example when a later startApplication replaces host_, the
        // probe reports not busy.
        std::weak_ptr<ScriptHost> weak = host_;
        app->addBusyProbe([weak] {
            auto host = weak.lock();
            return host && host->busy();
        });
    }
}

}  // namespace platform::script
