// Requests for asset images and data: decoded on a background queue, answered on the main queue.
#include "platform/photos/ImageManager.h"

#include "platform/graphics/BitmapOps.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"

namespace platform::photos {

using foundation::Dict;
using foundation::DispatchQueue;
using foundation::dlog;
using foundation::Result;
using graphics::Bitmap;
using graphics::PixelFormat;

namespace {

struct DecoderSlot {
    std::mutex mutex;
    std::optional<ImageDecoder> decoder;
};
// Created once on first use and never freed. It starts with the platform codec decoder.
DecoderSlot& decoderSlot() {
    // The platform's own codecs unless a program or test installs another decoder.
    static DecoderSlot* slot = [] {
        auto* s = new DecoderSlot();
        s->decoder = codecImageDecoder();
        return s;
    }();
    return *slot;
}

Bitmap allocateLike(const Bitmap& b, int width, int height) {
    return Bitmap::allocate(width, height, b.format(), b.colorSpace(), b.alphaMode());
}

}  // namespace

void setImageDecoder(ImageDecoder decoder) {
    auto& slot = decoderSlot();
    std::lock_guard lock(slot.mutex);
    // Requests already running keep the copy they took through imageDecoder().
    slot.decoder = std::move(decoder);
}

std::optional<ImageDecoder> imageDecoder() {
    auto& slot = decoderSlot();
    std::lock_guard lock(slot.mutex);
    // Returns a copy, so callers decode without holding the slot's lock.
    return slot.decoder;
}

// A non-positive source gives 0×0. The maximum size, or a non-positive or non-finite target, gives
// the source size. Example: source 4000×3000 and target 400×400 give sx 0.1 and sy 0.133. Aspect
// fit takes 0.1 and gives 400×300; aspect fill takes 0.133 and gives 533×400. The scale is capped
// at 1, so nothing is enlarged, and each side is clamped to at least 1 pixel.
ScaledSize scaledSize(int sourceWidth, int sourceHeight, Size target, ContentMode mode) {
    if (sourceWidth <= 0 || sourceHeight <= 0) return {0, 0};
    if (target == kMaximumSize || target.width <= 0 || target.height <= 0 || !std::isfinite(target.width) ||
        !std::isfinite(target.height))
        return {sourceWidth, sourceHeight};
    const double sx = target.width / sourceWidth, sy = target.height / sourceHeight;
    const double scale = std::min(1.0, mode == ContentMode::AspectFit ? std::min(sx, sy) : std::max(sx, sy));
    auto side = [&](int s) { return std::clamp(static_cast<int>(std::lround(s * scale)), 1, s); };
    return {side(sourceWidth), side(sourceHeight)};
}

// Returns an empty bitmap for invalid input. Example: 533×400 cropped to 400×400 gives x0 = 66 and
// y0 = 0. Each output row copies width × bytes-per-pixel bytes starting at the offset column.
Bitmap centreCropped(const Bitmap& in, int width, int height) {
    if (!in.valid()) return {};
    width = std::clamp(width, 1, in.width());
    height = std::clamp(height, 1, in.height());
    Bitmap out = allocateLike(in, width, height);
    if (!out.valid()) return out;
    const int x0 = (in.width() - width) / 2, y0 = (in.height() - height) / 2;
    const std::size_t bpp = graphics::bytesPerPixel(in.format());
    for (int y = 0; y < height; ++y)
        std::memcpy(out.row(y), in.row(y0 + y) + static_cast<std::size_t>(x0) * bpp,
                    static_cast<std::size_t>(width) * bpp);
    return out;
}

// ---- image manager

namespace {

Dict errorInfo(const Error& e) {
    Dict info;
    info.set(kImageErrorKey, e.message());
    return info;
}

// Reads the properties, computes the upright size wanted, and asks the codec for the smallest
// decode that still covers it. It then orients the pixels, rescales them and crops when asked.
// Example: stored 4000×3000 with orientation 6 is 3000×4000 upright. A 400×400 aspect-fit target
// wants 300×400, so the codec gets maxPixelSize 400.
Result<Bitmap> renderImage(PhotoLibrary& library, const Asset& asset, Size target, ContentMode mode,
                           const ImageRequestOptions& options) {
    auto decoder = imageDecoder();
    if (!decoder || !decoder->decode || !decoder->readProperties)
        return Error{kErrorDomain, kErrorInvalidResource, "no image decoder is installed"};
    auto data = library.mappedPhotoData(asset);
    if (!data) return data.error();
    auto props = decoder->readProperties(*data);
    if (!props) return props.error();
    const int orientation = props->orientation;
    // Orientations 5 to 8 swap width and height.
    const bool turned = orientation >= 5 && orientation <= 8;
    const int uprightW = turned ? props->height : props->width, uprightH = turned ? props->width : props->height;
    const ScaledSize want = scaledSize(uprightW, uprightH, target, mode);
    const int longSide = std::max(want.width, want.height);
    // Passes 0, which means full size, when the wanted image is no smaller than the source.
    auto decoded = decoder->decode(*data, longSide >= std::max(uprightW, uprightH) ? 0 : longSide);
    if (!decoded) return decoded.error();
    Bitmap image = graphics::oriented(*decoded, orientation);
    if (!image.valid()) return Error{kErrorDomain, kErrorInvalidResource, "the photo decoded to no pixels"};
    // The codec may have decoded smaller than the stored size; scale what it gave.
    const ScaledSize size = scaledSize(image.width(), image.height(), target, mode);
    if (size.width != image.width() || size.height != image.height())
        image = graphics::resampled(image, size.width, size.height);
    // Only exact resizing with aspect fill crops; a maximum-size request never does.
    if (options.resizeMode == ResizeMode::Exact && mode == ContentMode::AspectFill && !(target == kMaximumSize))
        image = centreCropped(image, static_cast<int>(std::lround(target.width)),
                              static_cast<int>(std::lround(target.height)));
    if (!image.valid()) return Error{kErrorDomain, kErrorInvalidResource, "the image could not be sized"};
    return image;
}

}  // namespace

ImageManager::ImageManager(std::shared_ptr<PhotoLibrary> library) : library_(std::move(library)) {}

ImageManager& ImageManager::defaultManager() {
    static ImageManager manager(nullptr);
    return manager;
}

// Without an injected library, uses the shared one, which may be opened here and may fail.
Result<std::shared_ptr<PhotoLibrary>> ImageManager::library() const {
    if (library_) return library_;
    return PhotoLibrary::shared();
}

void ImageManager::requestImage(const Asset& asset, Size targetSize, ContentMode mode,
                                const ImageRequestOptions& options, ImageResultHandler handler) const {
    auto lib = library();
    // Captures copies of everything, so the work can run after the caller's objects are gone.
    // `onMain` selects whether the answer is posted to the main queue or given directly.
    auto work = [lib, asset, targetSize, mode, options, handler = std::move(handler)](bool onMain) {
        std::optional<Bitmap> image;
        Dict info;
        if (lib) {
            auto r = renderImage(**lib, asset, targetSize, mode, options);
            if (r)
                image = std::move(*r);
            else
                info = errorInfo(r.error());
        } else {
            info = errorInfo(lib.error());
        }
        if (const auto* e = info.find(kImageErrorKey))
            dlog("photos: image of ", asset.localIdentifier, ": ", *e->string());
        // Only one final result is ever delivered, so it is never marked degraded.
        info.set(kImageResultIsDegradedKey, false);
        if (!onMain) return handler(std::move(image), info);
        DispatchQueue::main().async([handler, image = std::move(image), info] { handler(image, info); });
    };
    // Synchronous requests run here and call the handler before returning.
    if (options.synchronous) return work(false);
    DispatchQueue::global(foundation::QoS::UserInitiated).async([work = std::move(work)] { work(true); });
}

void ImageManager::requestImageDataAndOrientation(const Asset& asset, const ImageRequestOptions& options,
                                                  ImageDataResultHandler handler) const {
    auto lib = library();
    auto work = [lib, asset, handler = std::move(handler)](bool onMain) {
        std::optional<foundation::SharedBytes> data;
        int orientation = 1;
        Dict info;
        if (lib) {
            auto r = (*lib)->mappedPhotoData(asset);
            if (r) {
                // Orientation stays 1 when no decoder is installed or the properties cannot be
                // read; the bytes are still delivered without an error.
                auto decoder = imageDecoder();
                if (decoder && decoder->readProperties) {
                    if (auto props = decoder->readProperties(*r)) orientation = props->orientation;
                }
                data = std::move(*r);
            } else {
                info = errorInfo(r.error());
            }
        } else {
            info = errorInfo(lib.error());
        }
        if (const auto* e = info.find(kImageErrorKey))
            dlog("photos: data of ", asset.localIdentifier, ": ", *e->string());
        if (!onMain) return handler(std::move(data), orientation, info);
        DispatchQueue::main().async(
            [handler, data = std::move(data), orientation, info] { handler(data, orientation, info); });
    };
    if (options.synchronous) return work(false);
    DispatchQueue::global(foundation::QoS::UserInitiated).async([work = std::move(work)] { work(true); });
}

}  // namespace platform::photos
