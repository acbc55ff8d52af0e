// Rendering: a render's area, its tiles on the workers, and the writer that turns working
// values into the destination bitmap's format and colour space.
#include "platform/image/Context.h"

#include <cmath>
#include <cstring>

#include "Nodes.h"
#include "platform/foundation/CpuFeatures.h"
#include "platform/foundation/Log.h"
#include "platform/graphics/ColorConstants.h"
#include "platform/image/BandSession.h"
#include "platform/image/Errors.h"

namespace platform::image {

using foundation::Error;
using foundation::Result;
using foundation::Status;
using graphics::AlphaMode;
using graphics::Bitmap;
using graphics::PixelFormat;
using namespace detail;

namespace {

// Wraps a render error code and its text in an Error of the render error domain, so callers can
// tell these failures apart by code.
Error renderError(RenderError code, std::string text) {
    return Error{kRenderErrorDomain, static_cast<int>(code), std::move(text)};
}

// Largest side a render accepts: far beyond any photo, small enough that sizes never overflow.
constexpr double kMaxSide = 1 << 16;

// Turns the requested rectangle into whole-pixel corners (x0, y0, x1, y1), refusing non-finite,
// infinite, empty or oversized rectangles before anything is evaluated or allocated.
Result<IRect> renderArea(const Rect& rect) {
    if (!rect.isFinite() || rect.isInfinite())
        return renderError(RenderError::NotFinite, "render rectangle is not finite");
    if (rect.isEmpty()) return renderError(RenderError::EmptyRect, "render rectangle is empty");
    const Rect r = rect.integral();
    // Sides are capped at 65536 and the origin at 2^27 in magnitude, so x1 = x + width stays below
    // 2^27 + 2^16, far inside int range.
    if (r.width > kMaxSide || r.height > kMaxSide || std::abs(r.x) > (1 << 27) || std::abs(r.y) > (1 << 27))
        return renderError(RenderError::TooLarge, "render rectangle is too large");
    return IRect{int(r.x), int(r.y), int(r.x + r.width), int(r.y + r.height)};
}

// Working values that already are the output's encoding, quantised: premultiplied output
// keeps the stored values, straight output divides (alpha 0 and 1 keep them too).
template <bool Bgra, bool Fused>
inline void direct8Pixel(const float* s, std::uint8_t* d, bool premultipliedOut) {
    // Clamps to 0…1 and rounds half up by adding 0.5 before truncating: 0.5 gives 127.5 + 0.5 =
    // 128. The fused form matches the AVX2 path's rounding bit for bit.
    auto quantize = [](float v) {
        v = v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;  // NaN → 0
        return static_cast<std::uint8_t>(static_cast<int>(Fused ? std::fma(v, 255.0f, 0.5f) : v * 255.0f + 0.5f));
    };
    // A NaN alpha fails both comparisons and becomes 0.
    const float a = s[3] > 0.0f ? (s[3] < 1.0f ? s[3] : 1.0f) : 0.0f;
    // Straight output divides the colour by alpha, so 0.25 at alpha 0.5 becomes 0.5 and then 128.
    // Alpha 0 keeps the stored values, which avoids dividing by zero.
    const float k = premultipliedOut || a == 0.0f || a == 1.0f ? 1.0f : 1.0f / a;
    const std::uint8_t r = quantize(s[0] * k), g = quantize(s[1] * k), b = quantize(s[2] * k);
    // BGRA swaps only the red and blue bytes. Alpha always stays last.
    d[0] = Bgra ? b : r, d[1] = g, d[2] = Bgra ? r : b, d[3] = quantize(a);
}

#ifdef ORVO_X86_AVX2_KERNELS
// Two pixels per vector; the rounding step is fused, as in the per-pixel tail.
template <bool Bgra>
__attribute__((target("avx2,fma"))) void writeDirect8Avx2(const float* p, std::uint8_t* row, std::size_t n,
                                                          bool premultipliedOut) {
    const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f), s255 = _mm256_set1_ps(255.0f),
                 half = _mm256_set1_ps(0.5f);
    // Every bit is set in lanes 3 and 7, the alpha of each of the two pixels, so blendv takes
    // those lanes from its second operand.
    const __m256 alphaLanes = _mm256_castsi256_ps(_mm256_setr_epi32(0, 0, 0, -1, 0, 0, 0, -1));
    std::size_t i = 0;
    // Each pass handles 8 floats (two pixels). An odd last pixel is left to the scalar tail.
    for (; i + 2 <= n; i += 2) {
        __m256 v = _mm256_loadu_ps(p + i * 4);
        // The shuffle reorders each 128-bit half to elements 2, 1, 0, 3, which swaps red and blue
        // before quantising.
        if (Bgra) v = _mm256_permute_ps(v, _MM_SHUFFLE(3, 0, 1, 2));
        // max first: a NaN alpha becomes 0.
        const __m256 a = _mm256_min_ps(_mm256_max_ps(_mm256_permute_ps(v, _MM_SHUFFLE(3, 3, 3, 3)), zero), one);
        __m256 k = one;
        if (!premultipliedOut) {
            // Lanes with alpha exactly 0 or 1 keep factor 1. Any division by zero in those lanes
            // is replaced by the blend.
            const __m256 keep = _mm256_or_ps(_mm256_cmp_ps(a, zero, _CMP_EQ_OQ), _mm256_cmp_ps(a, one, _CMP_EQ_OQ));
            k = _mm256_blendv_ps(_mm256_div_ps(one, a), one, keep);
        }
        // Alpha lanes take the clamped alpha rather than alpha times the factor.
        const __m256 c = _mm256_blendv_ps(_mm256_mul_ps(v, k), a, alphaLanes);
        // max returns its second operand when the first is NaN, so a NaN colour becomes 0, as in
        // the scalar path.
        const __m256 clamped = _mm256_min_ps(_mm256_max_ps(c, zero), one);
        // The truncating conversion after adding 0.5 reproduces the scalar round-half-up.
        const __m256i q = _mm256_cvttps_epi32(_mm256_fmadd_ps(clamped, s255, half));
        // The saturating packs narrow 32 → 16 → 8 bits. Within each 128-bit half, the low four
        // bytes are that pixel's four channels.
        const __m256i w16 = _mm256_packus_epi32(q, q);
        const __m256i w8 = _mm256_packus_epi16(w16, w16);
        // The low half holds the first pixel and the high half the second.
        const int lo = _mm_cvtsi128_si32(_mm256_castsi256_si128(w8)),
                  hi = _mm_cvtsi128_si32(_mm256_extracti128_si256(w8, 1));
        std::memcpy(row + i * 4, &lo, 4);
        std::memcpy(row + i * 4 + 4, &hi, 4);
    }
    // The tail uses the fused variant so that both paths quantise identically.
    for (; i < n; ++i) direct8Pixel<Bgra, true>(p + i * 4, row + i * 4, premultipliedOut);
}
#endif

template <bool Bgra>
void writeDirect8(const float* p, std::uint8_t* row, std::size_t n, bool premultipliedOut) {
#ifdef ORVO_X86_AVX2_KERNELS
    // The AVX2 kernel is chosen at run time only when the CPU reports both AVX2 and FMA.
    if (foundation::cpu::hasAvx2Fma()) return writeDirect8Avx2<Bgra>(p, row, n, premultipliedOut);
#endif
    for (std::size_t i = 0; i < n; ++i) direct8Pixel<Bgra, false>(p + i * 4, row + i * 4, premultipliedOut);
}

// Floats whose working values already are the output's (no curve, no clipping): the general
// path's rules without its per-pixel branches, so that the loop vectorises.
ORVO_HOT void writeFloatDirect(const float* p, float* d, std::size_t n, bool premultipliedOut, bool opaque) {
    for (std::size_t i = 0; i < n; ++i) {
        const float* s = p + i * 4;
        const float a = s[3];
        // Colour is unpremultiplied except at alpha 0 or 1. A NaN alpha yields a NaN factor, and
        // the NaN check below then zeroes that colour.
        const float inv = a != 0.0f && a != 1.0f ? 1.0f / a : 1.0f;
        float outA = a > 0.0f ? (a < 1.0f ? a : 1.0f) : 0.0f;  // NaN → 0
        if (opaque) outA = 1.0f;
        // Straight stored 0.2 at alpha 0.4 gives 0.5. Premultiplied output multiplies back by the
        // clamped alpha, giving 0.2.
        const float k = premultipliedOut ? outA : 1.0f;
        float c[4] = {s[0] * inv * k, s[1] * inv * k, s[2] * inv * k, outA};
        // Only NaN compares unequal to itself.
        for (float& v : c) v = v == v ? v : 0.0f;
        std::memcpy(d + i * 4, c, 16);
    }
}

// Holds everything needed to copy one evaluated tile into the destination. The three flags pick a
// specialised path, and every other case goes through writeGeneral.
struct Writer {
    Bitmap* dst;
    // Bitmap rows run opposite to y: with area y0 = 0 and y1 = 100, tile row y = 0 lands in bitmap
    // row 99.
    IRect area;
    Working working;
    SpaceInfo space;
    bool premultipliedOut;
    bool fastSRGB8;            // linear working → sRGB 8-bit levels through the exact threshold table
    bool direct8;              // working values already are the output's 8-bit encoding
    bool directFloat = false;  // RGBAf output whose space leaves working values unchanged

    // Round to nearest; NaN goes to 0.
    static std::uint8_t quantize8(float v) {
        v = v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
        return static_cast<std::uint8_t>(static_cast<int>(v * 255.0f + 0.5f));
    }
    // lround rounds halves away from zero, so 0.5 gives 32767.5 and then 32768.
    static std::uint16_t quantize16(float v) {
        return static_cast<std::uint16_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 65535.0f));
    }

    // px holds the tile row by row, 4 floats per pixel, with the tile's width as stride. It is not
    // const because writeGeneral converts it in place.
    void write(const IRect& t, float* px) const {
        const PixelFormat f = dst->format();
        const bool gray = f == PixelFormat::Gray8 || f == PixelFormat::Grayf;
        if (fastSRGB8 && !gray) return writeSrgb8(t, px);
        if (direct8) return writeDirect8Rows(t, px);
        if (directFloat) return writeDirectFloat(t, px);
        writeGeneral(t, px);
    }

    // Linear working values to sRGB levels through the threshold table.
    void writeSrgb8(const IRect& t, const float* px) const {
        const PixelFormat f = dst->format();
        const std::size_t tw = static_cast<std::size_t>(t.width());
        for (int y = t.y0; y < t.y1; ++y) {
            // Each pixel is 4 bytes, and the tile's column is counted from the area's left edge.
            std::uint8_t* row = dst->row(area.y1 - 1 - y) + static_cast<std::size_t>(t.x0 - area.x0) * 4;
            const float* p = px + static_cast<std::size_t>(y - t.y0) * tw * 4;
            const bool bgra = f == PixelFormat::BGRA8;
            for (std::size_t i = 0; i < tw; ++i, p += 4, row += 4) {
                const float a = p[3];
                std::uint8_t c[4];
                // Alpha at or above 1 encodes the colour directly and writes alpha 255.
                if (a >= 1.0f) {
                    c[0] = linearToSrgb8(p[0]), c[1] = linearToSrgb8(p[1]), c[2] = linearToSrgb8(p[2]), c[3] = 255;
                } else if (!(a > 0.0f)) {
                    c[0] = c[1] = c[2] = c[3] = 0;
                } else {
                    // Colour is unpremultiplied before the nonlinear curve. Premultiplied output
                    // multiplies by alpha again after encoding, in encoded levels.
                    const float inv = 1.0f / a;
                    for (int k = 0; k < 3; ++k) {
                        if (premultipliedOut)
                            c[k] = quantize8(srgbEncode(std::clamp(p[k] * inv, 0.0f, 1.0f)) * a);
                        else
                            c[k] = linearToSrgb8(p[k] * inv);
                    }
                    c[3] = quantize8(a);
                }
                row[0] = c[bgra ? 2 : 0], row[1] = c[1], row[2] = c[bgra ? 0 : 2], row[3] = c[3];
            }
        }
    }

    void writeDirect8Rows(const IRect& t, const float* px) const {
        const PixelFormat f = dst->format();
        const std::size_t tw = static_cast<std::size_t>(t.width());
        const bool bgra = f == PixelFormat::BGRA8;
        for (int y = t.y0; y < t.y1; ++y) {
            std::uint8_t* row = dst->row(area.y1 - 1 - y) + static_cast<std::size_t>(t.x0 - area.x0) * 4;
            const float* p = px + static_cast<std::size_t>(y - t.y0) * tw * 4;
            if (bgra)
                writeDirect8<true>(p, row, tw, premultipliedOut);
            else
                writeDirect8<false>(p, row, tw, premultipliedOut);
        }
    }

    void writeDirectFloat(const IRect& t, const float* px) const {
        const std::size_t tw = static_cast<std::size_t>(t.width());
        // Float rows hold 4 floats per pixel. Opaque destinations force alpha to 1 on every pixel.
        for (int y = t.y0; y < t.y1; ++y)
            writeFloatDirect(
                px + static_cast<std::size_t>(y - t.y0) * tw * 4,
                reinterpret_cast<float*>(dst->row(area.y1 - 1 - y)) + static_cast<std::size_t>(t.x0 - area.x0) * 4, tw,
                premultipliedOut, dst->alphaMode() == AlphaMode::Opaque);
    }

    // Straight colour in the output space, then quantised: every other format and space.
    void writeGeneral(const IRect& t, float* px) const {
        const std::size_t n = t.area();
        const PixelFormat f = dst->format();
        const bool gray = f == PixelFormat::Gray8 || f == PixelFormat::Grayf;
        const std::size_t tw = static_cast<std::size_t>(t.width());
        // The whole tile is unpremultiplied first, because the colour conversions below act on
        // straight colour.
        for (std::size_t i = 0; i < n; ++i) unpremultiply(px + i * 4);
        if (gray) {
            // Luma is taken from linear values. The result is then treated as linear working data
            // (Working{true}) when converted to the output space.
            workingToLinear(working, px, n);
            for (std::size_t i = 0; i < n; ++i) {
                float* p = px + i * 4;
                p[0] = p[1] = p[2] = graphics::luma(p[0], p[1], p[2]);
            }
            workingToSpace(space, Working{true}, px, n);
        } else {
            workingToSpace(space, working, px, n);
        }
        for (int y = t.y0; y < t.y1; ++y) {
            std::uint8_t* row = dst->row(area.y1 - 1 - y);
            const std::size_t x0 = static_cast<std::size_t>(t.x0 - area.x0);
            const float* p = px + static_cast<std::size_t>(y - t.y0) * tw * 4;
            for (std::size_t i = 0; i < tw; ++i, p += 4) {
                float a = std::isnan(p[3]) ? 0.0f : std::clamp(p[3], 0.0f, 1.0f);
                if (dst->alphaMode() == AlphaMode::Opaque) a = 1.0f;
                // Gray formats store no alpha, so their value is always multiplied by alpha, as if
                // composited over black, even for straight output.
                const float k = (premultipliedOut || gray) ? a : 1.0f;
                float c[4] = {p[0] * k, p[1] * k, p[2] * k, a};
                for (float& v : c)
                    if (std::isnan(v)) v = 0.0f;
                const std::size_t x = x0 + i;
                // Each format has its own pixel size: RGBA8 and BGRA8 take 4 bytes, RGBA16 8,
                // RGBAf 16, Gray8 1 and Grayf 4. Any format not listed here writes nothing.
                switch (f) {
                    case PixelFormat::RGBA8:
                        for (int j = 0; j < 4; ++j) row[x * 4 + j] = quantize8(c[j]);
                        break;
                    case PixelFormat::BGRA8:
                        row[x * 4] = quantize8(c[2]), row[x * 4 + 1] = quantize8(c[1]),
                                row[x * 4 + 2] = quantize8(c[0]), row[x * 4 + 3] = quantize8(c[3]);
                        break;
                    case PixelFormat::RGBA16: {
                        std::uint16_t v[4] = {quantize16(c[0]), quantize16(c[1]), quantize16(c[2]), quantize16(c[3])};
                        std::memcpy(row + x * 8, v, 8);
                        break;
                    }
                    case PixelFormat::RGBAf:
                        std::memcpy(row + x * 16, c, 16);
                        break;
                    case PixelFormat::Gray8:
                        row[x] = quantize8(c[0]);
                        break;
                    case PixelFormat::Grayf:
                        std::memcpy(row + x * 4, c, 4);
                        break;
                }
            }
        }
    }
};

}  // namespace

Context::Context(ContextOptions options) : options_(std::move(options)) {
    // A value of 0 (negatives clamp to it) leaves the choice to the default tile sizes below.
    options_.tileWidth = std::clamp(options_.tileWidth, 0, 4096);
    options_.tileHeight = std::clamp(options_.tileHeight, 0, 4096);
}

namespace {

// One render into the bitmap `destination()` gives once the intermediates are computed: made
// only then, it can take pages the preparation gave back.
template <class Destination>
Status renderInto(const ContextOptions& options, const Image& image, const IRect& area, Destination&& destination) {
    Eval ev;
    ev.working = workingFor(options.workingColorSpace);
    const Node& root = nodeOf(image);
    const bool ownTiles = options.tileWidth > 0 || options.tileHeight > 0;
    // Carried intermediates are installed on the thread by a BandSession. Without one, nothing
    // carries over between renders.
    if (CarriedIntermediates* carry = carriedOnThisThread()) {
        // Only the same image in the same working space may take the last render's pixels.
        if (carry->root != image.node() || carry->working.linear != ev.working.linear) {
            carry->stored.clear();
            carry->root = image.node();
            carry->working = ev.working;
        }
        ev.carry = carry;
    }
    const bool prepared = prepare(ev, root, area, !ownTiles);
    // The cache is kept for the next render on this thread only when preparation succeeded. A
    // failure clears it.
    if (ev.carry) ev.carry->stored = prepared ? ev.cache : decltype(ev.cache){};
    if (!prepared) {
        foundation::dlog("image: render refused: out of memory for an intermediate");
        return renderError(RenderError::OutOfMemory, "out of memory for an intermediate image");
    }
    Result<Bitmap*> dst = destination();
    if (!dst) return dst.error();
    Bitmap& out = **dst;

    // The fast-path flags start false and are decided below from the destination.
    Writer w{&out, area, ev.working, describe(out.colorSpace()), out.alphaMode() == AlphaMode::Premultiplied,
             false, false};
    const PixelFormat f = out.format();
    // This differs from direct8 only in working linearity, so at most one of the two holds. Both
    // need 8-bit RGBA or BGRA, a nonlinear, non-gray, non-LCMS space and a non-opaque bitmap.
    w.fastSRGB8 = ev.working.linear && (f == PixelFormat::RGBA8 || f == PixelFormat::BGRA8) && !w.space.lcms &&
                  !w.space.linear && !w.space.gray && out.alphaMode() != AlphaMode::Opaque;
    w.direct8 = !ev.working.linear && (f == PixelFormat::RGBA8 || f == PixelFormat::BGRA8) && !w.space.lcms &&
                !w.space.linear && !w.space.gray && out.alphaMode() != AlphaMode::Opaque;

    w.directFloat = f == PixelFormat::RGBAf && !w.space.lcms && !w.space.gray && !w.space.clip &&
                    w.space.linear == ev.working.linear;
    int tw = options.tileWidth > 0 ? options.tileWidth : kTileWidth;
    int th = options.tileHeight > 0 ? options.tileHeight : kTileHeight;
    // Strip sizes chosen during preparation override the tile options.
    if (ev.stripHeight > 0) tw = ev.stripWidth, th = ev.stripHeight;
    forEachTile(area, tw, th, [&](const IRect& t) {
        // Each tile gets its own scratch buffer of area × 4 floats. It is evaluated and written
        // before the next tile.
        Scratch buf(t.area() * 4);
        evaluateCached(ev, root, t, buf.data());
        w.write(t, buf.data());
    });
    return Status::success();
}

}  // namespace

// Installs this session's intermediates for the current thread and remembers the outer ones, so
// sessions nest.
BandSession::BandSession()
    : carried_(std::make_unique<CarriedIntermediates>()), outer_(carriedOnThisThread()) {
    carriedOnThisThread() = carried_.get();
}

// Restores the outer session, so sessions must end on their own thread in reverse order.
BandSession::~BandSession() { carriedOnThisThread() = outer_; }

Result<Bitmap> Context::render(const Image& image, const Rect& rect, PixelFormat format,
                               const graphics::ColorSpace& space) const {
    auto area = renderArea(rect);
    if (!area) {
        foundation::dlog("image: render refused: ", area.error().description);
        return area.error();
    }
    const AlphaMode alpha = options_.outputPremultiplied ? AlphaMode::Premultiplied : AlphaMode::Straight;
    Bitmap out;
    Status s = renderInto(options_, image, *area, [&]() -> Result<Bitmap*> {
        // Allocation waits until the intermediates exist, so a failed preparation allocates no
        // output.
        out = Bitmap::allocateUninitialized(area->width(), area->height(), format, space, alpha);  // all written
        if (!out.valid()) return renderError(RenderError::OutOfMemory, "out of memory for the rendered bitmap");
        return &out;
    });
    if (!s) return s.error();
    return out;
}

// The destination must be valid and match the area's size. Its format, colour space and alpha mode
// decide how pixels are written.
Status Context::render(const Image& image, const Rect& rect, Bitmap& destination) const {
    auto areaR = renderArea(rect);
    if (!areaR) {
        foundation::dlog("image: render refused: ", areaR.error().description);
        return areaR.error();
    }
    const IRect area = *areaR;
    if (!destination.valid() || destination.width() != area.width() || destination.height() != area.height())
        return renderError(RenderError::DestinationMismatch, "destination bitmap does not match the render rectangle");
    return renderInto(options_, image, area, [&]() -> Result<Bitmap*> { return &destination; });
}

}  // namespace platform::image
