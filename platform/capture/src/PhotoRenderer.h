#pragma once
// The still photo of a scene as the sensor sees it: the picture at the photo's size, and for
// portraits the depth map and mattes, all in the sensor's landscape orientation and over the
// region the zoom shows (the same region the video frames show).
#include <optional>

#include "platform/capture/Scene.h"
#include "platform/capture/Types.h"
#include "platform/graphics/Bitmap.h"
#include "platform/imageio/DepthData.h"

namespace platform::capture {

struct PhotoView {
    int width = 0, height = 0;  // of the output, landscape
    double zoom = 1;
    DevicePosition position = DevicePosition::Back;
};

class PhotoRenderer {
public:
    // RGBA8 (sRGB, opaque); empty when the size is not usable.
    graphics::Bitmap renderPicture(const std::shared_ptr<const Scene>& scene, const PhotoView& view);
    // Depth in metres at the view's size, with the camera calibration for a photo of
    // photoWidth × photoHeight.
    std::optional<imageio::DepthData> renderDepth(const Scene& scene, const PhotoView& view, int photoWidth,
                                                  int photoHeight, double focalLengthMM);
    // Grey mattes at the view's size: 255 on the near subject, and on the band along its outline.
    graphics::Bitmap renderPortraitMatte(const Scene& scene, const PhotoView& view);
    graphics::Bitmap renderHairMatte(const Scene& scene, const PhotoView& view);

private:
    // The scene picture turned into the sensor's orientation, made once per scene and side.
    const graphics::Bitmap& sensorPicture(const std::shared_ptr<const Scene>& scene, DevicePosition position);
    std::vector<std::uint8_t> subjectMask(const Scene& scene, const PhotoView& view);

    std::shared_ptr<const Scene> sensorScene_;
    DevicePosition sensorPosition_ = DevicePosition::Unspecified;
    graphics::Bitmap sensor_;
};

}  // namespace platform::capture
