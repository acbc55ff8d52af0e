#pragma once
#include <optional>

#include "platform/graphics/Bitmap.h"
#include "platform/image/Image.h"
#include "platform/ui/View.h"

namespace platform::ui {

// How an image view fits its picture into its bounds (the platform's numbering).
enum class ContentMode {
    ScaleToFill = 0,
    ScaleAspectFit = 1,
    ScaleAspectFill = 2,
    Center = 4,
};

// Shows one picture: an image recipe (rendered when composited) or a bitmap.
class ImageView : public View {
public:
    explicit ImageView(Rect frame = {});

    const std::optional<image::Image>& image() const { return image_; }
    void setImage(std::optional<image::Image> image);
    void setBitmap(const graphics::Bitmap& bitmap);
    ContentMode contentMode() const { return mode_; }
    void setContentMode(ContentMode mode);

    // Where the picture's extent lands inside `rect` under the content mode.
    static Rect placement(Size picture, const Rect& rect, ContentMode mode);

    void drawContent(Canvas& canvas, const Rect& rect) const override;

private:
    std::optional<image::Image> image_;
    ContentMode mode_ = ContentMode::ScaleToFill;
};

enum class BlurStyle { Dark, Light };

// Blurs and tints what lies beneath it.
class VisualEffectView : public View {
public:
    explicit VisualEffectView(BlurStyle style = BlurStyle::Dark, Rect frame = {});
    BlurStyle style() const { return style_; }
    void drawContent(Canvas& canvas, const Rect& rect) const override;

private:
    BlurStyle style_;
};

}  // namespace platform::ui
