#pragma once
// A photograph as the capture system delivers it: its encoded file data, its properties and
// what a portrait capture adds (depth data and mattes).
#include <cstdint>
#include <optional>

#include "platform/foundation/Value.h"
#include "platform/graphics/Bitmap.h"
#include "platform/imageio/DepthData.h"

namespace platform::capture {

struct CapturePhoto {
    // The photo as a file (HEIC for processed photos, DNG for RAW ones); none when the
    // capture produced no data.
    std::optional<foundation::Bytes> fileData;
    // The photo's properties, as an image source reports them for image 0.
    foundation::Dict metadata;
    std::optional<imageio::DepthData> depthData;
    // Grey mattes at their own resolution (not necessarily the photo's), sensor-oriented.
    std::optional<graphics::Bitmap> portraitEffectsMatte;
    std::optional<graphics::Bitmap> hairSegmentationMatte;
    bool isRawPhoto = false;
    std::int64_t requestUniqueID = 0;

    const std::optional<foundation::Bytes>& fileDataRepresentation() const { return fileData; }
};

}  // namespace platform::capture
