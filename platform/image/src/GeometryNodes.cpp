// Geometry nodes: affine resampling, crops and edge clamping, and the affine-transform filter.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>
#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "FilterRegistry.h"
#include "Nodes.h"

namespace platform::image::detail {

namespace {

// Bilinear resampling through an inverse map; whole-pixel translations copy exactly.
class TransformNode final : public Node {
public:
    TransformNode(Image in, const Affine& t) : input(std::move(in)), fwd(t), inv(t.inverted()) {
        extent = t.apply(input.extent());
        shiftX = std::lround(t.tx), shiftY = std::lround(t.ty);
        auto unit = [](double v) { return v == 0 || v == 1 || v == -1; };
        exactGrid = unit(inv.a) && unit(inv.b) && unit(inv.c) && unit(inv.d) && inv.tx == std::round(inv.tx) &&
                    inv.ty == std::round(inv.ty) && std::abs(inv.tx) < (1 << 27) && std::abs(inv.ty) < (1 << 27);
        integerShift = t.a == 1 && t.b == 0 && t.c == 0 && t.d == 1 && t.tx == double(shiftX) &&
                       t.ty == double(shiftY) && std::abs(shiftX) < (1 << 27) && std::abs(shiftY) < (1 << 27);
        if (!integerShift && t.a == 1 && t.b == 0 && t.c == 0 && t.d == 1 && std::abs(t.tx) < (1 << 27) &&
            std::abs(t.ty) < (1 << 27)) {
            // Pixel x reads x + offX and x + offX + 1 with the same two weights everywhere.
            const double fx = std::floor(inv.tx), fy = std::floor(inv.ty);
            subPixelShift = true;
            offX = static_cast<int>(fx), offY = static_cast<int>(fy);
            wx = static_cast<float>(inv.tx - fx), wy = static_cast<float>(inv.ty - fy);
        }
        // Scales (with mirrors) and quarter turns of scales: each output column reads the same
        // source column (or row) pair with the same weight, and so does each output row.
        const bool reasonable = std::abs(inv.a) < 1e8 && std::abs(inv.b) < 1e8 && std::abs(inv.c) < 1e8 &&
                                std::abs(inv.d) < 1e8 && std::abs(inv.tx) < 1e12 && std::abs(inv.ty) < 1e12;
        if (!integerShift && !exactGrid && !subPixelShift && reasonable) {
            if (inv.b == 0 && inv.c == 0) axisAligned = true;
            if (inv.a == 0 && inv.d == 0) axisAligned = swapsAxes = true;
        }
    }
    Image input;
    Affine fwd, inv;
    long shiftX = 0, shiftY = 0;
    bool integerShift = false;
    bool exactGrid = false;      // quarter turns and mirrors: every pixel centre lands on one
    bool subPixelShift = false;  // a translation by a fraction of a pixel
    bool axisAligned = false;    // no rotation other than quarter turns, no shear
    bool swapsAxes = false;      // ... with a quarter turn: output x runs along source y
    int offX = 0, offY = 0;
    float wx = 0, wy = 0;

    IRect sourceArea(const IRect& r) const {
        if (integerShift) return {r.x0 - int(shiftX), r.y0 - int(shiftY), r.x1 - int(shiftX), r.y1 - int(shiftY)};
        if (subPixelShift)
            return IRect{r.x0 + offX, r.y0 + offY, r.x1 + offX + 1, r.y1 + offY + 1}.intersect(
                pixelsCovering(input.extent()).outset(1, 1));
        Rect src = inv.apply(toRect(r));
        return pixelsCovering(src).outset(1, 1).intersect(pixelsCovering(input.extent()).outset(1, 1));
    }
    void inputRegions(const IRect& r, std::vector<std::pair<const Node*, IRect>>& out) const override {
        out.emplace_back(&nodeOf(input), sourceArea(r));
    }
    void evaluate(const Eval& ev, const IRect& r, float* out) const override {
        if (integerShift) {
            evaluateCached(ev, nodeOf(input), sourceArea(r), out);
            return;
        }
        const IRect s = sourceArea(r);
        if (axisAligned && !s.empty()) {
            // Writes every pixel itself.
            Scratch buf(s.area() * 4);
            evaluateCached(ev, nodeOf(input), s, buf.data());
            if (swapsAxes)
                resampleSwapped(r, s, buf.data(), out);
            else
                resampleAligned(r, s, buf.data(), out);
            return;
        }
        clearFloats(out, r.area() * 4);
        if (s.empty()) return;
        Scratch buf(s.area() * 4);
        evaluateCached(ev, nodeOf(input), s, buf.data());
        const float* src = buf.data();
        const std::size_t sw = static_cast<std::size_t>(s.width());
        if (subPixelShift) {
            shiftSubPixel(r, s, src, out);
            return;
        }

        if (exactGrid) {
            float* o = out;
            for (int y = r.y0; y < r.y1; ++y)
                for (int x = r.x0; x < r.x1; ++x, o += 4) {
                    // Centre (x + ½, y + ½) maps to a centre: sx = a·x + c·y + (a + c − 1)/2 + tx.
                    const long sx = std::lround(inv.a * (x + 0.5) + inv.c * (y + 0.5) + inv.tx - 0.5);
                    const long sy = std::lround(inv.b * (x + 0.5) + inv.d * (y + 0.5) + inv.ty - 0.5);
                    if (sx < s.x0 || sy < s.y0 || sx >= s.x1 || sy >= s.y1) continue;
                    std::memcpy(
                        o, src + (static_cast<std::size_t>(sy - s.y0) * sw + static_cast<std::size_t>(sx - s.x0)) * 4,
                        16);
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

private:
    // One bilinear tap pair along an axis: the buffer positions of the lower and upper
    // sample (−1 where it lies outside the fetched area and reads 0) and the upper's weight.
    struct Tap {
        int i0 = -1, i1 = -1;
        float w = 0;
        bool skip = false;  // the mapped coordinate is out of range: the pixel stays 0
    };
    // The same coordinate arithmetic as the general path, so both give the same bits.
    static Tap tapAt(double coordinate, int lo, int hi) {
        Tap t;
        if (!(std::abs(coordinate) < 1e9)) {
            t.skip = true;
            return t;
        }
        const double f = std::floor(coordinate);
        const int i = static_cast<int>(f);
        t.w = static_cast<float>(coordinate - f);
        t.i0 = i >= lo && i < hi ? i - lo : -1;
        t.i1 = i + 1 >= lo && i + 1 < hi ? i + 1 - lo : -1;
        return t;
    }
    double sourceX(int x, int y) const { return inv.a * (x + 0.5) + inv.c * (y + 0.5) + inv.tx - 0.5; }
    double sourceY(int x, int y) const { return inv.b * (x + 0.5) + inv.d * (y + 0.5) + inv.ty - 0.5; }

    static std::vector<Tap>& tapBuffer(int which) {
        thread_local std::vector<Tap> buffers[2];
        return buffers[which];
    }

    // a·(1 − w) + b·w for the four channels, a missing sample reading 0.
    static void lerp4(const float* base, const Tap& t, float* o) {
        static const float zero[4] = {0, 0, 0, 0};
        const float* a = t.i0 >= 0 ? base + static_cast<std::size_t>(t.i0) * 4 : zero;
        const float* b = t.i1 >= 0 ? base + static_cast<std::size_t>(t.i1) * 4 : zero;
        const float w = t.w;
#if defined(__SSE2__)
        // One pixel per vector; a multiply and an add each, as the scalar form.
        const __m128 v = _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(a), _mm_set1_ps(1 - w)),
                                    _mm_mul_ps(_mm_loadu_ps(b), _mm_set1_ps(w)));
        _mm_storeu_ps(o, v);
#else
        for (int c = 0; c < 4; ++c) o[c] = a[c] * (1 - w) + b[c] * w;
#endif
    }
    static void blendRows(const float* __restrict top, const float* __restrict bot, float w, float* __restrict o,
                          std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) o[i] = top[i] * (1 - w) + bot[i] * w;
    }

    // Scale and translate: each source row needed is interpolated across once per tile
    // (output columns' taps computed once), then each output row blends two of those rows.
    void resampleAligned(const IRect& r, const IRect& s, const float* src, float* out) const {
        const int ow = r.width(), oh = r.height();
        const std::size_t sw = static_cast<std::size_t>(s.width()), rowFloats = static_cast<std::size_t>(ow) * 4;
        auto& cols = tapBuffer(0);
        auto& rows = tapBuffer(1);
        cols.resize(static_cast<std::size_t>(ow));
        rows.resize(static_cast<std::size_t>(oh));
        for (int x = 0; x < ow; ++x) cols[x] = tapAt(sourceX(r.x0 + x, r.y0), s.x0, s.x1);
        for (int y = 0; y < oh; ++y) rows[y] = tapAt(sourceY(r.x0, r.y0 + y), s.y0, s.y1);

        Scratch across(rowFloats * 3);
        float* zeros = across.data() + rowFloats * 2;
        std::fill(zeros, zeros + rowFloats, 0.0f);
        int cached[2] = {-1, -1};  // the source rows the two slots hold
        auto slotOf = [&](int row) { return row < 0 ? -1 : cached[0] == row ? 0 : cached[1] == row ? 1 : -1; };
        // The source row interpolated across, made in the slot other than `keep` unless held.
        auto acrossRow = [&](int row, int keep) -> const float* {
            if (row < 0) return zeros;
            int slot = slotOf(row);
            if (slot < 0) {
                slot = keep == 0 ? 1 : 0;
                cached[slot] = row;
                float* h = across.data() + rowFloats * static_cast<std::size_t>(slot);
                const float* line = src + static_cast<std::size_t>(row) * sw * 4;
                for (int x = 0; x < ow; ++x) lerp4(line, cols[x], h + static_cast<std::size_t>(x) * 4);
            }
            return across.data() + rowFloats * static_cast<std::size_t>(slot);
        };
        for (int y = 0; y < oh; ++y) {
            float* o = out + static_cast<std::size_t>(y) * rowFloats;
            const Tap& t = rows[y];
            if (t.skip) {
                std::fill(o, o + rowFloats, 0.0f);
                continue;
            }
            const float* top = acrossRow(t.i0, slotOf(t.i1));
            const float* bot = acrossRow(t.i1, slotOf(t.i0));
            blendRows(top, bot, t.w, o, rowFloats);
            for (int x = 0; x < ow; ++x)
                if (cols[x].skip) std::fill(o + x * 4, o + x * 4 + 4, 0.0f);
        }
    }

    // A quarter turn with a scale: each output row reads one source column pair, blended into
    // a column of the source's rows; output pixels then blend two entries of that column.
    void resampleSwapped(const IRect& r, const IRect& s, const float* src, float* out) const {
        const int ow = r.width(), oh = r.height(), sh = s.height();
        const std::size_t sw = static_cast<std::size_t>(s.width()), rowFloats = static_cast<std::size_t>(ow) * 4;
        auto& cols = tapBuffer(0);  // along output x: source rows
        auto& rows = tapBuffer(1);  // along output y: source columns
        cols.resize(static_cast<std::size_t>(ow));
        rows.resize(static_cast<std::size_t>(oh));
        for (int x = 0; x < ow; ++x) cols[x] = tapAt(sourceY(r.x0 + x, r.y0), s.y0, s.y1);
        for (int y = 0; y < oh; ++y) rows[y] = tapAt(sourceX(r.x0, r.y0 + y), s.x0, s.x1);

        Scratch column(static_cast<std::size_t>(sh) * 4);
        for (int y = 0; y < oh; ++y) {
            float* o = out + static_cast<std::size_t>(y) * rowFloats;
            const Tap& t = rows[y];
            if (t.skip) {
                std::fill(o, o + rowFloats, 0.0f);
                continue;
            }
            float* c = column.data();
            for (int k = 0; k < sh; ++k)
                lerp4(src + static_cast<std::size_t>(k) * sw * 4, t, c + static_cast<std::size_t>(k) * 4);
            for (int x = 0; x < ow; ++x, o += 4) {
                const Tap& u = cols[x];
                if (u.skip) {
                    std::fill(o, o + 4, 0.0f);
                    continue;
                }
                lerp4(c, u, o);
            }
        }
    }

    // Same arithmetic on every path, so a pixel has the same bits whichever tile holds it.
    static float mix(float a, float b, float c, float d, float wx, float wy) {
        const float top = a * (1 - wx) + b * wx;
        const float bot = c * (1 - wx) + d * wx;
        return top * (1 - wy) + bot * wy;
    }
    // Interior rows stream through a loop the compiler vectorises; areas that reach past the
    // input (zeros there) go pixel by pixel.
    void shiftSubPixel(const IRect& r, const IRect& s, const float* src, float* out) const {
        const std::size_t sw = static_cast<std::size_t>(s.width());
        const IRect need{r.x0 + offX, r.y0 + offY, r.x1 + offX + 1, r.y1 + offY + 1};
        const std::size_t rowFloats = static_cast<std::size_t>(r.width()) * 4;
        if (s == need) {
            for (int y = r.y0; y < r.y1; ++y) {
                const float* p0 = src + static_cast<std::size_t>(y + offY - s.y0) * sw * 4;
                const float* p1 = p0 + sw * 4;
                float* o = out + static_cast<std::size_t>(y - r.y0) * rowFloats;
                mixRow(p0, p1, o, rowFloats);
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
                const int ix = x + offX, iy = y + offY;
                for (int c = 0; c < 4; ++c)
                    o[c] = mix(at(ix, iy, c), at(ix + 1, iy, c), at(ix, iy + 1, c), at(ix + 1, iy + 1, c), wx, wy);
            }
    }
    void mixRow(const float* __restrict p0, const float* __restrict p1, float* __restrict o, std::size_t n) const {
        const float a = wx, b = wy;
        for (std::size_t i = 0; i < n; ++i) o[i] = mix(p0[i], p0[i + 4], p1[i], p1[i + 4], a, b);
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
            evaluateCached(ev, nodeOf(input), r, out);
            return;
        }
        clearOutside(out, r, k);
        if (k.empty()) return;
        if (k.x0 == r.x0 && k.x1 == r.x1) {
            // Whole rows of the tile: straight into them.
            const std::size_t below = static_cast<std::size_t>(k.y0 - r.y0) * static_cast<std::size_t>(r.width());
            evaluateCached(ev, nodeOf(input), k, out + below * 4);
            return;
        }
        // Read where it lies (a stored intermediate is not copied twice).
        const InputView in(ev, nodeOf(input), k);
        copyPixels(in.region(), tileView(r, out), k);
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
        return {clampi(r.x0, src.x0, src.x1 - 1), clampi(r.y0, src.y0, src.y1 - 1),
                clampi(r.x1 - 1, src.x0, src.x1 - 1) + 1, clampi(r.y1 - 1, src.y0, src.y1 - 1) + 1};
    }
    void inputRegions(const IRect& r, std::vector<std::pair<const Node*, IRect>>& out) const override {
        out.emplace_back(&nodeOf(input), sourceArea(r));
    }
    void evaluate(const Eval& ev, const IRect& r, float* out) const override {
        const IRect s = sourceArea(r);
        if (s.empty()) {
            clearFloats(out, r.area() * 4);
            return;
        }
        if (s == r) {
            evaluateCached(ev, nodeOf(input), r, out);
            return;
        }
        // Read where it lies (a stored intermediate is not copied twice).
        const InputView in(ev, nodeOf(input), s);
        const std::size_t sw = static_cast<std::size_t>(s.width());
        const std::size_t w = static_cast<std::size_t>(r.width());
        // Columns left of, inside and right of the source, the same for every row.
        const int left = std::clamp(s.x0 - r.x0, 0, r.width()), right = std::clamp(r.x1 - s.x1, 0, r.width() - left);
        const int mid = r.width() - left - right;
        for (int y = r.y0; y < r.y1; ++y) {
            const float* row = in.pixels() + static_cast<std::size_t>(clampi(y, s.y0, s.y1 - 1) - s.y0) * in.stride();
            float* o = out + static_cast<std::size_t>(y - r.y0) * w * 4;
            for (int x = 0; x < left; ++x) std::memcpy(o + x * 4, row, 16);
            std::memcpy(o + left * 4, row + static_cast<std::size_t>(std::max(r.x0, s.x0) - s.x0) * 4,
                        static_cast<std::size_t>(mid) * 16);
            const float* last = row + (sw - 1) * 4;
            for (int x = left + mid; x < r.width(); ++x) std::memcpy(o + x * 4, last, 16);
        }
    }
};

struct AffineTransformParams {
    Image image;
    Affine transform;
};

}  // namespace

Image transformedImage(const Image& in, const Affine& t) { return imageOf(std::make_shared<TransformNode>(in, t)); }
Image croppedImage(const Image& in, const Rect& r) { return imageOf(std::make_shared<CropNode>(in, r)); }
Image clampedImage(const Image& in) { return imageOf(std::make_shared<ClampNode>(in)); }

void registerGeometryFilters(FilterTable& table) {
    using P = AffineTransformParams;
    define<P>(table, "CIAffineTransform",
              {image(&P::image), affine(&P::transform, "inputTransform", Affine{}, "Transform")},
              [](const P& p) -> std::optional<Image> {
                  for (double v :
                       {p.transform.a, p.transform.b, p.transform.c, p.transform.d, p.transform.tx, p.transform.ty})
                      if (!std::isfinite(v)) return p.image;
                  return p.image.transformed(p.transform);
              });
}

}  // namespace platform::image::detail
