#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"
#include "platform/script/Bridge.h"
#include "platform/ui/View.h"

namespace platform::script {

// A problem the host met: a script exception (with file and line), a bad property, a missing
// bundle.
struct ScriptError {
    std::string message;
    std::string file;
    int line = 0;
    int column = 0;
    std::string text() const;
};

// Runs one JavaScript bundle on a thread of its own and connects it to native views and
// modules. Made and destroyed on the main thread.
class ScriptHost {
public:
    struct Options {
        std::optional<std::filesystem::path> bundle;  // none: nothing to run (reported)
        std::string moduleName;
        std::optional<Dict> launchOptions;
        std::optional<Dict> initialProperties;
        std::shared_ptr<ui::View> rootView;
    };
    explicit ScriptHost(Options options);
    ~ScriptHost();
    ScriptHost(const ScriptHost&) = delete;
    ScriptHost& operator=(const ScriptHost&) = delete;

    // True until the bundle has run and the work it caused has reached the main thread.
    bool busy() const;
    std::vector<ScriptError> errors() const;
    // Console lines and errors go here as well (default: standard error).
    static void setConsoleSink(std::function<void(const std::string&)> sink);

    // Runs `source` on the script thread as if it were a file named `file`.
    void evaluate(std::string source, std::string file);
    // The native view the script mounted under `tag` (main thread), or null.
    std::shared_ptr<ui::View> viewForTag(int tag) const;
    std::shared_ptr<ui::View> rootView() const;
    static constexpr int kRootTag = 1;

private:
    std::shared_ptr<HostCore> core_;
};

}  // namespace platform::script
