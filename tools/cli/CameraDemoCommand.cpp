// `orvo camera-demo`: the camera half of the demo alone.
#include <cstdio>
#include <filesystem>

#include "CameraDemo.h"
#include "Command.h"
#include "app/AppDelegate.h"
#include "platform/foundation/RunLoop.h"
#include "platform/script/ScriptHost.h"
#include "platform/ui/Application.h"

namespace orvo::cli {

// Only `--out DIR` given as the very first two arguments sets the folder; any other arguments are
// ignored and the folder stays orvo-demo. Returns 0 when runCameraDemo succeeds, else 1.
int runCameraDemoCommand(Args args) {
    namespace fs = std::filesystem;
    namespace ui = platform::ui;
    fs::path out = args.size() >= 2 && args[0] == "--out" ? fs::path(args[1]) : fs::path("orvo-demo");
    fs::create_directories(out);
    if (!useDemoLibrary(out / "Library")) return 1;
    ScriptConsole console;
    ui::Application* app = nullptr;
    auto& loop = platform::foundation::RunLoop::main();
    // Posting then running pending work makes the launch happen from the main run loop rather than
    // straight from this function.
    loop.post([&] { app = ui::Application::launch(AppDelegate::runtimeClassName(), std::nullopt); });
    loop.runPending();
    // Declared after the launch, so its destructor terminates the app on every return below, the
    // failed launch included.
    struct Ends {
        ~Ends() { ui::Application::terminate(); }
    } ends;
    if (!app) return 1;
    // The settle result is ignored: a screen still busy after 10 seconds does not stop the demo.
    ui::waitUntilSettled(10);
    auto* delegate = dynamic_cast<AppDelegate*>(app->delegate());
    auto* host = delegate && delegate->scriptHostFactory() ? delegate->scriptHostFactory()->host() : nullptr;
    auto window = app->keyWindow();
    if (!host || !window) return 1;
    return runCameraDemo(*window, *host, console, out) ? 0 : 1;
}

ORVO_COMMAND("camera-demo", "the camera half of the demo", runCameraDemoCommand);

}  // namespace orvo::cli
