// Images from bitmaps and colours, and the geometric transforms.
#include <cmath>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define ORVO_READ_AVX2 1
#endif

#include "Nodes.h"
#include "platform/foundation/Log.h"

namespace platform::image {
namespace detail {

using graphics::AlphaMode;
using graphics::Bitmap;
using graphics::PixelFormat;

namespace {

#ifdef ORVO_READ_AVX2
// Opaque 8-bit pixels through the table, two per vector; answers how many pixels it wrote
// (it stops before the first pair holding a pixel that is not opaque).
__attribute__((target("avx2"))) std::size_t readOpaque8Avx2(const float* lut, const std::uint8_t* s, std::size_t n, bool bgra,
                                                             bool opaque, float* d) {
    const __m256i order = bgra ? _mm256_setr_epi32(2, 1, 0, 3, 6, 5, 4, 7) : _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256 alphaLanes = _mm256_castsi256_ps(_mm256_setr_epi32(0, 0, 0, -1, 0, 0, 0, -1));
    const __m256 one = _mm256_set1_ps(1.0f);
    std::size_t i = 0;
    for (; i + 2 <= n; i += 2) {
        std::uint64_t two;
        std::memcpy(&two, s + i * 4, 8);
        if (!opaque && ((two >> 24) & 0xff) != 255) break;
        if (!opaque && (two >> 56) != 255) break;
        const __m256i idx = _mm256_permutevar8x32_epi32(_mm256_cvtepu8_epi32(_mm_cvtsi64_si128(static_cast<long long>(two))), order);
        _mm256_storeu_ps(d + i * 4, _mm256_blendv_ps(_mm256_i32gather_ps(lut, idx, 4), one, alphaLanes));
    }
    return i;
}

bool haveAvx2Read() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}
#endif

class EmptyNode final : public Node {
public:
    EmptyNode() { extent = Rect{}; }
    void evaluate(const Eval&, const IRect& r, float* out) const override { zero(out, r.area() * 4); }
    void inputRegions(const IRect&, std::vector<std::pair<const Node*, IRect>>&) const override {}
};

const std::shared_ptr<const Node>& emptyNode() {
    static const std::shared_ptr<const Node> n = std::make_shared<EmptyNode>();
    return n;
}

class BitmapNode final : public Node {
public:
    BitmapNode(Bitmap b, graphics::ColorSpace cs) : bitmap(std::move(b)), space(std::move(cs)), info(describe(space)) {
        extent = Rect{0, 0, double(bitmap.width()), double(bitmap.height())};
    }
    Bitmap bitmap;
    graphics::ColorSpace space;
    SpaceInfo info;

    void inputRegions(const IRect&, std::vector<std::pair<const Node*, IRect>>&) const override {}

    void evaluate(const Eval& ev, const IRect& r, float* out) const override {
        const IRect inside = r.intersect(IRect{0, 0, bitmap.width(), bitmap.height()});
        clearOutside(out, r, inside);
        if (inside.empty()) return;
        const std::size_t stride = static_cast<std::size_t>(r.width()) * 4;
        const std::size_t n = static_cast<std::size_t>(inside.width());
        const PixelFormat f = bitmap.format();
        const bool eight = f == PixelFormat::RGBA8 || f == PixelFormat::BGRA8 || f == PixelFormat::Gray8;
        const float* lut = (!info.lcms && eight) ? decodeTable8(info, ev.working) : nullptr;
        for (int y = inside.y0; y < inside.y1; ++y) {
            float* dst = out + static_cast<std::size_t>(y - r.y0) * stride + static_cast<std::size_t>(inside.x0 - r.x0) * 4;
            const int row = bitmap.height() - 1 - y;
            if (lut) {
                readRow8(lut, bitmap.row(row), inside.x0, n, dst);
                continue;
            }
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
        const int ri = f == PixelFormat::BGRA8 ? 2 : 0, bi = f == PixelFormat::BGRA8 ? 0 : 2;
        for (std::size_t i = 0; i < n; ++i) {
#ifdef ORVO_READ_AVX2
            // Runs of opaque pixels go through the vector path; the loop below takes the rest.
            if (haveAvx2Read()) {
                const std::size_t done = readOpaque8Avx2(lut, s + i * 4, n - i, f == PixelFormat::BGRA8, am == AlphaMode::Opaque, dst + i * 4);
                i += done;
                if (i >= n) break;
            }
#endif
            const std::uint8_t* p = s + i * 4;
            const std::uint8_t a8 = am == AlphaMode::Opaque ? 255 : p[3];
            float* d = dst + i * 4;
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

    // Level ÷ alpha can fall between table entries: interpolate the table.
    static void convertPremultiplied(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a8, float* d, const float* lut) {
        const float a = a8 * k255;
        if (a8 == 0) {
            d[0] = d[1] = d[2] = d[3] = 0;
            return;
        }
        auto one = [&](std::uint8_t c) {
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
                    std::memcpy(p, src + x * 8, 8);
                    for (int c = 0; c < 4; ++c) px[c] = p[c] / 65535.0f;
                    break;
                }
                case PixelFormat::RGBAf: std::memcpy(px, src + x * 16, 16); break;
                case PixelFormat::Gray8: px[0] = px[1] = px[2] = src[x] * k255, px[3] = 1; break;
                case PixelFormat::Grayf: {
                    float g;
                    std::memcpy(&g, src + x * 4, 4);
                    px[0] = px[1] = px[2] = g, px[3] = 1;
                    break;
                }
            }
            for (float& v : px)
                if (!std::isfinite(v)) v = 0;  // a NaN in a float bitmap must not spread through blurs
            if (am == AlphaMode::Opaque) px[3] = 1;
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

class ConstantNode final : public Node {
public:
    explicit ConstantNode(const Color& c) : color(c) { extent = Rect::infinite(); }
    Color color;
    void inputRegions(const IRect&, std::vector<std::pair<const Node*, IRect>>&) const override {}
    void evaluate(const Eval& ev, const IRect& r, float* out) const override {
        float px[4];
        constantPixel(color, ev.working, px);
        const std::size_t n = r.area();
        for (std::size_t i = 0; i < n; ++i) std::memcpy(out + i * 4, px, 16);
    }
};

// Bilinear resampling through an inverse map; whole-pixel translations copy exactly.
class TransformNode final : public Node {
public:
    TransformNode(Image in, const Affine& t) : input(std::move(in)), fwd(t), inv(t.inverted()) {
        extent = t.apply(input.extent());
        shiftX = std::lround(t.tx), shiftY = std::lround(t.ty);
        auto unit = [](double v) { return v == 0 || v == 1 || v == -1; };
        exactGrid = unit(inv.a) && unit(inv.b) && unit(inv.c) && unit(inv.d) && inv.tx == std::round(inv.tx) &&
                    inv.ty == std::round(inv.ty) && std::abs(inv.tx) < (1 << 27) && std::abs(inv.ty) < (1 << 27);
        integerShift = t.a == 1 && t.b == 0 && t.c == 0 && t.d == 1 && t.tx == double(shiftX) && t.ty == double(shiftY) &&
                       std::abs(shiftX) < (1 << 27) && std::abs(shiftY) < (1 << 27);
    }
    Image input;
    Affine fwd, inv;
    long shiftX = 0, shiftY = 0;
    bool integerShift = false;
    bool exactGrid = false;  // quarter turns and mirrors: every pixel centre lands on one

    IRect sourceArea(const IRect& r) const {
        if (integerShift) return {r.x0 - int(shiftX), r.y0 - int(shiftY), r.x1 - int(shiftX), r.y1 - int(shiftY)};
        Rect src = inv.apply(toRect(r));
        return pixelsCovering(src).outset(1, 1).intersect(pixelsCovering(input.extent()).outset(1, 1));
    }
    void inputRegions(const IRect& r, std::vector<std::pair<const Node*, IRect>>& out) const override {
        out.emplace_back(&nodeOf(input), sourceArea(r));
    }
    void evaluate(const Eval& ev, const IRect& r, float* out) const override {
        if (integerShift) {
            pull(ev, nodeOf(input), sourceArea(r), out);
            return;
        }
        const IRect s = sourceArea(r);
        zero(out, r.area() * 4);
        if (s.empty()) return;
        Scratch buf(s.area() * 4);
        pull(ev, nodeOf(input), s, buf.data());
        const float* src = buf.data();
        const std::size_t sw = static_cast<std::size_t>(s.width());
        if (exactGrid) {
            float* o = out;
            for (int y = r.y0; y < r.y1; ++y)
                for (int x = r.x0; x < r.x1; ++x, o += 4) {
                    // Centre (x + ½, y + ½) maps to a centre: sx = a·x + c·y + (a + c − 1)/2 + tx.
                    const long sx = std::lround(inv.a * (x + 0.5) + inv.c * (y + 0.5) + inv.tx - 0.5);
                    const long sy = std::lround(inv.b * (x + 0.5) + inv.d * (y + 0.5) + inv.ty - 0.5);
                    if (sx < s.x0 || sy < s.y0 || sx >= s.x1 || sy >= s.y1) continue;
                    std::memcpy(o, src + (static_cast<std::size_t>(sy - s.y0) * sw + static_cast<std::size_t>(sx - s.x0)) * 4, 16);
                }
            return;
        }
        auto at = [&](int x, int y, int c) -> float {
            if (x < s.x0 || y < s.y0 || x >= s.x1 || y >= s.y1) return 0.0f;
            return src[(static_cast<std::size_t>(y - s.y0) * sw + static_cast<std::size_t>(x - s.x0)) * 4 + c];
        };
        float* o = out;
        for (int y = r.y0; y < r.y1; ++y)
            for (int x = r.x0; x < r.x1; ++x, o += 4) {
                const double cx = x + 0.5, cy = y + 0.5;
                const double sx = inv.a * cx + inv.c * cy + inv.tx - 0.5;
                const double sy = inv.b * cx + inv.d * cy + inv.ty - 0.5;
                if (!(std::abs(sx) < 1e9 && std::abs(sy) < 1e9)) continue;
                const double fx = std::floor(sx), fy = std::floor(sy);
                const int ix = static_cast<int>(fx), iy = static_cast<int>(fy);
                const float wx = static_cast<float>(sx - fx), wy = static_cast<float>(sy - fy);
                for (int c = 0; c < 4; ++c) {
                    const float top = at(ix, iy, c) * (1 - wx) + at(ix + 1, iy, c) * wx;
                    const float bot = at(ix, iy + 1, c) * (1 - wx) + at(ix + 1, iy + 1, c) * wx;
                    o[c] = top * (1 - wy) + bot * wy;
                }
            }
    }
};

class CropNode final : public Node {
public:
    CropNode(Image in, const Rect& r) : input(std::move(in)) {
        extent = input.extent().intersection(r);
        keep = pixelsInside(extent);
    }
    Image input;
    IRect keep;
    void inputRegions(const IRect& r, std::vector<std::pair<const Node*, IRect>>& out) const override {
        out.emplace_back(&nodeOf(input), r.intersect(keep));
    }
    void evaluate(const Eval& ev, const IRect& r, float* out) const override {
        const IRect k = r.intersect(keep);
        if (k == r) {
            pull(ev, nodeOf(input), r, out);
            return;
        }
        zero(out, r.area() * 4);
        if (k.empty()) return;
        Scratch buf(k.area() * 4);
        pull(ev, nodeOf(input), k, buf.data());
        const std::size_t kw = static_cast<std::size_t>(k.width());
        for (int y = k.y0; y < k.y1; ++y)
            std::memcpy(out + (static_cast<std::size_t>(y - r.y0) * static_cast<std::size_t>(r.width()) + static_cast<std::size_t>(k.x0 - r.x0)) * 4,
                        buf.data() + static_cast<std::size_t>(y - k.y0) * kw * 4, kw * 16);
    }
};

class ClampNode final : public Node {
public:
    explicit ClampNode(Image in) : input(std::move(in)) {
        src = pixelsInside(input.extent());
        extent = src.empty() ? Rect{} : Rect::infinite();
    }
    Image input;
    IRect src;
    static int clampi(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }
    IRect sourceArea(const IRect& r) const {
        if (src.empty() || r.empty()) return {};
        return {clampi(r.x0, src.x0, src.x1 - 1), clampi(r.y0, src.y0, src.y1 - 1), clampi(r.x1 - 1, src.x0, src.x1 - 1) + 1,
                clampi(r.y1 - 1, src.y0, src.y1 - 1) + 1};
    }
    void inputRegions(const IRect& r, std::vector<std::pair<const Node*, IRect>>& out) const override {
        out.emplace_back(&nodeOf(input), sourceArea(r));
    }
    void evaluate(const Eval& ev, const IRect& r, float* out) const override {
        const IRect s = sourceArea(r);
        if (s.empty()) {
            zero(out, r.area() * 4);
            return;
        }
        if (s == r) {
            pull(ev, nodeOf(input), r, out);
            return;
        }
        Scratch buf(s.area() * 4);
        pull(ev, nodeOf(input), s, buf.data());
        const std::size_t sw = static_cast<std::size_t>(s.width());
        const std::size_t w = static_cast<std::size_t>(r.width());
        // Columns left of, inside and right of the source, the same for every row.
        const int left = std::clamp(s.x0 - r.x0, 0, r.width()), right = std::clamp(r.x1 - s.x1, 0, r.width() - left);
        const int mid = r.width() - left - right;
        for (int y = r.y0; y < r.y1; ++y) {
            const float* row = buf.data() + static_cast<std::size_t>(clampi(y, s.y0, s.y1 - 1) - s.y0) * sw * 4;
            float* o = out + static_cast<std::size_t>(y - r.y0) * w * 4;
            for (int x = 0; x < left; ++x) std::memcpy(o + x * 4, row, 16);
            std::memcpy(o + left * 4, row + static_cast<std::size_t>(std::max(r.x0, s.x0) - s.x0) * 4, static_cast<std::size_t>(mid) * 16);
            const float* last = row + (sw - 1) * 4;
            for (int x = left + mid; x < r.width(); ++x) std::memcpy(o + x * 4, last, 16);
        }
    }
};

}  // namespace

const Node& nodeOf(const Image& img) { return img.node() ? *img.node() : *emptyNode(); }

void constantPixel(const Color& color, const Working& w, float* px) {
    px[0] = float(color.r), px[1] = float(color.g), px[2] = float(color.b), px[3] = float(color.a);
    for (int i = 0; i < 4; ++i)
        if (!std::isfinite(px[i])) px[i] = 0;
    spaceToWorking(describe(color.space), w, px, 1);
    premultiply(px);
}

std::optional<Color> constantColorOf(const Image& img) {
    if (auto* c = dynamic_cast<const ConstantNode*>(img.node().get())) return c->color;
    return std::nullopt;
}
Image wrap(std::shared_ptr<Node> n) { return Image(std::shared_ptr<const Node>(std::move(n))); }

PointNode::PointNode(Image input) : input_(std::move(input)) { extent = input_.extent(); }
void PointNode::inputRegions(const IRect& r, std::vector<std::pair<const Node*, IRect>>& out) const {
    out.emplace_back(&nodeOf(input_), r);
}
void PointNode::evaluate(const Eval& ev, const IRect& r, float* out) const {
    pull(ev, nodeOf(input_), r, out);
    apply(ev, out, r.area());
    // Only inside the input's extent: a stage must not make pixels appear outside it.
    if (!extent.isInfinite()) clearOutside(out, r, pixelsInside(extent));
}

MultiPointNode::MultiPointNode(std::vector<Image> inputs, Rect e) : inputs_(std::move(inputs)) { extent = e; }
void MultiPointNode::inputRegions(const IRect& r, std::vector<std::pair<const Node*, IRect>>& out) const {
    for (auto& in : inputs_) out.emplace_back(&nodeOf(in), r);
}
void MultiPointNode::evaluate(const Eval& ev, const IRect& r, float* out) const {
    const std::size_t n = r.area();
    std::vector<std::unique_ptr<Scratch>> bufs;
    std::vector<float*> ins(inputs_.size(), out);
    pull(ev, nodeOf(inputs_[0]), r, out);
    for (std::size_t i = 1; i < inputs_.size(); ++i) {
        bufs.push_back(std::make_unique<Scratch>(n * 4));
        ins[i] = bufs.back()->data();
        pull(ev, nodeOf(inputs_[i]), r, ins[i]);
    }
    combine(ev, ins.data(), n);
    if (!extent.isInfinite()) clearOutside(out, r, pixelsInside(extent));
}

}  // namespace detail

using namespace detail;

Image::Image() = default;
Image::Image(std::shared_ptr<const detail::Node> node) : node_(std::move(node)) {}

Image Image::fromBitmap(const graphics::Bitmap& bitmap) { return fromBitmap(bitmap, bitmap.colorSpace()); }
Image Image::fromBitmap(const graphics::Bitmap& bitmap, const graphics::ColorSpace& space) {
    if (!bitmap.valid()) return {};
    return wrap(std::make_shared<BitmapNode>(bitmap, space));
}
Image Image::constantColor(const Color& color) { return wrap(std::make_shared<ConstantNode>(color)); }

Rect Image::extent() const { return node_ ? node_->extent : Rect{}; }

Image Image::transformed(const Affine& t) const {
    if (!node_ || t.isIdentity()) return *this;
    if (!t.invertible()) {
        foundation::dlog("image: transform is not invertible; the result is empty");
        return {};
    }
    return wrap(std::make_shared<TransformNode>(*this, t));
}

Image Image::cropped(const Rect& r) const {
    if (!node_) return *this;
    if (r.isEmpty() || std::isnan(r.x) || std::isnan(r.y)) return {};
    if (r.contains(extent()) && !extent().isInfinite()) return *this;
    return wrap(std::make_shared<CropNode>(*this, r));
}

Image Image::clampedToExtent() const {
    if (!node_ || extent().isInfinite()) return *this;
    return wrap(std::make_shared<ClampNode>(*this));
}

Affine Image::orientationTransform(int o, const Rect& e) {
    const double w = e.width, h = e.height;
    Affine m;
    switch (o) {
        case 2: m = {-1, 0, 0, 1, w, 0}; break;
        case 3: m = {-1, 0, 0, -1, w, h}; break;
        case 4: m = {1, 0, 0, -1, 0, h}; break;
        case 5: m = {0, -1, -1, 0, h, w}; break;
        case 6: m = {0, -1, 1, 0, 0, w}; break;
        case 7: m = {0, 1, 1, 0, 0, 0}; break;
        case 8: m = {0, 1, -1, 0, h, 0}; break;
        default: return {};
    }
    return Affine::translation(-e.x, -e.y).concatenating(m).concatenating(Affine::translation(e.x, e.y));
}

Image Image::oriented(int orientation) const {
    if (!node_ || orientation < 2 || orientation > 8 || extent().isInfinite()) return *this;
    return transformed(orientationTransform(orientation, extent()));
}

Image Image::withColorSpace(const graphics::ColorSpace& space) const {
    if (auto* b = dynamic_cast<const BitmapNode*>(node_.get())) return fromBitmap(b->bitmap, space);
    return *this;
}

std::optional<graphics::ColorSpace> Image::colorSpace() const {
    if (auto* b = dynamic_cast<const BitmapNode*>(node_.get())) return b->space;
    return std::nullopt;
}

Image Image::composited(const Image& background) const { return makeSourceOver(*this, background); }

}  // namespace platform::image
