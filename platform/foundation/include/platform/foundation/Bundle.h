#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Value.h"

namespace platform::foundation {

// Resource lookup by name and type inside one folder. Names come from settings and
// scripts, so a name or type holding a path separator or ".." finds nothing.
class Bundle {
public:
    explicit Bundle(std::filesystem::path root) : root_(std::move(root)) {}

    // The bundle folder next to the running executable ("bundle"), unless replaced.
    static const Bundle& main();
    static void setMainRoot(std::filesystem::path root);

    const std::filesystem::path& root() const { return root_; }
    // `subdirectory` is the program's own (never outside input) and may hold '/'.
    std::optional<std::filesystem::path> pathForResource(std::string_view name, std::string_view type,
                                                         std::string_view subdirectory = {}) const;
    std::optional<Bytes> dataForResource(std::string_view name, std::string_view type,
                                         std::string_view subdirectory = {}) const;

    static bool isSafeComponent(std::string_view s);

private:
    std::filesystem::path root_;
};

std::filesystem::path executableDirectory();
std::optional<Bytes> readFile(const std::filesystem::path& path);

}  // namespace platform::foundation
