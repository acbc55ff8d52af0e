#pragma once
#include <filesystem>
#include <optional>

#include "platform/script/ScriptHostFactory.h"

namespace orvo {

// Tells the script host where the app's bundle is: always the shipped resource, never a server.
class ScriptHostDelegate : public platform::script::DefaultFactoryDelegate {
public:
    // The resource "main" of type "jsbundle" in the main bundle, or none.
    std::optional<std::filesystem::path> bundleURL() const override;
    std::optional<std::filesystem::path> sourceURL() const override { return bundleURL(); }
};

}  // namespace orvo
