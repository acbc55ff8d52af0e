/*
 * Creates simulated pixel buffers in two layouts, inside one byte vector with an offset per plane
 * and rows padded to 64 bytes. The 420f layout has a luma plane and a chroma plane; a 32-bit float
 * depth or disparity buffer has one plane. Plane addresses are only handed out while the lock
 * count is above zero. PixelBufferPool hands back a buffer that no one else holds before it makes
 * a new one.
 */
#include "platform/capture/PixelBuffer.h"
#include "platform/capture/SampleBuffer.h"

namespace platform::capture {

namespace {
// Rows start on cache-line boundaries, as the phones' buffers do.
std::size_t alignedRow(std::size_t bytes) { return (bytes + 63) / 64 * 64; }
}  // namespace

std::shared_ptr<PixelBuffer> PixelBuffer::create(int width, int height, FourCharCode format) {
    // Zero or negative sizes and sides above 32768 are refused before any allocation. Formats
    // other than 420f and float depth or disparity return null further down.
    if (width <= 0 || height <= 0 || width > 32768 || height > 32768) return nullptr;
    std::shared_ptr<PixelBuffer> b(new PixelBuffer);
    b->format_ = format;
    b->width_ = width;
    b->height_ = height;
    const auto w = std::size_t(width), h = std::size_t(height);
    if (format == kPixelFormat420f) {
        // 4:2:0 halves both sides of the chroma plane, so odd sizes are refused. For 1920x1080,
        // luma rows are 1920 bytes and the chroma plane is 960x540, starting at 2073600. The
        // storage totals 3110400 bytes.
        if (width % 2 || height % 2) return nullptr;
        Plane luma{width, height, alignedRow(w), 0};
        // Chroma rows take the same byte width as luma rows while holding half as many samples.
        Plane chroma{width / 2, height / 2, alignedRow(w), luma.bytesPerRow * h};
        b->planes_ = {luma, chroma};
        b->storage_.assign(chroma.offset + chroma.bytesPerRow * (h / 2), 0);
        // Full-range black: luma 0, chroma at its midpoint.
        std::fill(b->storage_.begin() + std::ptrdiff_t(chroma.offset), b->storage_.end(), std::uint8_t(128));
    } else if (format == kDepthFloat32 || format == kDisparityFloat32) {
        // One float per sample, so a 640-wide map needs 2560 bytes a row, which is already a
        // multiple of 64.
        Plane p{width, height, alignedRow(w * sizeof(float)), 0};
        b->planes_ = {p};
        b->storage_.assign(p.bytesPerRow * h, 0);
    } else {
        return nullptr;
    }
    return b;
}

int PixelBuffer::widthOfPlane(std::size_t plane) const { return plane < planes_.size() ? planes_[plane].width : 0; }
int PixelBuffer::heightOfPlane(std::size_t plane) const {
    return plane < planes_.size() ? planes_[plane].height : 0;
}
std::size_t PixelBuffer::bytesPerRowOfPlane(std::size_t plane) const {
    return plane < planes_.size() ? planes_[plane].bytesPerRow : 0;
}

bool PixelBuffer::lockBaseAddress() {
    // Locks nest: each call adds one, and addresses stay available until every lock is undone.
    ++locks_;
    return true;
}

bool PixelBuffer::unlockBaseAddress() {
    // Decrements only while the count is positive, so an unmatched unlock returns false instead of
    // taking the count below zero. A failed exchange reloads n and tries again.
    int n = locks_.load();
    while (n > 0)
        if (locks_.compare_exchange_weak(n, n - 1)) return true;
    return false;
}

std::uint8_t* PixelBuffer::baseAddressOfPlane(std::size_t plane) {
    // Null when the buffer is unlocked or the plane index is out of range.
    if (!isLocked() || plane >= planes_.size()) return nullptr;
    return storage_.data() + planes_[plane].offset;
}

const std::uint8_t* PixelBuffer::baseAddressOfPlane(std::size_t plane) const {
    if (!isLocked() || plane >= planes_.size()) return nullptr;
    return storage_.data() + planes_[plane].offset;
}

PixelBufferPool::PixelBufferPool(int width, int height, FourCharCode pixelFormat, std::size_t capacity)
    : width_(width), height_(height), format_(pixelFormat), capacity_(capacity) {}

std::shared_ptr<PixelBuffer> PixelBufferPool::makeBuffer() {
    // The mutex covers both the scan and the append, so two callers cannot take the same idle
    // buffer.
    std::lock_guard lock(mutex_);
    // Only the pool holds a buffer whose count is 1, and only the pool hands out new holds.
    for (auto& b : buffers_)
        if (b.use_count() == 1) return b;
    auto b = PixelBuffer::create(width_, height_, format_);
    // When every buffer is in use, a new one is made. The pool keeps it only while below capacity
    // and otherwise hands it out untracked; a null from create is returned as it is.
    if (b && buffers_.size() < capacity_) buffers_.push_back(b);
    return b;
}

std::shared_ptr<SampleBuffer> SampleBuffer::withImageBuffer(std::shared_ptr<PixelBuffer> buffer, MediaTime pts,
                                                           MediaTime duration) {
    std::optional<VideoFormatDescription> format;
    // A null buffer gives a sample with no format description.
    if (buffer) format = VideoFormatDescription{buffer->pixelFormatType(), buffer->width(), buffer->height()};
    return std::make_shared<SampleBuffer>(std::move(buffer), format, pts, duration);
}

}  // namespace platform::capture
