// The highlight glow: a picture's red above a threshold, box-blurred. Only red can be non-zero
// in that chain, and where the picture is an opaque rectangle the blurred alpha follows from
// the geometry alone, so one plane is blurred instead of four and stored four pixels to a
// stored pixel: a quarter of the work and of the whole-picture buffer. The arithmetic is the
// box blur's own (exact fixed-point sums), so the pixels are the chain's bit for bit; a
// picture that is not an opaque rectangle takes the chain itself.
#include "platform/image/Glow.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>
#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "Avx2Planes.h"
#include "Bloom.h"
#include "BoxFixedPoint.h"
#include "Spatial.h"
#include "platform/foundation/CpuFeatures.h"
#include "platform/image/Filter.h"

namespace platform::image {

namespace detail {

namespace {

inline int floorDiv4(int a) { return a >= 0 ? a / 4 : -((-a + 3) / 4); }

// A box of radius r as CIBoxBlur takes it: whole taps out to r0 and end taps weighted frac.
struct Box {
    explicit Box(double r)
        : r0(static_cast<int>(std::floor(r))),
          frac(r - r0),
          m(r0 + (frac > 0 ? 1 : 0)),
          norm(1.0 / ((2 * r + 1) * kFix)) {}
    int r0;
    double frac;
    int m;  // the margin read on each side
    double norm;

    // Members of [a, b] inside [s0, s1).
    static double count(long long a, long long b, int s0, int s1) {
        return double(std::max(0LL, std::min<long long>(b, s1 - 1) - std::max<long long>(a, s0) + 1));
    }
    // The horizontal pass over a row that is 1 on [s0, s1) and 0 elsewhere, at x, in fixed point.
    double across(int x, int s0, int s1) const {
        double v = count(x - r0, x + r0, s0, s1) * kFix;
        if (frac > 0)
            v += frac * (count(x - r0 - 1, x - r0 - 1, s0, s1) * kFix + count(x + r0 + 1, x + r0 + 1, s0, s1) * kFix);
        return fix(static_cast<float>(v * norm));
    }
};

// The blurred red plane, four horizontally adjacent values in each stored pixel: pixel X of
// this node holds the glow's red at x = 4X … 4X + 3. An area it cannot compute from one
// opaque rectangle is all NaN (the blur itself never gives NaN), and its readers take the
// chain there instead.
class GlowPlaneNode final : public Node {
public:
    GlowPlaneNode(Image picture, float threshold, double radius, const Rect& glowExtent, const IRect& support)
        : picture(std::move(picture)), threshold(threshold), box(radius), support(support) {
        if (glowExtent.isInfinite()) {
            extent = glowExtent;
        } else {
            const IRect p = pixelsCovering(glowExtent);
            extent = p.empty() ? Rect{} : toRect(IRect{floorDiv4(p.x0), p.y0, floorDiv4(p.x1 - 1) + 1, p.y1});
        }
    }
    Image picture;
    float threshold;
    Box box;
    IRect support;  // where the picture must be opaque; clear elsewhere

    static IRect unpacked(const IRect& r) { return {r.x0 * 4, r.y0, r.x1 * 4, r.y1}; }

    void inputRegions(const IRect& r, std::vector<std::pair<const Node*, IRect>>& out) const override {
        out.emplace_back(&nodeOf(picture), r.empty() ? IRect{} : unpacked(r).outset(box.m, box.m));
    }
    bool materializes() const override { return true; }
    void evaluate(const Eval& ev, const IRect& r, float* out) const override { plane(ev, unpacked(r), out); }
    // Full-width strips, a few for each worker, each tall next to the margins it reads again.
    void materialize(const Eval& ev, const IRect& r, float* out) const override {
        const IRect a = unpacked(r);
        const int rows = std::max({8 * box.m, 64, a.height() / int(4 * workerCount()) + 1});
        const std::size_t stride = static_cast<std::size_t>(a.width());
        forEachTile(a, a.width(), rows,
                    [&](const IRect& t) { plane(ev, t, out + static_cast<std::size_t>(t.y0 - a.y0) * stride); });
    }

private:
    // The glow's red over a (a.width() floats a row): streams through the picture's rows with
    // the horizontal sums in a ring, as the box blur does.
    void plane(const Eval& ev, const IRect& a, float* out) const {
        if (a.empty()) return;
        const int w = a.width(), h = a.height(), m = box.m, r0 = box.r0, inW = w + 2 * m;
        const std::size_t uin = static_cast<std::size_t>(inW), outStride = static_cast<std::size_t>(w);
        float tint[4];
        constantPixel(Color{1, 0, 0, 1, {}}, ev.working, tint);
        const bool tintRed = tint[1] == 0 && tint[2] == 0 && tint[3] == 1;
        const int total = h + 2 * m;
        // Picture chunks of about 64 rows: every pull of the picture recomputes the margins of
        // the blurs before this stage, so thin pulls cost those again and again.
        const int most = std::clamp(int(1048576 / (uin * 4)), 32, 256);
        const int parts = (total + most - 1) / most;
        const int chunk = (total + parts - 1) / parts;
        const int ringRows = 2 * m + 2 + chunk;
        Scratch planes(2 * uin * static_cast<std::size_t>(chunk));
        Doubles ringBuf(outStride * static_cast<std::size_t>(ringRows)), qBuf(uin), colBuf(outStride);
        double* ring = ringBuf.data();
        double* q = qBuf.data();
        double* col = colBuf.data();
        auto row = [&](int j) { return ring + static_cast<std::size_t>(j % ringRows) * outStride; };
        // Ring row j holds picture row a.y0 − m + j summed horizontally.
        int made = 0;
        auto make = [&](int upTo) {
            while (made <= upTo) {
                const int n = std::min(chunk, total - made);
                const IRect in{a.x0 - m, a.y0 - m + made, a.x1 + m, a.y0 - m + made + n};
                float* red = planes.data();
                float* alpha = red + uin * static_cast<std::size_t>(n);
                redAlpha(ev, in, red, alpha);
                for (int k = 0; k < n; ++k) {
                    const int y = in.y0 + k;
                    // Columns [i0, i1) lie inside the opaque rectangle, the rest outside it.
                    const bool rowInside = y >= support.y0 && y < support.y1 && tintRed;
                    const int i0 = rowInside ? std::clamp(support.x0 - in.x0, 0, inW) : inW;
                    const int i1 = rowInside ? std::clamp(support.x1 - in.x0, i0, inW) : inW;
                    const std::size_t at = static_cast<std::size_t>(k) * uin;
                    if (!highlights(red + at, alpha + at, inW, i0, i1, tint[0], q)) return false;
                    across(q, row(made + k), w);
                }
                made += n;
            }
            return true;
        };
        auto giveUp = [&] {
            std::fill(out, out + outStride * static_cast<std::size_t>(h), std::numeric_limits<float>::quiet_NaN());
        };
        if (!make(m + r0)) return giveUp();
        std::fill(col, col + outStride, 0.0);
        for (int j = m - r0; j <= m + r0; ++j) {
            const double* s = row(j);
            for (std::size_t i = 0; i < outStride; ++i) col[i] += s[i];
        }
        for (int y = 0; y < h; ++y) {
            if (!make(y + 2 * m)) return giveUp();
            const bool ends = box.frac > 0;
            down(col, y > 0 ? row(y + m + r0) : nullptr, y > 0 ? row(y - 1 + m - r0) : nullptr,
                 ends ? row(y + m - r0 - 1) : nullptr, ends ? row(y + m + r0 + 1) : nullptr,
                 out + static_cast<std::size_t>(y) * outStride, outStride);
        }
    }

    // The picture's red and alpha over r as two planes (a bloom gives them alone).
    void redAlpha(const Eval& ev, const IRect& r, float* red, float* alpha) const {
        if (bloomRedAlpha(ev, nodeOf(picture), r, red, alpha)) return;
        const std::size_t n = r.area();
        Scratch buf(n * 4);
        evaluateCached(ev, nodeOf(picture), r, buf.data());
        const float* px = buf.data();
        for (std::size_t i = 0; i < n; ++i) red[i] = px[i * 4], alpha[i] = px[i * 4 + 3];
    }

    // q gets one row's glow in fixed point: threshold, tint and multiply blend of each opaque
    // pixel of [i0, i1), operation for operation, and zero elsewhere. False when a pixel
    // inside is not opaque or one outside not clear.
    bool highlights(const float* red, const float* alpha, int n, int i0, int i1, float c0, double* q) const {
        bool clear = true, opaque = true;
        for (int i = 0; i < i0; ++i) clear &= alpha[i] == 0.0f, q[i] = 0;
        for (int i = i1; i < n; ++i) clear &= alpha[i] == 0.0f, q[i] = 0;
        int i = i0;
#ifdef ORVO_X86_AVX2_KERNELS
        if (foundation::cpu::hasAvx2Fma()) i = highlightsAvx2(red, alpha, i0, i1, c0, q, opaque);
#endif
        const float t = threshold;
        for (; i < i1; ++i) {
            const float p0 = red[i], s = (p0 > t ? 1.0f : 0.0f) * c0;
            const float g = (0.0f * s + p0 * s) + 0.0f * p0;
            opaque &= alpha[i] == 1.0f;
            q[i] = fix(g == g ? g : 0.0f);
        }
        return clear && opaque;
    }

    // d[x] = the window's mean at x in fixed point, from q holding w + 2m samples: the window
    // sums first, four stretches of the row side by side so that their running sums do not
    // wait on each other (the sums are exact, so where a stretch starts changes no bit), then
    // the means.
    void across(const double* q, double* d, int w) const {
        const int m = box.m, r0 = box.r0;
        constexpr int kRuns = 4;
        const int len = (w + kRuns - 1) / kRuns;
        double sum[kRuns];
        for (int k = 0; k < kRuns; ++k) {
            sum[k] = 0;
            const int x = std::min(k * len, w);
            if (x < w)
                for (int j = -r0; j <= r0; ++j) sum[k] += q[x + m + j];
        }
        const int full = w - (kRuns - 1) * len;  // steps every run has
        for (int i = 0; i < len; ++i) {
            if (i < full) {
                for (int k = 0; k < kRuns; ++k) {
                    const int x = k * len + i;
                    if (i > 0) sum[k] += q[x + m + r0] - q[x + m - r0 - 1];
                    d[x] = sum[k];
                }
            } else {
                for (int k = 0; k < kRuns; ++k) {
                    const int x = k * len + i;
                    if (x >= w) break;
                    if (i > 0) sum[k] += q[x + m + r0] - q[x + m - r0 - 1];
                    d[x] = sum[k];
                }
            }
        }
        int x = 0;
#ifdef ORVO_X86_AVX2_KERNELS
        if (foundation::cpu::hasAvx2Fma()) x = meansAvx2(q, d, w);
#endif
        const double frac = box.frac, norm = box.norm;
        for (; x < w; ++x) {
            double v = d[x];
            if (frac > 0) v += frac * (q[x + m - r0 - 1] + q[x + m + r0 + 1]);
            d[x] = fix(static_cast<float>(v * norm));
        }
    }

    // col += entering − leaving; d gets the means (lo and hi are the fractional end rows).
    void down(double* col, const double* entering, const double* leaving, const double* lo, const double* hi, float* d,
              std::size_t n) const {
        std::size_t i = 0;
#ifdef ORVO_X86_AVX2_KERNELS
        if (foundation::cpu::hasAvx2Fma()) i = downAvx2(col, entering, leaving, lo, hi, d, n);
#endif
        const double frac = box.frac, norm = box.norm;
        for (; i < n; ++i) {
            if (entering) col[i] += entering[i] - leaving[i];
            d[i] = static_cast<float>(frac > 0 ? (col[i] + frac * (lo[i] + hi[i])) * norm : col[i] * norm);
        }
    }

#ifdef ORVO_X86_AVX2_KERNELS
    // The scalar loops' operations four lanes at a time (no fused multiply-adds, so the same
    // bits); each answers how far it got.
    __attribute__((target("avx2"))) int highlightsAvx2(const float* red, const float* alpha, int i0, int i1, float c0,
                                                       double* q, bool& opaque) const {
        const __m256 t = _mm256_set1_ps(threshold), c = _mm256_set1_ps(c0), zero = _mm256_setzero_ps(),
                     one = _mm256_set1_ps(1.0f);
        __m256 allOpaque = _mm256_castsi256_ps(_mm256_set1_epi32(-1));
        int i = i0;
        for (; i + 8 <= i1; i += 8) {
            const __m256 p0 = _mm256_loadu_ps(red + i);
            const __m256 s = _mm256_mul_ps(_mm256_and_ps(_mm256_cmp_ps(p0, t, _CMP_GT_OQ), one), c);
            __m256 g =
                _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(zero, s), _mm256_mul_ps(p0, s)), _mm256_mul_ps(zero, p0));
            g = _mm256_and_ps(g, _mm256_cmp_ps(g, g, _CMP_ORD_Q));
            allOpaque = _mm256_and_ps(allOpaque, _mm256_cmp_ps(_mm256_loadu_ps(alpha + i), one, _CMP_EQ_OQ));
            _mm256_storeu_pd(q + i, fixAvx2(_mm256_castps256_ps128(g)));
            _mm256_storeu_pd(q + i + 4, fixAvx2(_mm256_extractf128_ps(g, 1)));
        }
        opaque = opaque && _mm256_movemask_ps(allOpaque) == 0xFF;
        return i;
    }
    __attribute__((target("avx2"))) int meansAvx2(const double* q, double* d, int w) const {
        const int m = box.m, r0 = box.r0;
        const __m256d frac = _mm256_set1_pd(box.frac), norm = _mm256_set1_pd(box.norm);
        const bool ends = box.frac > 0;
        int x = 0;
        for (; x + 4 <= w; x += 4) {
            __m256d v = _mm256_loadu_pd(d + x);
            if (ends)
                v = _mm256_add_pd(v, _mm256_mul_pd(frac, _mm256_add_pd(_mm256_loadu_pd(q + x + m - r0 - 1),
                                                                       _mm256_loadu_pd(q + x + m + r0 + 1))));
            _mm256_storeu_pd(d + x, fixAvx2(_mm256_cvtpd_ps(_mm256_mul_pd(v, norm))));
        }
        return x;
    }
    __attribute__((target("avx2"))) std::size_t downAvx2(double* col, const double* entering, const double* leaving,
                                                         const double* lo, const double* hi, float* d,
                                                         std::size_t n) const {
        const __m256d frac = _mm256_set1_pd(box.frac), norm = _mm256_set1_pd(box.norm);
        const bool ends = box.frac > 0;
        std::size_t i = 0;
        for (; i + 4 <= n; i += 4) {
            __m256d c = _mm256_loadu_pd(col + i);
            if (entering) {
                c = _mm256_add_pd(c, _mm256_sub_pd(_mm256_loadu_pd(entering + i), _mm256_loadu_pd(leaving + i)));
                _mm256_storeu_pd(col + i, c);
            }
            if (ends)
                c = _mm256_add_pd(c,
                                  _mm256_mul_pd(frac, _mm256_add_pd(_mm256_loadu_pd(lo + i), _mm256_loadu_pd(hi + i))));
            _mm_storeu_ps(d + i, _mm256_cvtpd_ps(_mm256_mul_pd(c, norm)));
        }
        return i;
    }
#endif
};

// How the glow leaves the node: alone, or faded by an alpha factor and screened over the picture.
struct Finish {
    bool screened = false;
    Image picture;       // the screen's background
    bool faded = false;  // CIColorMatrix with the alpha vector (0, 0, 0, k)
    float k = 1;
};

// The glow as premultiplied pixels: red from the plane, green and blue clear, alpha the blur
// of the opaque rectangle; then, when asked, the fade and the screen, operation for operation
// as those filters do them.
class GlowNode final : public Node {
public:
    GlowNode(std::shared_ptr<GlowPlaneNode> plane, Image chain, const Rect& glowExtent, Finish finish)
        : plane(std::move(plane)),
          chain(std::move(chain)),
          finish(std::move(finish)),
          glowPixels(pixelsInside(glowExtent)) {
        extent = this->chain.extent();
    }
    std::shared_ptr<GlowPlaneNode> plane;
    Image chain;  // the same pixels the long way, for areas the plane cannot give
    Finish finish;
    IRect glowPixels;  // the fade and the screen keep nothing outside these

    static IRect packed(const IRect& r) { return {floorDiv4(r.x0), r.y0, floorDiv4(r.x1 - 1) + 1, r.y1}; }
    void inputRegions(const IRect& r, std::vector<std::pair<const Node*, IRect>>& out) const override {
        // The screen's background is the plane's own input, which the plane asks for over a
        // wider area: every area read of it here is prepared through the plane. Not naming it
        // twice keeps the render from holding each pull of the picture in the tile memo for a
        // second read that comes only after the whole plane is done.
        out.emplace_back(plane.get(), r.empty() ? IRect{} : packed(r));
    }
    void evaluate(const Eval& ev, const IRect& r, float* out) const override {
        const IRect p = packed(r);
        // The stored plane is read where it lies.
        const InputView planeView(ev, *plane, p);
        const std::size_t pStride = planeView.stride();
        const int w = r.width(), skip = r.x0 - 4 * p.x0;
        auto redRow = [&](int y) { return planeView.pixels() + static_cast<std::size_t>(y) * pStride + skip; };
        for (int y = 0; y < r.height(); ++y)
            if (anyNaN(redRow(y), w)) return evaluateCached(ev, nodeOf(chain), r, out);
        if (finish.screened) evaluateCached(ev, nodeOf(finish.picture), r, out);
        const Box& box = plane->box;
        const IRect& s = plane->support;
        Doubles acrossBuf(static_cast<std::size_t>(w));
        Scratch alphaBuf(static_cast<std::size_t>(w));
        double* across = acrossBuf.data();
        for (int x = 0; x < w; ++x) across[x] = box.across(r.x0 + x, s.x0, s.x1);
        float* alpha = alphaBuf.data();
        double lastCounts[3] = {-1, -1, -1};
        for (int y = 0; y < r.height(); ++y) {
            const int py = r.y0 + y;
            const float* red = redRow(y);
            float* d = out + static_cast<std::size_t>(y) * static_cast<std::size_t>(w) * 4;
            // Box::down with the row's counts taken once; rows with the same counts (every row
            // away from the picture's top and bottom) share their alphas.
            const double counts[3] = {Box::count(py - box.r0, py + box.r0, s.y0, s.y1),
                                      Box::count(py - box.r0 - 1, py - box.r0 - 1, s.y0, s.y1),
                                      Box::count(py + box.r0 + 1, py + box.r0 + 1, s.y0, s.y1)};
            if (counts[0] != lastCounts[0] || counts[1] != lastCounts[1] || counts[2] != lastCounts[2]) {
                std::copy(counts, counts + 3, lastCounts);
                const double cy = counts[0], cl = counts[1], ch = counts[2], frac = box.frac, norm = box.norm;
                if (frac > 0) {
                    for (int x = 0; x < w; ++x) {
                        const double h = across[x];
                        alpha[x] = static_cast<float>((cy * h + frac * (cl * h + ch * h)) * norm);
                    }
                } else {
                    for (int x = 0; x < w; ++x) alpha[x] = static_cast<float>(cy * across[x] * norm);
                }
            }
            if (!finish.screened) {
                for (int x = 0; x < w; ++x) {
                    const float g[4] = {red[x], 0.0f, 0.0f, alpha[x]};
                    std::memcpy(d + x * 4, g, sizeof g);
                }
                continue;
            }
            const bool rowKept = py >= glowPixels.y0 && py < glowPixels.y1;
            const int xa = rowKept ? std::clamp(glowPixels.x0 - r.x0, 0, w) : w;
            const int xb = rowKept ? std::clamp(glowPixels.x1 - r.x0, xa, w) : w;
            std::fill(d, d + xa * 4, 0.0f);
            std::fill(d + xb * 4, d + w * 4, 0.0f);
            screenRun(red + xa, alpha + xa, d + xa * 4, xb - xa);
        }
    }

private:
    // The screen blend of source s over the background pixel in b (which it overwrites).
    static void screen(const float* s, float* b) {
        const float as = s[3], ab = b[3];
#if defined(__SSE2__)
        const auto B = [](__m128 cb, __m128 cs) { return _mm_sub_ps(_mm_add_ps(cb, cs), _mm_mul_ps(cb, cs)); };
        const __m128 zero = _mm_setzero_ps();
        if (as == 1.0f && ab == 1.0f) {
            const __m128 Cs = _mm_loadu_ps(s), Cb = _mm_loadu_ps(b);
            _mm_storeu_ps(b, _mm_add_ps(_mm_add_ps(_mm_mul_ps(zero, Cs), B(Cb, Cs)), _mm_mul_ps(zero, Cb)));
            b[3] = as;
            return;
        }
        const __m128 Cs = as == 0.0f ? zero : _mm_div_ps(_mm_loadu_ps(s), _mm_set1_ps(as));
        // Dividing by an alpha of 1 changes no bit: the usual opaque picture skips it.
        const __m128 Cb = ab == 0.0f   ? zero
                          : ab == 1.0f ? _mm_loadu_ps(b)
                                       : _mm_div_ps(_mm_loadu_ps(b), _mm_set1_ps(ab));
        const __m128 t =
            _mm_add_ps(_mm_mul_ps(_mm_set1_ps(as * (1 - ab)), Cs), _mm_mul_ps(_mm_set1_ps(as * ab), B(Cb, Cs)));
        _mm_storeu_ps(b, _mm_add_ps(t, _mm_mul_ps(_mm_set1_ps((1 - as) * ab), Cb)));
#else
        const auto B = [](float cb, float cs) { return cb + cs - cb * cs; };
        if (as == 1.0f && ab == 1.0f) {
            for (int c = 0; c < 3; ++c) b[c] = 0.0f * s[c] + B(b[c], s[c]) + 0.0f * b[c];
            return;
        }
        for (int c = 0; c < 3; ++c) {
            const float Cs = as == 0.0f ? 0.0f : s[c] / as, Cb = ab == 0.0f ? 0.0f : b[c] / ab;
            b[c] = as * (1 - ab) * Cs + as * ab * B(Cb, Cs) + (1 - as) * ab * Cb;
        }
#endif
        b[3] = as + ab * (1 - as);
    }

    // The glow of n pixels (red and alpha planes) faded and screened over the pixels in d.
    void screenRun(const float* red, const float* alpha, float* d, int n) const {
        int x = 0;
#ifdef ORVO_X86_AVX2_KERNELS
        if (foundation::cpu::hasAvx2Fma()) x = screenRunAvx2(red, alpha, d, n);
#endif
        const float k = finish.k;
        for (; x < n; ++x) {
            float g[4] = {red[x], 0.0f, 0.0f, alpha[x]};
            if (finish.faded) {
                const float f = g[3] == 0.0f ? 0.0f : k;
                g[0] *= f, g[1] *= f, g[2] *= f, g[3] *= k;
            }
            screen(g, d + x * 4);
        }
    }

    static bool anyNaN(const float* v, int n) {
        int x = 0;
#ifdef ORVO_X86_AVX2_KERNELS
        if (foundation::cpu::hasAvx2Fma()) {
            if (anyNaNAvx2(v, n)) return true;
            x = n & ~7;
        }
#endif
        for (; x < n; ++x)
            if (std::isnan(v[x])) return true;
        return false;
    }

#ifdef ORVO_X86_AVX2_KERNELS
    // The first n & ~7 values.
    __attribute__((target("avx2"))) static bool anyNaNAvx2(const float* v, int n) {
        __m256 nan = _mm256_setzero_ps();
        for (int x = 0; x + 8 <= n; x += 8) {
            const __m256 a = _mm256_loadu_ps(v + x);
            nan = _mm256_or_ps(nan, _mm256_cmp_ps(a, a, _CMP_UNORD_Q));
        }
        return _mm256_movemask_ps(nan) != 0;
    }

    __attribute__((target("avx2"), always_inline)) static inline __m256 B(__m256 cb, __m256 cs) {
        return _mm256_sub_ps(_mm256_add_ps(cb, cs), _mm256_mul_ps(cb, cs));
    }
    // Eight pixels a step as channel planes: the same operations as screen() on every lane of
    // the colour channels (the alpha lane's own formula directly), each pixel's branch chosen by
    // masks. Answers how many pixels it did.
    __attribute__((target("avx2"))) int screenRunAvx2(const float* red, const float* alpha, float* d, int n) const {
        const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f), k = _mm256_set1_ps(finish.k);
        // The glow's planes in the pixel order of loadPlanes8.
        const __m256i order = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
        const bool faded = finish.faded;
        int x = 0;
        for (; x + 8 <= n; x += 8) {
            __m256 gr = _mm256_loadu_ps(red + x), as = _mm256_loadu_ps(alpha + x), gz = zero;
            if (faded) {
                const __m256 f = _mm256_andnot_ps(_mm256_cmp_ps(as, zero, _CMP_EQ_OQ), k);
                gr = _mm256_mul_ps(gr, f), gz = _mm256_mul_ps(gz, f), as = _mm256_mul_ps(as, k);
            }
            gr = _mm256_permutevar8x32_ps(gr, order), as = _mm256_permutevar8x32_ps(as, order);
            gz = _mm256_permutevar8x32_ps(gz, order);
            float* px = d + x * 4;
            const Planes8 b = loadPlanes8(px);
            const __m256 ab = b.a;
            const __m256 abIsOne = _mm256_cmp_ps(ab, one, _CMP_EQ_OQ);
            const __m256 bothOpaque = _mm256_and_ps(_mm256_cmp_ps(as, one, _CMP_EQ_OQ), abIsOne);
            const __m256 asIsZero = _mm256_cmp_ps(as, zero, _CMP_EQ_OQ), abIsZero = _mm256_cmp_ps(ab, zero, _CMP_EQ_OQ);
            // Green and blue of the glow are the same values: one division serves both.
            const __m256 csr = _mm256_andnot_ps(asIsZero, _mm256_div_ps(gr, as));
            const __m256 csz = _mm256_andnot_ps(asIsZero, _mm256_div_ps(gz, as));
            const __m256 wt = _mm256_mul_ps(as, _mm256_sub_ps(one, ab)), wb = _mm256_mul_ps(as, ab);
            const __m256 wc = _mm256_mul_ps(_mm256_sub_ps(one, as), ab);
            // Dividing by an alpha of 1 changes no bit: an opaque picture skips it.
            const bool allOne = _mm256_movemask_ps(abIsOne) == 0xFF;
            __m256 out[3];
            for (int c = 0; c < 3; ++c) {
                const __m256 s = c == 0 ? gr : gz, Cs = c == 0 ? csr : csz, cb = b.ch[c];
                const __m256 fast =
                    _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(zero, s), B(cb, s)), _mm256_mul_ps(zero, cb));
                const __m256 Cb =
                    _mm256_andnot_ps(abIsZero, allOne ? cb : _mm256_blendv_ps(_mm256_div_ps(cb, ab), cb, abIsOne));
                const __m256 t = _mm256_add_ps(_mm256_mul_ps(wt, Cs), _mm256_mul_ps(wb, B(Cb, Cs)));
                out[c] = _mm256_blendv_ps(_mm256_add_ps(t, _mm256_mul_ps(wc, Cb)), fast, bothOpaque);
            }
            const __m256 a =
                _mm256_blendv_ps(_mm256_add_ps(as, _mm256_mul_ps(ab, _mm256_sub_ps(one, as))), as, bothOpaque);
            storePlanes8(px, out, a);
        }
        return x;
    }
#endif
};

}  // namespace

}  // namespace detail

namespace {

Image filtered(const char* name, const Image& in, const std::function<void(Filter&)>& set) {
    auto f = makeFilter(name);
    if (!f) return Image{};
    f->setValue("inputImage", in);
    set(*f);
    return f->outputImage().value_or(Image{});
}

// The glow stage, or the filter chain itself when the numbers or the picture leave nothing to gain.
Image glow(const Image& picture, double threshold, double radius, const std::function<Image(const Image&)>& after,
           detail::Finish finish) {
    const Image highlights =
        filtered("CIColorThreshold", picture, [&](Filter& f) { f.setValue("inputThreshold", threshold); });
    const Image tinted = filtered("CIMultiplyCompositing", highlights, [](Filter& f) {
        f.setValue("inputBackgroundImage", Image::constantColor(Color{1, 0, 0, 1, {}}));
    });
    const Image product =
        filtered("CIMultiplyBlendMode", tinted, [&](Filter& f) { f.setValue("inputBackgroundImage", picture); });
    const Image blurred = filtered("CIBoxBlur", product, [&](Filter& f) { f.setValue("inputRadius", radius); });
    const Image chain = after(blurred);
    // Numbers the filters would read as their defaults, and radii that blur nothing.
    const double r = detail::sanitizeRadius(radius);
    if (!std::isfinite(threshold) || !std::isfinite(radius) || r <= 0 || picture.isEmpty() || blurred.isEmpty() ||
        chain.isEmpty())
        return chain;
    const detail::IRect support = detail::pixelsInside(picture.extent());
    auto plane =
        std::make_shared<detail::GlowPlaneNode>(picture, static_cast<float>(threshold), r, blurred.extent(), support);
    return detail::imageOf(
        std::make_shared<detail::GlowNode>(std::move(plane), chain, blurred.extent(), std::move(finish)));
}

}  // namespace

Image highlightGlow(const Image& picture, double threshold, double radius) {
    return glow(picture, threshold, radius, [](const Image& g) { return g; }, {});
}

Image screenedHighlightGlow(const Image& picture, double threshold, double radius, double opacity) {
    detail::Finish finish;
    finish.screened = true;
    finish.picture = picture;
    finish.faded = opacity != 1;
    finish.k = static_cast<float>(opacity);
    if (finish.faded && !std::isfinite(finish.k)) return Image{};
    return glow(
        picture, threshold, radius,
        [&](const Image& g) {
            const Image faded = finish.faded ? filtered("CIColorMatrix", g,
                                                        [&](Filter& f) {
                                                            f.setValue("inputAVector", Vector{0, 0, 0, opacity});
                                                        })
                                             : g;
            return filtered("CIScreenBlendMode", faded,
                            [&](Filter& f) { f.setValue("inputBackgroundImage", picture); });
        },
        finish);
}

}  // namespace platform::image
