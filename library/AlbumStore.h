#pragma once
// The product album as the place where developed photos are saved.
#include "engine/Develop.h"

namespace orvo {

// Saves into the product album through SDPhotosHelper, one after the other in the order they
// were handed over (so the album is created once); `done` runs on the main queue.
CopyStore albumStore();

// Makes the album the store of developments that name none (set once at start-up).
void installAlbumStore();

}  // namespace orvo
