#pragma once
// Frame memory as the capture system hands it out: one or two planes of pixels, readable only
// between lockBaseAddress and unlockBaseAddress.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/capture/Types.h"

namespace platform::capture {

// How the luma and chroma of a 4:2:0 buffer relate to RGB.
enum class YCbCrMatrix { ITU_R_601, ITU_R_709 };

class PixelBuffer {
public:
    // A zero-filled buffer: "420f" (even width and height; plane 0 luma w × h, plane 1
    // interleaved CbCr w/2 × h/2) or one float per pixel ("fdep", "fdis"). None for other
    // formats and sizes that are not positive.
    static std::shared_ptr<PixelBuffer> create(int width, int height, FourCharCode pixelFormat);

    FourCharCode pixelFormatType() const { return format_; }
    int width() const { return width_; }
    int height() const { return height_; }
    bool isPlanar() const { return planes_.size() > 1; }
    std::size_t planeCount() const { return isPlanar() ? planes_.size() : 0; }
    int widthOfPlane(std::size_t plane) const;
    int heightOfPlane(std::size_t plane) const;
    std::size_t bytesPerRowOfPlane(std::size_t plane) const;
    // Plane 0 for planar buffers.
    std::size_t bytesPerRow() const { return bytesPerRowOfPlane(0); }
    std::size_t dataSize() const { return storage_.size(); }

    YCbCrMatrix yCbCrMatrix() const { return matrix_; }
    void setYCbCrMatrix(YCbCrMatrix m) { matrix_ = m; }

    // Locks nest; each lock needs its unlock. Unlocking an unlocked buffer fails.
    bool lockBaseAddress();
    bool unlockBaseAddress();
    bool isLocked() const { return locks_.load() > 0; }
    int lockCount() const { return locks_.load(); }
    // Null while the buffer is not locked.
    std::uint8_t* baseAddressOfPlane(std::size_t plane);
    const std::uint8_t* baseAddressOfPlane(std::size_t plane) const;
    std::uint8_t* baseAddress() { return baseAddressOfPlane(0); }
    const std::uint8_t* baseAddress() const { return baseAddressOfPlane(0); }

    // Direct access for the capture system's own writers, lock or not.
    std::uint8_t* planeData(std::size_t plane) { return storage_.data() + planes_.at(plane).offset; }

private:
    struct Plane {
        int width = 0, height = 0;
        std::size_t bytesPerRow = 0, offset = 0;
    };
    PixelBuffer() = default;

    FourCharCode format_ = 0;
    int width_ = 0, height_ = 0;
    std::vector<Plane> planes_;
    std::vector<std::uint8_t> storage_;
    YCbCrMatrix matrix_ = YCbCrMatrix::ITU_R_709;
    std::atomic<int> locks_{0};
};

// Recycles buffers of one size and format: a buffer comes back once nobody else holds it.
class PixelBufferPool {
public:
    PixelBufferPool(int width, int height, FourCharCode pixelFormat, std::size_t capacity = 6);
    // A buffer nobody else holds (its old pixels stay), or a new one. None for a bad format.
    std::shared_ptr<PixelBuffer> makeBuffer();
    int width() const { return width_; }
    int height() const { return height_; }
    FourCharCode pixelFormat() const { return format_; }

private:
    int width_, height_;
    FourCharCode format_;
    std::size_t capacity_;
    std::mutex mutex_;
    std::vector<std::shared_ptr<PixelBuffer>> buffers_;
};

}  // namespace platform::capture
