#pragma once
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/graphics/Bitmap.h"
#include "platform/image/Context.h"
#include "platform/image/Image.h"
#include "platform/ui/Geometry.h"

namespace platform::ui {

class View;
class Window;

// What views draw on while a frame is composed: a stack of layers built as image recipes in
// pixel coordinates (y down). Nothing is rendered until the compositor renders the frame.
class Canvas {
public:
    Canvas(int width, int height, double scale);

    int width() const { return width_; }
    int height() const { return height_; }
    double scale() const { return scale_; }

    void fill(const Rect& pixels, const Color& color);
    // Draws `picture` with its extent stretched over `pixels`, clipped to `clip`.
    void drawImage(const image::Image& picture, const Rect& pixels, const Rect& clip);
    // Everything drawn below the current point, flattened.
    image::Image backdrop() const;
    void drawOver(const image::Image& layerImage);

    void pushLayer();
    // Pops the top layer and draws it with `alpha`, clipped to `clip` when given.
    void popLayer(double alpha, const std::optional<Rect>& clip);

    image::Image result() const;
    // From y-down pixels to the recipe space (y up).
    image::Rect toImageSpace(const Rect& pixels) const;

private:
    int width_, height_;
    double scale_;
    std::vector<image::Image> layers_;
};

// Draws a window's view tree into a framebuffer (RGBA8, sRGB, top row first).
class Compositor {
public:
    Compositor();
    image::Image compose(Window& window) const;
    foundation::Result<graphics::Bitmap> render(Window& window) const;
    // Into a framebuffer reused between frames when its size fits.
    foundation::Status render(Window& window, graphics::Bitmap& framebuffer) const;

private:
    image::Context context_;
};

foundation::Status writePng(const graphics::Bitmap& framebuffer, const std::string& path);

}  // namespace platform::ui
