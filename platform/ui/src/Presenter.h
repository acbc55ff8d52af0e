#pragma once
#include "platform/ui/Application.h"

namespace platform::ui {

// Shows the launched app's key window as the presentation asks; answers the exit status.
int present(const Presentation& presentation);
int presentInWindow(Application& app);

}  // namespace platform::ui
