#pragma once
#include <string>
#include <vector>

#include "platform/graphics/Bitmap.h"
#include "platform/ui/Label.h"

namespace platform::ui {

// Text set in lines at one pixel size: what a label measures and draws.
struct TextBlock {
    std::vector<std::u32string> lines;
    std::vector<double> widths;  // pixels, per line
    double width = 0;            // the widest line
    double lineHeight = 0;       // pixels
    double ascent = 0;
    double height() const { return lineHeight * double(lines.size()); }
};

// Sets and draws text with the system's sans-serif face (found through fontconfig, drawn by
// FreeType). One shared instance, guarded: callable from any thread.
class TextRasterizer {
public:
    static TextRasterizer& shared();

    // Breaks `utf8` into lines at its newlines and, where a line is wider than `maxWidth`
    // pixels, between words; at most `maxLines` lines (0: any number).
    TextBlock layout(const std::string& utf8, double pixelSize, FontWeight weight, double maxWidth, int maxLines);
    // The block drawn in `color` on transparency, premultiplied RGBA8, `width` pixels wide
    // (lines aligned within it) and as tall as the block. Invalid when there is nothing to draw.
    graphics::Bitmap draw(const TextBlock& block, double pixelSize, FontWeight weight, const Color& color,
                          TextAlignment alignment, int width);

    TextRasterizer(const TextRasterizer&) = delete;
    TextRasterizer& operator=(const TextRasterizer&) = delete;
    ~TextRasterizer();

private:
    TextRasterizer();
    struct Impl;
    Impl* impl_;
};

std::u32string decodeUtf8(const std::string& utf8);

}  // namespace platform::ui
