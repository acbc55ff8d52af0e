/*
 * Rasterises a declarative view tree into the bitmap the widget host shows on the lock screen.
 * renderWidget sizes a premultiplied float canvas from points times scale, and a Renderer walks
 * the node variant recursively, laying out rectangles in points. Pixel coordinates appear only
 * when an image is finally drawn. Images are loaded as PNG from the bundle's Assets folder,
 * converted to premultiplied float, and cached one at a time. After drawing, circular accessories
 * are clipped to a circle, every accessory family is desaturated, and the canvas is quantised to
 * 8-bit RGBA.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "platform/graphics/BitmapOps.h"
#include "platform/imageio/ImageSource.h"
#include "platform/widgetkit/WidgetHost.h"

namespace platform::widgetkit {

using graphics::AlphaMode;
using graphics::Bitmap;
using graphics::PixelFormat;

namespace {

// Every drawing failure shares the host's renderFailed code; only the message tells failures
// apart.
Error renderError(std::string what) {
    return Error{WidgetHost::errorDomain, WidgetHost::renderFailed, std::move(what)};
}

struct Rect {
    double x = 0, y = 0, width = 0, height = 0;  // points, y down
};

// Premultiplied float RGBA canvas.
class Canvas {
public:
    // The buffer holds width × height × 4 floats, all zero at the start, which is transparent
    // black.
    Canvas(int width, int height, double scale)
        : width_(width), height_(height), scale_(scale), px_(static_cast<std::size_t>(width) * height * 4, 0.0f) {}

    int width() const { return width_; }
    int height() const { return height_; }
    double scale() const { return scale_; }
    // There is no bounds check here; callers keep x and y inside the canvas.
    float* at(int x, int y) { return &px_[(static_cast<std::size_t>(y) * width_ + x) * 4]; }

    // Converts straight alpha to premultiplied, then composites over every pixel, so a translucent
    // background blends with what is already drawn.
    void fill(const Color& c) {
        const float a = static_cast<float>(c.alpha);
        const float src[4] = {static_cast<float>(c.red) * a, static_cast<float>(c.green) * a,
                              static_cast<float>(c.blue) * a, a};
        for (int y = 0; y < height_; ++y)
            for (int x = 0; x < width_; ++x) over(at(x, y), src);
    }

    // Draws premultiplied RGBAf pixels with their top-left corner at (left, top), source over.
    void draw(const Bitmap& image, int left, int top) {
        // These loop bounds clip the image to the canvas. With left = -3, drawing starts at image
        // column 3. Rows are read as float, so the image must be RGBAf.
        for (int y = std::max(0, -top); y < image.height() && top + y < height_; ++y) {
            const float* row = image.rowAs<float>(y);
            for (int x = std::max(0, -left); x < image.width() && left + x < width_; ++x)
                over(at(left + x, top + y), row + 4 * x);
        }
    }

    // Keeps what lies inside the circle inscribed in the canvas, with anti-aliased edges.
    void clipToCircle() {
        // Each pixel takes 4 × 4 = 16 samples. With 8 inside, coverage is 0.5. Scaling all four
        // channels by coverage keeps the pixel premultiplied.
        constexpr int kSub = 4;
        const double cx = width_ / 2.0, cy = height_ / 2.0, r = std::min(width_, height_) / 2.0;
        for (int y = 0; y < height_; ++y)
            for (int x = 0; x < width_; ++x) {
                int inside = 0;
                for (int sy = 0; sy < kSub; ++sy)
                    for (int sx = 0; sx < kSub; ++sx) {
                        double dx = x + (sx + 0.5) / kSub - cx, dy = y + (sy + 0.5) / kSub - cy;
                        inside += dx * dx + dy * dy <= r * r;
                    }
                float k = static_cast<float>(inside) / (kSub * kSub);
                float* p = at(x, y);
                for (int c = 0; c < 4; ++c) p[c] *= k;
            }
    }

    // The lock screen shows accessories in one tint: colour becomes its luminance.
    void desaturate() {
        for (std::size_t i = 0; i < px_.size(); i += 4) {
            // Applies the Rec. 709 luminance weights to premultiplied colour and leaves alpha as
            // it is, so the result stays premultiplied.
            float l = 0.2126f * px_[i] + 0.7152f * px_[i + 1] + 0.0722f * px_[i + 2];
            px_[i] = px_[i + 1] = px_[i + 2] = l;
        }
    }

    Bitmap toRGBA8() const {
        Bitmap out = Bitmap::allocate(width_, height_, PixelFormat::RGBA8, graphics::ColorSpace::sRGB(),
                                      AlphaMode::Premultiplied);
        for (int y = 0; y < height_; ++y) {
            auto* row = out.rowAs<std::uint8_t>(y);
            const float* src = &px_[static_cast<std::size_t>(y) * width_ * 4];
            for (int i = 0; i < width_ * 4; ++i)
                row[i] = static_cast<std::uint8_t>(std::lround(std::clamp(src[i], 0.0f, 1.0f) * 255.0f));
        }
        return out;
    }

private:
    static void over(float* dst, const float* src) {
        // Source-over for premultiplied colour: each destination channel is kept in proportion to
        // 1 minus the source alpha.
        const float k = 1.0f - src[3];
        for (int c = 0; c < 4; ++c) dst[c] = src[c] + dst[c] * k;
    }

    int width_, height_;
    double scale_;
    std::vector<float> px_;
};

// Decoded pixels as premultiplied float RGBA.
Result<Bitmap> premultipliedFloat(const Bitmap& src) {
    // The output keeps the source's colour space; no colour conversion happens on this path.
    Bitmap out =
        Bitmap::allocate(src.width(), src.height(), PixelFormat::RGBAf, src.colorSpace(), AlphaMode::Premultiplied);
    if (!out.valid()) return renderError("image too large");
    for (int y = 0; y < src.height(); ++y) {
        float* o = out.rowAs<float>(y);
        for (int x = 0; x < src.width(); ++x) {
            float v[4];
            switch (src.format()) {
                case PixelFormat::RGBA8:
                    // Each 8-bit channel is divided by 255, so 128 becomes about 0.502.
                    for (int c = 0; c < 4; ++c) v[c] = src.rowAs<std::uint8_t>(y)[4 * x + c] / 255.0f;
                    break;
                case PixelFormat::RGBA16:
                    for (int c = 0; c < 4; ++c) v[c] = src.rowAs<std::uint16_t>(y)[4 * x + c] / 65535.0f;
                    break;
                case PixelFormat::Gray8:
                    v[0] = v[1] = v[2] = src.rowAs<std::uint8_t>(y)[x] / 255.0f;
                    v[3] = 1.0f;
                    break;
                default:
                    // Any other pixel format fails the whole render, not just this image.
                    return renderError("unsupported image pixel format");
            }
            // An opaque source is forced to alpha 1 whatever its stored alpha is. Straight-alpha
            // colour is then multiplied by alpha.
            if (src.alphaMode() == AlphaMode::Opaque) v[3] = 1.0f;
            if (src.alphaMode() != AlphaMode::Premultiplied)
                for (int c = 0; c < 3; ++c) v[c] *= v[3];
            for (int c = 0; c < 4; ++c) o[4 * x + c] = v[c];
        }
    }
    return out;
}

class Renderer {
public:
    Renderer(Canvas& canvas, const foundation::Bundle& bundle) : canvas_(canvas), bundle_(bundle) {}

    Status draw(const AnyView& view, const Rect& proposed) {
        // Each node type has its own drawNode overload, chosen by the variant's active
        // alternative.
        return std::visit([&](const auto& node) { return drawNode(node, proposed); }, view.node());
    }

private:
    // The background fills the canvas before the content is drawn, so the content composites over
    // it.
    Status drawNode(const view::ContainerBackgroundNode& n, const Rect& proposed) {
        // Placed behind the whole widget, whatever the content's frame.
        canvas_.fill(n.style.resolved());
        return draw(*n.content, proposed);
    }

    Status drawNode(const view::AspectRatioNode& n, const Rect& proposed) {
        std::optional<double> ratio = n.ratio;
        if (!ratio) {
            auto size = intrinsicSize(*n.content);
            if (!size) return size.error();
            // A zero intrinsic size leaves ratio empty, and the content then gets the proposed
            // rectangle unchanged.
            if (size->width > 0 && size->height > 0) ratio = size->width / size->height;
        }
        if (!ratio || *ratio <= 0 || proposed.width <= 0 || proposed.height <= 0) return draw(*n.content, proposed);
        // With proposed 100×50 (ratio 2), a content ratio of 1 and fit, 2 < 1 is false and fit is
        // true, so widthLimited is false. The frame is then 50×50, offset 25 points in x. With
        // fill, widthLimited is true and the frame is 100×100 at y = -25; the canvas clips the
        // overflow.
        const bool widthLimited = (proposed.width / proposed.height < *ratio) == (n.contentMode == ContentMode::fit);
        Rect frame;
        frame.width = widthLimited ? proposed.width : proposed.height * *ratio;
        frame.height = widthLimited ? proposed.width / *ratio : proposed.height;
        frame.x = proposed.x + (proposed.width - frame.width) / 2;
        frame.y = proposed.y + (proposed.height - frame.height) / 2;
        return draw(*n.content, frame);
    }

    Status drawNode(const view::ImageNode& n, const Rect& proposed) {
        // Only a plain stretch is drawn; cap insets or tiling make the whole render fail.
        if (n.resizable && (!n.capInsets.isZero() || n.resizingMode != ResizingMode::stretch))
            return renderError("image \"" + n.name + "\": only stretching without cap insets is supported");
        auto pixels = image(n.name);
        if (!pixels) return pixels.error();
        Rect frame = proposed;
        if (!n.resizable) {
            // An image that is not resizable keeps its own size (one pixel a point), centred.
            frame.width = pixels->width();
            frame.height = pixels->height();
            frame.x = proposed.x + (proposed.width - frame.width) / 2;
            frame.y = proposed.y + (proposed.height - frame.height) / 2;
        }
        // Frame edges are rounded to pixels separately, so rectangles that touch share an edge. At
        // scale 3, x = 10.2 points gives column 31.
        const double s = canvas_.scale();
        const long left = std::lround(frame.x * s), top = std::lround(frame.y * s);
        const long right = std::lround((frame.x + frame.width) * s), bottom = std::lround((frame.y + frame.height) * s);
        // A frame that rounds to no pixels draws nothing and still succeeds.
        if (right <= left || bottom <= top) return {};
        Bitmap sized = graphics::resampled(*pixels, static_cast<int>(right - left), static_cast<int>(bottom - top));
        canvas_.draw(sized, static_cast<int>(left), static_cast<int>(top));
        return {};
    }

    // Follows wrapper nodes down to the image they contain, which gives the size an aspect-ratio
    // node uses when it has no explicit ratio.
    Result<Size> intrinsicSize(const AnyView& view) {
        if (auto img = std::get_if<view::ImageNode>(&view.node())) {
            auto pixels = image(img->name);
            if (!pixels) return pixels.error();
            return Size{static_cast<double>(pixels->width()), static_cast<double>(pixels->height())};
        }
        if (auto ar = std::get_if<view::AspectRatioNode>(&view.node())) return intrinsicSize(*ar->content);
        if (auto bg = std::get_if<view::ContainerBackgroundNode>(&view.node())) return intrinsicSize(*bg->content);
        return Size{};
    }

    Result<Bitmap> image(const std::string& name) {
        // Only the most recently loaded name is cached. Alternating between two images reloads and
        // decodes each one every time.
        if (loadedName_ == name && loaded_.valid()) return loaded_;
        // Looks for "<name>.png" in the bundle's Assets folder; the error message names that
        // folder.
        auto path = bundle_.pathForResource(name, "png", "Assets");
        if (!path) return renderError("no image named \"" + name + "\" in " + (bundle_.root() / "Assets").string());
        auto source = imageio::ImageSource::fromFile(*path);
        if (!source) return renderError("image \"" + name + "\": " + source.error().description);
        auto decoded = source->decode();
        if (!decoded) return renderError("image \"" + name + "\": " + decoded.error().description);
        auto pixels = premultipliedFloat(*decoded);
        if (!pixels) return pixels.error();
        loadedName_ = name;
        loaded_ = *pixels;
        return loaded_;
    }

    Canvas& canvas_;
    const foundation::Bundle& bundle_;
    std::string loadedName_;
    Bitmap loaded_;
};

}  // namespace

Result<Bitmap> renderWidget(const AnyView& content, WidgetFamily family, Size points, double scale,
                            const foundation::Bundle& bundle) {
    // 72×72 points at scale 3 gives a 216×216 pixel canvas. Either side rounding to zero or
    // exceeding 4096 fails before any allocation.
    const long w = std::lround(points.width * scale), h = std::lround(points.height * scale);
    if (w <= 0 || h <= 0 || w > 4096 || h > 4096) return renderError("widget size out of range");
    Canvas canvas(static_cast<int>(w), static_cast<int>(h), scale);
    Renderer renderer(canvas, bundle);
    // Content is offered the whole widget in points, starting at the origin.
    if (auto s = renderer.draw(content, Rect{0, 0, points.width, points.height}); !s) return s.error();
    // Only the circular family is clipped; rectangular and inline accessories keep the full
    // rectangle but are still desaturated.
    if (family == WidgetFamily::accessoryCircular) canvas.clipToCircle();
    const bool lockScreen = family == WidgetFamily::accessoryCircular || family == WidgetFamily::accessoryRectangular ||
                            family == WidgetFamily::accessoryInline;
    if (lockScreen) canvas.desaturate();
    return canvas.toRGBA8();
}

}  // namespace platform::widgetkit
