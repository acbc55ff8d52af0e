#include <string>
#include <vector>

#include "QuilletCommandLine.h"
#include "platform/foundation/Bundle.h"

// The extension's process: its resources are in its own bundle folder, never the app's.
int main(int argc, char** argv) {
    namespace fs = platform::foundation;
    fs::Bundle::setMainRoot(fs::executableDirectory() / "quillet-bundle");
    return orvo::widget::runQuillet(std::vector<std::string>(argv + 1, argv + argc), stdout, stderr);
}
