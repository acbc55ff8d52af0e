#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/graphics/Bitmap.h"
#include "platform/image/Context.h"
#include "platform/image/Image.h"
#include "platform/ui/Geometry.h"

namespace platform::ui {

class View;
class Window;

struct CanvasStorage;
namespace detail {
struct PixelBox;
}

// What views draw on while a frame is composed: premultiplied RGBA8 buffers in sRGB-encoded
// values, pixel coordinates (y down). Fills and bitmap pictures are drawn immediately; only
// filtered recipes go through the image context, rendered once at the size they are shown.
class Canvas {
public:
    // A canvas with its own framebuffer (opaque black until drawn on).
    Canvas(int width, int height, double scale);
    // Draws into `framebuffer` (RGBA8, its size), with buffers kept by `storage` between frames.
    Canvas(graphics::Bitmap& framebuffer, double scale, CanvasStorage& storage);
    ~Canvas();
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    int width() const { return width_; }
    int height() const { return height_; }
    double scale() const { return scale_; }

    void fill(const Rect& pixels, const Color& color);
    // Draws `picture` with its extent stretched over `pixels`, clipped to `clip`.
    void drawImage(const image::Image& picture, const Rect& pixels, const Rect& clip);
    // Everything drawn below the current point, flattened.
    image::Image backdrop() const;
    // Draws a recipe given in the recipe space (y up) over the current layer.
    void drawOver(const image::Image& layerImage);
    // Draws the backdrop under `pixels` blurred with a Gaussian of `radius` pixels (a veil:
    // computed from a reduced copy).
    void drawBlurredBackdrop(const Rect& pixels, double radius);

    void pushLayer();
    // Pops the top layer and draws it with `alpha`, clipped to `clip` when given.
    void popLayer(double alpha, const std::optional<Rect>& clip);

    // The framebuffer as an image.
    image::Image result() const;
    // From y-down pixels to the recipe space (y up).
    image::Rect toImageSpace(const Rect& pixels) const;

private:
    struct Layer;
    void drawRecipe(const image::Image& recipe, const detail::PixelBox& visible);
    void flatten(const detail::PixelBox& region, std::uint8_t* out) const;

    int width_, height_;
    double scale_;
    std::unique_ptr<CanvasStorage> ownStorage_;
    CanvasStorage* storage_;
    graphics::Bitmap framebuffer_;  // shares the pixels of the target
    std::vector<Layer> layers_;
};

// Draws a window's view tree into a framebuffer (RGBA8, sRGB, top row first).
class Compositor {
public:
    Compositor();
    ~Compositor();
    image::Image compose(Window& window) const;
    foundation::Result<graphics::Bitmap> render(Window& window) const;
    // Into a framebuffer reused between frames when its size fits.
    foundation::Status render(Window& window, graphics::Bitmap& framebuffer) const;

private:
    std::unique_ptr<std::mutex> mutex_;  // one frame at a time over the kept buffers
    std::unique_ptr<CanvasStorage> storage_;
};

foundation::Status writePng(const graphics::Bitmap& framebuffer, const std::string& path);

}  // namespace platform::ui
