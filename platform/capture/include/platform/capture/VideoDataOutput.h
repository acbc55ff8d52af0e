#pragma once
#include <memory>

#include "platform/capture/CaptureOutput.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace platform::capture {

// Key of the video settings that picks the frames' pixel format (its value the code as a number).
inline constexpr const char* kPixelBufferPixelFormatTypeKey = "PixelFormatType";

// Camera frames as "420f" pixel buffers in the active format's size, sensor-oriented.
class VideoDataOutput : public CaptureOutput {
public:
    static std::shared_ptr<VideoDataOutput> make() { return std::shared_ptr<VideoDataOutput>(new VideoDataOutput); }

    std::vector<FourCharCode> availableVideoPixelFormatTypes() const { return {kPixelFormat420f}; }
    foundation::Dict videoSettings() const;
    // Only formats from availableVideoPixelFormatTypes; an empty dictionary restores the default.
    foundation::Status setVideoSettings(const foundation::Dict& settings);
    FourCharCode pixelFormat() const { return format_; }

    // A frame that arrives while the previous one is still being handled is dropped (default true).
    bool alwaysDiscardsLateVideoFrames() const { return discardLate_; }
    void setAlwaysDiscardsLateVideoFrames(bool on) { discardLate_ = on; }

private:
    VideoDataOutput() : CaptureOutput(Kind::VideoData) {}
    std::atomic<FourCharCode> format_{kPixelFormat420f};
    std::atomic<bool> discardLate_{true};
};

}  // namespace platform::capture
