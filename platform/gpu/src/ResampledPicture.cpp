#include "platform/gpu/ResampledPicture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>
#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "YCbCrLevels.h"
#include "platform/foundation/CpuFeatures.h"
#include "platform/image/CustomNode.h"
#include "platform/image/WorkerPool.h"

namespace platform::gpu {

namespace {

using image::Affine;
using image::Rect;

constexpr const char* kDomain = "platform.gpu";
// Two bilinear resamplings in a row reach at most three source pixels along an axis.
constexpr int kMaxSteps = 1;
constexpr int kMaxTaps = 4;

// Source pixels (indices along one axis) and their weights for one output pixel.
struct Taps {
    int count = 0;
    int index[kMaxTaps];
    float weight[kMaxTaps];
};

// One resampling along one axis: input coordinate = m · (output + ½) + b − ½, then, when
// `cropped`, only output pixels in [keep0, keep1) are kept.
struct AxisStage {
    double m = 1, b = 0;
    bool cropped = false;
    int keep0 = 0, keep1 = 0;
};

bool finite(const Affine& t) {
    for (double v : {t.a, t.b, t.c, t.d, t.tx, t.ty})
        if (!std::isfinite(v)) return false;
    return true;
}
bool scalesOnly(const Affine& t) { return t.b == 0 && t.c == 0 && t.a != 0 && t.d != 0 && finite(t); }
bool quarterTurn(const Affine& t) { return t.a == 0 && t.d == 0 && t.b != 0 && t.c != 0 && finite(t); }

// Pixels whose centres lie inside [lo, hi).
void pixelsInside(double lo, double hi, int& from, int& to) {
    from = static_cast<int>(std::clamp(std::ceil(lo - 0.5), -1e9, 1e9));
    to = static_cast<int>(std::clamp(std::ceil(hi - 0.5), -1e9, 1e9));
}

// Taps of output pixel `o` through the stages (last first) down to source pixels [0, n). The
// coordinates and weights are computed as the general renderer computes them; taps of a
// pixel reached twice are summed.
Taps tapsOf(int o, const std::vector<AxisStage>& stages, int n) {
    Taps cur;
    cur.count = 1, cur.index[0] = o, cur.weight[0] = 1.0f;
    for (auto s = stages.rbegin(); s != stages.rend(); ++s) {
        Taps next;
        for (int k = 0; k < cur.count; ++k) {
            const int j = cur.index[k];
            if (s->cropped && (j < s->keep0 || j >= s->keep1)) continue;
            const double c = s->m * (j + 0.5) + s->b - 0.5;
            if (!(std::abs(c) < 1e9)) continue;
            const double f = std::floor(c);
            const int i = static_cast<int>(f);
            const float w = static_cast<float>(c - f);
            const float pair[2] = {cur.weight[k] == 1.0f ? 1 - w : cur.weight[k] * (1 - w),
                                   cur.weight[k] == 1.0f ? w : cur.weight[k] * w};
            for (int e = 0; e < 2; ++e) {
                int at = 0;
                while (at < next.count && next.index[at] != i + e) ++at;
                if (at == next.count) {
                    next.index[next.count] = i + e, next.weight[next.count] = 0.0f, ++next.count;
                    next.weight[at] = pair[e];
                } else {
                    next.weight[at] += pair[e];
                }
            }
        }
        cur = next;
    }
    Taps inside;
    for (int k = 0; k < cur.count; ++k)
        if (cur.index[k] >= 0 && cur.index[k] < n) {
            inside.index[inside.count] = cur.index[k], inside.weight[inside.count] = cur.weight[k];
            ++inside.count;
        }
    return inside;
}

// The picture's per-axis stages (x and y of recipe space before `last`), and the extent after
// each step, to know which crops cut anything.
struct Plan {
    int sourceW = 0, sourceH = 0;
    std::vector<AxisStage> x, y;  // along the picture's x and y axes
    bool swap = false;            // output x runs along the picture's y
};

Plan planOf(const ResampledPicture& p, const Affine& last) {
    Plan plan;
    plan.sourceW = p.bitmap ? p.bitmap->width() : p.frame.width;
    plan.sourceH = p.bitmap ? p.bitmap->height() : p.frame.height;
    Rect extent{0, 0, double(plan.sourceW), double(plan.sourceH)};
    for (const ResampleStep& step : p.steps) {
        const Affine inv = step.transform.inverted();
        AxisStage sx{inv.a, inv.tx}, sy{inv.d, inv.ty};
        extent = step.transform.apply(extent);
        // A crop that holds the whole extent is no crop at all.
        if (step.crop && !(step.crop->contains(extent) && !extent.isInfinite())) {
            extent = extent.intersection(*step.crop);
            sx.cropped = sy.cropped = true;
            pixelsInside(extent.minX(), extent.maxX(), sx.keep0, sx.keep1);
            pixelsInside(extent.minY(), extent.maxY(), sy.keep0, sy.keep1);
            if (extent.isEmpty()) sx.keep1 = sx.keep0, sy.keep1 = sy.keep0;
        }
        plan.x.push_back(sx);
        plan.y.push_back(sy);
    }
    const Affine inv = last.inverted();
    plan.swap = quarterTurn(last);
    if (plan.swap) {
        plan.y.push_back({inv.b, inv.ty});  // output x → picture y
        plan.x.push_back({inv.c, inv.tx});  // output y → picture x
    } else {
        plan.x.push_back({inv.a, inv.tx});
        plan.y.push_back({inv.d, inv.ty});
    }
    return plan;
}

// 8-bit source pixels by recipe row (y up): a bitmap's rows, or a frame's converted rows.
struct SourceRows {
    const std::uint8_t* top = nullptr;  // row `firstRow` (highest recipe row of the area)
    std::ptrdiff_t step = 0;            // bytes from one recipe row to the next
    int firstRow = 0, firstColumn = 0;
    bool bgra = false;
    const std::uint8_t* row(int j) const { return top + static_cast<std::ptrdiff_t>(j - firstRow) * step; }
    const std::uint8_t* at(int i, int j) const { return row(j) + static_cast<std::ptrdiff_t>(i - firstColumn) * 4; }
};

// Converts recipe rows [j0, j1) × columns [i0, i1) of a "420f" frame to RGBA levels in `into`,
// in parallel, and answers the rows.
SourceRows convertedFrame(const PixelBufferView& frame, int i0, int i1, int j0, int j1, std::vector<std::uint8_t>& into) {
    const int n = i1 - i0, rows = j1 - j0;
    const std::size_t stride = static_cast<std::size_t>(n) * 4;
    into.resize(stride * static_cast<std::size_t>(rows));
    const int chunk = 32;
    image::parallelFor(static_cast<std::size_t>((rows + chunk - 1) / chunk), [&](std::size_t c) {
        const int first = static_cast<int>(c) * chunk;
        for (int k = first, end = std::min(rows, k + chunk); k < end; ++k) {
            const int row = frame.height - 1 - (j0 + k);
            detail::ycbcrRowRGBA(frame, row, i0, i1, into.data() + stride * static_cast<std::size_t>(k),
                                 k > first && (row + 1) / 2 == row / 2);
        }
    });
    SourceRows s;
    s.top = into.data();
    s.step = static_cast<std::ptrdiff_t>(stride);
    s.firstRow = j0, s.firstColumn = i0;
    return s;
}

SourceRows bitmapRows(const graphics::Bitmap& b) {
    SourceRows s;
    s.top = b.row(b.height() - 1);  // recipe row 0 is the bottom row
    s.step = -static_cast<std::ptrdiff_t>(b.bytesPerRow());
    s.bgra = b.format() == graphics::PixelFormat::BGRA8;
    return s;
}

// Working values of `count` RGBA (or BGRA) pixels `step` bytes apart, as the frame recipes
// decode levels (level × (1 / 255), which makes 255 exactly 1).
void decodeRun(const std::uint8_t* v, std::ptrdiff_t step, int count, bool bgra, float* o) {
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128 k = _mm_set1_ps(1.0f / 255.0f);
    for (int i = 0; i < count; ++i, v += step, o += 4) {
        int word;
        std::memcpy(&word, v, 4);
        const __m128i x = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(word), zero), zero);
        __m128 f = _mm_mul_ps(_mm_cvtepi32_ps(x), k);
        if (bgra) f = _mm_shuffle_ps(f, f, _MM_SHUFFLE(3, 0, 1, 2));
        _mm_storeu_ps(o, f);
    }
#else
    const int r = bgra ? 2 : 0, b = bgra ? 0 : 2;
    for (int i = 0; i < count; ++i, v += step, o += 4)
        o[0] = v[r] * (1.0f / 255.0f), o[1] = v[1] * (1.0f / 255.0f), o[2] = v[b] * (1.0f / 255.0f),
        o[3] = v[3] * (1.0f / 255.0f);
#endif
}

// Quantises premultiplied RGBA floats to BGRA bytes as the renderer's 8-bit writer does.
void writeScalar(const float* p, std::uint8_t* out, int n, bool fused) {
    auto q = [fused](float v) {
        v = v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
        return static_cast<std::uint8_t>(static_cast<int>(fused ? std::fma(v, 255.0f, 0.5f) : v * 255.0f + 0.5f));
    };
    for (int i = 0; i < n; ++i, p += 4, out += 4) out[0] = q(p[2]), out[1] = q(p[1]), out[2] = q(p[0]), out[3] = q(p[3]);
}

#ifdef ORVO_X86_AVX2_KERNELS
__attribute__((target("avx2,fma"))) void writeAvx2(const float* p, std::uint8_t* out, int n) {
    const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f), s255 = _mm256_set1_ps(255.0f),
                 half = _mm256_set1_ps(0.5f);
    int i = 0;
    for (; i + 2 <= n; i += 2) {
        __m256 v = _mm256_permute_ps(_mm256_loadu_ps(p + i * 4), _MM_SHUFFLE(3, 0, 1, 2));
        v = _mm256_min_ps(_mm256_max_ps(v, zero), one);
        const __m256i q = _mm256_cvttps_epi32(_mm256_fmadd_ps(v, s255, half));
        const __m256i w16 = _mm256_packus_epi32(q, q);
        const __m256i w8 = _mm256_packus_epi16(w16, w16);
        const int lo = _mm_cvtsi128_si32(_mm256_castsi256_si128(w8)),
                  hi = _mm_cvtsi128_si32(_mm256_extracti128_si256(w8, 1));
        std::memcpy(out + i * 4, &lo, 4);
        std::memcpy(out + i * 4 + 4, &hi, 4);
    }
    writeScalar(p + i * 4, out + i * 4, n - i, true);
}
#endif

void writeRow(const float* p, std::uint8_t* out, int n) {
#ifdef ORVO_X86_AVX2_KERNELS
    if (foundation::cpu::hasAvx2Fma()) return writeAvx2(p, out, n);
#endif
    writeScalar(p, out, n, false);
}

// The smallest range holding every index of the taps in [from, to).
void spanOf(const std::vector<Taps>& taps, std::size_t from, std::size_t to, int& lo, int& hi) {
    lo = 1 << 30, hi = -(1 << 30);
    for (std::size_t i = from; i < to; ++i)
        for (int k = 0; k < taps[i].count; ++k) lo = std::min(lo, taps[i].index[k]), hi = std::max(hi, taps[i].index[k] + 1);
}

// o = Σ w · line, over the taps in order (lines of n floats, the first being line `first`).
void blendLines(const Taps& t, const float* lines, int first, std::size_t n, float* __restrict o) {
    auto at = [&](int k) { return lines + static_cast<std::size_t>(t.index[k] - first) * n; };
    if (t.count == 0) {
        std::fill(o, o + n, 0.0f);
        return;
    }
    // 0 + a·w is a·w exactly, so starting from the first product gives the same bits.
    const float* a = at(0);
    const float wa = t.weight[0];
    if (t.count == 2) {
        const float* b = at(1);
        const float wb = t.weight[1];
        for (std::size_t i = 0; i < n; ++i) o[i] = a[i] * wa + b[i] * wb;
        return;
    }
    for (std::size_t i = 0; i < n; ++i) o[i] = a[i] * wa;
    for (int k = 1; k < t.count; ++k) {
        const float* b = at(k);
        const float wb = t.weight[k];
        for (std::size_t i = 0; i < n; ++i) o[i] += b[i] * wb;
    }
}

// Each output pixel: Σ w · pixel of the line over its taps, four channels at once.
void blendPositions(const std::vector<Taps>& taps, const float* line, int first, float* o) {
    for (const Taps& t : taps) {
#if defined(__SSE2__)
        __m128 acc = _mm_setzero_ps();
        for (int k = 0; k < t.count; ++k)
            acc = _mm_add_ps(acc, _mm_mul_ps(_mm_loadu_ps(line + static_cast<std::size_t>(t.index[k] - first) * 4),
                                             _mm_set1_ps(t.weight[k])));
        _mm_storeu_ps(o, acc);
#else
        float acc[4] = {0, 0, 0, 0};
        for (int k = 0; k < t.count; ++k) {
            const float* s = line + static_cast<std::size_t>(t.index[k] - first) * 4;
            for (int c = 0; c < 4; ++c) acc[c] += s[c] * t.weight[k];
        }
        std::memcpy(o, acc, sizeof acc);
#endif
        o += 4;
    }
}

// 8-bit premultiplied working values read as they are; the node keeps the bitmap alive.
class WorkingBitmapNode final : public image::CustomNode {
public:
    explicit WorkingBitmapNode(std::shared_ptr<const graphics::Bitmap> b) : b_(std::move(b)) {}
    image::Rect extent() const override { return {0, 0, double(b_->width()), double(b_->height())}; }
    std::vector<image::Image> inputs() const override { return {}; }
    void evaluate(std::span<const image::ConstPixelRegion>, const image::PixelRegion& out,
                  const image::RenderInfo&) const override {
        const int x0 = std::max(out.x, 0), x1 = std::min(out.x + out.width, b_->width());
        const int y0 = std::max(out.y, 0), y1 = std::min(out.y + out.height, b_->height());
        if (x1 <= x0) return;
        const bool bgra = b_->format() == graphics::PixelFormat::BGRA8;
        for (int y = y0; y < y1; ++y)
            decodeRun(b_->row(b_->height() - 1 - y) + static_cast<std::size_t>(x0) * 4, 4, x1 - x0, bgra,
                      out.at(x0, y));
    }

private:
    std::shared_ptr<const graphics::Bitmap> b_;
};

bool usableSource(const ResampledPicture& picture) {
    if (picture.bitmap) {
        const auto f = picture.bitmap->format();
        return picture.bitmap->valid() && (f == graphics::PixelFormat::BGRA8 || f == graphics::PixelFormat::RGBA8);
    }
    // The same checks as the frame's recipe.
    return imageFromYCbCrFrame(picture.frame).has_value();
}

}  // namespace

std::optional<image::Image> imageOfPicture(const ResampledPicture& picture) {
    if (!usableSource(picture)) return std::nullopt;
    image::Image out = picture.bitmap ? image::makeImage(std::make_shared<WorkingBitmapNode>(picture.bitmap))
                                      : *imageFromYCbCrFrame(picture.frame);
    for (const ResampleStep& s : picture.steps) {
        out = out.transformed(s.transform);
        if (s.crop) out = out.cropped(*s.crop);
    }
    return out;
}

bool canDrawResampled(const ResampledPicture& picture, const Affine& last) {
    if (!usableSource(picture) || picture.steps.size() > kMaxSteps) return false;
    for (const ResampleStep& s : picture.steps)
        if (!scalesOnly(s.transform) || (s.crop && (!s.crop->isFinite() || s.crop->isInfinite()))) return false;
    return scalesOnly(last) || quarterTurn(last);
}

foundation::Status drawResampled(const ResampledPicture& picture, const Affine& last, Texture& texture, int width,
                                 int height) {
    if (!canDrawResampled(picture, last)) return foundation::Error{kDomain, 2, "picture cannot be drawn in one pass"};
    if (width <= 0 || height <= 0 || width > texture.width() || height > texture.height())
        return foundation::Error{kDomain, 3, "drawing does not fit the texture"};
    const Plan plan = planOf(picture, last);
    // Lines run along output rows: picture rows, or picture columns when turned. Positions
    // run along a line.
    const std::vector<AxisStage>& lineStages = plan.swap ? plan.x : plan.y;
    const std::vector<AxisStage>& posStages = plan.swap ? plan.y : plan.x;
    const int lineCount = plan.swap ? plan.sourceW : plan.sourceH;
    const int posCount = plan.swap ? plan.sourceH : plan.sourceW;
    std::vector<Taps> rowTaps(static_cast<std::size_t>(height)), colTaps(static_cast<std::size_t>(width));
    for (int y = 0; y < height; ++y) rowTaps[static_cast<std::size_t>(y)] = tapsOf(y, lineStages, lineCount);
    for (int x = 0; x < width; ++x) colTaps[static_cast<std::size_t>(x)] = tapsOf(x, posStages, posCount);
    int pos0, pos1;
    spanOf(colTaps, 0, colTaps.size(), pos0, pos1);
    const bool anyPos = pos1 > pos0;
    const int posN = anyPos ? pos1 - pos0 : 0;

    if (!anyPos) {
        for (int y = 0; y < height; ++y) std::memset(texture.bitmap().row(y), 0, static_cast<std::size_t>(width) * 4);
        return {};
    }
    // The source area every band reads, converted once when it is a frame.
    int allLine0, allLine1;
    spanOf(rowTaps, 0, rowTaps.size(), allLine0, allLine1);
    thread_local std::vector<std::uint8_t> converted;
    SourceRows src;
    if (picture.bitmap) {
        src = bitmapRows(*picture.bitmap);
    } else if (allLine1 > allLine0) {
        src = plan.swap ? convertedFrame(picture.frame, allLine0, allLine1, pos0, pos1, converted)
                        : convertedFrame(picture.frame, pos0, pos1, allLine0, allLine1, converted);
    }
    graphics::Bitmap& bitmap = texture.bitmap();
    // Bands of output rows (y up); each band fetches and decodes the source lines it reads once.
    const int bandRows = 48;
    const int bands = (height + bandRows - 1) / bandRows;
    image::parallelFor(static_cast<std::size_t>(bands), [&](std::size_t band) {
        const int y0 = static_cast<int>(band) * bandRows, y1 = std::min(height, y0 + bandRows);
        thread_local std::vector<float> block, work, out;
        int line0, line1;
        spanOf(rowTaps, static_cast<std::size_t>(y0), static_cast<std::size_t>(y1), line0, line1);
        const int lineN = std::max(0, line1 - line0);
        const std::size_t lineFloats = static_cast<std::size_t>(posN) * 4;
        // block[l]: working values of line line0 + l at positions pos0…pos1.
        block.resize(static_cast<std::size_t>(lineN) * lineFloats);
        if (lineN > 0) {
            // Along each line; turned, a line steps from row to row, whose cache lines the
            // band's next lines read again while they are still near.
            for (int l = 0; l < lineN; ++l) {
                const std::uint8_t* v = plan.swap ? src.at(line0 + l, pos0) : src.at(pos0, line0 + l);
                const std::ptrdiff_t step = plan.swap ? src.step : 4;
                decodeRun(v, step, posN, src.bgra, block.data() + static_cast<std::size_t>(l) * lineFloats);
            }
        }
        out.resize(static_cast<std::size_t>(width) * 4);
        if (plan.swap) {
            // As the general renderer turns: each output row blends its source columns into
            // one line first, then resamples along it.
            work.resize(lineFloats);
            for (int y = y0; y < y1; ++y) {
                const Taps& ty = rowTaps[static_cast<std::size_t>(y)];
                blendLines(ty, block.data(), line0, lineFloats, work.data());
                blendPositions(colTaps, work.data(), pos0, out.data());
                writeRow(out.data(), bitmap.row(height - 1 - y), width);
            }
        } else {
            // As the general renderer scales: each source row resampled across once, then
            // each output row blends two (or more) of those.
            const std::size_t rowFloats = static_cast<std::size_t>(width) * 4;
            work.resize(rowFloats * static_cast<std::size_t>(lineN));
            for (int l = 0; l < lineN; ++l)
                blendPositions(colTaps, block.data() + static_cast<std::size_t>(l) * lineFloats, pos0,
                               work.data() + rowFloats * static_cast<std::size_t>(l));
            for (int y = y0; y < y1; ++y) {
                blendLines(rowTaps[static_cast<std::size_t>(y)], work.data(), line0, rowFloats, out.data());
                writeRow(out.data(), bitmap.row(height - 1 - y), width);
            }
        }
    });
    return {};
}

}  // namespace platform::gpu
