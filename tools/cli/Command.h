#pragma once
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::cli {

using Args = std::span<const std::string>;
using CommandMain = int (*)(Args args);

struct Command {
    std::string_view name;
    std::string_view summary;
    CommandMain run;
};

// Commands register themselves from their own file, so adding one touches nothing else.
std::vector<Command>& commands();

struct CommandRegistration {
    CommandRegistration(std::string_view name, std::string_view summary, CommandMain run) {
        commands().push_back({name, summary, run});
    }
};

}  // namespace orvo::cli

#define ORVO_COMMAND(name, summary, fn) \
    static const ::orvo::cli::CommandRegistration orvoCommand_##fn { name, summary, fn }
