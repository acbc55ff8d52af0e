#pragma once
#include <memory>
#include <string>

#include "platform/ui/View.h"

namespace platform::ui {

enum class FontWeight { Regular, Bold };
enum class TextAlignment { Left, Center, Right };

// Shows a piece of text in one colour and size (points), wrapped between words to its width
// and centred vertically in its bounds. Its natural size is that of the text.
class Label : public View {
public:
    explicit Label(Rect frame = {});
    ~Label() override;

    const std::string& text() const { return text_; }
    void setText(std::string text);
    Color textColor() const { return color_; }
    void setTextColor(Color color);
    double fontSize() const { return fontSize_; }
    void setFontSize(double points);
    FontWeight fontWeight() const { return weight_; }
    void setFontWeight(FontWeight weight);
    TextAlignment textAlignment() const { return alignment_; }
    void setTextAlignment(TextAlignment alignment);
    int numberOfLines() const { return lines_; }  // 0: as many as the text needs
    void setNumberOfLines(int lines);

    Size sizeThatFits(Size available) const override;
    void drawContent(Canvas& canvas, const Rect& rect) const override;

private:
    void changed();
    struct Cache;

    std::string text_;
    Color color_ = Color::black();
    double fontSize_ = 17;
    FontWeight weight_ = FontWeight::Regular;
    TextAlignment alignment_ = TextAlignment::Left;
    int lines_ = 0;
    mutable std::unique_ptr<Cache> cache_;  // the text last drawn, kept while nothing changes
};

}  // namespace platform::ui
