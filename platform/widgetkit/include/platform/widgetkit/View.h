#pragma once
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace platform::widgetkit {

struct EdgeInsets {
    double top = 0, leading = 0, bottom = 0, trailing = 0;
    bool isZero() const { return top == 0 && leading == 0 && bottom == 0 && trailing == 0; }
};

enum class ResizingMode { tile, stretch };
enum class ContentMode { fit, fill };

// A colour with straight alpha, components 0…1.
struct Color {
    double red = 0, green = 0, blue = 0, alpha = 1;
    static Color white(double alpha = 1) { return {1, 1, 1, alpha}; }
};

// The hierarchical fill style: `ShapeStyle::fill().tertiary()` is the third level.
class ShapeStyle {
public:
    static ShapeStyle fill() { return ShapeStyle(1); }
    ShapeStyle secondary() const { return ShapeStyle(2); }
    ShapeStyle tertiary() const { return ShapeStyle(3); }
    ShapeStyle quaternary() const { return ShapeStyle(4); }
    int level() const { return level_; }
    // The colour on the lock screen (a dark, vibrant surface).
    Color resolved() const;
    bool operator==(const ShapeStyle&) const = default;

private:
    explicit ShapeStyle(int level) : level_(level) {}
    int level_;
};

enum class ContainerBackgroundPlacement { widget };

class AnyView;

namespace view {
// An image resource by name, looked up in the asset folder of the extension's main bundle.
struct ImageNode {
    std::string name;
    bool resizable = false;
    EdgeInsets capInsets;
    ResizingMode resizingMode = ResizingMode::stretch;
};
struct AspectRatioNode {
    std::shared_ptr<const AnyView> content;
    std::optional<double> ratio;  // width ÷ height; none = the content's own
    ContentMode contentMode = ContentMode::fit;
};
struct ContainerBackgroundNode {
    std::shared_ptr<const AnyView> content;
    ShapeStyle style;
    ContainerBackgroundPlacement placement = ContainerBackgroundPlacement::widget;
};
using Node = std::variant<ImageNode, AspectRatioNode, ContainerBackgroundNode>;
}  // namespace view

// A declarative view: an immutable description the host lays out and draws.
class AnyView {
public:
    explicit AnyView(view::Node node) : node_(std::make_shared<const view::Node>(std::move(node))) {}

    const view::Node& node() const { return *node_; }

    AnyView aspectRatio(std::optional<double> ratio, ContentMode mode) const;
    AnyView aspectRatio(ContentMode mode) const { return aspectRatio(std::nullopt, mode); }
    AnyView containerBackground(ShapeStyle style, ContainerBackgroundPlacement placement) const;

private:
    std::shared_ptr<const view::Node> node_;
};

class Image {
public:
    explicit Image(std::string name) { node_.name = std::move(name); }

    Image resizable(EdgeInsets capInsets = {}, ResizingMode mode = ResizingMode::stretch) const;
    AnyView aspectRatio(std::optional<double> ratio, ContentMode mode) const {
        return AnyView(*this).aspectRatio(ratio, mode);
    }
    AnyView aspectRatio(ContentMode mode) const { return aspectRatio(std::nullopt, mode); }
    operator AnyView() const { return AnyView(node_); }
    const view::ImageNode& node() const { return node_; }

private:
    view::ImageNode node_;
};

}  // namespace platform::widgetkit
