#pragma once
// A captured photo made from a photo file, as the capture system would have delivered it.
#include "platform/capture/CapturePhoto.h"
#include "platform/foundation/Error.h"

namespace platform::capture {

// The file's data, the properties of image 0 and its depth (or disparity) data where the file
// carries it. The mattes stay none: the image reader has no matte auxiliary images yet. An
// error when the data is not a picture we read; an unreadable depth map is left out (logged).
foundation::Result<CapturePhoto> readCapturePhoto(foundation::Bytes data);

}  // namespace platform::capture
