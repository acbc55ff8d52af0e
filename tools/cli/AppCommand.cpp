#include <cstdio>
#include <string>
#include <vector>

#include "Command.h"
#include "app/AppDelegate.h"
#include "platform/capture/Scene.h"
#include "platform/foundation/Bundle.h"
#include "platform/ui/Application.h"

namespace orvo::cli {

namespace {

constexpr const char* kSceneHelp = "  --scene NAME              what the simulated cameras film (resources/scenes/NAME)\n";

// Takes `--scene NAME` out of the arguments and makes that scene the cameras' one. False (with
// a message) when the name is missing or the bundle has no such scene.
bool takeSceneOption(std::vector<std::string>& list) {
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i] != "--scene") continue;
        if (i + 1 >= list.size()) {
            std::fprintf(stderr, "orvo: --scene needs a scene name\n");
            return false;
        }
        const std::string name = list[i + 1];
        const auto& bundle = platform::foundation::Bundle::main();
        if (!platform::foundation::Bundle::isSafeComponent(name) ||
            !bundle.pathForResource("picture", "png", "scenes/" + name)) {
            std::fprintf(stderr, "orvo: no scene \"%s\" in %s\n", name.c_str(), bundle.root().string().c_str());
            return false;
        }
        platform::capture::Scene::setCurrentName(name);
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(i), list.begin() + static_cast<std::ptrdiff_t>(i) + 2);
        --i;
    }
    return true;
}

// The app's options with --scene among them, then the window's keys.
std::string appHelp() {
    std::string help = platform::ui::launchArgumentsHelp();
    const auto keys = help.find("window keys:");
    help.insert(keys == std::string::npos ? help.size() : keys, kSceneHelp);
    return help;
}

}  // namespace

// Starting the app itself: `orvo`, `orvo --snapshot FILE.png`, `orvo --window`, ….
int runApp(Args args) {
    std::vector<std::string> list(args.begin(), args.end());
    for (const auto& a : list)
        if (a == "-h" || a == "--help") {
            std::printf("usage: orvo [run] [OPTIONS]\n\n%s", appHelp().c_str());
            return 0;
        }
    if (!takeSceneOption(list)) return 2;
    return applicationEntry(list);
}

void printAppHelp(FILE* out) { std::fprintf(out, "\n%s", appHelp().c_str()); }

ORVO_COMMAND("run", "start the app (also with no command, or with app options first)", runApp);

}  // namespace orvo::cli
