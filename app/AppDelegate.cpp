/*
 * Registers the delegate class, both view managers and the album store once, during static
 * initialisation, then builds the script host when the app launches. applicationEntry gives the
 * platform main loop the delegate's runtime class name, which is the name the registration paired
 * with a factory of AppDelegate. didFinishLaunchingWithOptions keeps the delegate, factory and
 * window in members so they outlive the call.
 */
#include "app/AppDelegate.h"

#include "camera/CameraViewManager.h"
#include "library/AlbumStore.h"
#include "preview/FilterPreviewManager.h"

namespace orvo {

namespace ui = platform::ui;
namespace script = platform::script;

namespace {
// An immediately invoked lambda, so its registrations run before main; the flag only records that
// they ran.
const bool registered = [] {
    ui::registerDelegateClass(AppDelegate::runtimeClassName(), [] { return std::make_shared<AppDelegate>(); });
    script::registerViewManager([] { return std::make_shared<FilterPreviewManager>(); },
                                FilterPreviewManager::requiresMainQueueSetup());
    script::registerViewManager([] { return std::make_shared<CameraViewManager>(); },
                                CameraViewManager::requiresMainQueueSetup());
    // Photos the app develops go into the product album.
    installAlbumStore();
    return true;
}();
}  // namespace

bool AppDelegate::didFinishLaunchingWithOptions(ui::Application&, const std::optional<ui::Dict>& launchOptions) {
    auto delegate = std::make_shared<ScriptHostDelegate>();
    auto factory = std::make_shared<script::ScriptHostFactory>(delegate);
    // The factory already holds this same delegate by shared pointer, so it also sees the provider
    // set after its construction.
    delegate->setDependencyProvider(std::make_shared<script::AppDependencyProvider>());
    scriptHostDelegate_ = delegate;
    scriptHostFactory_ = factory;
    window_ = std::make_shared<ui::Window>(ui::Screen::main().bounds());
    // The host keeps the options as given: the same entries, or none.
    std::optional<ui::Dict> options;
    if (launchOptions) options = launchOptions->copy();
    factory->startApplication("Orvo", window_, options);
    return true;
}

int applicationEntry(int argc, char** argv) {
    (void)registered;
    return ui::applicationMain(argc, argv, std::nullopt, AppDelegate::runtimeClassName());
}

int applicationEntry(const std::vector<std::string>& args) {
    (void)registered;
    return ui::applicationMain(args, std::nullopt, AppDelegate::runtimeClassName());
}

}  // namespace orvo
