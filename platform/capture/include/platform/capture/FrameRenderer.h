#pragma once
// Films the scene: "420f" frames and depth maps of the region the device's zoom shows, in the
// sensor's landscape orientation, with a slight sway of the hand-held camera and sensor noise.
// The scene is resampled only when the view changes; each frame is a shifted copy plus noise.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/capture/CaptureDevice.h"
#include "platform/capture/PixelBuffer.h"
#include "platform/capture/Scene.h"
#include "platform/imageio/DepthData.h"

namespace platform::capture {

class FrameRenderer {
public:
    explicit FrameRenderer(std::shared_ptr<const Scene> scene);
    const std::shared_ptr<const Scene>& scene() const { return scene_; }

    // None when the format size is not even.
    std::shared_ptr<PixelBuffer> renderVideo(const DeviceFrameState& state, std::uint64_t frame, MediaTime time);
    // Depth in metres at the depth format's size; unfiltered maps have holes and more noise.
    std::shared_ptr<imageio::DepthData> renderDepth(const DeviceFrameState& state, bool filtered,
                                                    std::uint64_t frame, MediaTime time);

    // The camera's sway at a time, in pixels of a video frame of the given width.
    static std::pair<int, int> swayAt(MediaTime time, int width);

private:
    struct View {
        int width = 0, height = 0;
        double zoom = 1;
        DevicePosition position = DevicePosition::Back;
        bool operator==(const View&) const = default;
    };
    struct VideoBase {
        View view;
        int width = 0, height = 0;  // with the margin
        std::vector<std::uint8_t> luma, chroma;
    };
    struct DepthBase {
        View view;
        int width = 0, height = 0;
        std::vector<float> depth;
        std::vector<std::uint8_t> edge;
    };

    void buildVideoBase(const View& v);
    void buildDepthBase(const View& v);

    std::shared_ptr<const Scene> scene_;
    VideoBase video_;
    DepthBase depth_;
    std::optional<PixelBufferPool> pool_;
    std::vector<std::int8_t> lumaNoise_;
    std::vector<float> depthNoise_;
};

}  // namespace platform::capture
