/*
 * Renders a window's view tree into a premultiplied RGBA8 framebuffer. Compositor::render sizes
 * the framebuffer, takes the lock and builds a Canvas over the shared CanvasStorage. drawTree then
 * walks the views depth-first. A view with partial alpha or clipping draws into a group layer
 * taken from the pool, and that layer is blended onto the one below when popped. Canvas draws
 * fills, plain bitmaps through an integer separable resampler, other images through the image
 * context, and blurred backdrops from the flattened layer stack. Each layer's dirty box bounds the
 * pixels it has drawn, so flattening, popping and clearing touch only those.
 */
#include "platform/ui/Compositor.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "platform/foundation/Log.h"
#include "platform/imageio/ImageDestination.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

namespace platform::ui {

namespace {

using graphics::Bitmap;
using graphics::PixelFormat;

}  // namespace

// A whole-pixel rectangle, [x0, x1) × [y0, y1).
struct detail::PixelBox {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool empty() const { return x1 <= x0 || y1 <= y0; }
    int width() const { return x1 - x0; }
    int height() const { return y1 - y0; }
    // Intersection of two boxes. When they do not overlap the result collapses to the all-zero
    // box, so a later join ignores it.
    PixelBox meet(const PixelBox& o) const {
        PixelBox b{std::max(x0, o.x0), std::max(y0, o.y0), std::min(x1, o.x1), std::min(y1, o.y1)};
        return b.empty() ? PixelBox{} : b;
    }
    // Bounding box of both. An empty operand is skipped, so joining onto a default Box just
    // returns the other box.
    PixelBox join(const PixelBox& o) const {
        if (empty()) return o;
        if (o.empty()) return *this;
        return {std::min(x0, o.x0), std::min(y0, o.y0), std::max(x1, o.x1), std::max(y1, o.y1)};
    }
};

namespace {

using Box = detail::PixelBox;

// The pixels whose centres lie inside `r`.
Box covered(const Rect& r) {
    if (r.isEmpty()) return {};
    // Pixel i is covered when its centre i + 0.5 lies at or past v, so the first index is ceil(v -
    // 0.5). For example, v = 1.5 gives 1, while v = 1.6 gives 2. The clamp keeps the int
    // conversion in range for huge or infinite coordinates.
    auto edge = [](double v) {
        const double e = std::ceil(v - 0.5);
        return static_cast<int>(std::clamp(e, -1e9, 1e9));
    };
    Box b{edge(r.x), edge(r.y), edge(r.maxX()), edge(r.maxY())};
    return b.empty() ? Box{} : b;
}

// Rounded division by 255 using only shifts. For example, 255 * 255 = 65025 gives (65025 + 128 +
// 254) >> 8 = 255, and 0 gives 0.
inline std::uint8_t div255(unsigned v) { return static_cast<std::uint8_t>((v + 128 + ((v + 128) >> 8)) >> 8); }

// Source-over of one premultiplied pixel row onto another.
void blendRow(std::uint8_t* dst, const std::uint8_t* src, int n) {
    for (int i = 0; i < n; ++i, dst += 4, src += 4) {
        const unsigned a = src[3];
        // Each channel, alpha included, becomes src + dst * (255 - a) / 255. An opaque source is
        // copied outright, and a fully transparent source leaves dst untouched.
        if (a == 255) {
            std::memcpy(dst, src, 4);
        } else if (a != 0) {
            const unsigned k = 255 - a;
            for (int c = 0; c < 4; ++c) dst[c] = static_cast<std::uint8_t>(src[c] + div255(dst[c] * k));
        }
    }
}

// Source-over with the source scaled by `alpha` (0…256).
void blendRowWithAlpha(std::uint8_t* dst, const std::uint8_t* src, int n, unsigned alpha) {
    // 256 means unscaled. Otherwise each source channel is scaled by alpha / 256 with rounding
    // before the blend: a source value of 200 at alpha 128 gives (25600 + 128) >> 8 = 100.
    if (alpha >= 256) return blendRow(dst, src, n);
    for (int i = 0; i < n; ++i, dst += 4, src += 4) {
        if (src[3] == 0) continue;
        std::uint8_t s[4];
        for (int c = 0; c < 4; ++c) s[c] = static_cast<std::uint8_t>((src[c] * alpha + 128) >> 8);
        const unsigned k = 255 - s[3];
        for (int c = 0; c < 4; ++c) dst[c] = static_cast<std::uint8_t>(s[c] + div255(dst[c] * k));
    }
}

void clearBox(Bitmap& b, const Box& box) {
    // The box must lie inside the bitmap. Only its pixels are zeroed.
    for (int y = box.y0; y < box.y1; ++y) std::memset(b.row(y) + 4 * box.x0, 0, 4 * std::size_t(box.width()));
}

void fillOpaqueBlack(Bitmap& b) {
    // The bytes are written through a uint32 copy so their memory order stays R, G, B, A on any
    // endianness.
    const std::uint8_t px[4] = {0, 0, 0, 255};
    std::uint32_t black = 0;
    std::memcpy(&black, px, 4);
    for (int y = 0; y < b.height(); ++y) {
        auto* p = reinterpret_cast<std::uint32_t*>(b.row(y));
        std::fill(p, p + b.width(), black);
    }
}

// Separable resampling taps: for each output pixel the source indices (edges repeat) and
// weights in 1/16384ths summing exactly to 16384. A triangle filter, widened when shrinking so
// every source pixel counts.
struct Taps {
    std::vector<int> start;  // offset into index/weight per output pixel
    std::vector<int> index;
    std::vector<std::int32_t> weight;
    int minIndex = 0, maxIndex = -1;

    // Output pixels [o0, o1) of a span of `srcSize` source pixels stretched over [pos, pos + size).
    Taps(int srcSize, double pos, double size, int o0, int o1) {
        // step is source pixels per output pixel. The filter radius r is 1 when enlarging and step
        // when shrinking. With 100 source pixels over 50 outputs, step = 2 and r = 2.
        const double step = srcSize / size;
        const double r = std::max(1.0, step);
        start.reserve(std::size_t(o1 - o0) + 1);
        std::vector<double> w;
        minIndex = srcSize;
        maxIndex = -1;
        for (int o = o0; o < o1; ++o) {
            start.push_back(static_cast<int>(index.size()));
            const double u = (o + 0.5 - pos) * step;  // centre in source pixels
            // Candidate taps are the source pixels whose centres j + 0.5 lie within r of u. For
            // example, doubling (step 0.5, r 1) at o = 0, pos = 0 gives u = 0.25 and j from -1 to
            // 0, with weights 0.25 and 0.75. Both clamp to index 0 and merge into a single weight
            // of 1.
            const int j0 = static_cast<int>(std::ceil(u - 0.5 - r)), j1 = static_cast<int>(std::floor(u - 0.5 + r));
            w.clear();
            double sum = 0;
            const std::size_t first = index.size();
            for (int j = j0; j <= j1; ++j) {
                const double wt = 1 - std::abs(j + 0.5 - u) / r;
                if (wt <= 0) continue;
                const int jj = std::clamp(j, 0, srcSize - 1);
                // Clamped indices only repeat at the edges and arrive consecutively, so comparing
                // with the previous tap is enough to merge them.
                if (index.size() > first && index.back() == jj) {
                    w.back() += wt;
                } else {
                    index.push_back(jj);
                    w.push_back(wt);
                }
                sum += wt;
            }
            if (index.size() == first) {  // no tap lies within reach: nearest pixel
                index.push_back(std::clamp(static_cast<int>(std::floor(u)), 0, srcSize - 1));
                w.push_back(1);
                sum = 1;
            }
            std::int32_t total = 0;
            std::size_t largest = 0;
            for (std::size_t k = 0; k < w.size(); ++k) {
                // Weights are normalised by sum and quantised to 14 bits. The rounding remainder
                // goes to the largest weight so that each pixel's weights total exactly 16384.
                const auto q = static_cast<std::int32_t>(std::lround(w[k] / sum * 16384));
                weight.push_back(q);
                total += q;
                if (w[k] > w[largest]) largest = k;
            }
            weight[first + largest] += 16384 - total;
            // minIndex and maxIndex bound every index used. resampleOver converts and filters only
            // the source rows and columns inside this range.
            for (std::size_t k = first; k < index.size(); ++k) {
                minIndex = std::min(minIndex, index[k]);
                maxIndex = std::max(maxIndex, index[k]);
            }
        }
        start.push_back(static_cast<int>(index.size()));
    }
};

// Reads a source row as premultiplied RGBA8.
class RowReader {
public:
    // Conversion is needed for BGRA byte order or for any alpha mode other than premultiplied. In
    // that case row() writes into row_ and returns it, so the pointer stays valid only until the
    // next call.
    explicit RowReader(const Bitmap& b) : b_(b) {
        swap_ = b.format() == PixelFormat::BGRA8;
        convert_ = swap_ || b.alphaMode() != graphics::AlphaMode::Premultiplied;
        if (convert_) row_.resize(4 * std::size_t(b.width()));
    }
    const std::uint8_t* row(int y) {
        const std::uint8_t* p = b_.row(y);
        if (!convert_) return p;
        const auto mode = b_.alphaMode();
        for (int x = 0; x < b_.width(); ++x, p += 4) {
            std::uint8_t* q = row_.data() + 4 * x;
            q[0] = swap_ ? p[2] : p[0];
            q[1] = p[1];
            q[2] = swap_ ? p[0] : p[2];
            // Opaque mode forces alpha to 255. Straight alpha has its colour multiplied by alpha,
            // so every row comes out premultiplied.
            q[3] = mode == graphics::AlphaMode::Opaque ? 255 : p[3];
            if (mode == graphics::AlphaMode::Straight && q[3] != 255)
                for (int c = 0; c < 3; ++c) q[c] = div255(q[c] * unsigned(q[3]));
        }
        return row_.data();
    }

private:
    const Bitmap& b_;
    bool swap_ = false, convert_ = false;
    std::vector<std::uint8_t> row_;
};

bool isPlainSRGB8(const Bitmap& b, const graphics::ColorSpace& space) {
    // Only 8-bit RGBA/BGRA bitmaps in these three colour spaces go to the direct resampler.
    // Everything else is rendered through the image context.
    if (b.format() != PixelFormat::RGBA8 && b.format() != PixelFormat::BGRA8) return false;
    using N = graphics::ColorSpace::Name;
    return space.name() == N::SRGB || space.name() == N::ExtendedSRGB || space.name() == N::DeviceRGB;
}

}  // namespace

// Buffers kept between frames: the group layers' pool, scratch space and the recipe context.
struct CanvasStorage {
    // Recipes are rendered with an extended linear sRGB working space and an sRGB output, to match
    // the sRGB framebuffer.
    image::Context context;
    std::vector<Bitmap> pool;  // cleared group buffers of the last canvas size
    std::vector<std::uint8_t> scratch;  // recipes rendered before they are blended
    // Six fraction bits: 14-bit weights times 8-bit values, shifted right by 8. The largest value,
    // 255 * 16384 >> 8 = 16320, fits in int16.
    std::vector<std::int16_t> rows;  // resampler's horizontal pass (six fraction bits)
    std::vector<std::int32_t> acc;
    std::vector<std::uint8_t> line;
    std::vector<float> blur[2];

    CanvasStorage() {
        image::ContextOptions o;
        o.name = "compositor";
        o.workingColorSpace = graphics::ColorSpace::extendedLinearSRGB();
        o.outputColorSpace = graphics::ColorSpace::sRGB();
        context = image::Context(o);
    }

    Bitmap take(int w, int h) {
        // Pooled bitmaps of another size are dropped until one matches. Otherwise a new one is
        // allocated. Callers clear a bitmap's dirty box before give, so reused buffers come back
        // transparent.
        while (!pool.empty()) {
            Bitmap b = std::move(pool.back());
            pool.pop_back();
            if (b.width() == w && b.height() == h) return b;
        }
        return Bitmap::allocate(w, h, PixelFormat::RGBA8, graphics::ColorSpace::sRGB());
    }
    void give(Bitmap b) { pool.push_back(std::move(b)); }
};

struct Canvas::Layer {
    Bitmap pixels;
    // Group layers start with an empty box. The base layer's box is the whole canvas.
    Box dirty;  // everything drawn lies inside; the rest is transparent (groups) or black (base)
};

namespace {

// Scales `src` (premultiplied-convertible RGBA8/BGRA8) over `target` and blends the pixels of
// `visible` onto `dst`, in two separable passes.
void resampleOver(const Bitmap& src, const Rect& target, const Box& visible, Bitmap& dst, CanvasStorage& st) {
    // Taps are built only for the visible columns and rows. Output index 0 in tx and ty
    // corresponds to visible.x0 and visible.y0.
    const Taps tx(src.width(), target.x, target.width, visible.x0, visible.x1);
    const Taps ty(src.height(), target.y, target.height, visible.y0, visible.y1);
    const int w = visible.width();
    const std::size_t n = 4 * std::size_t(w);
    // Only the source rows that ty reaches are read and filtered horizontally. They are stored at
    // offset (source row - r0).
    const int r0 = ty.minIndex, rowCount = ty.maxIndex - ty.minIndex + 1;
    st.rows.resize(n * std::size_t(rowCount));
    RowReader reader(src);
    // This checks alpha over columns c0 to c1 of every cached row. If all of those pixels are
    // opaque, every output is opaque and is copied instead of blended.
    bool opaque = true;  // every pixel the taps reach: then rows are copied, not blended
    const int c0 = tx.minIndex, c1 = tx.maxIndex;
    bool twoTaps = true;
    // This fast path applies when every output pixel uses at most two horizontal taps, as when
    // enlarging or copying one to one.
    for (int x = 0; x < w && twoTaps; ++x) twoTaps = tx.start[std::size_t(x) + 1] - tx.start[std::size_t(x)] <= 2;
    for (int r = 0; r < rowCount; ++r) {
        const std::uint8_t* s = reader.row(r0 + r);
        std::int16_t* out = st.rows.data() + n * std::size_t(r);
        for (int x = c0; x <= c1 && opaque; ++x) opaque = s[4 * x + 3] == 255;
        if (twoTaps) {
            for (int x = 0; x < w; ++x) {
                const int k = tx.start[std::size_t(x)];
                const bool two = tx.start[std::size_t(x) + 1] - k == 2;
                const std::uint8_t* p = s + 4 * tx.index[std::size_t(k)];
                const std::uint8_t* q = two ? s + 4 * tx.index[std::size_t(k) + 1] : p;
                const std::int32_t wp = tx.weight[std::size_t(k)], wq = two ? tx.weight[std::size_t(k) + 1] : 0;
                // With a single tap, wq is 0 and q aliases p, so the same expression serves both
                // cases.
                for (int c = 0; c < 4; ++c) out[4 * x + c] = static_cast<std::int16_t>((wp * p[c] + wq * q[c] + 128) >> 8);
            }
            continue;
        }
        for (int x = 0; x < w; ++x) {
            std::int32_t a0 = 0, a1 = 0, a2 = 0, a3 = 0;
            for (int k = tx.start[std::size_t(x)]; k < tx.start[std::size_t(x) + 1]; ++k) {
                const std::uint8_t* p = s + 4 * tx.index[std::size_t(k)];
                const std::int32_t wt = tx.weight[std::size_t(k)];
                a0 += wt * p[0];
                a1 += wt * p[1];
                a2 += wt * p[2];
                a3 += wt * p[3];
            }
            // Six fraction bits kept for the vertical pass.
            out[4 * x + 0] = static_cast<std::int16_t>((a0 + 128) >> 8);
            out[4 * x + 1] = static_cast<std::int16_t>((a1 + 128) >> 8);
            out[4 * x + 2] = static_cast<std::int16_t>((a2 + 128) >> 8);
            out[4 * x + 3] = static_cast<std::int16_t>((a3 + 128) >> 8);
        }
    }
    st.acc.resize(n);
    st.line.resize(n);
    std::int32_t* acc = st.acc.data();
    std::uint8_t* line = st.line.data();
    for (int y = visible.y0; y < visible.y1; ++y) {
        const std::size_t i = std::size_t(y - visible.y0);
        const int k0 = ty.start[i], k1 = ty.start[i + 1];
        auto rowOf = [&](int k) { return st.rows.data() + n * std::size_t(ty.index[std::size_t(k)] - r0); };
        // Rows carry 6 fraction bits and weights 14, so a product has 20. Adding 1 << 19 rounds,
        // and the min caps at 255. For example, 16320 * 16384 gives 255.
        if (k1 - k0 <= 2) {  // enlarging or one to one: at most two rows meet, in one pass
            const std::int16_t* h0 = rowOf(k0);
            const std::int16_t* h1 = k1 - k0 == 2 ? rowOf(k0 + 1) : h0;
            // Weights fit 16 bits (at most 16384), so the products pair up in 16-bit lanes.
            const auto w0 = static_cast<std::int16_t>(ty.weight[std::size_t(k0)]);
            const auto w1 = static_cast<std::int16_t>(k1 - k0 == 2 ? ty.weight[std::size_t(k0) + 1] : 0);
            for (std::size_t j = 0; j < n; ++j) {
                const std::int32_t v = std::int32_t(w0) * h0[j] + std::int32_t(w1) * h1[j];
                line[j] = static_cast<std::uint8_t>(std::min(255, (v + (1 << 19)) >> 20));
            }
        } else {
            std::fill(acc, acc + n, 0);
            for (int k = k0; k < k1; ++k) {
                const std::int16_t* h = rowOf(k);
                const std::int32_t wt = ty.weight[std::size_t(k)];
                for (std::size_t j = 0; j < n; ++j) acc[j] += wt * h[j];
            }
            for (std::size_t j = 0; j < n; ++j)
                line[j] = static_cast<std::uint8_t>(std::min(255, (acc[j] + (1 << 19)) >> 20));
        }
        // dst rows are addressed in canvas coordinates. line starts at visible.x0.
        std::uint8_t* d = dst.row(y) + 4 * visible.x0;
        if (opaque) {
            std::memcpy(d, line, n);
            continue;
        }
        // Rounding must not leave a colour above its alpha.
        for (std::size_t j = 0; j < n; j += 4)
            for (int c = 0; c < 3; ++c) line[j + c] = std::min(line[j + c], line[j + 3]);
        blendRow(d, line, w);
    }
}

// Three running-box passes along one axis of a float RGBA grid approximate a Gaussian.
void boxBlur(std::vector<float>& a, std::vector<float>& tmp, int w, int h, int radius, bool horizontal) {
    // A radius of 0 or less leaves the grid unchanged. Each call runs three passes along one axis,
    // and the caller makes two calls for a full 2-D blur.
    if (radius <= 0) return;
    const int len = horizontal ? w : h, lines = horizontal ? h : w;
    const std::size_t stride = horizontal ? 4 : 4 * std::size_t(w);
    const float inv = 1.0f / float(2 * radius + 1);
    tmp.resize(4 * std::size_t(len));
    for (int pass = 0; pass < 3; ++pass) {
        for (int l = 0; l < lines; ++l) {
            float* base = a.data() + (horizontal ? 4 * std::size_t(w) * l : 4 * std::size_t(l));
            // Indices outside the line clamp to its ends, so edge pixels repeat.
            auto at = [&](int i) { return base + stride * std::size_t(std::clamp(i, 0, len - 1)); };
            for (int c = 0; c < 4; ++c) {
                float sum = 0;
                for (int i = -radius; i <= radius; ++i) sum += at(i)[c];
                for (int i = 0; i < len; ++i) {
                    tmp[4 * std::size_t(i) + c] = sum * inv;
                    // The window slides by one: the sample entering at i + radius + 1 is added and
                    // the one leaving at i - radius is subtracted.
                    sum += at(i + radius + 1)[c] - at(i - radius)[c];
                }
            }
            // Results go through tmp because the running sum still reads unblurred samples from
            // the line.
            for (int i = 0; i < len; ++i) std::memcpy(base + stride * std::size_t(i), &tmp[4 * std::size_t(i)], 16);
        }
    }
}

}  // namespace

// Owns its storage. A non-empty canvas gets an sRGB framebuffer filled with opaque black. The base
// layer's dirty box is the whole canvas because every pixel there is already drawn.
Canvas::Canvas(int width, int height, double scale)
    : width_(std::max(0, width)),
      height_(std::max(0, height)),
      scale_(scale),
      ownStorage_(std::make_unique<CanvasStorage>()),
      storage_(ownStorage_.get()) {
    if (width_ > 0 && height_ > 0)
        framebuffer_ = Bitmap::allocate(width_, height_, PixelFormat::RGBA8, graphics::ColorSpace::sRGB());
    if (framebuffer_.valid()) fillOpaqueBlack(framebuffer_);
    layers_.push_back({framebuffer_, Box{0, 0, width_, height_}});
}

// Draws into the caller's framebuffer with the caller's storage, which must outlive the canvas.
Canvas::Canvas(graphics::Bitmap& framebuffer, double scale, CanvasStorage& storage)
    : width_(framebuffer.width()),
      height_(framebuffer.height()),
      scale_(scale),
      storage_(&storage),
      framebuffer_(framebuffer) {
    if (framebuffer_.valid()) fillOpaqueBlack(framebuffer_);
    layers_.push_back({framebuffer_, Box{0, 0, width_, height_}});
}

Canvas::~Canvas() {
    // Group layers still pushed are cleared and returned to the pool without being blended. The
    // base layer is left in place.
    while (layers_.size() > 1) {
        clearBox(layers_.back().pixels, layers_.back().dirty);
        storage_->give(std::move(layers_.back().pixels));
        layers_.pop_back();
    }
}

// Flips y from top-down canvas pixels to bottom-up image space. With a height of 100, a rect at y
// 10 of height 20 maps to y 70.
image::Rect Canvas::toImageSpace(const Rect& p) const { return {p.x, height_ - (p.y + p.height), p.width, p.height}; }

void Canvas::fill(const Rect& pixels, const Color& color) {
    if (color.a <= 0) return;
    auto& top = layers_.back();
    const Box b = covered(pixels).meet({0, 0, width_, height_});
    if (b.empty() || !top.pixels.valid()) return;
    const double a = std::min(1.0, color.a);
    // Channels are clamped to 0…1 and premultiplied. For r = 1 and a = 0.5, both colour and alpha
    // become lround(127.5) = 128.
    auto channel = [a](double v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * a * 255)); };
    const std::uint8_t px[4] = {channel(color.r), channel(color.g), channel(color.b),
                                static_cast<std::uint8_t>(std::lround(a * 255))};
    // An alpha below 1/510 rounds to 0 and would draw nothing.
    if (px[3] == 0) return;
    auto& line = storage_->line;
    line.resize(4 * std::size_t(b.width()));
    // One pattern row is built in the shared line buffer and then copied when opaque, or blended
    // otherwise, on every covered row.
    for (int x = 0; x < b.width(); ++x) std::memcpy(&line[4 * std::size_t(x)], px, 4);
    for (int y = b.y0; y < b.y1; ++y) {
        std::uint8_t* d = top.pixels.row(y) + 4 * b.x0;
        if (px[3] == 255)
            std::memcpy(d, line.data(), line.size());
        else
            blendRow(d, line.data(), b.width());
    }
    top.dirty = top.dirty.join(b);
}

// pixels is where the whole picture is placed, and clip limits which of those pixels are written.
// Both are in canvas pixels.
void Canvas::drawImage(const image::Image& picture, const Rect& pixels, const Rect& clip) {
    const auto e = picture.extent();
    if (pixels.isEmpty() || e.isEmpty() || e.isInfinite()) return;
    auto& top = layers_.back();
    const Box visible = covered(pixels.intersection(clip)).meet({0, 0, width_, height_});
    if (visible.empty() || !top.pixels.valid()) return;
    const auto* bitmap = picture.bitmap();
    if (bitmap && isPlainSRGB8(*bitmap, *picture.colorSpace())) {
        resampleOver(*bitmap, pixels, visible, top.pixels, *storage_);
        top.dirty = top.dirty.join(visible);
        return;
    }
    // A recipe (or a bitmap in another encoding): rendered once, at the size it is shown.
    const auto target = toImageSpace(pixels);
    // Moves the extent's origin to zero, scales it to the target size, then moves it to the
    // target's image-space position.
    auto t = image::Affine::translation(-e.x, -e.y)
                 .concatenating(image::Affine::scale(target.width / e.width, target.height / e.height))
                 .concatenating(image::Affine::translation(target.x, target.y));
    // Edge pixels repeat before scaling so the picture's border does not fade into its surroundings.
    auto placed = t.isIdentity() ? picture : picture.clampedToExtent().transformed(t);
    drawRecipe(placed, visible);
}

// Composites an image given in image space over the whole canvas. An infinite extent covers every
// pixel, and a finite one is flipped to canvas rows and clipped.
void Canvas::drawOver(const image::Image& layerImage) {
    const auto e = layerImage.extent();
    if (e.isEmpty()) return;
    const Box all{0, 0, width_, height_};
    const Box visible = e.isInfinite() ? all : covered(Rect{e.x, height_ - (e.y + e.height), e.width, e.height}).meet(all);
    drawRecipe(layerImage, visible);
}

// Renders the recipe into scratch for the visible box only, then blends it onto the top layer. If
// the render fails, the failure is logged and nothing is drawn.
void Canvas::drawRecipe(const image::Image& recipe, const Box& visible) {
    auto& top = layers_.back();
    if (visible.empty() || !top.pixels.valid()) return;
    const int w = visible.width(), h = visible.height();
    auto& store = storage_->scratch;
    store.resize(4 * std::size_t(w) * std::size_t(h));
    Bitmap scratch = Bitmap::wrap(store.data(), w, h, PixelFormat::RGBA8, 4 * std::size_t(w),
                                  graphics::ColorSpace::sRGB(), graphics::AlphaMode::Premultiplied);
    // The box in image space: its bottom edge is height_ - visible.y1.
    const image::Rect rect{double(visible.x0), double(height_ - visible.y1), double(w), double(h)};
    if (auto st = storage_->context.render(recipe, rect, scratch); !st) {
        foundation::dlog("compositor: a picture could not be drawn: ", st.error().message());
        return;
    }
    for (int y = 0; y < h; ++y) blendRow(top.pixels.row(visible.y0 + y) + 4 * visible.x0, scratch.row(y), w);
    top.dirty = top.dirty.join(visible);
}

// Writes region packed at 4 * width bytes per row. The region must lie inside the canvas. The base
// rows are copied first, then each group layer's dirty part is blended on top, from bottom to top.
void Canvas::flatten(const Box& region, std::uint8_t* out) const {
    const std::size_t n = 4 * std::size_t(region.width());
    for (int y = region.y0; y < region.y1; ++y)
        std::memcpy(out + n * std::size_t(y - region.y0), layers_.front().pixels.row(y) + 4 * region.x0, n);
    for (std::size_t i = 1; i < layers_.size(); ++i) {
        const Box b = layers_[i].dirty.meet(region);
        for (int y = b.y0; y < b.y1; ++y)
            blendRow(out + n * std::size_t(y - region.y0) + 4 * std::size_t(b.x0 - region.x0),
                     layers_[i].pixels.row(y) + 4 * b.x0, b.width());
    }
}

// Returns a new bitmap holding the current layer stack flattened, or an empty image when there is
// no framebuffer.
image::Image Canvas::backdrop() const {
    if (!framebuffer_.valid()) return {};
    Bitmap flat = Bitmap::allocateUninitialized(width_, height_, PixelFormat::RGBA8, graphics::ColorSpace::sRGB());
    if (!flat.valid()) return {};
    std::vector<std::uint8_t> packed(4 * std::size_t(width_) * std::size_t(height_));
    flatten({0, 0, width_, height_}, packed.data());
    for (int y = 0; y < height_; ++y)
        std::memcpy(flat.row(y), packed.data() + 4 * std::size_t(width_) * std::size_t(y), 4 * std::size_t(width_));
    return image::Image::fromBitmap(flat);
}

void Canvas::drawBlurredBackdrop(const Rect& pixels, double radius) {
    auto& top = layers_.back();
    const Box all{0, 0, width_, height_};
    const Box target = covered(pixels).meet(all);
    if (target.empty() || !top.pixels.valid()) return;
    const double sigma = std::max(0.0, radius);
    // The copy is padded by 3σ so pixels near the target's edge blur with their real neighbours. σ
    // = 40, for example, pads by 120.
    const int pad = static_cast<int>(std::ceil(3 * sigma));
    const Box region = Box{target.x0 - pad, target.y0 - pad, target.x1 + pad, target.y1 + pad}.meet(all);
    // Reduce so the blur spans a few pixels of the copy; a veil needs no more.
    const int f = std::max(1, static_cast<int>(sigma / 4));
    const int sw = (region.width() + f - 1) / f, sh = (region.height() + f - 1) / f;
    auto& flat = storage_->line;
    flat.resize(4 * std::size_t(region.width()) * std::size_t(region.height()));
    flatten(region, flat.data());
    auto& small = storage_->blur[0];
    small.assign(4 * std::size_t(sw) * std::size_t(sh), 0.0f);
    for (int y = 0; y < region.height(); ++y) {
        const std::uint8_t* p = flat.data() + 4 * std::size_t(region.width()) * std::size_t(y);
        // Source rows y / f share one reduced row, so each cell accumulates the sum of its f × f
        // block.
        float* s = small.data() + 4 * std::size_t(sw) * std::size_t(y / f);
        for (int bx = 0, x = 0; bx < sw; ++bx, s += 4) {
            std::uint32_t sum[4] = {0, 0, 0, 0};
            for (const int end = std::min(region.width(), x + f); x < end; ++x)
                for (int c = 0; c < 4; ++c) sum[c] += p[4 * x + c];
            for (int c = 0; c < 4; ++c) s[c] += float(sum[c]);
        }
    }
    for (int by = 0; by < sh; ++by)
        for (int bx = 0; bx < sw; ++bx) {
            // Cells at the right and bottom edge can be partial. A region width of 25 with f = 10
            // gives 3 columns, the last covering 5 pixels, so each cell is divided by its own
            // pixel count.
            const int cw = std::min(f, region.width() - bx * f), ch = std::min(f, region.height() - by * f);
            const float inv = 1.0f / float(cw * ch);
            for (int c = 0; c < 4; ++c) small[4 * (std::size_t(sw) * by + bx) + c] *= inv;
        }
    // Three boxes of width w have the variance of a Gaussian when w² = 4σ² + 1.
    const double reduced = sigma / f;
    // Box radius r gives width 2r + 1. With a reduced σ of 4, sqrt(65) ≈ 8.06 gives r =
    // lround(3.53) = 4.
    const int boxRadius = static_cast<int>(std::lround((std::sqrt(4 * reduced * reduced + 1) - 1) / 2));
    boxBlur(small, storage_->blur[1], sw, sh, boxRadius, true);
    boxBlur(small, storage_->blur[1], sw, sh, boxRadius, false);
    // Back to full size, bilinear from the reduced copy.
    const int w = target.width();
    std::vector<std::uint8_t> line(4 * std::size_t(w));
    std::vector<int> ux(std::size_t(w) * 2);
    std::vector<float> fx(static_cast<std::size_t>(w));
    for (int x = target.x0; x < target.x1; ++x) {
        // The centre of the output pixel in reduced cells, minus half a cell. ux holds byte
        // offsets of the two neighbouring cells, clamped at the edges, and fx holds the fraction
        // between them.
        const double u = (x + 0.5 - region.x0) / f - 0.5;
        const int u0 = static_cast<int>(std::floor(u));
        const std::size_t i = std::size_t(x - target.x0);
        ux[2 * i] = 4 * std::clamp(u0, 0, sw - 1);
        ux[2 * i + 1] = 4 * std::clamp(u0 + 1, 0, sw - 1);
        fx[i] = float(u - u0);
    }
    std::vector<float> mixed(4 * std::size_t(sw));
    auto smallRow = [&](int y) { return small.data() + 4 * std::size_t(sw) * std::size_t(std::clamp(y, 0, sh - 1)); };
    for (int y = target.y0; y < target.y1; ++y) {
        const double v = (y + 0.5 - region.y0) / f - 0.5;
        const int v0 = static_cast<int>(std::floor(v));
        const float fy = float(v - v0);
        const float *a = smallRow(v0), *b = smallRow(v0 + 1);
        // Interpolates vertically into mixed first, then horizontally per output pixel using ux
        // and fx.
        for (std::size_t j = 0; j < mixed.size(); ++j) mixed[j] = a[j] + (b[j] - a[j]) * fy;
        for (std::size_t i = 0; i < std::size_t(w); ++i) {
            const float *p = mixed.data() + ux[2 * i], *q = mixed.data() + ux[2 * i + 1];
            std::uint8_t* o = line.data() + 4 * i;
            for (int k = 0; k < 4; ++k)
                o[k] = static_cast<std::uint8_t>(std::clamp(p[k] + (q[k] - p[k]) * fx[i] + 0.5f, 0.0f, 255.0f));
            // Rounding can leave a colour above its alpha, which premultiplied blending does not
            // allow.
            for (int k = 0; k < 3; ++k) o[k] = std::min(o[k], o[3]);
        }
        // The blurred copy is blended over the top layer rather than replacing it.
        blendRow(top.pixels.row(y) + 4 * target.x0, line.data(), w);
    }
    top.dirty = top.dirty.join(target);
}

void Canvas::pushLayer() {
    // A zero-size canvas gets an invalid bitmap. Drawing checks validity and skips such a layer.
    Bitmap b = width_ > 0 && height_ > 0 ? storage_->take(width_, height_) : Bitmap();
    layers_.push_back({std::move(b), Box{}});
}

void Canvas::popLayer(double alpha, const std::optional<Rect>& clip) {
    if (layers_.size() < 2) return;
    Layer layer = std::move(layers_.back());
    layers_.pop_back();
    auto& below = layers_.back();
    // A clip in canvas pixels cuts the layer's dirty box. Anything drawn outside it is discarded.
    const Box b = clip ? layer.dirty.meet(covered(*clip)) : layer.dirty;
    // alpha is mapped to 0…256, so 0.5 becomes 128 and 1 becomes 256, which blendRowWithAlpha
    // treats as unscaled.
    const auto a = static_cast<unsigned>(std::lround(std::clamp(alpha, 0.0, 1.0) * 256));
    if (!b.empty() && a > 0 && below.pixels.valid()) {
        for (int y = b.y0; y < b.y1; ++y)
            blendRowWithAlpha(below.pixels.row(y) + 4 * b.x0, layer.pixels.row(y) + 4 * b.x0, b.width(), a);
        below.dirty = below.dirty.join(b);
    }
    // Only the dirty box is cleared, which is enough because the rest of the layer is already
    // transparent.
    if (layer.pixels.valid()) {
        clearBox(layer.pixels, layer.dirty);
        storage_->give(std::move(layer.pixels));
    }
}

image::Image Canvas::result() const {
    if (!framebuffer_.valid()) return {};
    return image::Image::fromBitmap(framebuffer_);
}

namespace {

void drawTree(Canvas& canvas, const View& view, Point parentOrigin) {
    // A hidden view, or one with alpha of 0 or less, is skipped together with all of its subviews.
    const double alpha = view.presentationAlpha();
    if (view.isHidden() || alpha <= 0) return;
    const Rect f = view.presentationFrame();
    const Rect inWindow{parentOrigin.x + f.x, parentOrigin.y + f.y, f.width, f.height};
    const double s = canvas.scale();
    // The frame, in the parent's coordinates, is offset by parentOrigin and then scaled from
    // points to canvas pixels.
    const Rect px{inWindow.x * s, inWindow.y * s, inWindow.width * s, inWindow.height * s};
    // Subviews draw into the same group layer, so alpha and the clip apply to the whole subtree at
    // once.
    const bool group = alpha < 1 || view.clipsToBounds();
    if (group) canvas.pushLayer();
    view.drawContent(canvas, px);
    // Children are positioned relative to this view's bounds origin, so a shifted bounds origin
    // moves all of them.
    const Point childOrigin{inWindow.x - view.bounds().x, inWindow.y - view.bounds().y};
    for (const auto& sub : view.subviews()) drawTree(canvas, *sub, childOrigin);
    if (group) canvas.popLayer(alpha, view.clipsToBounds() ? std::optional<Rect>(px) : std::nullopt);
}

}  // namespace

// The mutex and storage are held by pointer, and every render reuses the same CanvasStorage under
// that mutex.
Compositor::Compositor() : mutex_(std::make_unique<std::mutex>()), storage_(std::make_unique<CanvasStorage>()) {}
Compositor::~Compositor() = default;

image::Image Compositor::compose(Window& window) const {
    graphics::Bitmap fb;
    if (!render(window, fb)) return {};
    return image::Image::fromBitmap(fb);
}

foundation::Result<graphics::Bitmap> Compositor::render(Window& window) const {
    graphics::Bitmap fb;
    auto st = render(window, fb);
    if (!st) return st.error();
    return fb;
}

// Lays the window out, then sizes the framebuffer to the frame times the screen scale, rounded. A
// framebuffer that already matches in size and RGBA8 format is reused. Error 1 means zero area and
// error 2 means a failed allocation.
foundation::Status Compositor::render(Window& window, graphics::Bitmap& framebuffer) const {
    window.layoutIfNeeded();
    const auto s = window.screen().scale();
    const Rect f = window.frame();
    const int w = static_cast<int>(std::lround(f.width * s));
    const int h = static_cast<int>(std::lround(f.height * s));
    if (w <= 0 || h <= 0) return foundation::Error{"Compositor", 1, "the window has no area"};
    if (!framebuffer.valid() || framebuffer.width() != w || framebuffer.height() != h ||
        framebuffer.format() != graphics::PixelFormat::RGBA8)
        framebuffer =
            graphics::Bitmap::allocateUninitialized(w, h, graphics::PixelFormat::RGBA8, graphics::ColorSpace::sRGB());
    if (!framebuffer.valid()) return foundation::Error{"Compositor", 2, "no memory for the framebuffer"};
    framebuffer.setAlphaMode(graphics::AlphaMode::Premultiplied);
    // The lock serialises use of the shared storage. The canvas constructor fills the framebuffer
    // with black before drawing.
    std::lock_guard lock(*mutex_);
    Canvas canvas(framebuffer, s, *storage_);
    // Passing the negated frame origin cancels the window's own frame offset, so the window draws
    // from the canvas origin.
    drawTree(canvas, window, {-f.x, -f.y});
    return foundation::Status::success();
}

// Returns the first error from creating, adding to or finalising the destination.
foundation::Status writePng(const graphics::Bitmap& framebuffer, const std::string& path) {
    auto dest = imageio::ImageDestination::toFile(path, imageio::types::png);
    if (!dest) return dest.error();
    if (auto st = dest->addImage(framebuffer); !st) return st;
    return dest->finalize();
}

}  // namespace platform::ui
