/*
 * Resolves the script bundle among the main bundle's resources; a missing resource returns an
 * empty optional.
 */
#include "app/ScriptHostDelegate.h"

#include "platform/foundation/Bundle.h"

namespace orvo {

std::optional<std::filesystem::path> ScriptHostDelegate::bundleURL() const {
    return platform::foundation::Bundle::main().pathForResource("main", "jsbundle");
}

}  // namespace orvo
