/*
 * Label holds text and its style, measures the text through the shared text rasterizer, and draws
 * it from a cached bitmap. Each setter ignores a value equal to the current one. Otherwise
 * changed() drops the cache and invalidates the intrinsic size, so the next draw lays the text out
 * and rasterizes it again. sizeThatFits measures in screen pixels and answers in points.
 * drawContent keys its cache by pixel font size and whole-pixel width, so a new canvas scale or a
 * resized rect also rebuilds the cache.
 */
#include "platform/ui/Label.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/image/Image.h"
#include "platform/ui/Compositor.h"
#include "platform/ui/Window.h"
#include "src/TextRasterizer.h"

namespace platform::ui {

// The rasterized text for one pixel size and width. height is the bitmap's height in pixels and
// stays 0 when no valid bitmap was made.
struct Label::Cache {
    double pixelSize = 0;
    int width = 0;
    image::Image picture;  // empty when there is nothing to draw
    int height = 0;
};

Label::Label(Rect frame) : View(frame) {}
Label::~Label() = default;

void Label::changed() {
    cache_.reset();
    invalidateIntrinsicContentSize();
}

void Label::setText(std::string text) {
    if (text == text_) return;
    text_ = std::move(text);
    changed();
}
void Label::setTextColor(Color color) {
    if (color == color_) return;
    color_ = color;
    changed();
}
void Label::setFontSize(double points) {
    // A non-finite size falls back to 17 points; any other size is held to 1…500, so 0.5 becomes 1
    // and 800 becomes 500.
    points = std::isfinite(points) ? std::clamp(points, 1.0, 500.0) : 17.0;
    if (points == fontSize_) return;
    fontSize_ = points;
    changed();
}
void Label::setFontWeight(FontWeight weight) {
    if (weight == weight_) return;
    weight_ = weight;
    changed();
}
void Label::setTextAlignment(TextAlignment alignment) {
    if (alignment == alignment_) return;
    alignment_ = alignment;
    changed();
}
void Label::setNumberOfLines(int lines) {
    // A negative count becomes 0, which layout treats as no line limit.
    lines = std::max(0, lines);
    if (lines == lines_) return;
    lines_ = lines;
    changed();
}

Size Label::sizeThatFits(Size available) const {
    // Measured in pixels of the screen, as drawn, then given back in points.
    const double scale = Screen::main().scale();
    // A missing, infinite or non-positive width becomes infinity, which means no wrapping. For
    // example, at scale 2 a 100-point width wraps at 200 pixels.
    const double maxWidth = std::isfinite(available.width) && available.width > 0
                                ? available.width * scale
                                : std::numeric_limits<double>::infinity();
    const auto block = TextRasterizer::shared().layout(text_, fontSize_ * scale, weight_, maxWidth, lines_);
    // Each length is rounded up in pixels before dividing, so a 201.3-pixel line at scale 2
    // answers 101 points.
    return {std::ceil(block.width) / scale, std::ceil(block.height()) / scale};
}

void Label::drawContent(Canvas& canvas, const Rect& rect) const {
    View::drawContent(canvas, rect);
    if (text_.empty() || rect.isEmpty()) return;
    const double pixelSize = fontSize_ * canvas.scale();
    const int width = static_cast<int>(std::lround(rect.width));
    // The cache is rebuilt only when the pixel size or rounded width differs; a text or style
    // change has already cleared it.
    if (!cache_ || cache_->pixelSize != pixelSize || cache_->width != width) {
        auto& text = TextRasterizer::shared();
        auto cache = std::make_unique<Cache>();
        cache->pixelSize = pixelSize;
        cache->width = width;
        const auto block = text.layout(text_, pixelSize, weight_, rect.width, lines_);
        auto bitmap = text.draw(block, pixelSize, weight_, color_, alignment_, width);
        if (bitmap.valid()) {
            cache->height = bitmap.height();
            cache->picture = image::Image::fromBitmap(bitmap);
        }
        cache_ = std::move(cache);
    }
    // An empty picture, from no lines or an invalid bitmap, draws nothing but stays cached until
    // something changes.
    if (cache_->picture.isEmpty()) return;
    // Whole pixels, so glyphs land one to one and stay sharp.
    const double x = std::round(rect.x), y = std::round(rect.y + (rect.height - cache_->height) / 2);
    canvas.drawImage(cache_->picture, {x, y, double(width), double(cache_->height)}, rect);
}

}  // namespace platform::ui
