#pragma once
#include "platform/graphics/Bitmap.h"

namespace orvo::widget {

// The lock-screen icon: a camera inside a ring of film, white on transparent (the lock screen
// tints it), drawn at `size` × `size` pixels. RGBA8, straight alpha. Same size, same pixels.
platform::graphics::Bitmap drawPlumeWidgetIcon(int size);

}  // namespace orvo::widget
