#pragma once
#include <mutex>
#include <vector>

#include "platform/graphics/Bitmap.h"

namespace orvo {

// The preview's output bitmaps, reused from render to render: touching a fresh picture-sized
// buffer costs a page fault per page, more than the render that fills it. Any thread.
class PreviewBitmaps {
public:
    // An RGBA8 sRGB bitmap of this size whose contents are undefined: a spare one when there is.
    platform::graphics::Bitmap take(int width, int height);
    // A bitmap nothing shows any more; kept for a later take().
    void giveBack(platform::graphics::Bitmap bitmap);

private:
    static constexpr std::size_t kMaxSpare = 2;
    std::mutex mutex_;
    std::vector<platform::graphics::Bitmap> spare_;
};

}  // namespace orvo
