// Source nodes: pixels read from bitmaps (through tables or lcms2 into the working space) and
// constant colours.
#include <cmath>
#include <cstring>

#include "Nodes.h"

namespace platform::image::detail {

using graphics::AlphaMode;
using graphics::Bitmap;
using graphics::PixelFormat;

namespace {


// Reads a bitmap into premultiplied working-space floats, with its extent set to the bitmap's size
// and no inputs. Eight-bit formats go through a decode table when info.lcms is false; every other
// case loads straight floats, converts them and premultiplies.
class BitmapNode final : public Node {
public:
    // info is computed once from space, so each tile's evaluate reuses it; this relies on space
    // being declared before info.
    BitmapNode(Bitmap b, graphics::ColorSpace cs) : bitmap(std::move(b)), space(std::move(cs)), info(describe(space)) {
        extent = Rect{0, 0, double(bitmap.width()), double(bitmap.height())};
    }
    Bitmap bitmap;
    graphics::ColorSpace space;
    SpaceInfo info;

    void inputRegions(const IRect&, std::vector<std::pair<const Node*, IRect>>&) const override {}

    void evaluate(const Eval& ev, const IRect& r, float* out) const override {
        const IRect inside = r.intersect(IRect{0, 0, bitmap.width(), bitmap.height()});
        // Pixels of r outside the bitmap become clear before any return, so a tile that misses the
        // bitmap entirely comes out fully transparent.
        clearOutside(out, r, inside);
        if (inside.empty()) return;
        const std::size_t stride = static_cast<std::size_t>(r.width()) * 4;
        const std::size_t n = static_cast<std::size_t>(inside.width());
        const PixelFormat f = bitmap.format();
        const bool eight = f == PixelFormat::RGBA8 || f == PixelFormat::BGRA8 || f == PixelFormat::Gray8;
        // A null table selects the generic path below: any 16-bit or float format, or any space
        // with info.lcms set.
        const float* lut = (!info.lcms && eight) ? decodeTable8(info, ev.working) : nullptr;
        for (int y = inside.y0; y < inside.y1; ++y) {
            float* dst =
                out + static_cast<std::size_t>(y - r.y0) * stride + static_cast<std::size_t>(inside.x0 - r.x0) * 4;
            // Image row y reads bitmap row height−1−y: with height 100, y = 0 reads row 99 and y =
            // 99 reads row 0.
            const int row = bitmap.height() - 1 - y;
            if (lut) {
                readRow8(lut, bitmap.row(row), inside.x0, n, dst);
                continue;
            }
            // Generic path: colour is converted while still straight, and alpha is applied only
            // after conversion.
            loadStraight(bitmap.row(row), inside.x0, n, dst);
            spaceToWorking(info, ev.working, dst, n);
            for (std::size_t i = 0; i < n; ++i) premultiply(dst + i * 4);
        }
    }

private:
    static constexpr float k255 = 1.0f / 255.0f;

    // 8-bit levels straight to premultiplied working values through the table.
    void readRow8(const float* lut, const std::uint8_t* src, int x0, std::size_t n, float* dst) const {
        const PixelFormat f = bitmap.format();
        const AlphaMode am = bitmap.alphaMode();
        // Gray8 has one byte per pixel and no alpha, so every pixel is opaque grey.
        if (f == PixelFormat::Gray8) {
            const std::uint8_t* s = src + x0;
            for (std::size_t i = 0; i < n; ++i) {
                const float v = lut[s[i]];
                dst[i * 4] = dst[i * 4 + 1] = dst[i * 4 + 2] = v;
                dst[i * 4 + 3] = 1.0f;
            }
            return;
        }
        const std::uint8_t* s = src + static_cast<std::size_t>(x0) * 4;
        // Red and blue byte offsets swap for BGRA8; green stays at 1.
        const int ri = f == PixelFormat::BGRA8 ? 2 : 0, bi = f == PixelFormat::BGRA8 ? 0 : 2;
        // Plain table lookups: vector gathers are slower than these on common processors.
        if (am == AlphaMode::Opaque) {
            // Opaque bitmaps skip the alpha byte entirely, with channel offsets fixed at compile
            // time.
            if (f == PixelFormat::BGRA8)
                readOpaque8<2, 0>(lut, s, n, dst);
            else
                readOpaque8<0, 2>(lut, s, n, dst);
            return;
        }
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint8_t* p = s + i * 4;
            const std::uint8_t a8 = am == AlphaMode::Opaque ? 255 : p[3];
            float* d = dst + i * 4;
            // A fully opaque pixel needs no alpha scaling in any mode.
            if (a8 == 255) {
                d[0] = lut[p[ri]];
                d[1] = lut[p[1]];
                d[2] = lut[p[bi]];
                d[3] = 1.0f;
            } else if (am == AlphaMode::Straight) {
                const float a = a8 * k255;
                d[0] = lut[p[ri]] * a;
                d[1] = lut[p[1]] * a;
                d[2] = lut[p[bi]] * a;
                d[3] = a;
            } else {
                // Premultiplied and not opaque: convert the unpremultiplied colour.
                convertPremultiplied(p[ri], p[1], p[bi], a8, d, lut);
            }
        }
    }

    // R and B are the byte offsets of red and blue within a pixel.
    template <int R, int B>
    static void readOpaque8(const float* lut, const std::uint8_t* s, std::size_t n, float* dst) {
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint8_t* p = s + i * 4;
            float* d = dst + i * 4;
            d[0] = lut[p[R]], d[1] = lut[p[1]], d[2] = lut[p[B]], d[3] = 1.0f;
        }
    }

    // Level ÷ alpha can fall between table entries: interpolate the table.
    static void convertPremultiplied(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a8, float* d,
                                     const float* lut) {
        const float a = a8 * k255;
        // Alpha 0 yields transparent black and avoids dividing by zero in one().
        if (a8 == 0) {
            d[0] = d[1] = d[2] = d[3] = 0;
            return;
        }
        auto one = [&](std::uint8_t c) {
            // Example: c = 64, a8 = 128 gives x = 127.5, i = 127, w = 0.5, so halfway between
            // lut[127] and lut[128], times a ≈ 0.502. Levels above alpha clamp to 255, and i stops
            // at 254 so i+1 stays inside the 256 entries.
            const float x = std::min(255.0f, c * 255.0f / a8);
            const int i = std::min(254, static_cast<int>(x));
            const float w = x - static_cast<float>(i);
            return (lut[i] + w * (lut[i + 1] - lut[i])) * a;
        };
        d[0] = one(r);
        d[1] = one(g);
        d[2] = one(b);
        d[3] = a;
    }

    // Any format to straight (unpremultiplied) floats in the bitmap's own encoding.
    void loadStraight(const std::uint8_t* src, int x0, std::size_t n, float* d) const {
        const PixelFormat f = bitmap.format();
        const AlphaMode am = bitmap.alphaMode();
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t x = static_cast<std::size_t>(x0) + i;
            // Alpha defaults to 1, which grey formats keep.
            float px[4] = {0, 0, 0, 1};
            switch (f) {
                case PixelFormat::RGBA8: {
                    const std::uint8_t* p = src + x * 4;
                    for (int c = 0; c < 4; ++c) px[c] = p[c] * k255;
                    break;
                }
                case PixelFormat::BGRA8: {
                    const std::uint8_t* p = src + x * 4;
                    px[0] = p[2] * k255, px[1] = p[1] * k255, px[2] = p[0] * k255, px[3] = p[3] * k255;
                    break;
                }
                case PixelFormat::RGBA16: {
                    std::uint16_t p[4];
                    // memcpy reads the 16-bit and float channels without depending on the row's
                    // alignment.
                    std::memcpy(p, src + x * 8, 8);
                    for (int c = 0; c < 4; ++c) px[c] = p[c] / 65535.0f;
                    break;
                }
                case PixelFormat::RGBAf:
                    std::memcpy(px, src + x * 16, 16);
                    break;
                case PixelFormat::Gray8:
                    px[0] = px[1] = px[2] = src[x] * k255, px[3] = 1;
                    break;
                case PixelFormat::Grayf: {
                    float g;
                    std::memcpy(&g, src + x * 4, 4);
                    px[0] = px[1] = px[2] = g, px[3] = 1;
                    break;
                }
            }
            for (float& v : px)
                if (!std::isfinite(v)) v = 0;  // a NaN in a float bitmap must not spread through blurs
            // Opaque mode ignores whatever alpha is stored.
            if (am == AlphaMode::Opaque) px[3] = 1;
            // Premultiplied data is divided back to straight colour; alpha of zero or below gives
            // zero colour instead of a division.
            if (am == AlphaMode::Premultiplied && px[3] != 1) {
                if (px[3] > 0) {
                    px[0] /= px[3], px[1] /= px[3], px[2] /= px[3];
                } else {
                    px[0] = px[1] = px[2] = 0;
                }
            }
            std::memcpy(d + i * 4, px, 16);
        }
    }
};

// Same colour over an infinite extent, with no inputs.
class ConstantNode final : public Node {
public:
    explicit ConstantNode(const Color& c) : color(c) { extent = Rect::infinite(); }
    Color color;
    void inputRegions(const IRect&, std::vector<std::pair<const Node*, IRect>>&) const override {}
    void evaluate(const Eval& ev, const IRect& r, float* out) const override {
        float px[4];
        // The working-space pixel is computed once per call and then copied into all r.area()
        // pixels.
        constantPixel(color, ev.working, px);
        const std::size_t n = r.area();
        for (std::size_t i = 0; i < n; ++i) std::memcpy(out + i * 4, px, 16);
    }
};

}  // namespace

// Components that are NaN or infinite become 0 before conversion from the colour's own space, and
// premultiplication comes last.
void constantPixel(const Color& color, const Working& w, float* px) {
    px[0] = float(color.r), px[1] = float(color.g), px[2] = float(color.b), px[3] = float(color.a);
    for (int i = 0; i < 4; ++i)
        if (!std::isfinite(px[i])) px[i] = 0;
    spaceToWorking(describe(color.space), w, px, 1);
    premultiply(px);
}

std::optional<Color> constantColorOf(const Image& img) {
    // dynamic_cast identifies constant images; any other node, or a null node from an empty image,
    // yields nullopt.
    if (auto* c = dynamic_cast<const ConstantNode*>(img.node().get())) return c->color;
    return std::nullopt;
}

Image bitmapImage(const Bitmap& bitmap, const graphics::ColorSpace& space) {
    // An invalid bitmap gives an empty image, which nodeOf maps to the empty node.
    if (!bitmap.valid()) return {};
    return imageOf(std::make_shared<BitmapNode>(bitmap, space));
}
Image constantImage(const Color& color) { return imageOf(std::make_shared<ConstantNode>(color)); }

// The returned pointers point into the node, so they stay valid only as long as the image's node
// lives. *space is written only when the image is a bitmap image.
const Bitmap* bitmapOf(const Image& img, const graphics::ColorSpace** space) {
    auto* b = dynamic_cast<const BitmapNode*>(img.node().get());
    if (!b) return nullptr;
    if (space) *space = &b->space;
    return &b->bitmap;
}

}  // namespace platform::image::detail
