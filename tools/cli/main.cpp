/*
 * Dispatches the orvo command line. No arguments, or a first option other than --help, goes to the
 * app runner. The help words print usage on standard output. Otherwise the first word picks a
 * registered command by exact name, which receives only the words after it.
 */
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "Command.h"

namespace orvo::cli {

int runApp(Args args);
void printAppHelp(FILE* out);

// A function-local static, so registrations made during other files' static initialisation find
// the vector already built.
std::vector<Command>& commands() {
    static std::vector<Command> all;
    return all;
}

namespace {

int usage(FILE* out) {
    std::fprintf(out, "usage: orvo COMMAND [ARGS…]\n\ncommands:\n");
    // Sorts a copy, so the registry keeps its registration order.
    auto list = commands();
    std::sort(list.begin(), list.end(), [](const Command& a, const Command& b) { return a.name < b.name; });
    for (const auto& c : list)
        std::fprintf(out, "  %-10.*s %.*s\n", static_cast<int>(c.name.size()), c.name.data(),
                     static_cast<int>(c.summary.size()), c.summary.data());
    printAppHelp(out);
    // Exit status 2 when usage is shown for an error, 0 when it was asked for.
    return out == stderr ? 2 : 0;
}

}  // namespace
}  // namespace orvo::cli

int main(int argc, char** argv) {
    using namespace orvo::cli;
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty() || (args[0].starts_with("--") && args[0] != "--help")) return runApp(args);
    if (args[0] == "-h" || args[0] == "--help" || args[0] == "help") return usage(stdout);
    for (const auto& c : commands())
        if (c.name == args[0]) return c.run(Args(args).subspan(1));
    std::fprintf(stderr, "orvo: unknown command \"%s\"\n", args[0].c_str());
    return usage(stderr);
}
