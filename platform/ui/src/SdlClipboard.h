#pragma once
#include <memory>

#include "platform/ui/Clipboard.h"

namespace platform::ui {

// The SDL2 clipboard, which carries text only: the picture goes to a file of ours and its
// file URI onto the clipboard, which is what desktop file managers and editors paste.
std::shared_ptr<Clipboard> makeSdlClipboard();

}  // namespace platform::ui
