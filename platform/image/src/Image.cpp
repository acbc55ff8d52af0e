// The public Image: constructors and the transforms that build new recipes.
#include <cmath>

#include "Nodes.h"
#include "platform/foundation/Log.h"

namespace platform::image {

using namespace detail;

Image::Image() = default;
Image::Image(std::shared_ptr<const detail::Node> node) : node_(std::move(node)) {}

Image Image::fromBitmap(const graphics::Bitmap& bitmap) { return fromBitmap(bitmap, bitmap.colorSpace()); }
Image Image::fromBitmap(const graphics::Bitmap& bitmap, const graphics::ColorSpace& space) {
    return bitmapImage(bitmap, space);
}
Image Image::constantColor(const Color& color) { return constantImage(color); }

// An image without a node has an empty extent.
Rect Image::extent() const { return node_ ? node_->extent : Rect{}; }

// An image without a node, or an identity transform, returns this image unchanged. A transform
// that cannot be inverted yields an empty image instead of a node.
Image Image::transformed(const Affine& t) const {
    if (!node_ || t.isIdentity()) return *this;
    if (!t.invertible()) {
        foundation::dlog("image: transform is not invertible; the result is empty");
        return {};
    }
    return transformedImage(*this, t);
}

Image Image::cropped(const Rect& r) const {
    if (!node_) return *this;
    // An empty rect, or one with a NaN origin, yields an empty image. A crop that contains a
    // finite extent changes nothing, so this image is returned.
    if (r.isEmpty() || std::isnan(r.x) || std::isnan(r.y)) return {};
    if (r.contains(extent()) && !extent().isInfinite()) return *this;
    return croppedImage(*this, r);
}

// Infinite images are returned as they are, since nothing lies outside them to clamp.
Image Image::clampedToExtent() const {
    if (!node_ || extent().isInfinite()) return *this;
    return clampedImage(*this);
}

// Only codes 2 to 8 build a matrix; any other code returns a default-constructed Affine. Each
// matrix is built for the extent moved to the origin, so the translations around it move the
// extent there and back again.
Affine Image::orientationTransform(int o, const Rect& e) {
    const double w = e.width, h = e.height;
    Affine m;
    switch (o) {
        case 2:
            m = {-1, 0, 0, 1, w, 0};
            break;
        case 3:
            m = {-1, 0, 0, -1, w, h};
            break;
        case 4:
            m = {1, 0, 0, -1, 0, h};
            break;
        case 5:
            m = {0, -1, -1, 0, h, w};
            break;
        case 6:
            m = {0, -1, 1, 0, 0, w};
            break;
        case 7:
            m = {0, 1, 1, 0, 0, 0};
            break;
        case 8:
            m = {0, 1, -1, 0, h, 0};
            break;
        default:
            return {};
    }
    return Affine::translation(-e.x, -e.y).concatenating(m).concatenating(Affine::translation(e.x, e.y));
}

Image Image::oriented(int orientation) const {
    // Codes outside 2 to 8 and infinite extents are returned unchanged, because the matrices need
    // a finite width and height.
    if (!node_ || orientation < 2 || orientation > 8 || extent().isInfinite()) return *this;
    return transformed(orientationTransform(orientation, extent()));
}

// Only bitmap-backed images are rebuilt with the new space; any other image is returned as it is.
Image Image::withColorSpace(const graphics::ColorSpace& space) const {
    if (auto* b = bitmapOf(*this)) return fromBitmap(*b, space);
    return *this;
}

std::optional<graphics::ColorSpace> Image::colorSpace() const {
    const graphics::ColorSpace* space = nullptr;
    // bitmapOf fills space only for bitmap-backed images, so every other image reports no colour
    // space.
    if (bitmapOf(*this, &space)) return *space;
    return std::nullopt;
}

const graphics::Bitmap* Image::bitmap() const { return bitmapOf(*this); }

// This image is drawn over the background.
Image Image::composited(const Image& background) const { return makeSourceOver(*this, background); }

}  // namespace platform::image
