// The gain-map glow. At the reduced size every image of the chain is grey (three equal
// channels), so the glow is worked out on pairs of floats, a value and its alpha, instead of
// four channels; the picture's luma is reduced as one plane (the luma is a weighted sum and
// the reduction a weighted sum, so the order does not matter beyond rounding). The reduced
// glow is computed once per render; the full-size work is one pass that scales it up and adds
// it over the picture.
#include "platform/image/GainMapGlow.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>

#include "Bloom.h"
#include "Color.h"
#include "Lanczos.h"
#include "Morphology.h"
#include "PointStage.h"
#include "Spatial.h"

namespace platform::image {

namespace detail {

namespace {

inline int floorDiv(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// fn(y0, y1) over bands of [0, n) on the workers.
void inBands(int n, int band, const std::function<void(int, int)>& fn) {
    if (n <= 0) return;
    forEachTile(IRect{0, 0, 1, n}, 1, std::max(1, band), [&](const IRect& t) { fn(t.y0, t.y1); });
}
// A few bands for each worker.
int bandFor(int n) { return std::max(8, n / int(4 * workerCount()) + 1); }

// C floats per pixel over an area, rows bottom-up.
template <int C>
struct Plane {
    IRect area;
    float* px = nullptr;
    std::size_t stride() const { return static_cast<std::size_t>(area.width()) * C; }
    float* row(int y) const { return px + static_cast<std::size_t>(y - area.y0) * stride(); }
};
// A grey image: per pixel its (premultiplied) value and its alpha.
using Pairs = Plane<2>;
using Values = Plane<1>;

// A whole-area buffer from the large-buffer pool (its pages stay resident from render to render).
struct Buffer {
    MaterializedBuffer buf;
    bool make(std::size_t floats) {
        buf = takeBuffer(std::max<std::size_t>(floats, 1));
        return bool(buf);
    }
    template <int C>
    Plane<C> over(const IRect& a) const {
        return {a, buf.get()};
    }
};

// ---- the box blur: CIBoxBlur's window, whole taps out to r0 and the end taps weighted frac ----

struct BoxWindow {
    explicit BoxWindow(double r)
        : r0(static_cast<int>(std::floor(r))), frac(r - r0), margin(r0 + (frac > 0 ? 1 : 0)), norm(1.0 / (2 * r + 1)) {}
    int r0;
    double frac;
    int margin;
    double norm;
};

// One row of means: d[x] for x < w from s holding w + 2·margin pixels. Four stretches of the
// row each keep their own running sum, so that four additions are in flight at once.
template <int C>
void boxAcross(const float* s, float* d, int w, const BoxWindow& b) {
    const int m = b.margin, r0 = b.r0;
    const double frac = b.frac, norm = b.norm;
    constexpr int kRuns = 4;
    const int len = (w + kRuns - 1) / kRuns;
    double sum[kRuns][C] = {};
    for (int k = 0; k < kRuns; ++k) {
        const int x = std::min(k * len, w);
        if (x < w)
            for (int j = -r0; j <= r0; ++j)
                for (int c = 0; c < C; ++c) sum[k][c] += s[(x + m + j) * C + c];
    }
    for (int i = 0; i < len; ++i)
        for (int k = 0; k < kRuns; ++k) {
            const int x = k * len + i;
            if (x >= w) break;
            const float* q = s + static_cast<std::size_t>(x + m) * C;
            for (int c = 0; c < C; ++c) {
                if (i > 0) sum[k][c] += double(q[r0 * C + c]) - double(q[-(r0 + 1) * C + c]);
                double v = sum[k][c];
                if (frac > 0) v += frac * (double(q[-(r0 + 1) * C + c]) + double(q[(r0 + 1) * C + c]));
                d[x * C + c] = static_cast<float>(v * norm);
            }
        }
}

// out.area is in.area inset by the margin; tmp holds out.width() × in.height() pixels.
template <int C>
void boxPlane(const Plane<C>& in, const Plane<C>& tmp, const Plane<C>& out, const BoxWindow& b) {
    const int r0 = b.r0, w = out.area.width();
    const double frac = b.frac, norm = b.norm;
    inBands(in.area.height(), bandFor(in.area.height()), [&](int y0, int y1) {
        for (int y = in.area.y0 + y0; y < in.area.y0 + y1; ++y) boxAcross<C>(in.row(y), tmp.row(y), w, b);
    });
    // Columns in shares, one running sum each, reading whole rows in order.
    const int n = w * C, h = out.area.height();
    const int shares = std::max(1, std::min(int(workerCount()) * 2, n / 64));
    parallelFor(static_cast<std::size_t>(shares), [&](std::size_t share) {
        const int step = (n + shares - 1) / shares;
        const int i0 = int(share) * step, i1 = std::min(n, i0 + step);
        if (i0 >= i1) return;
        std::vector<double> col(static_cast<std::size_t>(i1 - i0), 0.0);
        double* c = col.data();
        auto at = [&](int y) { return tmp.row(out.area.y0 + y) + i0; };  // y relative to out
        for (int k = -r0; k <= r0; ++k) {
            const float* s = at(k);
            for (int i = 0; i < i1 - i0; ++i) c[i] += s[i];
        }
        for (int y = 0; y < h; ++y) {
            if (y > 0) {
                const float *e = at(y + r0), *l = at(y - r0 - 1);
                for (int i = 0; i < i1 - i0; ++i) c[i] += double(e[i]) - double(l[i]);
            }
            float* d = out.row(out.area.y0 + y) + i0;
            if (frac > 0) {
                const float *lo = at(y - r0 - 1), *hi = at(y + r0 + 1);
                for (int i = 0; i < i1 - i0; ++i) d[i] = static_cast<float>((c[i] + frac * (double(lo[i]) + hi[i])) * norm);
            } else {
                for (int i = 0; i < i1 - i0; ++i) d[i] = static_cast<float>(c[i] * norm);
            }
        }
    });
}

// ---- the maximum over a disk ----

template <int C>
void maxPlane(const Plane<C>& in, const Plane<C>& out, const DiskMaximum& disk) {
    const int m = disk.margin;
    inBands(out.area.height(), std::max(bandFor(out.area.height()), 4 * m), [&](int y0, int y1) {
        const IRect r{out.area.x0, out.area.y0 + y0, out.area.x1, out.area.y0 + y1};
        const IRect ir = r.outset(m, m);
        disk.compute(in.row(ir.y0), ir, r, out.row(r.y0), C);
    });
}

// ---- bloom: o + max(0, blur − o), the blur the filters' wide Gaussian ----

void weighted(const float* s, std::size_t step, float* d, std::size_t n, const std::vector<float>& w) {
    weightedSum(s, step, d, n, w.data(), w.size());
}

struct Bloom {
    explicit Bloom(double radius) : sigma(sanitizeRadius(radius)) {
        if (sigma < 0.2) return;
        f = gaussianReduction(sigma);
        const double s = f == 1 ? sigma : std::sqrt(std::max(0.25, sigma * sigma / (double(f) * f) - 0.25));
        taps = gaussianTaps(s, R);
        margin = f == 1 ? R : f * (R + 3);
    }
    double sigma;
    int f = 1, R = 0, margin = 0;
    std::vector<float> taps;
    bool identity() const { return taps.empty(); }
    int firstCell(int p) const { return floorDiv(2 * p + 1 - f, 2 * f); }  // floor((p + 0.5)/f − 0.5)
};

ORVO_HOT void combineBloom(const float* o, const float* b, float* d, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) d[i] = o[i] + 1.0f * std::max(0.0f, b[i] - o[i]);
}

// out.area is in.area inset by the bloom's margin; tmp holds as many pixels as in.
template <int C>
bool bloomPlane(const Plane<C>& in, const Plane<C>& tmp, const Plane<C>& out, const Bloom& g) {
    const int w = out.area.width(), m = g.margin;
    const std::size_t n = static_cast<std::size_t>(w) * C;
    if (g.f == 1) {
        // The exact Gaussian: across into tmp (out's columns, in's rows), then down.
        const Plane<C> across{{out.area.x0, in.area.y0, out.area.x1, in.area.y1}, tmp.px};
        inBands(in.area.height(), bandFor(in.area.height()), [&](int y0, int y1) {
            for (int y = in.area.y0 + y0; y < in.area.y0 + y1; ++y) weighted(in.row(y), C, across.row(y), n, g.taps);
        });
        inBands(out.area.height(), bandFor(out.area.height()), [&](int y0, int y1) {
            std::vector<float> blur(n);
            for (int y = out.area.y0 + y0; y < out.area.y0 + y1; ++y) {
                weighted(across.row(y - m), across.stride(), blur.data(), n, g.taps);
                combineBloom(in.row(y) + static_cast<std::size_t>(m) * C, blur.data(), out.row(y), n);
            }
        });
        return true;
    }
    // The reduced Gaussian: f × f cell means aligned to absolute coordinates, the Gaussian on
    // the cells, bilinear interpolation back.
    const int f = g.f, R = g.R;
    const IRect want{g.firstCell(out.area.x0), g.firstCell(out.area.y0), g.firstCell(out.area.x1 - 1) + 2,
                     g.firstCell(out.area.y1 - 1) + 2};
    const IRect cells = want.outset(R, R);
    const std::size_t cw = static_cast<std::size_t>(cells.width()) * C, ww = static_cast<std::size_t>(want.width()) * C;
    // From the large-buffer pool: fresh pages cost more than the sums on them.
    const MaterializedBuffer means = takeBuffer(cw * static_cast<std::size_t>(cells.height())),
                             across = takeBuffer(ww * static_cast<std::size_t>(cells.height())),
                             blurred = takeBuffer(ww * static_cast<std::size_t>(want.height()));
    if (!means || !across || !blurred) return false;
    const float norm = 1.0f / float(f * f);
    inBands(cells.height(), bandFor(cells.height()), [&](int y0, int y1) {
        for (int cy = y0; cy < y1; ++cy) {
            float* d = means.get() + static_cast<std::size_t>(cy) * cw;
            std::fill(d, d + cw, 0.0f);
            for (int k = 0; k < f; ++k) {
                const float* row = in.row((cells.y0 + cy) * f + k) + static_cast<std::size_t>(cells.x0 * f - in.area.x0) * C;
                for (int cx = 0; cx < cells.width(); ++cx)
                    for (int j = 0; j < f; ++j)
                        for (int c = 0; c < C; ++c) d[cx * C + c] += row[(cx * f + j) * C + c];
            }
            for (std::size_t i = 0; i < cw; ++i) d[i] *= norm;
            weighted(d, C, across.get() + static_cast<std::size_t>(cy) * ww, ww, g.taps);
        }
    });
    inBands(want.height(), bandFor(want.height()), [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y)
            weighted(across.get() + static_cast<std::size_t>(y) * ww, ww,
                     blurred.get() + static_cast<std::size_t>(y) * ww, ww, g.taps);
    });
    std::vector<std::size_t> xi(static_cast<std::size_t>(w));
    std::vector<float> xt(static_cast<std::size_t>(w));
    for (int x = 0; x < w; ++x) {
        const int p = out.area.x0 + x, c = g.firstCell(p);
        xi[std::size_t(x)] = static_cast<std::size_t>(c - want.x0) * C;
        xt[std::size_t(x)] = float((p + 0.5) / f - 0.5 - c);
    }
    inBands(out.area.height(), bandFor(out.area.height()), [&](int y0, int y1) {
        std::vector<float> blur(n);
        for (int y = out.area.y0 + y0; y < out.area.y0 + y1; ++y) {
            const int c = g.firstCell(y);
            const float ty = float((y + 0.5) / f - 0.5 - c);
            const float* lo = blurred.get() + static_cast<std::size_t>(c - want.y0) * ww;
            const float* hi = lo + ww;
            for (int x = 0; x < w; ++x) {
                const std::size_t a = xi[std::size_t(x)];
                const float tx = xt[std::size_t(x)];
                for (int k = 0; k < C; ++k) {
                    const float top = lo[a + k] + tx * (lo[a + C + k] - lo[a + k]);
                    const float bot = hi[a + k] + tx * (hi[a + C + k] - hi[a + k]);
                    blur[std::size_t(x) * C + k] = top + ty * (bot - top);
                }
            }
            combineBloom(in.row(y) + static_cast<std::size_t>(m) * C, blur.data(), out.row(y), n);
        }
    });
    return true;
}

// ---- the picture's luma, reduced ----

// The weighted sum 0.4 R + 0.3 G + 0.3 B of count pixels into l and their alpha into a;
// whether all are opaque.
ORVO_HOT bool lumaRow(const float* px, int count, float* l, float* a) {
    int clear = 0;
    for (int i = 0; i < count; ++i) {
        const float* q = px + static_cast<std::size_t>(i) * 4;
        l[i] = 0.4f * q[0] + 0.3f * q[1] + 0.3f * q[2];
        a[i] = q[3];
        clear += q[3] != 1.0f;
    }
    return clear == 0;
}

// d[x] = the dot product of `width` weights (zero-padded taps) with the row from first[x] on.
ORVO_HOT void reduceAcross(const float* row, const float* weights, const int* first, int w, int width, float* d) {
    using Floats8 = float __attribute__((vector_size(32)));
    for (int x = 0; x < w; ++x) {
        const float* wt = weights + static_cast<std::size_t>(x) * static_cast<std::size_t>(width);
        const float* c = row + first[x];
        Floats8 acc{};
        for (int j = 0; j < width; j += 8) {
            Floats8 a, b;
            std::memcpy(&a, wt + j, sizeof a);
            std::memcpy(&b, c + j, sizeof b);
            acc += a * b;
        }
        d[x] = ((acc[0] + acc[4]) + (acc[1] + acc[5])) + ((acc[2] + acc[6]) + (acc[3] + acc[7]));
    }
}

// d[i] += k · s[i].
ORVO_HOT void addScaled(float* d, const float* s, float k, int n) {
    for (int i = 0; i < n; ++i) d[i] += k * s[i];
}

// ---- the glow's colour ----

// n pixels of the glow: the spread value v over its alpha (at alpha[at[i]]) picks a colour
// along the gradient's row (CIColorMap), kept where the grey is dark (times 1 − grey²,
// CIGammaAdjust 2 and CIColorInvert on the grey pairs, CIBlendWithMask over nothing).
ORVO_HOT void glowRow(const float* v, const float* alpha, const int* at, const float* grey, int n, const float* grad,
                      int gw, float* out) {
    for (int i = 0; i < n; ++i) {
        float* o = out + static_cast<std::size_t>(i) * 4;
        const float a = alpha[at[i]];
        if (a == 0) {
            o[0] = o[1] = o[2] = o[3] = 0;
            continue;
        }
        const float ga = grey[i * 2 + 1];
        const float u = grey[i * 2] * (ga == 0.0f || ga == 1.0f ? 1.0f : 1.0f / ga);
        const float sq = std::copysign(u * u, u);
        const float keep = ga - (ga == 0.0f ? 0.0f : (ga == 1.0f ? sq : sq * ga));
        if (v[i] == 0.0f) {
            // No light: the gradient's first colour (the sample at the first texel centre).
            store4(o, (load4(grad) * a) * keep);
            continue;
        }
        const float L = std::clamp(graphics::luma(v[i], v[i], v[i]) / a, 0.0f, 1.0f);
        const float fx = std::clamp(L * float(gw) - 0.5f, 0.0f, float(gw - 1));
        const int k = std::min(gw - 1, static_cast<int>(fx));
        const int k1 = std::min(gw - 1, k + 1);
        const float t = fx - float(k);
        const Floats4 c0 = load4(grad + k * 4), c1 = load4(grad + k1 * 4);
        store4(o, ((c0 + t * (c1 - c0)) * a) * keep);
    }
}

// ---- per-pixel steps on four pixels at a time, as the colour filters do them ----

inline Floats4 unpremultiplierOf(Floats4 a) {
    const Floats4 one = splat4(1.0f);
    return one / ((a == 0.0f) | (a == 1.0f) ? one : a);
}
inline Floats4 repremultiplied(Floats4 v, Floats4 a) { return a == 0.0f ? splat4(0.0f) : (a == 1.0f ? v : v * a); }
// CIExposureAdjust: linear light times k.
inline Floats4 exposed(Floats4 v, Floats4 a, float k, bool linear) {
    if (linear) return v * k;
    return repremultiplied(srgbEncodeVector(k * srgbDecodeVector(v * unpremultiplierOf(a))), a);
}
// The grey matrix (0.4, 0.3, 0.3, 1) with bias −1 on a pixel whose weighted sum is l.
inline Floats4 greyOf(Floats4 l, Floats4 a) {
    const Floats4 d = (a == 0.0f) | (a == 1.0f) ? splat4(1.0f) : a;
    const Floats4 s = a == 0.0f ? splat4(0.0f) : l / d;
    return (s + a - 1.0f) * a;
}

// One axis of the alpha's canvas. The mask's alpha follows from the geometry alone and is the
// same (to rounding) wherever the spread reaches no edge, so its spread runs on the two edge
// bands side by side with the middle left out: a multiple of 16 pixels, so that the bloom's
// reduced cells keep their alignment. Coordinates past the cut move back by the shift; the
// middle reads the last column before the cut, which the spread sees as the middle does.
struct Stitch {
    int cut = 0, shift = 0;
    Stitch() = default;
    Stitch(int e0, int e1, int band) {
        if (e1 - e0 > 2 * band + 32) {
            cut = e0 + band;
            shift = ((e1 - band) - cut) / 16 * 16;
        }
    }
    int operator()(int v) const { return shift == 0 || v < cut ? v : (v >= cut + shift ? v - shift : cut - 1); }
    bool kept(int v) const { return shift == 0 || v < cut || v >= cut + shift; }
};

struct Numbers {
    GainMapGlowSettings s;
    IRect picture, small;  // whole pixels of the picture and of the light mask
    IRect glow, back;      // the glow's pixels (the reduced gain map's) and those scaled back up
    BoxWindow first{0}, last{0};
    bool firstOn = false, lastOn = false;
    std::shared_ptr<DiskMaximum> disk;  // none: no dilation
    std::shared_ptr<Bloom> bloom;
    int margin = 0;  // the clamped mask's area beyond the reduced one that the spread reads
    Stitch alongX, alongY;
    std::shared_ptr<const Taps> reduceX, reduceY, upX, upY;
};

// The rows of the light mask that the glow over rows [y0, y1) reads: theirs and the spread's
// reach, inside the mask (beyond it the clamp repeats its edge rows).
IRect maskRows(const Numbers& n, int y0, int y1) {
    const IRect& e = n.small;
    return {e.x0, std::max(e.y0, y0 - n.margin), e.x1, std::min(e.y1, y1 + n.margin)};
}

// Source pixels of the picture that the reduction of mask area w reads, inside the picture.
IRect reductionSource(const Numbers& n, const IRect& w) {
    if (w.empty()) return {};
    if (n.s.imageScale == 1) return w.intersect(n.picture);
    const double s = n.s.imageScale;
    const IRect span{lanczosSpan(w.x0, s).first, lanczosSpan(w.y0, s).first, lanczosSpan(w.x1 - 1, s).second + 1,
                     lanczosSpan(w.y1 - 1, s).second + 1};
    return span.intersect(n.picture);
}

// The glow at the reduced size, premultiplied RGBA; all NaN where it cannot be had this way
// (its reader then takes the chain).
class ReducedGlowNode final : public Node {
public:
    ReducedGlowNode(Image picture, Image gainSmall, Image gradient, std::shared_ptr<const Numbers> numbers)
        : picture(std::move(picture)), gain(std::move(gainSmall)), gradient(std::move(gradient)), n(std::move(numbers)) {
        extent = toRect(n->glow);
        const IRect g = pixelsInside(this->gradient.extent());
        if (!g.empty() && !this->gradient.extent().isInfinite()) {
            const int mid = g.y0 + (g.height() - 1) / 2;
            gradientRow = IRect{g.x0, mid, g.x1, mid + 1};
        }
    }
    Image picture, gain, gradient;
    std::shared_ptr<const Numbers> n;
    IRect gradientRow;

    // A render in bands asks for a band at a time: only the mask rows that band reaches are
    // made, so neither the work nor the picture read grows with the number of bands.
    void inputRegions(const IRect& r, std::vector<std::pair<const Node*, IRect>>& out) const override {
        const IRect band = r.intersect(n->small);
        if (band.empty()) return;
        const IRect w = maskRows(*n, band.y0, band.y1);
        out.emplace_back(&nodeOf(picture), reductionSource(*n, w));
        out.emplace_back(&nodeOf(gain), w);
        out.emplace_back(&nodeOf(gradient), gradientRow);
    }
    bool materializes() const override { return true; }
    void evaluate(const Eval& ev, const IRect& r, float* out) const override {
        // Only when the render could not store it.
        materialize(ev, r, out);
    }
    void materialize(const Eval& ev, const IRect& r, float* out) const override {
        if (!glow(ev, r, out)) std::fill(out, out + r.area() * 4, std::numeric_limits<float>::quiet_NaN());
    }

private:
    bool glow(const Eval& ev, const IRect& r, float* out) const {
        const IRect& e = n->small;
        const IRect band = r.intersect(e);
        if (band.empty()) {
            clearFloats(out, r.area() * 4);
            return true;
        }
        const int m = n->margin;
        const IRect rows = maskRows(*n, band.y0, band.y1);
        const IRect canvas{e.x0 - m, band.y0 - m, e.x1 + m, band.y1 + m};
        Buffer greyBuf, a, b, t;
        if (!greyBuf.make(rows.area() * 2) || !a.make(canvas.area()) || !b.make(canvas.area()) ||
            !t.make(canvas.area()))
            return false;
        const Pairs grey = greyBuf.over<2>(rows);
        reduceGrey(ev, grey);
        Values value = a.over<1>(canvas);
        const Values lit = b.over<1>(rows);  // the mask's alpha, until the spread needs b
        if (!lightMask(ev, grey, value, lit)) return false;
        // The alpha's canvas: the edge bands side by side where the middle holds one alpha
        // (across only when a band of rows is asked for).
        Stitch sx = n->alongX, sy = band == e ? n->alongY : Stitch();
        if (!stitches(lit, sx, sy)) sx = sy = Stitch();
        const IRect inner{e.x0, rows.y0, e.x1 - sx.shift, rows.y1 - sy.shift};
        const IRect stitched{inner.x0 - m, band.y0 - m, inner.x1 + m, band.y1 + m - sy.shift};
        Buffer sa, sb, st;
        if (!sa.make(stitched.area()) || !sb.make(stitched.area()) || !st.make(stitched.area())) return false;
        Values alpha = sa.over<1>(stitched);
        for (int y = rows.y0; y < rows.y1; ++y) {
            if (!sy.kept(y)) continue;
            const float* l = lit.row(y) - e.x0;
            float* d = alpha.row(sy(y)) - alpha.area.x0;
            for (int x = e.x0; x < e.x1; ++x)
                if (sx.kept(x)) d[sx(x)] = l[x];
        }
        clampOut(alpha, inner);
        if (!spread(value, a, b, t) || !spread(alpha, sa, sb, st)) return false;
        colour(ev, value, alpha, sx, sy, grey, r, out);
        return true;
    }

    // Whether the alpha takes the same values along every row and column of the middle that
    // the stitch leaves out, within rounding (so the spread of the edge bands gives it all).
    static bool stitches(const Values& lit, const Stitch& sx, const Stitch& sy) {
        if (sx.shift == 0 && sy.shift == 0) return true;
        const IRect& e = lit.area;
        std::atomic<bool> same{true};
        inBands(e.height(), bandFor(e.height()), [&](int y0, int y1) {
            for (int y = e.y0 + y0; y < e.y0 + y1 && same; ++y) {
                const float* l = lit.row(y) - e.x0;
                const float* m = lit.row(sy.kept(y) ? y : sy(y)) - e.x0;
                bool ok = true;
                for (int x = e.x0; x < e.x1; ++x) {
                    const float v = m[sx.kept(x) ? x : sx(x)];
                    ok &= std::fabs(l[x] - v) <= 1e-5f;
                }
                if (!ok) same = false;
            }
        });
        return same;
    }

    // The spread, each step onto a smaller area (what it reads beyond came from the clamp):
    // cur moves from buffer a on through b, with t between a box blur's passes.
    template <int C>
    bool spread(Plane<C>& cur, const Buffer& a, const Buffer& b, const Buffer& t) const {
        const Buffer* spare = &b;
        const Buffer* held = &a;
        bool ok = true;
        auto step = [&](int margin, auto&& op) {
            const Plane<C> o = spare->over<C>(cur.area.outset(-margin, -margin));
            ok = ok && op(o);
            std::swap(spare, held);
            cur = o;
        };
        auto across = [&](const Plane<C>& o) { return t.over<C>({o.area.x0, cur.area.y0, o.area.x1, cur.area.y1}); };
        if (n->firstOn)
            step(n->first.margin, [&](const Plane<C>& o) { return boxPlane(cur, across(o), o, n->first), true; });
        if (n->disk) step(n->disk->margin, [&](const Plane<C>& o) { return maxPlane(cur, o, *n->disk), true; });
        if (!n->bloom->identity())
            step(n->bloom->margin, [&](const Plane<C>& o) { return bloomPlane(cur, t.over<C>(cur.area), o, *n->bloom); });
        if (n->lastOn)
            step(n->last.margin, [&](const Plane<C>& o) { return boxPlane(cur, across(o), o, n->last), true; });
        return ok;
    }

    // The reduced picture's weighted sum 0.4 R + 0.3 G + 0.3 B and its alpha, reduced as two
    // planes instead of four channels (the sum is linear, as the reduction is).
    void reduceGrey(const Eval& ev, const Pairs& grey) const {
        const IRect& e = n->small;
        const IRect& p = n->picture;
        const double s = n->s.imageScale;
        // The picture in tall pulls, about a megabyte each: every pull recomputes the margins
        // of the stages before this one, so thin pulls would cost those again and again. For
        // the same reason each worker takes long runs of rows.
        const int kChunk = std::clamp(int(262144 / std::max(1, e.width() * 2)), 32, 256);
        const IRect& rowsAsked = grey.area;
        const int runs = std::max(bandFor(rowsAsked.height()), rowsAsked.height() / int(2 * workerCount()) + 1);
        if (s == 1) {
            inBands(rowsAsked.height(), runs, [&](int y0, int y1) {
                const int w = e.width();
                Scratch px(static_cast<std::size_t>(w) * 4 * kChunk);
                std::vector<float> l(static_cast<std::size_t>(w)), al(static_cast<std::size_t>(w));
                for (int y = rowsAsked.y0 + y0; y < rowsAsked.y0 + y1; y += kChunk) {
                    const int rows = std::min(kChunk, rowsAsked.y0 + y1 - y);
                    evaluateCached(ev, nodeOf(picture), IRect{e.x0, y, e.x1, y + rows}, px.data());
                    for (int k = 0; k < rows; ++k) {
                        lumaRow(px.data() + static_cast<std::size_t>(k) * w * 4, w, l.data(), al.data());
                        float* d = grey.row(y + k);
                        for (int x = 0; x < w; ++x) d[x * 2] = l[std::size_t(x)], d[x * 2 + 1] = al[std::size_t(x)];
                    }
                }
            });
            return;
        }
        const Taps& tx = *n->reduceX;
        const Taps& ty = *n->reduceY;
        const int w = e.width(), h = rowsAsked.height();
        const int o = rowsAsked.y0 - e.y0;  // the first row's index in the taps
        const int xs0 = tx.first.front(), xs1 = tx.first.back() + tx.count.back();
        const int cx0 = std::max(xs0, p.x0), cx1 = std::min(xs1, p.x1);
        const int srcW = xs1 - xs0;
        int maxCount = 0;
        for (int c : ty.count) maxCount = std::max(maxCount, c);
        // Each output's taps across, padded with zeros to a whole number of vectors.
        int width = 0;
        for (int c : tx.count) width = std::max(width, (c + 7) / 8 * 8);
        std::vector<int> firstAcross(static_cast<std::size_t>(w));
        for (int x = 0; x < w; ++x) firstAcross[std::size_t(x)] = tx.first[std::size_t(x)] - xs0;
        std::vector<float> padded(static_cast<std::size_t>(w) * std::size_t(width), 0.0f);
        for (int x = 0; x < w; ++x)
            std::copy_n(tx.weights.data() + tx.offset[std::size_t(x)], tx.count[std::size_t(x)],
                        padded.data() + std::size_t(x) * std::size_t(width));
        // An opaque row's alpha reduced across, worked out once.
        std::vector<float> opaqueRow(static_cast<std::size_t>(w));
        {
            std::vector<float> ones(static_cast<std::size_t>(srcW + width), 0.0f);
            std::fill(ones.begin() + (cx0 - xs0), ones.begin() + std::max(cx0, cx1) - xs0, 1.0f);
            reduceAcross(ones.data(), padded.data(), firstAcross.data(), w, width, opaqueRow.data());
        }
        // Across first, as each picture row arrives (the rows kept are then reduced ones), then
        // down over a ring of them.
        const int ringRows = maxCount + kChunk;
        inBands(h, runs, [&](int y0, int y1) {
            int hi = 0;
            for (int y = y0 + o; y < y1 + o; ++y) hi = std::max(hi, ty.first[std::size_t(y)] + ty.count[std::size_t(y)]);
            const std::size_t ringFloats = static_cast<std::size_t>(w) * static_cast<std::size_t>(ringRows);
            Scratch ring(ringFloats * 2);
            Scratch px(static_cast<std::size_t>(std::max(1, cx1 - cx0)) * 4 * kChunk);
            std::vector<float> luma(static_cast<std::size_t>(srcW + width), 0.0f), al(luma.size(), 0.0f),
                sum(static_cast<std::size_t>(w)), sumA(static_cast<std::size_t>(w));
            auto kept = [&](int row, int plane) {
                return ring.data() + plane * ringFloats +
                       static_cast<std::size_t>((row % ringRows + ringRows) % ringRows) * w;
            };
            int made = ty.first[std::size_t(y0 + o)];
            for (int y = y0; y < y1; ++y) {
                const std::size_t i = std::size_t(y + o);
                const int need = ty.first[i] + ty.count[i];
                while (made < need) {
                    const int count = std::min(kChunk, hi - made);
                    const IRect in{cx0, std::max(made, p.y0), cx1, std::min(made + count, p.y1)};
                    if (!in.empty()) evaluateCached(ev, nodeOf(picture), in, px.data());
                    for (int k = 0; k < count; ++k) {
                        const int row = made + k;
                        float* d = kept(row, 0);
                        float* da = kept(row, 1);
                        if (row < p.y0 || row >= p.y1 || cx1 <= cx0) {
                            std::fill(d, d + w, 0.0f);
                            std::fill(da, da + w, 0.0f);
                            continue;
                        }
                        const bool opaque =
                            lumaRow(px.data() + static_cast<std::size_t>(row - in.y0) * (cx1 - cx0) * 4, cx1 - cx0,
                                    luma.data() + (cx0 - xs0), al.data() + (cx0 - xs0));
                        reduceAcross(luma.data(), padded.data(), firstAcross.data(), w, width, d);
                        if (opaque)
                            std::copy(opaqueRow.begin(), opaqueRow.end(), da);
                        else
                            reduceAcross(al.data(), padded.data(), firstAcross.data(), w, width, da);
                    }
                    made += count;
                }
                std::fill(sum.begin(), sum.end(), 0.0f);
                std::fill(sumA.begin(), sumA.end(), 0.0f);
                const float* wt = ty.weights.data() + ty.offset[i];
                for (int k = 0; k < ty.count[i]; ++k) {
                    addScaled(sum.data(), kept(ty.first[i] + k, 0), wt[k], w);
                    addScaled(sumA.data(), kept(ty.first[i] + k, 1), wt[k], w);
                }
                float* d = grey.row(rowsAsked.y0 + y);
                for (int x = 0; x < w; ++x) d[x * 2] = sum[std::size_t(x)], d[x * 2 + 1] = sumA[std::size_t(x)];
            }
        });
    }

    // The light mask over the reduced area (the gain map exposed up, times the grey, exposed
    // down, cubed): its value into `value` (clamped out to its canvas), its alpha into `lit`.
    // The grey pairs become the grey itself. False for a gain map that is not grey.
    bool lightMask(const Eval& ev, const Pairs& grey, const Values& value, const Values& lit) const {
        const IRect& e = n->small;
        const int w = e.width();
        const float up = static_cast<float>(std::exp2(std::clamp(n->s.headroom, -64.0, 64.0)));
        const float down = static_cast<float>(std::exp2(std::clamp(-n->s.headroom, -64.0, 64.0)));
        const bool linear = ev.working.linear;
        std::atomic<bool> greyMap{true};
        const IRect& rowsAsked = grey.area;
        inBands(rowsAsked.height(), bandFor(rowsAsked.height()), [&](int y0, int y1) {
            const int kChunk = std::clamp(int(262144 / std::max(1, w * 4)), 16, 256);
            Scratch px(static_cast<std::size_t>(w) * 4 * kChunk);
            const int w4 = (w + 3) / 4 * 4;
            std::vector<float> gv(std::size_t(w4), 0.0f), ga(std::size_t(w4), 0.0f), yv(std::size_t(w4), 0.0f),
                ya(std::size_t(w4), 0.0f), mv(std::size_t(w4), 0.0f), ma(std::size_t(w4), 0.0f);
            for (int y = rowsAsked.y0 + y0; y < rowsAsked.y0 + y1; y += kChunk) {
                const int rows = std::min(kChunk, rowsAsked.y0 + y1 - y);
                evaluateCached(ev, nodeOf(gain), IRect{e.x0, y, e.x1, y + rows}, px.data());
                for (int k = 0; k < rows; ++k) {
                    const float* g = px.data() + static_cast<std::size_t>(k) * w * 4;
                    float* gr = grey.row(y + k);
                    bool same = true;
                    for (int x = 0; x < w; ++x) {
                        const float* q = g + x * 4;
                        std::uint32_t c[3];
                        std::memcpy(c, q, sizeof c);
                        same &= (c[0] == c[1]) & (c[0] == c[2]);
                        gv[std::size_t(x)] = q[0], ga[std::size_t(x)] = q[3];
                        yv[std::size_t(x)] = gr[x * 2], ya[std::size_t(x)] = gr[x * 2 + 1];
                    }
                    if (!same) greyMap = false;
                    for (int x = 0; x < w4; x += 4) {
                        const Floats4 a = load4(&ya[std::size_t(x)]);
                        const Floats4 gy = greyOf(load4(&yv[std::size_t(x)]), a);
                        store4(&yv[std::size_t(x)], gy);
                        const Floats4 gA = load4(&ga[std::size_t(x)]);
                        const Floats4 g4 = load4(&gv[std::size_t(x)]);
                        // No gain, no light (the curves keep zero at zero), unless the grey is not a number.
                        if (allLanes((g4 == 0.0f) & (gy - gy == 0.0f))) {
                            store4(&mv[std::size_t(x)], splat4(0.0f));
                            store4(&ma[std::size_t(x)], gA * a);
                            continue;
                        }
                        const Floats4 lit = exposed(g4, gA, up, linear);
                        // Product of premultiplied values, alpha included; then down, then cubed.
                        const Floats4 both = gA * a;
                        const Floats4 v = exposed(lit * gy, both, down, linear);
                        const Floats4 u = v * unpremultiplierOf(both);
                        store4(&mv[std::size_t(x)], repremultiplied((u * u) * u, both));
                        store4(&ma[std::size_t(x)], both);
                    }
                    float* d = value.row(y + k) + n->margin;
                    for (int x = 0; x < w; ++x) d[x] = mv[std::size_t(x)], gr[x * 2] = yv[std::size_t(x)];
                    std::copy_n(ma.data(), w, lit.row(y + k));
                }
            }
        });
        clampOut(value, rowsAsked);  // clamped to the extent: the edge pixels repeat outwards
        return greyMap;
    }

    static void clampOut(const Values& v, const IRect& inner) {
        const int left = inner.x0 - v.area.x0, right = v.area.x1 - inner.x1, w = inner.width();
        for (int y = inner.y0; y < inner.y1; ++y) {
            float* row = v.row(y);
            std::fill(row, row + left, row[left]);
            std::fill(row + left + w, row + left + w + right, row[left + w - 1]);
        }
        const std::size_t bytes = v.stride() * sizeof(float);
        for (int y = v.area.y0; y < inner.y0; ++y) std::memcpy(v.row(y), v.row(inner.y0), bytes);
        for (int y = inner.y1; y < v.area.y1; ++y) std::memcpy(v.row(y), v.row(inner.y1 - 1), bytes);
    }

    // The spread mask through the gradient, faded where the grey is bright (times 1 − grey²):
    // premultiplied RGBA over r, clear outside the reduced area.
    void colour(const Eval& ev, const Values& spread, const Values& alpha, const Stitch& sx, const Stitch& sy,
                const Pairs& grey, const IRect& r, float* out) const {
        const IRect& e = n->small;
        const int gw = gradientRow.width();
        std::vector<float> g(static_cast<std::size_t>(std::max(gw, 1)) * 4);
        if (gw > 0) evaluateCached(ev, nodeOf(gradient), gradientRow, g.data());
        const float* gp = g.data();
        const int w = r.width();
        std::vector<int> alongX(static_cast<std::size_t>(e.width()));
        for (int x = 0; x < e.width(); ++x) alongX[std::size_t(x)] = sx(e.x0 + x);
        inBands(r.height(), bandFor(r.height()), [&](int y0, int y1) {
            for (int y = r.y0 + y0; y < r.y0 + y1; ++y) {
                float* d = out + static_cast<std::size_t>(y - r.y0) * static_cast<std::size_t>(w) * 4;
                const bool rowIn = y >= e.y0 && y < e.y1 && gw > 0;
                const int xa = rowIn ? std::clamp(e.x0, r.x0, r.x1) : r.x1, xb = rowIn ? std::clamp(e.x1, xa, r.x1) : r.x1;
                std::fill(d, d + static_cast<std::size_t>(xa - r.x0) * 4, 0.0f);
                std::fill(d + static_cast<std::size_t>(xb - r.x0) * 4, d + static_cast<std::size_t>(w) * 4, 0.0f);
                if (xa >= xb) continue;
                glowRow(spread.row(y) + (xa - spread.area.x0), alpha.row(sy(y)) - alpha.area.x0,
                        alongX.data() + (xa - e.x0), grey.row(y) + static_cast<std::size_t>(xa - e.x0) * 2, xb - xa, gp,
                        gw, d + static_cast<std::size_t>(xa - r.x0) * 4);
            }
        });
    }
};

// CILinearDodgeBlendMode of the glow (its alpha scaled by k, as withAlpha does) over the
// picture, on premultiplied pixels: for any two alphas the W3C formula comes down to the sum of
// the colours that are there, and the union of the alphas.
ORVO_HOT void dodgeRow(float* d, const float* g, int n, float k) {
    for (int i = 0; i < n; ++i) {
        const float* q = g + static_cast<std::size_t>(i) * 4;
        float* o = d + static_cast<std::size_t>(i) * 4;
        if (q[3] == 0.0f) continue;  // a clear glow adds nothing
        const float as = k * q[3], ab = o[3];
        if (ab == 0.0f) {
            o[0] = k * q[0], o[1] = k * q[1], o[2] = k * q[2], o[3] = as;
            continue;
        }
        o[0] += k * q[0], o[1] += k * q[1], o[2] += k * q[2];
        if (ab != 1.0f) o[3] = as + ab * (1 - as);
    }
}

// Whether n premultiplied pixels have no colour (every bit of red, green and blue clear).
ORVO_HOT bool colourless(const float* px, int n) {
    const Bits4 colour{~0u, ~0u, ~0u, 0u};
    Bits4 any{};
    for (int i = 0; i < n; ++i) {
        Bits4 c;
        std::memcpy(&c, px + static_cast<std::size_t>(i) * 4, sizeof c);
        any |= c & colour;
    }
    return (any[0] | any[1] | any[2]) == 0;
}
// Whether n pixels all have alpha 1.
ORVO_HOT bool opaque(const float* px, int n) {
    int clear = 0;
    for (int i = 0; i < n; ++i) clear += px[static_cast<std::size_t>(i) * 4 + 3] != 1.0f;
    return clear == 0;
}

// The picture with the reduced glow scaled up and added, tile by tile.
class GlowDodgeNode final : public Node {
public:
    GlowDodgeNode(Image picture, std::shared_ptr<ReducedGlowNode> glow, Image chain, std::shared_ptr<const Numbers> n)
        : picture(std::move(picture)), glow(std::move(glow)), chain(std::move(chain)), n(std::move(n)) {
        extent = this->chain.extent();
        k = this->n->s.opacity >= 1 ? 1.0f : static_cast<float>(this->n->s.opacity);
    }
    Image picture;
    std::shared_ptr<ReducedGlowNode> glow;
    Image chain;  // the filters' way, where the glow could not be had
    std::shared_ptr<const Numbers> n;
    float k;

    IRect sourceArea(const IRect& r) const {
        const double d = n->s.upscale;
        if (d == 1 || r.empty()) return r;
        return {lanczosSpan(r.x0, d).first, lanczosSpan(r.y0, d).first, lanczosSpan(r.x1 - 1, d).second + 1,
                lanczosSpan(r.y1 - 1, d).second + 1};
    }
    void inputRegions(const IRect& r, std::vector<std::pair<const Node*, IRect>>& out) const override {
        if (r.empty()) return;
        out.emplace_back(&nodeOf(picture), r);
        const IRect q = r.intersect(n->back);
        if (!q.empty()) out.emplace_back(glow.get(), sourceArea(q));
    }
    void evaluate(const Eval& ev, const IRect& r, float* out) const override {
        const IRect q = r.intersect(n->back);
        if (q.empty()) return evaluateCached(ev, nodeOf(picture), r, out);
        const IRect s = sourceArea(q);
        const InputView g(ev, *glow, s);
        if (std::isnan(g.pixels()[0])) return evaluateCached(ev, nodeOf(chain), r, out);
        evaluateCached(ev, nodeOf(picture), r, out);
        const int w = r.width(), qw = q.width();
        const std::size_t oStride = static_cast<std::size_t>(w) * 4, qStride = static_cast<std::size_t>(qw) * 4;
        float* at = out + (static_cast<std::size_t>(q.y0 - r.y0) * static_cast<std::size_t>(w) + (q.x0 - r.x0)) * 4;
        // Away from the light the glow is exactly black (the gradient's first colour): over an
        // opaque picture it changes nothing.
        bool dark = true;
        for (int y = 0; y < s.height() && dark; ++y)
            dark = colourless(g.pixels() + static_cast<std::size_t>(y) * g.stride(), s.width());
        for (int y = 0; y < q.height() && dark; ++y) dark = opaque(at + static_cast<std::size_t>(y) * oStride, qw);
        if (dark) return;
        if (n->s.upscale == 1) {
            for (int y = 0; y < q.height(); ++y)
                dodgeRow(at + static_cast<std::size_t>(y) * oStride, g.pixels() + static_cast<std::size_t>(y) * g.stride(),
                         qw, k);
            return;
        }
        const IRect& b = n->back;
        const TapView tx{n->upX.get(), q.x0 - b.x0}, ty{n->upY.get(), q.y0 - b.y0};
        Scratch across(qStride * static_cast<std::size_t>(s.height()));
        lanczosRows(g.pixels(), g.stride(), s.x0, tx, qw, s.height(), across.data());
        Scratch row(qStride);
        for (int y = 0; y < q.height(); ++y) {
            lanczosColumnSum(across.data() + static_cast<std::size_t>(ty.first(y) - s.y0) * qStride, qStride,
                             ty.weights(y), ty.count(y), row.data());
            dodgeRow(at + static_cast<std::size_t>(y) * oStride, row.data(), qw, k);
        }
    }
};

}  // namespace

}  // namespace detail

Image gainMapGlowDodge(const Image& picture, const Image& gainSmall, const Image& gradient,
                       const GainMapGlowSettings& settings, const Image& chain) {
    using namespace detail;
    const Rect pe = picture.extent(), ge = gainSmall.extent();
    if (picture.isEmpty() || gainSmall.isEmpty() || chain.isEmpty() || !pe.isFinite() || !ge.isFinite()) return chain;
    auto n = std::make_shared<Numbers>();
    n->s = settings;
    const GainMapGlowSettings& s = n->s;
    // The picture's pixels as the reduction reads them (an extent a rounding off whole pixels
    // included); the reduced gain map on whole pixels, and the result on the chain's extent.
    n->picture = pixelsCovering(pe);
    n->small = n->glow = pixelsInside(ge);
    if (n->picture.empty() || n->small.empty() || toRect(n->small) != ge) return chain;
    if (!(s.imageScale > 0 && s.imageScale <= 1) || !(s.upscale >= 1 && s.upscale <= 64)) return chain;
    const Rect reduced = s.imageScale == 1 ? pe : Affine::scale(s.imageScale, s.imageScale).apply(pe).integral();
    const Rect back = s.upscale == 1 ? ge : Affine::scale(s.upscale, s.upscale).apply(ge).integral();
    const IRect greyPixels = pixelsInside(reduced);
    n->back = pixelsInside(back);
    if (toRect(greyPixels) != reduced || toRect(n->back) != back) return chain;
    // The light mask is the product of the two, so their common part; beyond the grey the
    // bright-area mask is clear, and so is the glow.
    n->small = n->small.intersect(greyPixels);
    if (n->small.empty()) return chain;
    if (chain.extent() != pe.unionWith(back)) return chain;
    if (n->back.width() > (1 << 16) || n->back.height() > (1 << 16) || n->picture.width() > (1 << 16) ||
        n->picture.height() > (1 << 16))
        return chain;
    for (double v : {s.headroom, s.firstBlur, s.spread, s.bloomRadius, s.lastBlur})
        if (!std::isfinite(v)) return chain;
    // A hidden glow leaves the picture as it is.
    if (!(s.opacity > 0)) return picture;

    const double first = sanitizeRadius(s.firstBlur), last = sanitizeRadius(s.lastBlur);
    n->firstOn = first > 0, n->lastOn = last > 0;
    n->first = BoxWindow(first), n->last = BoxWindow(last);
    const double spread = sanitizeRadius(s.spread);
    if (spread >= 0.5) {
        n->disk = std::make_shared<DiskMaximum>(spread);
        if (!n->disk->tabled()) return chain;
    }
    n->bloom = std::make_shared<Bloom>(s.bloomRadius);
    n->margin = (n->firstOn ? n->first.margin : 0) + (n->disk ? n->disk->margin : 0) + n->bloom->margin +
                (n->lastOn ? n->last.margin : 0);
    if (n->margin > 4096) return chain;
    // Beyond the spread's reach and the few pixels whose alpha the reductions' taps lower.
    const int band = n->margin + 8;
    n->alongX = Stitch(n->small.x0, n->small.x1, band);
    n->alongY = Stitch(n->small.y0, n->small.y1, band);
    if (s.imageScale < 1) {
        n->reduceX = lanczosAxis(n->small.x0, n->small.x1, s.imageScale);
        n->reduceY = lanczosAxis(n->small.y0, n->small.y1, s.imageScale);
    }
    if (s.upscale > 1) {
        n->upX = lanczosAxis(n->back.x0, n->back.x1, s.upscale);
        n->upY = lanczosAxis(n->back.y0, n->back.y1, s.upscale);
    }
    auto glow = std::make_shared<ReducedGlowNode>(picture, gainSmall, gradient, n);
    return imageOf(std::make_shared<GlowDodgeNode>(picture, std::move(glow), chain, std::move(n)));
}

}  // namespace platform::image
