/*
 * Wraps a capture device as the input a session takes; the session, as a friend, records itself in
 * the input's session pointer, since an input belongs to one session.
 */
#pragma once
#include <atomic>
#include <memory>

#include "platform/capture/CaptureDevice.h"
#include "platform/foundation/Error.h"

namespace platform::capture {

class CaptureSession;

// Feeds a session with a device's frames.
class CaptureDeviceInput {
public:
    // Fails while the device's input-creation test hook is set.
    static foundation::Result<std::shared_ptr<CaptureDeviceInput>> make(std::shared_ptr<CaptureDevice> device);
    const std::shared_ptr<CaptureDevice>& device() const { return device_; }

private:
    friend class CaptureSession;
    explicit CaptureDeviceInput(std::shared_ptr<CaptureDevice> device) : device_(std::move(device)) {}
    std::shared_ptr<CaptureDevice> device_;
    std::atomic<const CaptureSession*> session_{nullptr};
};

}  // namespace platform::capture
