/*
 * Builds image recipes over camera and depth buffers as custom nodes that read the planes only
 * when rendered. For 4:2:0 frames, fixed-point tables turn each chroma pair into per-channel
 * offsets, chromaSteps spreads them over a row's 2 × 2 blocks, and ycbcrRowLevels or ycbcrRowRGBA
 * add them to the lumas and clamp to 8 bits. YCbCrFrameNode turns those levels into floats row by
 * row, HalfYCbCrFrameNode averages pairs of full-size rows without building the full image, and
 * DepthMapNode copies floats. The public functions check format, plane count and plane sizes
 * before wrapping a node.
 */
#include "platform/gpu/PixelBufferImage.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>
#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "YCbCrLevels.h"
#include "platform/image/CustomNode.h"

namespace platform::gpu {

namespace detail {

YCbCrTables::YCbCrTables() {
    for (int i = 0; i < 256; ++i) {
        const double c = i - 128.0;
        rCr[i] = static_cast<int>(std::lround(1.402 * c * 65536));
        gCb[i] = static_cast<int>(std::lround(-0.344136 * c * 65536));
        gCr[i] = static_cast<int>(std::lround(-0.714136 * c * 65536));
        bCb[i] = static_cast<int>(std::lround(1.772 * c * 65536));
        const double v = i / 255.0;
        encoded[i] = float(v);
        // linear holds the sRGB decoding of each level, used in a linear working space; encoded is
        // the plain level ÷ 255.
        linear[i] = float(v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
    }
}

const YCbCrTables& ycbcrTables() {
    // Built on the first call; the language runs the constructor once even when several threads
    // make that first call together.
    static const YCbCrTables tables;
    return tables;
}

namespace {

// (Y·65536 + offset) >> 16 is Y + (offset >> 16): each 2 × 2 block adds one whole number per
// channel to its lumas, clamped to 0…255.
struct ChromaSteps {
    // One offset per full-size pixel, both pixels of a block holding the same value, counted from
    // the even pixel at or before the run's start.
    std::vector<std::int16_t> r, g, b;
    int skip = 0;
    // Per pixel of the run.
    const std::int16_t* red() const { return r.data() + skip; }
    const std::int16_t* green() const { return g.data() + skip; }
    const std::int16_t* blue() const { return b.data() + skip; }
};

// Fills d for pixels x0…x1 of buffer row `row`, whose chroma row is row / 2. Each chroma sample is
// a Cb Cr byte pair, so the pair for even pixel p starts at byte p. Example: x0 = 3 and x1 = 7
// give first = 2 and skip = 1; the blocks at 2, 4 and 6 fill entries 0…5, and red() starts at
// entry 1 for pixel 3.
void chromaSteps(const PixelBufferView& f, int row, int x0, int x1, ChromaSteps& d) {
    const auto& t = ycbcrTables();
    const std::size_t n = static_cast<std::size_t>(x1 - x0);
    d.r.resize(n + 18), d.g.resize(n + 18), d.b.resize(n + 18);
    const std::uint8_t* chroma = f.planes[1].data + f.planes[1].bytesPerRow * static_cast<std::size_t>(row / 2);
    std::int16_t *r = d.r.data(), *g = d.g.data(), *b = d.b.data();
    // Whole blocks from the even pixel at or before x0; the run then starts `skip` in.
    const int first = x0 & ~1, skip = x0 - first;
    for (int pair = first; pair < x1; pair += 2) {
        const int cb = chroma[pair], cr = chroma[pair + 1];
        // Adding 32768 before the shift rounds the fixed-point offset to a whole number; green
        // adds both of its terms first and rounds once.
        const auto rv = static_cast<std::int16_t>((t.rCr[cr] + 32768) >> 16);
        const auto gv = static_cast<std::int16_t>((t.gCb[cb] + t.gCr[cr] + 32768) >> 16);
        const auto bv = static_cast<std::int16_t>((t.bCb[cb] + 32768) >> 16);
        const std::size_t i = static_cast<std::size_t>(pair - first);
        r[i] = r[i + 1] = rv, g[i] = g[i + 1] = gv, b[i] = b[i + 1] = bv;
    }
    d.skip = skip;
}

std::uint8_t clamped(int v) { return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

}  // namespace

void ycbcrRowLevels(const PixelBufferView& f, int row, int x0, int x1, std::uint8_t* r, std::uint8_t* g,
                    std::uint8_t* b) {
    // thread_local keeps the step buffers across rows and calls; each thread has its own.
    thread_local ChromaSteps d;
    chromaSteps(f, row, x0, x1, d);
    // luma points at pixel x0 of the row, one byte per pixel, and the offsets are indexed from
    // that same pixel.
    const std::uint8_t* luma = f.planes[0].data + f.planes[0].bytesPerRow * static_cast<std::size_t>(row) + x0;
    const std::size_t n = static_cast<std::size_t>(x1 - x0);
    const std::int16_t *dr = d.red(), *dg = d.green(), *db = d.blue();
    for (std::size_t i = 0; i < n; ++i) {
        const int y = luma[i];
        r[i] = clamped(y + dr[i]), g[i] = clamped(y + dg[i]), b[i] = clamped(y + db[i]);
    }
}

// Writes interleaved R, G, B, 255 bytes. With sameChromaAsLast set, the steps from this thread's
// previous call are reused, so the caller may pass true only when that call used the same chroma
// row and the same x0 and x1.
void ycbcrRowRGBA(const PixelBufferView& f, int row, int x0, int x1, std::uint8_t* rgba, bool sameChromaAsLast) {
    thread_local ChromaSteps d;
    // This d is separate from the one in ycbcrRowLevels, so calls to that function leave the
    // reused steps untouched.
    if (!sameChromaAsLast) chromaSteps(f, row, x0, x1, d);
    const std::uint8_t* luma = f.planes[0].data + f.planes[0].bytesPerRow * static_cast<std::size_t>(row) + x0;
    const std::size_t n = static_cast<std::size_t>(x1 - x0);
    std::size_t i = 0;
#if defined(__SSE2__)
    // Sixteen pixels at a time: saturating packs do the clamping.
    const __m128i zero = _mm_setzero_si128(), opaque = _mm_set1_epi8(-1);
    for (; i + 16 <= n; i += 16) {
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(luma + i));
        // Lumas are widened to 16 bits so that adding signed offsets cannot wrap, and
        // _mm_packus_epi16 then saturates each sum to 0…255, the same clamp as the scalar tail.
        const __m128i lo = _mm_unpacklo_epi8(y, zero), hi = _mm_unpackhi_epi8(y, zero);
        auto channel = [&](const std::int16_t* step) {
            return _mm_packus_epi16(_mm_add_epi16(lo, _mm_loadu_si128(reinterpret_cast<const __m128i*>(step + i))),
                                    _mm_add_epi16(hi, _mm_loadu_si128(reinterpret_cast<const __m128i*>(step + i + 8))));
        };
        const __m128i rv = channel(d.red()), gv = channel(d.green()), bv = channel(d.blue());
        // Byte interleaves pair R with G and B with 255, then 16-bit interleaves put the bytes in
        // R G B A order, four pixels per store.
        const __m128i rgLo = _mm_unpacklo_epi8(rv, gv), rgHi = _mm_unpackhi_epi8(rv, gv);
        const __m128i baLo = _mm_unpacklo_epi8(bv, opaque), baHi = _mm_unpackhi_epi8(bv, opaque);
        auto* o = reinterpret_cast<__m128i*>(rgba + i * 4);
        _mm_storeu_si128(o, _mm_unpacklo_epi16(rgLo, baLo));
        _mm_storeu_si128(o + 1, _mm_unpackhi_epi16(rgLo, baLo));
        _mm_storeu_si128(o + 2, _mm_unpacklo_epi16(rgHi, baHi));
        _mm_storeu_si128(o + 3, _mm_unpackhi_epi16(rgHi, baHi));
    }
#endif
    // Pixels left after the 16-wide steps, or every pixel without SSE2.
    for (; i < n; ++i) {
        const int y = luma[i];
        std::uint8_t* o = rgba + i * 4;
        o[0] = clamped(y + d.red()[i]), o[1] = clamped(y + d.green()[i]), o[2] = clamped(y + d.blue()[i]), o[3] = 255;
    }
}

}  // namespace detail

namespace {

using image::ConstPixelRegion;
using image::PixelRegion;
using image::RenderInfo;

// Asks for plane dimensions covering the size and at least width × bytesPerPixel bytes per row;
// extra padding is allowed.
bool planeHolds(const PixelPlane& p, int width, int height, std::size_t bytesPerPixel) {
    return p.data && p.width >= width && p.height >= height &&
           p.bytesPerRow >= static_cast<std::size_t>(width) * bytesPerPixel;
}

// Reads the planes of a "420f" frame; chroma is taken from the sample covering each 2 × 2 block.
class YCbCrFrameNode final : public image::CustomNode {
public:
    explicit YCbCrFrameNode(PixelBufferView frame) : f_(std::move(frame)) {}

    // Pixel (i, j) covers [i, i + 1) × [j, j + 1), so the extent is the frame's size at the
    // origin.
    image::Rect extent() const override { return {0, 0, double(f_.width), double(f_.height)}; }
    std::vector<image::Image> inputs() const override { return {}; }

    void evaluate(std::span<const ConstPixelRegion>, const PixelRegion& out, const RenderInfo& info) const override {
        const auto& t = detail::ycbcrTables();
        // Only the part of the output region inside the frame is written; pixels of out outside it
        // are not touched.
        const int x0 = std::max(out.x, 0), x1 = std::min(out.x + out.width, f_.width);
        const int y0 = std::max(out.y, 0), y1 = std::min(out.y + out.height, f_.height);
        if (x1 <= x0 || y1 <= y0) return;
        const std::size_t n = static_cast<std::size_t>(x1 - x0);
        // Planar R, G and B levels for one row, n bytes each, reused per thread.
        thread_local std::vector<std::uint8_t> levels;
        levels.resize(n * 3);
        std::uint8_t* rgb = levels.data();
        for (int y = y0; y < y1; ++y) {
            // Buffers run top to bottom, recipes bottom up.
            detail::ycbcrRowLevels(f_, f_.height - 1 - y, x0, x1, rgb, rgb + n, rgb + 2 * n);
            float* px = out.at(x0, y);
            // A linear working space decodes each level through the sRGB table; otherwise values
            // stay sRGB-encoded as level ÷ 255.
            if (info.linearWorkingSpace) {
                const float* decode = t.linear.data();
                for (std::size_t i = 0; i < n; ++i, px += 4) {
                    px[0] = decode[rgb[i]], px[1] = decode[rgb[n + i]], px[2] = decode[rgb[2 * n + i]];
                    px[3] = 1.0f;
                }
            } else {
                for (std::size_t i = 0; i < n; ++i, px += 4) {
                    px[0] = rgb[i] * (1.0f / 255.0f), px[1] = rgb[n + i] * (1.0f / 255.0f);
                    px[2] = rgb[2 * n + i] * (1.0f / 255.0f), px[3] = 1.0f;
                }
            }
        }
    }

private:
    PixelBufferView f_;
};

// The frame at half size, as the frame scaled by ½ with bilinear sampling gives it (each
// pixel the mean of a 2 × 2 block, summed in that order), without making the full size first.
// Even sizes only.
class HalfYCbCrFrameNode final : public image::CustomNode {
public:
    explicit HalfYCbCrFrameNode(PixelBufferView frame) : f_(std::move(frame)) {}

    // Halving is integer division; the public function accepts only even sizes, so no pixel column
    // or row is lost.
    image::Rect extent() const override { return {0, 0, double(f_.width / 2), double(f_.height / 2)}; }
    std::vector<image::Image> inputs() const override { return {}; }

    void evaluate(std::span<const ConstPixelRegion>, const PixelRegion& out, const RenderInfo& info) const override {
        const auto& t = detail::ycbcrTables();
        const int x0 = std::max(out.x, 0), x1 = std::min(out.x + out.width, f_.width / 2);
        const int y0 = std::max(out.y, 0), y1 = std::min(out.y + out.height, f_.height / 2);
        if (x1 <= x0 || y1 <= y0) return;
        // Example: output x 10…20 reads full-size pixels 20…40, so n = 20 and h = 10 output
        // pixels.
        const std::size_t n = static_cast<std::size_t>(x1 - x0) * 2;  // full-size pixels per row
        thread_local std::vector<std::uint8_t> levels;
        thread_local std::vector<float> across;
        levels.resize(n * 3);
        across.resize(n * 3);
        float decode[256];
        // Level-to-value table for this render, giving the same values the full-size node would
        // produce.
        for (int i = 0; i < 256; ++i) decode[i] = info.linearWorkingSpace ? t.linear[i] : i * (1.0f / 255.0f);
        const std::size_t h = n / 2;
#if defined(__SSE2__)
        // The vector path handles only encoded values; a linear working space takes the scalar
        // path below.
        if (!info.linearWorkingSpace) {
            // Encoded values: level × (1/255), four channels a vector (alpha 255 gives 1).
            thread_local std::vector<std::uint8_t> rows;
            // Two RGBA rows of n pixels at four bytes each: lower first, then upper.
            rows.resize(n * 8);
            const __m128i zero = _mm_setzero_si128();
            const __m128 k = _mm_set1_ps(1.0f / 255.0f), half = _mm_set1_ps(0.5f);
            auto value = [&](const std::uint8_t* v) {
                int word;
                std::memcpy(&word, v, 4);
                return _mm_mul_ps(
                    _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(word), zero), zero)), k);
            };
            for (int y = y0; y < y1; ++y) {
                std::uint8_t* lower = rows.data();
                std::uint8_t* upper = lower + n * 4;
                // Recipe row y covers buffer rows H−1−2y and H−2−2y. With an even height both lie
                // in one chroma row, so the second call reuses the first call's steps. Example: H
                // = 4 and y = 0 read rows 3 and 2, both from chroma row 1.
                detail::ycbcrRowRGBA(f_, f_.height - 1 - 2 * y, 2 * x0, 2 * x1, lower);
                detail::ycbcrRowRGBA(f_, f_.height - 2 - 2 * y, 2 * x0, 2 * x1, upper,
                                     (f_.height - 2 - 2 * y) / 2 == (f_.height - 1 - 2 * y) / 2);
                float* px = out.at(x0, y);
                for (std::size_t i = 0; i < h; ++i, px += 4) {
                    // Each row's two neighbours are halved and added, then the two rows are halved
                    // and added. These are the same float operations, in the same order, as the
                    // scalar path, and alpha comes out as exactly 1.
                    const __m128 top = _mm_add_ps(_mm_mul_ps(value(lower + 8 * i), half),
                                                  _mm_mul_ps(value(lower + 8 * i + 4), half));
                    const __m128 bottom = _mm_add_ps(_mm_mul_ps(value(upper + 8 * i), half),
                                                     _mm_mul_ps(value(upper + 8 * i + 4), half));
                    _mm_storeu_ps(px, _mm_add_ps(_mm_mul_ps(top, half), _mm_mul_ps(bottom, half)));
                }
            }
            return;
        }
#endif
        // across[k][c][i]: row k's pixels 2i and 2i + 1 of channel c blended.
        auto acrossRow = [&](int k, int c) { return across.data() + (static_cast<std::size_t>(k) * 3 + c) * h; };
        for (int y = y0; y < y1; ++y) {
            for (int k = 0; k < 2; ++k) {
                // Full-size recipe rows 2y and 2y + 1; buffers run top to bottom.
                std::uint8_t* rgb = levels.data();
                // k = 0 is recipe row 2y, the lower row, which sits nearer the bottom of the
                // buffer.
                detail::ycbcrRowLevels(f_, f_.height - 1 - (2 * y + k), 2 * x0, 2 * x1, rgb, rgb + n, rgb + 2 * n);
                for (int c = 0; c < 3; ++c) {
                    const std::uint8_t* lv = rgb + static_cast<std::size_t>(c) * n;
                    float* dst = acrossRow(k, c);
                    for (std::size_t i = 0; i < h; ++i)
                        dst[i] = decode[lv[2 * i]] * 0.5f + decode[lv[2 * i + 1]] * 0.5f;
                }
            }
            float* px = out.at(x0, y);
            const float *r0 = acrossRow(0, 0), *g0 = acrossRow(0, 1), *b0 = acrossRow(0, 2);
            const float *r1 = acrossRow(1, 0), *g1 = acrossRow(1, 1), *b1 = acrossRow(1, 2);
            for (std::size_t i = 0; i < h; ++i, px += 4) {
                px[0] = r0[i] * 0.5f + r1[i] * 0.5f;
                px[1] = g0[i] * 0.5f + g1[i] * 0.5f;
                px[2] = b0[i] * 0.5f + b1[i] * 0.5f;
                px[3] = 1.0f;
            }
        }
    }

private:
    PixelBufferView f_;
};

// Reads one plane of 32-bit floats into R, G and B; imageFromDepthMap checks the plane before this
// node is made.
class DepthMapNode final : public image::CustomNode {
public:
    explicit DepthMapNode(PixelBufferView map) : m_(std::move(map)) {}

    image::Rect extent() const override { return {0, 0, double(m_.width), double(m_.height)}; }
    std::vector<image::Image> inputs() const override { return {}; }

    // The working space is ignored, so depth values are written exactly as stored.
    void evaluate(std::span<const ConstPixelRegion>, const PixelRegion& out, const RenderInfo&) const override {
        const int x0 = std::max(out.x, 0), x1 = std::min(out.x + out.width, m_.width);
        const int y0 = std::max(out.y, 0), y1 = std::min(out.y + out.height, m_.height);
        for (int y = y0; y < y1; ++y) {
            // Rows are flipped as in the frames and stepped by bytesPerRow; each float sits four
            // bytes apart, at x × 4.
            const std::uint8_t* row = m_.planes[0].data + m_.planes[0].bytesPerRow * (m_.height - 1 - y);
            float* px = out.at(x0, y);
            for (int x = x0; x < x1; ++x, px += 4) {
                float v;
                std::memcpy(&v, row + sizeof(float) * x, sizeof v);  // rows need not be float-aligned
                px[0] = px[1] = px[2] = v;
                px[3] = 1.0f;
            }
        }
    }

private:
    PixelBufferView m_;
};

}  // namespace

std::optional<image::Image> imageFromYCbCrFrame(const PixelBufferView& frame) {
    // The format code and the two planes are checked before any plane is read.
    if (frame.pixelFormat != kPixelFormat420YpCbCr8BiPlanarFullRange || frame.planeCount != 2) return std::nullopt;
    if (frame.width <= 0 || frame.height <= 0) return std::nullopt;
    // Chroma size rounds up for odd sizes: width 5 needs 3 samples, which is 6 bytes per chroma
    // row.
    const int cw = (frame.width + 1) / 2, ch = (frame.height + 1) / 2;
    if (!planeHolds(frame.planes[0], frame.width, frame.height, 1) || !planeHolds(frame.planes[1], cw, ch, 2))
        return std::nullopt;
    return image::makeImage(std::make_shared<YCbCrFrameNode>(frame));
}

std::optional<image::Image> imageFromYCbCrFrameAtHalfSize(const PixelBufferView& frame) {
    // Builds the full-size image only to reuse its checks, then refuses odd sizes. Example: a 640
    // × 480 frame gives a 320 × 240 extent.
    if (!imageFromYCbCrFrame(frame) || frame.width % 2 || frame.height % 2) return std::nullopt;
    return image::makeImage(std::make_shared<HalfYCbCrFrameNode>(frame));
}

std::optional<image::Image> imageFromDepthMap(const PixelBufferView& map) {
    if (map.pixelFormat != kPixelFormatDepthFloat32 && map.pixelFormat != kPixelFormatDisparityFloat32)
        return std::nullopt;
    if (map.planeCount != 1 || map.width <= 0 || map.height <= 0) return std::nullopt;
    // The plane must hold width four-byte floats in each row.
    if (!planeHolds(map.planes[0], map.width, map.height, sizeof(float))) return std::nullopt;
    return image::makeImage(std::make_shared<DepthMapNode>(map));
}

}  // namespace platform::gpu
