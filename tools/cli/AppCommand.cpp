#include <cstdio>
#include <string>
#include <vector>

#include "Command.h"
#include "app/AppDelegate.h"
#include "platform/ui/Application.h"

namespace orvo::cli {

// Starting the app itself: `orvo`, `orvo --snapshot FILE.png`, `orvo --window`, ….
int runApp(Args args) {
    std::vector<std::string> list(args.begin(), args.end());
    for (const auto& a : list)
        if (a == "-h" || a == "--help") {
            std::printf("usage: orvo [run] [OPTIONS]\n\n%s", platform::ui::launchArgumentsHelp().c_str());
            return 0;
        }
    return applicationEntry(list);
}

void printAppHelp(FILE* out) { std::fprintf(out, "\n%s", platform::ui::launchArgumentsHelp().c_str()); }

ORVO_COMMAND("run", "start the app (also with no command, or with app options first)", runApp);

}  // namespace orvo::cli
