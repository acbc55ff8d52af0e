#pragma once
#include <memory>
#include <string_view>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace platform::ui {

// Somewhere a picture can be copied for other programs to paste.
class Clipboard {
public:
    virtual ~Clipboard() = default;
    // Puts one encoded picture (its type identifier given) on the clipboard.
    virtual foundation::Status setImageData(const foundation::Bytes& data, std::string_view type) = 0;
};

// The desktop's clipboard while the app shows in a window; null where there is none
// (headless runs and snapshots).
std::shared_ptr<Clipboard> systemClipboard();
void setSystemClipboard(std::shared_ptr<Clipboard> clipboard);

}  // namespace platform::ui
