/*
 * Finds read-only resources under a root directory, by default a "bundle" folder next to the
 * running executable, and reads them whole into memory. The process-wide main bundle is created on
 * first use under a mutex and can be replaced by setMainRoot. Lookups build
 * root/subdirectory/name.type and return only paths that exist as regular files.
 */
#include "platform/foundation/Bundle.h"

#include <fstream>
#include <mutex>
#include <unistd.h>

namespace platform::foundation {

namespace fs = std::filesystem;

namespace {
std::mutex gMainMutex;
std::optional<Bundle> gMain;
}  // namespace

fs::path executableDirectory() {
    std::error_code ec;
    // On Linux /proc/self/exe links to the running binary; if that link cannot be read, the
    // working directory is used instead.
    auto exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::current_path() : exe.parent_path();
}

std::optional<Bytes> readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    Bytes data;
    in.seekg(0, std::ios::end);
    // The size comes from seeking to the end, and a negative tellg means the stream cannot report
    // it. An empty file gives an empty but present Bytes, because the read is skipped.
    auto size = in.tellg();
    if (size < 0) return std::nullopt;
    data.resize(static_cast<std::size_t>(size));
    in.seekg(0);
    if (!data.empty() && !in.read(reinterpret_cast<char*>(data.data()), size)) return std::nullopt;
    return data;
}

const Bundle& Bundle::main() {
    std::lock_guard lock(gMainMutex);
    if (!gMain) gMain.emplace(executableDirectory() / "bundle");
    return *gMain;
}

void Bundle::setMainRoot(fs::path root) {
    std::lock_guard lock(gMainMutex);
    gMain.emplace(std::move(root));
}

bool Bundle::isSafeComponent(std::string_view s) {
    // Rejects empty names, ".", anything that contains "..", such as "a..b", and any slash,
    // backslash or NUL, so a name or type can only name one entry in the directory it is joined
    // to.
    if (s.empty() || s == "." || s.find("..") != std::string_view::npos) return false;
    return s.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

std::optional<fs::path> Bundle::pathForResource(std::string_view name, std::string_view type,
                                                std::string_view subdirectory) const {
    if (!isSafeComponent(name)) return std::nullopt;
    if (!type.empty() && !isSafeComponent(type)) return std::nullopt;
    std::string file(name);
    if (!type.empty()) {
        file.push_back('.');
        file.append(type);
    }
    fs::path p = root_;
    if (!subdirectory.empty()) p /= fs::path(subdirectory);
    p /= file;
    std::error_code ec;
    if (!fs::is_regular_file(p, ec)) return std::nullopt;
    return p;
}

std::optional<Bytes> Bundle::dataForResource(std::string_view name, std::string_view type,
                                             std::string_view subdirectory) const {
    auto p = pathForResource(name, type, subdirectory);
    if (!p) return std::nullopt;
    return readFile(*p);
}

}  // namespace platform::foundation
