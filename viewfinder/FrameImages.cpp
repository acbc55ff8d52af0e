/*
 * Wraps camera frames and depth maps as image recipes that read buffer memory directly, and keeps
 * a process-wide side table from each frame image to the picture that can draw it in one pass. A
 * frame is viewed only if it is 420f and its base address locks; the lock lives in a shared
 * LockedFrame held as the view's owner, so it ends when the last view, recipe or picture holding
 * it goes. The side table holds only weak references, so looking an image up never lengthens any
 * buffer's life, and entries whose image node has died are pruned on the next add.
 */
#include "viewfinder/FrameImages.h"

#include <mutex>
#include <vector>

#include "platform/gpu/PixelBufferImage.h"

namespace orvo {

namespace {

using platform::capture::PixelBuffer;

// Holds a frame locked while recipes over its memory live.
class LockedFrame {
public:
    explicit LockedFrame(std::shared_ptr<PixelBuffer> buffer) : buffer_(std::move(buffer)) {
        // A failed lock leaves locked_ false, so the destructor does not unlock; copying is
        // deleted so that each lock is released once.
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

// Notes held without keeping anything alive: an entry whose image has gone is dropped.
class PictureNotes {
public:
    void add(const platform::image::Image& image, platform::gpu::ResampledPicture picture) {
        Entry e;
        e.node = image.node();
        e.frameOwner = picture.frame.owner;
        e.bitmap = picture.bitmap;
        // The strong owners are moved into weak fields and cleared from the stored picture, so the
        // note alone keeps neither the frame lock nor the bitmap alive.
        picture.frame.owner.reset();
        picture.bitmap.reset();
        e.picture = std::move(picture);
        std::lock_guard lock(mutex_);
        // Pruning happens only here, so dead entries stay in the vector until the next add.
        std::erase_if(entries_, [](const Entry& old) { return old.node.expired(); });
        entries_.push_back(std::move(e));
    }
    std::optional<platform::gpu::ResampledPicture> find(const platform::image::Image& image) const {
        if (!image.node()) return std::nullopt;
        std::lock_guard lock(mutex_);
        for (const Entry& e : entries_) {
            if (e.node.lock() != image.node()) continue;
            // The image holds its source, so while it lives the source does too.
            auto picture = e.picture;
            picture.frame.owner = e.frameOwner.lock();
            picture.bitmap = e.bitmap.lock();
            // A picture is returned if either owner is still alive; only when both are gone is it
            // treated as absent.
            if (!picture.frame.owner && !picture.bitmap) return std::nullopt;
            return picture;
        }
        return std::nullopt;
    }

private:
    struct Entry {
        std::weak_ptr<const platform::image::detail::Node> node;
        std::weak_ptr<const void> frameOwner;
        std::weak_ptr<const platform::graphics::Bitmap> bitmap;
        platform::gpu::ResampledPicture picture;
    };
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
};

PictureNotes& pictureNotes() {
    // A function-local static, built once and thread-safely on first use and shared by every
    // caller.
    static PictureNotes notes;
    return notes;
}

}  // namespace

std::optional<platform::gpu::ResampledPicture> resampledPictureOf(const platform::image::Image& image) {
    return pictureNotes().find(image);
}

void notePicture(const platform::image::Image& image, const platform::gpu::ResampledPicture& picture) {
    // An image without a node could never be matched by find, so it is not noted.
    if (image.node()) pictureNotes().add(image, picture);
}

namespace {

// A view of the frame's planes that keeps the frame locked while it lives; none when the frame
// is not "420f" or cannot be locked.
std::optional<platform::gpu::PixelBufferView> lockedFrameView(const std::shared_ptr<PixelBuffer>& buffer) {
    // Only the biplanar full-range 4:2:0 layout is accepted, which is why the view below describes
    // exactly two planes, luma then chroma.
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
    // The view owns the lock, so every copy of the view, and each recipe built on it, keeps the
    // frame locked.
    view.owner = lock;
    return view;
}

}  // namespace

std::optional<platform::image::Image> imageFromPixelBuffer(const std::shared_ptr<PixelBuffer>& buffer) {
    auto view = lockedFrameView(buffer);
    if (!view) return std::nullopt;
    platform::gpu::ResampledPicture picture;
    picture.frame = *view;
    auto image = platform::gpu::imageOfPicture(picture);
    // Noted so that the viewfinder can later draw this image straight from the frame's pixels.
    if (image) notePicture(*image, picture);
    return image;
}

std::optional<platform::image::Image> imageFromPixelBufferAtHalfSize(const std::shared_ptr<PixelBuffer>& buffer) {
    auto view = lockedFrameView(buffer);
    if (!view) return std::nullopt;
    if (auto half = platform::gpu::imageFromYCbCrFrameAtHalfSize(*view)) return half;
    // Odd sizes: the full frame scaled.
    auto full = platform::gpu::imageFromYCbCrFrame(*view);
    if (!full) return std::nullopt;
    // Neither half-size image is noted, so resampledPictureOf gives none for it and the viewfinder
    // renders it through its context.
    return full->transformed(platform::image::Affine::scale(0.5, 0.5));
}

std::optional<platform::image::Image> imageFromDepthData(
    const std::shared_ptr<const platform::imageio::DepthData>& depth) {
    if (!depth || !depth->valid()) return std::nullopt;
    platform::gpu::PixelBufferView view;
    // Any type other than Depth is read as disparity.
    view.pixelFormat = depth->type() == platform::imageio::DepthDataType::Depth
                           ? platform::gpu::kPixelFormatDepthFloat32
                           : platform::gpu::kPixelFormatDisparityFloat32;
    view.width = depth->width();
    view.height = depth->height();
    view.planeCount = 1;
    view.planes[0] = {reinterpret_cast<const std::uint8_t*>(depth->row(0)), depth->width(), depth->height(),
                      depth->bytesPerRow()};
    // The depth data itself is the owner, so the image keeps the map alive; no lock is taken for
    // it.
    view.owner = depth;
    return platform::gpu::imageFromDepthMap(view);
}

}  // namespace orvo
