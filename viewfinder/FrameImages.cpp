#include "viewfinder/FrameImages.h"

#include "platform/gpu/PixelBufferImage.h"

namespace orvo {

namespace {

using platform::capture::PixelBuffer;

// Holds a frame locked while recipes over its memory live.
class LockedFrame {
public:
    explicit LockedFrame(std::shared_ptr<PixelBuffer> buffer) : buffer_(std::move(buffer)) {
        locked_ = buffer_->lockBaseAddress();
    }
    ~LockedFrame() {
        if (locked_) buffer_->unlockBaseAddress();
    }
    LockedFrame(const LockedFrame&) = delete;
    LockedFrame& operator=(const LockedFrame&) = delete;
    bool locked() const { return locked_; }

private:
    std::shared_ptr<PixelBuffer> buffer_;
    bool locked_ = false;
};

}  // namespace

std::optional<platform::image::Image> imageFromPixelBuffer(const std::shared_ptr<PixelBuffer>& buffer) {
    if (!buffer || buffer->pixelFormatType() != platform::gpu::kPixelFormat420YpCbCr8BiPlanarFullRange)
        return std::nullopt;
    auto lock = std::make_shared<LockedFrame>(buffer);
    if (!lock->locked()) return std::nullopt;
    platform::gpu::PixelBufferView view;
    view.pixelFormat = buffer->pixelFormatType();
    view.width = buffer->width();
    view.height = buffer->height();
    view.planeCount = 2;
    for (std::size_t p = 0; p < 2; ++p)
        view.planes[p] = {buffer->baseAddressOfPlane(p), buffer->widthOfPlane(p), buffer->heightOfPlane(p),
                          buffer->bytesPerRowOfPlane(p)};
    view.owner = lock;
    return platform::gpu::imageFromYCbCrFrame(view);
}

std::optional<platform::image::Image> imageFromDepthData(
    const std::shared_ptr<const platform::imageio::DepthData>& depth) {
    if (!depth || !depth->valid()) return std::nullopt;
    platform::gpu::PixelBufferView view;
    view.pixelFormat = depth->type() == platform::imageio::DepthDataType::Depth
                           ? platform::gpu::kPixelFormatDepthFloat32
                           : platform::gpu::kPixelFormatDisparityFloat32;
    view.width = depth->width();
    view.height = depth->height();
    view.planeCount = 1;
    view.planes[0] = {reinterpret_cast<const std::uint8_t*>(depth->row(0)), depth->width(), depth->height(),
                      depth->bytesPerRow()};
    view.owner = depth;
    return platform::gpu::imageFromDepthMap(view);
}

}  // namespace orvo
