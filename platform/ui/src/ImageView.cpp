/*
 * Draws an optional image fitted into the view's rect by content mode, and a blur view that veils
 * the blurred backdrop with a dark or light tint.
 */
#include "platform/ui/ImageView.h"

#include <algorithm>

#include "platform/ui/Compositor.h"

namespace platform::ui {

ImageView::ImageView(Rect frame) : View(frame) {}

void ImageView::setImage(std::optional<image::Image> image) {
    image_ = std::move(image);
    setNeedsDisplay();
}

void ImageView::setBitmap(const graphics::Bitmap& bitmap) {
    if (!bitmap.valid()) return setImage(std::nullopt);
    setImage(image::Image::fromBitmap(bitmap));
}

void ImageView::setContentMode(ContentMode mode) {
    mode_ = mode;
    setNeedsDisplay();
}

// Non-positive or NaN picture sizes give an empty rect. Otherwise the picture is scaled and
// centred: 200×100 in 100×100 gives 100×50 at y + 25 for fit, and 200×100 at x - 50 for fill.
Rect ImageView::placement(Size picture, const Rect& rect, ContentMode mode) {
    if (!(picture.width > 0) || !(picture.height > 0)) return {};
    const double sx = rect.width / picture.width, sy = rect.height / picture.height;
    double s = 1;
    switch (mode) {
        case ContentMode::ScaleToFill:
            return rect;
        case ContentMode::ScaleAspectFit:
            s = std::min(sx, sy);
            break;
        case ContentMode::ScaleAspectFill:
            s = std::max(sx, sy);
            break;
        case ContentMode::Center:
            s = 1;
            break;
    }
    const double w = picture.width * s, h = picture.height * s;
    return {rect.x + (rect.width - w) / 2, rect.y + (rect.height - h) / 2, w, h};
}

void ImageView::drawContent(Canvas& canvas, const Rect& rect) const {
    View::drawContent(canvas, rect);
    if (!image_ || image_->isEmpty()) return;
    const auto e = image_->extent();
    if (e.isInfinite()) return;
    // Sizes are in canvas pixels, so Center shows the picture one pixel to one pixel.
    const Size size{e.width, e.height};
    // The rect also serves as the clip, so fill and centre never draw outside the view.
    canvas.drawImage(*image_, placement(size, rect, mode_), rect);
}

VisualEffectView::VisualEffectView(BlurStyle style, Rect frame) : View(frame), style_(style) {}

void VisualEffectView::drawContent(Canvas& canvas, const Rect& rect) const {
    // 20 points of blur, scaled to canvas pixels, followed by a 60% tint over the same rect and
    // then the base content.
    canvas.drawBlurredBackdrop(rect, 20.0 * canvas.scale());
    const Color tint = style_ == BlurStyle::Dark ? Color{0.08, 0.08, 0.08, 0.6} : Color{1, 1, 1, 0.6};
    canvas.fill(rect, tint);
    View::drawContent(canvas, rect);
}

}  // namespace platform::ui
