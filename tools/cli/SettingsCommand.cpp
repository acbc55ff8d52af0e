/*
 * Defines the settings command, which prints the built-in filter settings and user preferences as
 * one two-space-indented JSON object and always exits with 0.
 */
#include <cstdio>

#include "Command.h"
#include "engine/Settings.h"

namespace orvo::cli {
namespace {

int runSettings(Args) {
    Dict out{{"defaultFilterSettings", defaultFilterSettings()}, {"defaultUserPreferences", defaultUserPreferences()}};
    std::printf("%s\n", platform::foundation::Value(out).toJson(2).c_str());
    return 0;
}

}  // namespace
ORVO_COMMAND("settings", "print the built-in default settings dictionaries as JSON", runSettings);
}  // namespace orvo::cli
