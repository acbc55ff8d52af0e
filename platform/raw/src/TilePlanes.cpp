// Box blurs over parts of a picture whose results do not depend on the part.
#include "TilePlanes.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "Vectorize.h"

namespace platform::raw::detail {

namespace {

// Above this half-width direct sums cost more than running sums.
constexpr int kDirectRadius = 12;
// Fixed point for running sums: exact integer arithmetic, so the sum at a pixel does not
// depend on where the running sum started.
constexpr double kFixedScale = 268435456.0;  // 2^28
constexpr float kFixedLimit = 1048576.0f;    // 2^20: sums of thousands of taps stay in int64

std::int64_t toFixed(float v) {
    if (!std::isfinite(v)) return 0;
    return static_cast<std::int64_t>(static_cast<double>(std::clamp(v, -kFixedLimit, kFixedLimit)) * kFixedScale);
}

std::vector<std::int64_t>& fixedBuffer(std::size_t n) {
    thread_local std::vector<std::int64_t> b;
    if (b.size() < n) b.resize(n);
    return b;
}

// o[i] = Σ line[i … i + taps − 1] · inv in a fixed order per position: taps divisible by 3 add
// triples first (half the additions for the usual 9 taps), others add tap after tap. The
// common widths in one loop each, the taps unrolled.
template <int kTaps>
[[gnu::always_inline]] inline void directSumsOf(const float* line, float* o, int n, float inv) {
    for (int i = 0; i < n; ++i) {
        const float* l = line + i;
        float acc;
        if constexpr (kTaps % 3 == 0 && kTaps > 3) {
            acc = (l[0] + l[1]) + l[2];
            for (int d = 3; d < kTaps; d += 3) acc += (l[d] + l[d + 1]) + l[d + 2];
        } else {
            acc = l[0];
            for (int d = 1; d < kTaps; ++d) acc += l[d];
        }
        o[i] = acc * inv;
    }
}

RAW_VECTOR_LOOP void directSums(const float* line, float* o, int n, int taps, float inv, float* triples) {
    switch (taps) {
    case 3: return directSumsOf<3>(line, o, n, inv);
    case 5: return directSumsOf<5>(line, o, n, inv);
    case 9:
        // Each triple serves three means: half the additions of summing the taps of each.
        for (int i = 0; i < n + 6; ++i) triples[i] = (line[i] + line[i + 1]) + line[i + 2];
        for (int i = 0; i < n; ++i) o[i] = ((triples[i] + triples[i + 3]) + triples[i + 6]) * inv;
        return;
    default: break;
    }
    if (taps % 3 == 0 && taps > 3) {
        const int m = n + taps - 3;
        for (int i = 0; i < m; ++i) triples[i] = line[i] + line[i + 1] + line[i + 2];
        for (int i = 0; i < n; ++i) o[i] = triples[i];
        for (int d = 3; d < taps; d += 3)
            for (int i = 0; i < n; ++i) o[i] += triples[i + d];
    } else {
        for (int i = 0; i < n; ++i) o[i] = line[i];
        for (int d = 1; d < taps; ++d)
            for (int i = 0; i < n; ++i) o[i] += line[i + d];
    }
    for (int i = 0; i < n; ++i) o[i] *= inv;
}

// Running sums for radii past the direct sums: means along rows of h.area, taps read from
// `in` (clamped to the picture's columns).
RAW_VECTOR_LOOP void rowPass(const PlaneView& in, const PlaneView& h, int r, const Area& pic) {
    const int n = h.area.width(), taps = 2 * r + 1;
    auto& q = fixedBuffer(static_cast<std::size_t>(n + 2 * r));
    const double k = 1.0 / (kFixedScale * taps);
    for (int y = h.area.y0; y < h.area.y1; ++y) {
        const float* s = in.row(y);
        for (int i = 0; i < n + 2 * r; ++i)
            q[i] = toFixed(s[std::clamp(h.area.x0 - r + i, pic.x0, pic.x1 - 1) - in.area.x0]);
        std::int64_t sum = 0;
        for (int i = 0; i < taps; ++i) sum += q[i];
        float* o = h.row(y);
        for (int i = 0; i < n; ++i) {
            o[i] = static_cast<float>(static_cast<double>(sum) * k);
            if (i + 1 < n) sum += q[i + taps] - q[i];
        }
    }
}

// Running sums along columns over `area`, rows read from h (clamped to the picture's rows).
RAW_VECTOR_LOOP void columnPass(const PlaneView& h, const PlaneView& dst, const Area& area, int r, const Area& pic) {
    const int n = area.width(), taps = 2 * r + 1;
    auto src = [&](int y) { return h.row(std::clamp(y, pic.y0, pic.y1 - 1)) + (area.x0 - h.area.x0); };
    auto& sum = fixedBuffer(static_cast<std::size_t>(n));
    std::fill_n(sum.begin(), n, 0);
    for (int d = -r; d <= r; ++d) {
        const float* s = src(area.y0 + d);
        for (int i = 0; i < n; ++i) sum[i] += toFixed(s[i]);
    }
    const double k = 1.0 / (kFixedScale * taps);
    for (int y = area.y0; y < area.y1; ++y) {
        float* o = dst.row(y) + (area.x0 - dst.area.x0);
        for (int i = 0; i < n; ++i) o[i] = static_cast<float>(static_cast<double>(sum[i]) * k);
        if (y + 1 == area.y1) break;
        const float *entering = src(y + r + 1), *leaving = src(y - r);
        for (int i = 0; i < n; ++i) sum[i] += toFixed(entering[i]) - toFixed(leaving[i]);
    }
}

// Row means of one row: n means from column x0 on, taps read from s (whose first value is
// column sx0), clamped to the picture's columns. line and triples hold n + 2r floats each.
void rowMeans(const float* s, int sx0, float* o, int x0, int n, int r, const Area& pic, float* line, float* triples) {
    const int taps = 2 * r + 1, first = x0 - r, last = x0 + n + r;  // [first, last) of columns
    const float* taps0 = s + (first - sx0);
    if (first < pic.x0 || last > pic.x1) {
        // The taps inside the picture as they are, the edge samples repeated outside.
        const int lo = std::clamp(pic.x0, first, last), hi = std::clamp(pic.x1, lo, last);
        if (lo > first) std::fill(line, line + (lo - first), s[pic.x0 - sx0]);
        std::memcpy(line + (lo - first), s + (lo - sx0), sizeof(float) * static_cast<std::size_t>(hi - lo));
        if (last > hi) std::fill(line + (hi - first), line + (last - first), s[pic.x1 - 1 - sx0]);
        taps0 = line;
    }
    directSums(taps0, o, n, taps, 1.0f / static_cast<float>(taps), triples);
}

// Column means of one row from its taps' rows, in the order the whole column pass adds them.
RAW_VECTOR_LOOP void columnMeans(const float* const* rows, int taps, float* o, int n) {
    const float inv = 1.0f / static_cast<float>(taps);
    if (taps == 3) {
        const float *a = rows[0], *b = rows[1], *c = rows[2];
        for (int i = 0; i < n; ++i) o[i] = ((a[i] + b[i]) + c[i]) * inv;
        return;
    }
    if (taps == 5) {
        const float *a = rows[0], *b = rows[1], *c = rows[2], *d = rows[3], *e = rows[4];
        for (int i = 0; i < n; ++i) o[i] = ((((a[i] + b[i]) + c[i]) + d[i]) + e[i]) * inv;
        return;
    }
    if (taps == 9) {
        const float *s0 = rows[0], *s1 = rows[1], *s2 = rows[2], *s3 = rows[3], *s4 = rows[4];
        const float *s5 = rows[5], *s6 = rows[6], *s7 = rows[7], *s8 = rows[8];
        for (int i = 0; i < n; ++i)
            o[i] = ((((s0[i] + s1[i]) + s2[i]) + ((s3[i] + s4[i]) + s5[i])) + ((s6[i] + s7[i]) + s8[i])) * inv;
        return;
    }
    if (taps % 3 == 0) {  // triples first
        for (int i = 0; i < n; ++i) o[i] = (rows[0][i] + rows[1][i]) + rows[2][i];
        for (int d = 3; d < taps; d += 3) {
            const float *a = rows[d], *b = rows[d + 1], *c = rows[d + 2];
            for (int i = 0; i < n; ++i) o[i] += (a[i] + b[i]) + c[i];
        }
    } else {
        std::memcpy(o, rows[0], sizeof(float) * static_cast<std::size_t>(n));
        for (int d = 1; d < taps; ++d) {
            const float* a = rows[d];
            for (int i = 0; i < n; ++i) o[i] += a[i];
        }
    }
    for (int i = 0; i < n; ++i) o[i] *= inv;
}

// o = (a + b) + c of three rows.
RAW_VECTOR_LOOP void sumOfThree(const float* const* rows, float* o, int n) {
    const float *a = rows[0], *b = rows[1], *c = rows[2];
    for (int i = 0; i < n; ++i) o[i] = (a[i] + b[i]) + c[i];
}

// Column means from the sums of their rows' triples, added in order.
RAW_VECTOR_LOOP void columnMeansOfTriples(const float* const* triples, int count, float* o, int n, float inv) {
    if (count == 3) {
        const float *a = triples[0], *b = triples[1], *c = triples[2];
        for (int i = 0; i < n; ++i) o[i] = ((a[i] + b[i]) + c[i]) * inv;
        return;
    }
    std::memcpy(o, triples[0], sizeof(float) * static_cast<std::size_t>(n));
    for (int d = 1; d < count; ++d) {
        const float* a = triples[d];
        for (int i = 0; i < n; ++i) o[i] += a[i];
    }
    for (int i = 0; i < n; ++i) o[i] *= inv;
}

// The passes of direct sums streamed row by row: a pass keeps the row means of its last
// 2r + 1 rows only, and each row of its column means goes straight into the next pass's row
// means, so a tile's rows stay in the nearest cache instead of whole planes passing through
// it six times. Every value is the same sum in the same order as in whole passes.
void streamedBoxBlur(const PlaneView& in, const PlaneView& out, int r, int passes, const Area& pic, const Area& target) {
    const int taps = 2 * r + 1;
    // Rings of a power of two rows at least as many as the taps: a mask finds a row's place.
    int ringRows = 1;
    while (ringRows < taps) ringRows *= 2;
    const int wrap = ringRows - 1;
    struct Stage {
        Area next;        // where its column means are wanted
        Area rows;        // the rows of row means they read
        float* ring;      // row means of row y at ring row (y − rows.y0) mod ringRows
        int made;         // the next row of row means to make
        float* columns;   // one row of its column means, for the next pass
        float* triples;   // sums of rows (clamped) Y, Y + 1 and Y + 2 at (Y − next.y0 + r) mod ringRows
        int tripled;      // the next Y to sum
    };
    thread_local std::vector<Stage> stageBuffer;
    stageBuffer.resize(static_cast<std::size_t>(passes));
    Stage* const stages = stageBuffer.data();
    const Area widest = target.outset((passes - 1) * r).intersect(pic);
    const std::size_t stride = static_cast<std::size_t>(widest.width());
    float* rings = threadBuffer(0, static_cast<std::size_t>(passes) * static_cast<std::size_t>(ringRows) * stride);
    float* columns = threadBuffer(1, static_cast<std::size_t>(passes) * stride);
    // Widths of triples share the sums of three rows between the column means of three rows.
    const bool byTriples = taps % 3 == 0 && taps > 3;
    float* tripleRings =
        byTriples ? threadBuffer(2, static_cast<std::size_t>(passes) * static_cast<std::size_t>(ringRows) * stride) : nullptr;
    float* line = threadBuffer(3, 2 * (stride + 2 * static_cast<std::size_t>(r)));
    float* triples = line + stride + 2 * static_cast<std::size_t>(r);
    for (int k = 0; k < passes; ++k) {
        Stage& s = stages[k];
        s.next = target.outset((passes - 1 - k) * r).intersect(pic);
        s.rows = {s.next.x0, std::max(pic.y0, s.next.y0 - r), s.next.x1, std::min(pic.y1, s.next.y1 + r)};
        s.ring = rings + static_cast<std::size_t>(k) * static_cast<std::size_t>(ringRows) * stride;
        s.made = s.rows.y0;
        s.columns = columns + static_cast<std::size_t>(k) * stride;
        s.triples = byTriples ? tripleRings + static_cast<std::size_t>(k) * static_cast<std::size_t>(ringRows) * stride : nullptr;
        s.tripled = s.next.y0 - r;
    }
    auto ringRow = [&](const Stage& s, int y) {
        return s.ring + static_cast<std::size_t>((y - s.rows.y0) & wrap) * stride;
    };
    const float* tapRows[2 * kDirectRadius + 1];
    auto tripleRow = [&](const Stage& s, int y) {
        return s.triples + static_cast<std::size_t>((y - s.next.y0 + r) & wrap) * stride;
    };
    auto columnMeansOf = [&](Stage& s, int y, float* o) {
        const int n = s.next.width();
        if (!byTriples) {
            for (int d = -r; d <= r; ++d) tapRows[d + r] = ringRow(s, std::clamp(y + d, pic.y0, pic.y1 - 1));
            columnMeans(tapRows, taps, o, n);
            return;
        }
        for (; s.tripled <= y + r - 2; ++s.tripled) {
            const int t = s.tripled;
            for (int d = 0; d < 3; ++d) tapRows[d] = ringRow(s, std::clamp(t + d, pic.y0, pic.y1 - 1));
            sumOfThree(tapRows, tripleRow(s, t), n);
        }
        for (int d = 0; d < taps / 3; ++d) tapRows[d] = tripleRow(s, y - r + 3 * d);
        columnMeansOfTriples(tapRows, taps / 3, o, n, 1.0f / static_cast<float>(taps));
    };
    // Makes pass k's row means up to row `end` (exclusive).
    auto make = [&](auto& self, int k, int end) -> void {
        Stage& s = stages[k];
        for (end = std::min(end, s.rows.y1); s.made < end; ++s.made) {
            const int y = s.made;
            if (k == 0) {
                rowMeans(in.row(y), in.area.x0, ringRow(s, y), s.next.x0, s.next.width(), r, pic, line, triples);
                continue;
            }
            Stage& before = stages[k - 1];
            self(self, k - 1, y + r + 1);
            columnMeansOf(before, y, before.columns);
            rowMeans(before.columns, before.next.x0, ringRow(s, y), s.next.x0, s.next.width(), r, pic, line, triples);
        }
    };
    Stage& last = stages[passes - 1];
    for (int y = target.y0; y < target.y1; ++y) {
        make(make, passes - 1, y + r + 1);
        columnMeansOf(last, y, out.row(y) + (target.x0 - out.area.x0));
    }
}

}  // namespace

float* threadBuffer(int slot, std::size_t floats) {
    thread_local std::vector<float> buffers[16];
    auto& b = buffers[slot];
    if (b.size() < floats) b.resize(floats);
    return b.data();
}

void boxBlurArea(const PlaneView& in, const PlaneView& out, int radius, int passes, const Area& picture) {
    const Area target = out.area.intersect(picture);
    if (target.empty()) return;
    if (radius <= 0 || passes <= 0) {
        for (int y = target.y0; y < target.y1; ++y)
            std::memcpy(&out.at(target.x0, y), &in.at(target.x0, y), sizeof(float) * target.width());
        return;
    }
    if (radius <= kDirectRadius) {
        streamedBoxBlur(in, out, radius, passes, picture, target);
        return;
    }
    PlaneView src = in;
    for (int k = 0; k < passes; ++k) {
        const Area next = target.outset((passes - 1 - k) * radius).intersect(picture);
        const Area rows{next.x0, std::max(picture.y0, next.y0 - radius), next.x1, std::min(picture.y1, next.y1 + radius)};
        const PlaneView h{rows, threadBuffer(0, rows.pixels()), static_cast<std::size_t>(rows.width())};
        rowPass(src, h, radius, picture);
        const PlaneView dst = k + 1 == passes
                                  ? out
                                  : PlaneView{next, threadBuffer(1 + k % 2, next.pixels()),
                                              static_cast<std::size_t>(next.width())};
        columnPass(h, dst, next, radius, picture);
        src = dst;
    }
}

}  // namespace platform::raw::detail
