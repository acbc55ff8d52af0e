#pragma once
// One delivered video frame: its pixels, what they are, and when they were captured.
#include <memory>
#include <optional>

#include "platform/capture/PixelBuffer.h"
#include "platform/capture/Types.h"

namespace platform::capture {

struct VideoFormatDescription {
    FourCharCode mediaSubType = 0;
    int width = 0;
    int height = 0;
    bool operator==(const VideoFormatDescription&) const = default;
};

class SampleBuffer {
public:
    SampleBuffer(std::shared_ptr<PixelBuffer> imageBuffer, std::optional<VideoFormatDescription> format,
                 MediaTime presentationTimeStamp, MediaTime duration)
        : image_(std::move(imageBuffer)), format_(format), pts_(presentationTimeStamp), duration_(duration) {}

    // A frame of `buffer` described by its own size and format.
    static std::shared_ptr<SampleBuffer> withImageBuffer(std::shared_ptr<PixelBuffer> buffer, MediaTime pts,
                                                         MediaTime duration);

    const std::shared_ptr<PixelBuffer>& imageBuffer() const { return image_; }
    const std::optional<VideoFormatDescription>& formatDescription() const { return format_; }
    MediaTime presentationTimeStamp() const { return pts_; }
    MediaTime duration() const { return duration_; }

private:
    std::shared_ptr<PixelBuffer> image_;
    std::optional<VideoFormatDescription> format_;
    MediaTime pts_{0}, duration_{0};
};

}  // namespace platform::capture
