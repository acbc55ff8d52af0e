#pragma once
// Node kinds and image factories shared between the files of the engine.
#include <memory>
#include <optional>
#include <vector>

#include "Node.h"
#include "platform/graphics/Bitmap.h"
#include "platform/image/Image.h"

namespace platform::image::detail {

using NodePtr = std::shared_ptr<const Node>;

const Node& nodeOf(const Image& img);  // the empty node for an empty image
// The node as an image.
Image imageOf(std::shared_ptr<Node> n);

// Sources and geometry, made by their own files.
Image bitmapImage(const graphics::Bitmap& bitmap, const graphics::ColorSpace& space);  // empty for an invalid bitmap
Image constantImage(const Color& color);
// The bitmap behind a bitmap image (and its colour space), or null.
const graphics::Bitmap* bitmapOf(const Image& img, const graphics::ColorSpace** space = nullptr);
Image transformedImage(const Image& in, const Affine& t);  // t invertible
Image croppedImage(const Image& in, const Rect& r);
Image clampedImage(const Image& in);

// A per-pixel stage over one input: evaluates the input into the output buffer and changes
// it in place, so a chain of them shares one tile buffer.
class PointNode : public Node {
public:
    explicit PointNode(Image input);
    void evaluate(const Eval& ev, const IRect& r, float* out) const override;
    void inputRegions(const IRect& r, std::vector<std::pair<const Node*, IRect>>& out) const override;
    // n premultiplied pixels in place.
    virtual void apply(const Eval& ev, float* px, std::size_t n) const = 0;

protected:
    Image input_;
};

// A per-pixel stage over several inputs, each evaluated into its own tile buffer.
class MultiPointNode : public Node {
public:
    MultiPointNode(std::vector<Image> inputs, Rect extent);
    void evaluate(const Eval& ev, const IRect& r, float* out) const override;
    void inputRegions(const IRect& r, std::vector<std::pair<const Node*, IRect>>& out) const override;
    // ins[0] is also out; ins[i] holds input i, only to be read (it may be the stored pixels
    // of an intermediate). Per pixel: the engine may call it row by row.
    virtual void combine(const Eval& ev, float* const* ins, std::size_t n) const = 0;

protected:
    std::vector<Image> inputs_;
};

// Unpremultiplied view of a pixel: divides by alpha (0 stays 0).
inline void unpremultiply(float* p) {
    const float a = p[3];
    if (a != 0.0f && a != 1.0f) {
        const float inv = 1.0f / a;
        p[0] *= inv;
        p[1] *= inv;
        p[2] *= inv;
    }
}
inline void premultiply(float* p) {
    const float a = p[3];
    if (a != 1.0f) {
        p[0] *= a;
        p[1] *= a;
        p[2] *= a;
    }
}

Image makeSourceOver(const Image& fg, const Image& bg);
// The colour of a constant-colour image, premultiplied in the working space.
void constantPixel(const Color& color, const Working& w, float* px);
std::optional<Color> constantColorOf(const Image& img);

}  // namespace platform::image::detail
