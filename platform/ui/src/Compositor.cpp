#include "platform/ui/Compositor.h"

#include <cmath>

#include "platform/image/Filter.h"
#include "platform/imageio/ImageDestination.h"
#include "platform/imageio/ImageSource.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

namespace platform::ui {

namespace {

image::Color toImageColor(const Color& c) { return {c.r, c.g, c.b, c.a, graphics::ColorSpace::sRGB()}; }

}  // namespace

Canvas::Canvas(int width, int height, double scale)
    : width_(width), height_(height), scale_(scale), layers_{image::Image()} {}

image::Rect Canvas::toImageSpace(const Rect& p) const { return {p.x, height_ - (p.y + p.height), p.width, p.height}; }

void Canvas::drawOver(const image::Image& layerImage) {
    auto& top = layers_.back();
    top = top.isEmpty() ? layerImage : layerImage.composited(top);
}

void Canvas::fill(const Rect& pixels, const Color& color) {
    if (pixels.isEmpty() || color.a <= 0) return;
    drawOver(image::Image::constantColor(toImageColor(color)).cropped(toImageSpace(pixels)));
}

void Canvas::drawImage(const image::Image& picture, const Rect& pixels, const Rect& clip) {
    const auto e = picture.extent();
    if (pixels.isEmpty() || e.isEmpty() || e.isInfinite()) return;
    const auto target = toImageSpace(pixels);
    auto t = image::Affine::translation(-e.x, -e.y)
                 .concatenating(image::Affine::scale(target.width / e.width, target.height / e.height))
                 .concatenating(image::Affine::translation(target.x, target.y));
    // Edge pixels repeat before scaling so the picture's border does not fade into its surroundings.
    auto placed = t.isIdentity() ? picture : picture.clampedToExtent().transformed(t);
    drawOver(placed.cropped(toImageSpace(clip).intersection(target)));
}

image::Image Canvas::backdrop() const {
    image::Image acc = layers_.front();
    for (std::size_t i = 1; i < layers_.size(); ++i)
        if (!layers_[i].isEmpty()) acc = acc.isEmpty() ? layers_[i] : layers_[i].composited(acc);
    return acc;
}

void Canvas::pushLayer() { layers_.emplace_back(); }

void Canvas::popLayer(double alpha, const std::optional<Rect>& clip) {
    if (layers_.size() < 2) return;
    image::Image img = layers_.back();
    layers_.pop_back();
    if (img.isEmpty()) return;
    if (clip) img = img.cropped(toImageSpace(*clip));
    if (alpha < 1) {
        // Group opacity: blend the whole layer towards transparent with a constant mask.
        auto blend = image::makeFilter("CIBlendWithMask");
        if (!blend) return;
        blend->setValue("inputImage", img);
        blend->setValue("inputBackgroundImage", image::Image());
        blend->setValue("inputMaskImage",
                        image::Image::constantColor({alpha, alpha, alpha, 1, graphics::ColorSpace::linearSRGB()})
                            .cropped(img.extent()));
        auto out = blend->outputImage();
        if (!out) return;
        img = *out;
    }
    drawOver(img);
}

image::Image Canvas::result() const {
    const image::Rect all{0, 0, static_cast<double>(width_), static_cast<double>(height_)};
    auto black = image::Image::constantColor({0, 0, 0, 1, graphics::ColorSpace::sRGB()}).cropped(all);
    auto flat = backdrop();
    return flat.isEmpty() ? black : flat.composited(black).cropped(all);
}

namespace {

void drawTree(Canvas& canvas, const View& view, Point parentOrigin) {
    const double alpha = view.presentationAlpha();
    if (view.isHidden() || alpha <= 0) return;
    const Rect f = view.presentationFrame();
    const Rect inWindow{parentOrigin.x + f.x, parentOrigin.y + f.y, f.width, f.height};
    const double s = canvas.scale();
    const Rect px{inWindow.x * s, inWindow.y * s, inWindow.width * s, inWindow.height * s};
    const bool group = alpha < 1 || view.clipsToBounds();
    if (group) canvas.pushLayer();
    view.drawContent(canvas, px);
    const Point childOrigin{inWindow.x - view.bounds().x, inWindow.y - view.bounds().y};
    for (const auto& sub : view.subviews()) drawTree(canvas, *sub, childOrigin);
    if (group) canvas.popLayer(alpha, view.clipsToBounds() ? std::optional<Rect>(px) : std::nullopt);
}

}  // namespace

Compositor::Compositor() {
    image::ContextOptions o;
    o.name = "compositor";
    o.workingColorSpace = graphics::ColorSpace::extendedLinearSRGB();
    o.outputColorSpace = graphics::ColorSpace::sRGB();
    context_ = image::Context(o);
}

image::Image Compositor::compose(Window& window) const {
    window.layoutIfNeeded();
    const auto screen = window.screen();
    const double s = screen.scale();
    const Rect f = window.frame();
    Canvas canvas(static_cast<int>(std::lround(f.width * s)), static_cast<int>(std::lround(f.height * s)), s);
    drawTree(canvas, window, {-f.x, -f.y});
    return canvas.result();
}

foundation::Result<graphics::Bitmap> Compositor::render(Window& window) const {
    graphics::Bitmap fb;
    auto st = render(window, fb);
    if (!st) return st.error();
    return fb;
}

foundation::Status Compositor::render(Window& window, graphics::Bitmap& framebuffer) const {
    const auto s = window.screen().scale();
    const int w = static_cast<int>(std::lround(window.frame().width * s));
    const int h = static_cast<int>(std::lround(window.frame().height * s));
    if (w <= 0 || h <= 0) return foundation::Error{"Compositor", 1, "the window has no area"};
    if (!framebuffer.valid() || framebuffer.width() != w || framebuffer.height() != h ||
        framebuffer.format() != graphics::PixelFormat::RGBA8)
        framebuffer =
            graphics::Bitmap::allocateUninitialized(w, h, graphics::PixelFormat::RGBA8, graphics::ColorSpace::sRGB());
    if (!framebuffer.valid()) return foundation::Error{"Compositor", 2, "no memory for the framebuffer"};
    return context_.render(compose(window), image::Rect{0, 0, double(w), double(h)}, framebuffer);
}

foundation::Status writePng(const graphics::Bitmap& framebuffer, const std::string& path) {
    auto dest = imageio::ImageDestination::toFile(path, imageio::types::png);
    if (!dest) return dest.error();
    if (auto st = dest->addImage(framebuffer); !st) return st;
    return dest->finalize();
}

}  // namespace platform::ui
