/*
 * Modifiers return new values and never change the receiver: aspectRatio and containerBackground
 * wrap a shared const copy of it in a node, resizable edits a copy, and resolved() picks a fixed
 * colour from the fill level.
 */
#include "platform/widgetkit/View.h"

namespace platform::widgetkit {

Color ShapeStyle::resolved() const {
    // The fill levels of the dark appearance: a neutral grey, each level more transparent.
    static constexpr double kAlpha[] = {0.36, 0.32, 0.24, 0.18};
    // The level is clamped into the four-entry table: level 2 gives index 1 (alpha 0.32), level 0
    // or below gives 0.36, and level 5 or above gives 0.18.
    int i = level_ < 1 ? 0 : level_ > 4 ? 3 : level_ - 1;
    return {118 / 255.0, 118 / 255.0, 128 / 255.0, kAlpha[i]};
}

AnyView AnyView::aspectRatio(std::optional<double> ratio, ContentMode mode) const {
    return AnyView(view::AspectRatioNode{std::make_shared<const AnyView>(*this), ratio, mode});
}

AnyView AnyView::containerBackground(ShapeStyle style, ContainerBackgroundPlacement placement) const {
    return AnyView(view::ContainerBackgroundNode{std::make_shared<const AnyView>(*this), style, placement});
}

Image Image::resizable(EdgeInsets capInsets, ResizingMode mode) const {
    Image copy = *this;
    copy.node_.resizable = true;
    copy.node_.capInsets = capInsets;
    copy.node_.resizingMode = mode;
    return copy;
}

}  // namespace platform::widgetkit
