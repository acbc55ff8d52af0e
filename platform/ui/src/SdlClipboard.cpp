/*
 * Holds the process-wide clipboard behind a mutex and supplies an SDL-backed one that writes
 * images to files. Each image goes to a per-user temporary folder, and the file's URI goes on the
 * SDL clipboard. The data is written to a hidden temporary file and then renamed over the final
 * name, so the named file is replaced whole. The extension follows the image type, so each type
 * keeps one file and a new copy of that type replaces the last.
 */
#include "src/SdlClipboard.h"

#include <SDL.h>
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>

#include "platform/imageio/ImageSource.h"

namespace platform::ui {

namespace fs = std::filesystem;
using foundation::Error;
using foundation::Status;

namespace {

std::shared_ptr<Clipboard>& slot() {
    // Function-local statics are made on first use, so every caller shares the same slot.
    static std::shared_ptr<Clipboard> clipboard;
    return clipboard;
}
std::mutex& slotMutex() {
    static std::mutex m;
    return m;
}

Error clipboardError(std::string text) { return {"Clipboard", 1, std::move(text)}; }

std::string extensionFor(std::string_view type) {
    if (type == imageio::types::jpeg) return ".jpg";
    if (type == imageio::types::png) return ".png";
    if (type == imageio::types::heic || type == imageio::types::heif) return ".heic";
    if (type == imageio::types::tiff) return ".tif";
    return ".img";
}

// Percent-encodes a path for a file URI.
std::string fileUri(const fs::path& path) {
    static const char* hex = "0123456789ABCDEF";
    std::string out = "file://";
    for (unsigned char c : path.string()) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

class SdlClipboard : public Clipboard {
public:
    Status setImageData(const foundation::Bytes& data, std::string_view type) override {
        std::error_code ec;
        const fs::path dir = fs::temp_directory_path(ec) / ("orvo-clipboard-" + std::to_string(::getuid()));
        fs::create_directories(dir, ec);
        if (ec) return clipboardError("cannot make the clipboard folder: " + ec.message());
        const fs::path file = dir / ("picture" + extensionFor(type));
        const fs::path temp = dir / ".picture.tmp";
        // O_NOFOLLOW refuses a symbolic link at the temporary name, O_TRUNC drops an earlier
        // partial write, and mode 0600 limits the file to its owner.
        int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) return clipboardError(std::string("cannot write the picture: ") + std::strerror(errno));
        std::size_t done = 0;
        while (done < data.size()) {
            ssize_t n = ::write(fd, data.data() + done, data.size() - done);
            // An interrupted write is retried, and a short write carries on from where it stopped.
            if (n < 0 && errno == EINTR) continue;
            // An error or a zero-byte write ends the loop; the size check below then fails.
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::close(fd);
        // rename replaces an earlier picture in one step. On any failure the temporary file is
        // removed.
        if (done != data.size() || ::rename(temp.c_str(), file.c_str()) != 0) {
            ::unlink(temp.c_str());
            return clipboardError("cannot write the picture");
        }
        if (SDL_SetClipboardText(fileUri(file).c_str()) != 0)
            return clipboardError(std::string("the clipboard refused: ") + SDL_GetError());
        return {};
    }
};

}  // namespace

// Null until a clipboard has been set.
std::shared_ptr<Clipboard> systemClipboard() {
    std::lock_guard lock(slotMutex());
    return slot();
}

void setSystemClipboard(std::shared_ptr<Clipboard> clipboard) {
    std::lock_guard lock(slotMutex());
    slot() = std::move(clipboard);
}

std::shared_ptr<Clipboard> makeSdlClipboard() { return std::make_shared<SdlClipboard>(); }

}  // namespace platform::ui
