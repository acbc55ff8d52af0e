#pragma once
// The lazy image recipe and the transforms that build new ones.
#include <memory>
#include <optional>

#include "platform/graphics/Bitmap.h"
#include "platform/graphics/ColorSpace.h"
#include "platform/image/Geometry.h"

namespace platform::image {

namespace detail {
class Node;
}

// A colour given unpremultiplied in a colour space (sRGB unless said otherwise).
struct Color {
    double r = 0, g = 0, b = 0, a = 1;
    graphics::ColorSpace space;
    bool operator==(const Color&) const = default;
};

// An immutable recipe for pixels. Copies are cheap and share the recipe; every transform
// answers a new image. Outside its extent an image is transparent black.
class Image {
public:
    Image();  // the empty image: empty extent, transparent everywhere

    // Reads the bitmap's pixels when rendered; the bitmap's owner is shared, a wrapped
    // (borrowed) bitmap must outlive every render of the image. Colour space: the bitmap's.
    // The bitmap's top-left pixel sits at (0, height) in y-up coordinates.
    static Image fromBitmap(const graphics::Bitmap& bitmap);
    static Image fromBitmap(const graphics::Bitmap& bitmap, const graphics::ColorSpace& space);
    // Infinite extent.
    static Image constantColor(const Color& color);

    Rect extent() const;
    bool isEmpty() const { return extent().isEmpty(); }

    Image transformed(const Affine& t) const;  // bilinear sampling, extent = bounding box
    Image cropped(const Rect& r) const;
    Image clampedToExtent() const;  // edge pixels repeated out to infinity
    // Turns the picture upright from an image-property orientation (1…8); other values change
    // nothing. The extent keeps its bottom-left corner.
    Image oriented(int orientation) const;
    static Affine orientationTransform(int orientation, const Rect& extent);
    // Re-tags a bitmap image with another colour space; other images are answered unchanged.
    Image withColorSpace(const graphics::ColorSpace& space) const;
    // Porter-Duff source-over onto `background`.
    Image composited(const Image& background) const;
    // The colour space of the bitmap behind this image, if it is a bitmap image.
    std::optional<graphics::ColorSpace> colorSpace() const;
    // The bitmap behind this image when it is a plain bitmap image (no filters, no transform);
    // null otherwise. Its extent is (0, 0, width, height), top row at the top.
    const graphics::Bitmap* bitmap() const;

    const std::shared_ptr<const detail::Node>& node() const { return node_; }
    explicit Image(std::shared_ptr<const detail::Node> node);

private:
    std::shared_ptr<const detail::Node> node_;
};

}  // namespace platform::image
