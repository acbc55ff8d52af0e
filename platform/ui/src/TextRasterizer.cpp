/*
 * Lays out and renders text with FreeType, finding sans-serif regular and bold font files through
 * fontconfig. layout decodes UTF-8, splits the text on newlines and wraps it greedily at spaces
 * against a pixel width; it also trims trailing spaces and can cut the result to a line count.
 * draw renders the resulting TextBlock into a premultiplied RGBA bitmap, aligned left, centre or
 * right. One shared instance holds the FreeType library and one face per weight, loaded on first
 * use and kept. A mutex serializes every use, because both calls set the face to their own pixel
 * size.
 */
#include "src/TextRasterizer.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <mutex>

#include "platform/foundation/Log.h"

namespace platform::ui {

// Each malformed lead byte becomes U+FFFD and decoding moves on by one byte, so the bytes after a
// bad lead are read again as leads. Stray continuation bytes, truncated sequences, values above
// U+10FFFF and surrogates are all replaced.
std::u32string decodeUtf8(const std::string& s) {
    std::u32string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        // extra counts the continuation bytes given by the lead: 110xxxxx gives 1, 1110xxxx gives
        // 2 and 11110xxx gives 3. A continuation byte or 11111xxx gives −1.
        int extra = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xe ? 2 : (c >> 3) == 0x1e ? 3 : -1;
        char32_t cp = extra == 0 ? c : extra == 1 ? (c & 0x1f) : extra == 2 ? (c & 0x0f) : (c & 0x07);
        // The whole sequence must lie inside the string; a lead near the end without its
        // continuation bytes is replaced.
        bool ok = extra >= 0 && i + std::size_t(extra) < s.size();
        for (int k = 1; ok && k <= extra; ++k) {
            const auto n = static_cast<unsigned char>(s[i + std::size_t(k)]);
            if ((n >> 6) != 0x2) ok = false;
            // Each continuation adds six bits: 0xC3 0xA9 starts at 0x03, and (0x03 << 6) | 0x29
            // gives U+00E9.
            cp = (cp << 6) | (n & 0x3f);
        }
        if (!ok || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) {
            out.push_back(0xfffd);  // a broken sequence shows as one replacement mark
            ++i;
            continue;
        }
        out.push_back(cp);
        i += std::size_t(extra) + 1;
    }
    return out;
}

namespace {

// The face fontconfig picks for the pattern, else DejaVu where Debian installs it.
std::string findFontFile(FontWeight weight) {
    // Bold asks fontconfig for sans-serif:bold; every other weight gets the regular pattern.
    const char* pattern = weight == FontWeight::Bold ? "sans-serif:bold" : "sans-serif";
    std::string file;
    if (FcConfig* config = FcInitLoadConfigAndFonts()) {
        if (FcPattern* p = FcNameParse(reinterpret_cast<const FcChar8*>(pattern))) {
            // Config and default substitution fill in the pattern before matching.
            FcConfigSubstitute(config, p, FcMatchPattern);
            FcDefaultSubstitute(p);
            FcResult result = FcResultNoMatch;
            if (FcPattern* match = FcFontMatch(config, p, &result)) {
                FcChar8* path = nullptr;
                if (FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path)
                    file = reinterpret_cast<const char*>(path);
                FcPatternDestroy(match);
            }
            FcPatternDestroy(p);
        }
        FcConfigDestroy(config);
    }
    // If fontconfig finds nothing, a fixed path under /usr/share/fonts is tried. An empty answer
    // means no font.
    if (!file.empty()) return file;
    const char* fallback = weight == FontWeight::Bold ? "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"
                                                      : "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    std::error_code ec;
    return std::filesystem::exists(fallback, ec) ? fallback : std::string();
}

}  // namespace

// FreeType state, used only under mutex. faces caches one face per weight, including null, so a
// failed load is not tried again. sizes records the last char size set for each weight, so a face
// is resized only when the pixel size changes.
struct TextRasterizer::Impl {
    std::mutex mutex;
    FT_Library library = nullptr;
    std::map<FontWeight, FT_Face> faces;
    std::map<FontWeight, FT_F26Dot6> sizes;  // what each face is set to
    bool reported = false;

    // The face at `pixelSize`, or null (logged once) when no font can be loaded.
    FT_Face face(FontWeight weight, double pixelSize) {
        if (!library) return nullptr;
        auto it = faces.find(weight);
        if (it == faces.end()) {
            FT_Face f = nullptr;
            const std::string file = findFontFile(weight);
            if (file.empty() || FT_New_Face(library, file.c_str(), 0, &f) != 0) {
                f = nullptr;
                // reported covers all weights, so only the first failure is logged.
                if (!reported) foundation::dlog("text: no usable sans-serif font", file.empty() ? "" : " at ", file);
                reported = true;
            }
            it = faces.emplace(weight, f).first;
        }
        FT_Face f = it->second;
        if (!f) return nullptr;
        // Pixel size in 26.6 fixed point, clamped to 1…1000: 17.5 pixels becomes 1120. At 72 dpi
        // one point is one pixel, so the char size equals the pixel size.
        const auto size = static_cast<FT_F26Dot6>(std::lround(std::clamp(pixelSize, 1.0, 1000.0) * 64));
        // Recorded only when FT_Set_Char_Size succeeds, so a failed resize is tried again on the
        // next call.
        if (sizes[weight] != size && FT_Set_Char_Size(f, 0, size, 72, 72) == 0) sizes[weight] = size;
        return f;
    }

    // The advance of `c` (after `previous`) in 26.6 pixels.
    static FT_Pos advance(FT_Face f, char32_t previous, char32_t c) {
        FT_Pos a = 0;
        const FT_UInt g = FT_Get_Char_Index(f, c);
        // A glyph that fails to load adds no advance, but kerning is still applied.
        if (FT_Load_Glyph(f, g, FT_LOAD_DEFAULT) == 0) a = f->glyph->advance.x;
        if (previous && FT_HAS_KERNING(f)) {
            FT_Vector k{0, 0};
            if (FT_Get_Kerning(f, FT_Get_Char_Index(f, previous), g, FT_KERNING_DEFAULT, &k) == 0) a += k.x;
        }
        return a;
    }
    static double width(FT_Face f, const std::u32string& s) {
        FT_Pos w = 0;
        char32_t prev = 0;
        for (char32_t c : s) {
            w += advance(f, prev, c);
            prev = c;
        }
        // Summed in 26.6 units and converted to pixels only at the end, so rounding does not build
        // up glyph by glyph.
        return double(w) / 64;
    }
};

TextRasterizer& TextRasterizer::shared() {
    // Never deleted, so it outlives any static that uses it at exit; the destructor does not run
    // for this instance.
    static TextRasterizer* instance = new TextRasterizer();  // lives to the end of the process
    return *instance;
}

TextRasterizer::TextRasterizer() : impl_(new Impl()) {
    // Without a library every face lookup answers null, so layout and draw give empty results.
    if (FT_Init_FreeType(&impl_->library) != 0) {
        impl_->library = nullptr;
        foundation::dlog("text: FreeType could not start");
    }
}

TextRasterizer::~TextRasterizer() {
    for (auto& [w, f] : impl_->faces)
        if (f) FT_Done_Face(f);
    if (impl_->library) FT_Done_FreeType(impl_->library);
    delete impl_;
}

TextBlock TextRasterizer::layout(const std::string& utf8, double pixelSize, FontWeight weight, double maxWidth,
                                 int maxLines) {
    std::lock_guard lock(impl_->mutex);
    TextBlock block;
    FT_Face f = impl_->face(weight, pixelSize);
    if (!f || utf8.empty()) return block;
    // Line height and ascent come from the face's size metrics, in 26.6 units divided by 64.
    block.lineHeight = double(f->size->metrics.height) / 64;
    block.ascent = double(f->size->metrics.ascender) / 64;
    // Only a finite, positive width wraps. Infinity, which Label passes for no limit, keeps each
    // paragraph on one line.
    const bool wraps = std::isfinite(maxWidth) && maxWidth > 0;
    auto push = [&](std::u32string line) {
        while (!line.empty() && line.back() == U' ') line.pop_back();
        block.widths.push_back(Impl::width(f, line));
        block.width = std::max(block.width, block.widths.back());
        block.lines.push_back(std::move(line));
    };
    const std::u32string text = decodeUtf8(utf8);
    std::size_t start = 0;
    // The <= lets text ending in a newline yield a final empty line; "a\n" gives the lines "a" and
    // "".
    while (start <= text.size()) {
        std::size_t end = text.find(U'\n', start);
        if (end == std::u32string::npos) end = text.size();
        std::u32string paragraph = text.substr(start, end - start);
        // Carriage returns are dropped, so CRLF text breaks the same way as LF text.
        std::erase(paragraph, U'\r');
        // Greedy: as many words as fit; a word wider than the line stands alone (and is clipped).
        std::u32string line;
        std::size_t i = 0;
        // Each space ends a word. Several spaces in a row give empty words, which keep those
        // spaces inside the line.
        while (i < paragraph.size()) {
            std::size_t j = paragraph.find(U' ', i);
            if (j == std::u32string::npos) j = paragraph.size();
            std::u32string word = paragraph.substr(i, j - i);
            std::u32string candidate = line.empty() ? word : line + U' ' + word;
            // A word moves to a new line only if the current line already holds something, so an
            // overlong first word keeps its line.
            if (wraps && !line.empty() && Impl::width(f, candidate) > maxWidth) {
                push(std::move(line));
                line = word;
            } else {
                line = std::move(candidate);
            }
            // Steps past the space; at the paragraph's end this passes size and ends the loop.
            i = j + 1;
        }
        push(std::move(line));
        start = end + 1;
    }
    // maxLines 0 means no limit. Otherwise the extra lines are cut and the width is recomputed
    // from the lines kept.
    if (maxLines > 0 && block.lines.size() > std::size_t(maxLines)) {
        block.lines.resize(std::size_t(maxLines));
        block.widths.resize(std::size_t(maxLines));
        block.width = *std::max_element(block.widths.begin(), block.widths.end());
    }
    return block;
}

graphics::Bitmap TextRasterizer::draw(const TextBlock& block, double pixelSize, FontWeight weight, const Color& color,
                                      TextAlignment alignment, int width) {
    const int height = static_cast<int>(std::ceil(block.height()));
    // An empty block or size gives an invalid bitmap, which callers check with valid().
    if (block.lines.empty() || width <= 0 || height <= 0) return {};
    std::lock_guard lock(impl_->mutex);
    FT_Face f = impl_->face(weight, pixelSize);
    if (!f) return {};
    auto out = graphics::Bitmap::allocate(width, height, graphics::PixelFormat::RGBA8, graphics::ColorSpace::sRGB(),
                                          graphics::AlphaMode::Premultiplied);
    if (!out.valid()) return {};
    // Colour components are clamped to 0…1, then multiplied by coverage below to give
    // premultiplied pixels.
    const double a = std::clamp(color.a, 0.0, 1.0);
    const double rgb[3] = {std::clamp(color.r, 0.0, 1.0), std::clamp(color.g, 0.0, 1.0), std::clamp(color.b, 0.0, 1.0)};
    for (std::size_t l = 0; l < block.lines.size(); ++l) {
        const double free = width - block.widths[l];
        // Free space decides where each line starts: a 60-pixel line in 100 pixels starts at 0, 20
        // or 40 for left, centre or right. Negative free space is pinned to 0 below, so a clipped
        // line starts at the left.
        double x0 = alignment == TextAlignment::Left ? 0 : alignment == TextAlignment::Center ? free / 2 : free;
        FT_Pos pen = static_cast<FT_Pos>(std::lround(std::max(0.0, x0) * 64));
        // The baseline of line l is l line heights down plus the ascent, rounded to a pixel row.
        const int baseline = static_cast<int>(std::lround(block.lineHeight * double(l) + block.ascent));
        char32_t prev = 0;
        for (char32_t c : block.lines[l]) {
            const FT_UInt g = FT_Get_Char_Index(f, c);
            if (prev && FT_HAS_KERNING(f)) {
                FT_Vector k{0, 0};
                if (FT_Get_Kerning(f, FT_Get_Char_Index(f, prev), g, FT_KERNING_DEFAULT, &k) == 0) pen += k.x;
            }
            prev = c;
            // A glyph that fails to load is skipped after its kerning and without its advance.
            if (FT_Load_Glyph(f, g, FT_LOAD_RENDER) != 0) continue;
            const FT_GlyphSlot slot = f->glyph;
            const FT_Bitmap& bm = slot->bitmap;
            // The pen is rounded from 26.6 to the nearest pixel and offset by the glyph's left
            // bearing. Pen 650 is 10.16 pixels, since (650 + 32) >> 6 gives 10.
            const int gx = static_cast<int>((pen + 32) >> 6) + slot->bitmap_left;
            // bitmap_top is measured upward from the baseline, so the glyph's top row lies that
            // far above it.
            const int gy = baseline - slot->bitmap_top;
            // Only 8-bit grey bitmaps are copied; a glyph in any other pixel mode draws nothing.
            if (bm.pixel_mode == FT_PIXEL_MODE_GRAY)
                for (unsigned r = 0; r < bm.rows; ++r) {
                    const int y = gy + int(r);
                    if (y < 0 || y >= height) continue;
                    const unsigned char* src = bm.buffer + std::ptrdiff_t(r) * bm.pitch;
                    std::uint8_t* dst = out.row(y);
                    for (unsigned cx = 0; cx < bm.width; ++cx) {
                        const int x = gx + int(cx);
                        if (x < 0 || x >= width || src[cx] == 0) continue;
                        // Overlapping glyph edges keep the stronger coverage.
                        const double cov = src[cx] / 255.0 * a;
                        std::uint8_t* p = dst + 4 * x;
                        const auto alpha = static_cast<std::uint8_t>(std::lround(cov * 255));
                        if (alpha <= p[3]) continue;
                        // Premultiplied: each channel is colour times coverage. Red 1 at alpha 0.5
                        // with coverage 200/255 gives 100 in both red and alpha.
                        for (int k = 0; k < 3; ++k) p[k] = static_cast<std::uint8_t>(std::lround(rgb[k] * cov * 255));
                        p[3] = alpha;
                    }
                }
            // The pen moves by the glyph's advance in 26.6 units, keeping fractional positions
            // across the line.
            pen += slot->advance.x;
        }
    }
    return out;
}

}  // namespace platform::ui
