/*
 * Gives capture outputs at most one connection, read under the output's mutex. Lets the video data
 * output hold a single pixel-format setting, checked against the formats it offers. Creates device
 * inputs only from devices that are present and usable, answering errors otherwise.
 */
#include <algorithm>

#include "platform/capture/CaptureInput.h"
#include "platform/capture/CaptureOutput.h"
#include "platform/capture/DepthDataOutput.h"
#include "platform/capture/VideoDataOutput.h"

namespace platform::capture {

using foundation::Dict;
using foundation::Error;
using foundation::Status;

std::shared_ptr<CaptureConnection> CaptureOutput::connection(MediaType type) const {
    std::lock_guard lock(mutex_);
    // A connection of another media type gives nullptr.
    return connection_ && connection_->mediaType() == type ? connection_ : nullptr;
}

std::vector<std::shared_ptr<CaptureConnection>> CaptureOutput::connections() const {
    std::lock_guard lock(mutex_);
    if (!connection_) return {};
    return {connection_};
}

Dict VideoDataOutput::videoSettings() const {
    return Dict{{kPixelBufferPixelFormatTypeKey, static_cast<std::int64_t>(format_.load())}};
}

Status VideoDataOutput::setVideoSettings(const Dict& settings) {
    // An empty dictionary resets the format to kPixelFormat420f.
    if (settings.empty()) {
        format_ = kPixelFormat420f;
        return {};
    }
    // Any other key fails the whole call before the format is looked at, leaving format_
    // unchanged.
    for (const auto& [key, value] : settings.entries()) {
        if (key != kPixelBufferPixelFormatTypeKey)
            return Error{kCaptureErrorDomain, -11825, "unsupported video setting \"" + key + "\""};
    }
    auto code = settings.get(kPixelBufferPixelFormatTypeKey).integer();
    const auto available = availableVideoPixelFormatTypes();
    // A missing or non-integer value and a format that is not offered give the same error.
    if (!code || std::find(available.begin(), available.end(), FourCharCode(*code)) == available.end())
        return Error{kCaptureErrorDomain, -11826, "unsupported pixel format for video data"};
    format_ = FourCharCode(*code);
    return {};
}

foundation::Result<std::shared_ptr<CaptureDeviceInput>> CaptureDeviceInput::make(std::shared_ptr<CaptureDevice> device) {
    if (!device) return Error{kCaptureErrorDomain, -11814, "Cannot use a missing capture device."};
    // A device can be set to refuse input creation, to test that error path.
    if (device->inputCreationFailsForTesting())
        return Error{kCaptureErrorDomain, -11852, "Cannot use " + device->localizedName() + "."};
    return std::shared_ptr<CaptureDeviceInput>(new CaptureDeviceInput(std::move(device)));
}

}  // namespace platform::capture
