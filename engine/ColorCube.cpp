/*
 * Converts decoded images into the forms the colour engine needs. packedRGBA8 normalises every
 * listed pixel layout to tight 8-bit RGBA. makeCubeData turns a packed stock image into a float
 * cube table, and blendSkinTones composites two images with a fixed opacity. Both of those go
 * through packedRGBA8 first, so they can index pixels as plain 4-byte runs whatever the source
 * format or row padding.
 */
#include "engine/ColorCube.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace orvo {

using platform::graphics::AlphaMode;
using platform::graphics::PixelFormat;

// Answers each enumerator's spelling exactly as declared; the fallback covers values cast from
// outside the enumeration.
std::string_view colorCubeErrorName(ColorCubeError e) {
    switch (e) {
        case ColorCubeError::incorrectImageSize:
            return "incorrectImageSize";
        case ColorCubeError::missingImageData:
            return "missingImageData";
        case ColorCubeError::unableToCreateDataProvider:
            return "unableToCreateDataProvider";
        case ColorCubeError::unableToGetBitmpaDataBuffer:
            return "unableToGetBitmpaDataBuffer";
    }
    return "unknown";
}

namespace {

// Rounds a unit float to a byte: 0.5 gives lround(127.5) = 128. The negated comparison sends NaN
// and anything at or below 0 to 0, and anything at or above 1 goes to 255.
std::uint8_t unitToByte(float v) {
    if (!(v > 0.0f)) return 0;  // also NaN
    if (v >= 1.0f) return 255;
    return static_cast<std::uint8_t>(std::lround(v * 255.0f));
}

}  // namespace

std::optional<Bitmap> packedRGBA8(const Bitmap& image) {
    if (!image.valid()) return std::nullopt;
    const int w = image.width(), h = image.height();
    const std::size_t packedRow = std::size_t(w) * 4;
    // This is the fast path for RGBA8 with no row padding: the same bitmap is returned, sharing
    // its pixels. Every other layout falls through to a copy.
    if (image.format() == PixelFormat::RGBA8 && image.bytesPerRow() == packedRow) return image;

    // The copy keeps the source's colour space and alpha mode; only the memory layout changes.
    Bitmap out = Bitmap::allocateUninitialized(w, h, PixelFormat::RGBA8, image.colorSpace(), image.alphaMode());
    if (!out.valid()) return std::nullopt;
    for (int y = 0; y < h; ++y) {
        std::uint8_t* d = out.row(y);
        switch (image.format()) {
            case PixelFormat::RGBA8:
                std::memcpy(d, image.row(y), packedRow);
                break;
            case PixelFormat::BGRA8: {
                const std::uint8_t* s = image.row(y);
                // BGRA to RGBA swaps the first and third byte of each pixel.
                for (int x = 0; x < w; ++x, s += 4, d += 4) d[0] = s[2], d[1] = s[1], d[2] = s[0], d[3] = s[3];
                break;
            }
            case PixelFormat::RGBA16: {
                const auto* s = image.rowAs<std::uint16_t>(y);
                // packedRow counts components, not pixels, so this walks all four channels. The
                // result is rounded as (v·255 + 32767) / 65535: 65535 gives 255, 32768 gives 128
                // and 257 gives 1.
                for (std::size_t i = 0; i < packedRow; ++i)
                    d[i] = static_cast<std::uint8_t>((s[i] * 255u + 32767u) / 65535u);
                break;
            }
            case PixelFormat::RGBAf: {
                const auto* s = image.rowAs<float>(y);
                for (std::size_t i = 0; i < packedRow; ++i) d[i] = unitToByte(s[i]);
                break;
            }
            case PixelFormat::Gray8: {
                const std::uint8_t* s = image.row(y);
                // Grey is copied into red, green and blue, and alpha is set to fully opaque.
                for (int x = 0; x < w; ++x, d += 4) d[0] = d[1] = d[2] = s[x], d[3] = 255;
                break;
            }
            case PixelFormat::Grayf: {
                const auto* s = image.rowAs<float>(y);
                for (int x = 0; x < w; ++x, d += 4) d[0] = d[1] = d[2] = unitToByte(s[x]), d[3] = 255;
                break;
            }
        }
    }
    return out;
}

platform::foundation::Result<CubeBytes, ColorCubeError> makeCubeData(const Bitmap& image, int dimension) {
    const long long w = image.width();
    const long long n = dimension;
    // Requires w² = n³, so that width × width pixels hold exactly n³ entries. For the stock
    // dimension 64, 64³ = 262144 = 512², so the width must be 512. The products are taken in long
    // long so that large sizes cannot overflow int.
    if (w <= 0 || n <= 0 || w * w != n * n * n) return ColorCubeError::incorrectImageSize;
    // The checks run in a fixed order: a bad size is reported before an unreadable bitmap, which
    // is reported before a failed repack.
    if (!image.valid()) return ColorCubeError::unableToCreateDataProvider;
    auto packed = packedRGBA8(image);
    if (!packed) return ColorCubeError::unableToGetBitmpaDataBuffer;
    // The table reads width × width pixels: a shorter image would be read past its end.
    const std::size_t components = std::size_t(w) * std::size_t(w) * 4;
    if (packed->byteCount() < components) return ColorCubeError::incorrectImageSize;

    // The lookup table is built once, on first use; C++ makes this static initialisation
    // thread-safe. Byte 255 maps to exactly 1.0.
    static const std::array<float, 256> byteToUnit = [] {
        std::array<float, 256> t{};
        for (int i = 0; i < 256; ++i) t[i] = static_cast<float>(i) / 255.0f;
        return t;
    }();
    // out is sized in bytes (four floats per entry) and is written through a float pointer into
    // the vector's storage.
    CubeBytes out(components * sizeof(float));
    float* f = reinterpret_cast<float*>(out.data());
    const std::uint8_t* s = packed->data();
    // Only the first width × width pixels are read; any further rows of the packed image are
    // ignored.
    for (std::size_t i = 0; i < components; ++i) f[i] = byteToUnit[s[i]];
    // An opaque image's alpha bytes carry nothing: the table says opaque whatever they hold.
    if (packed->alphaMode() == AlphaMode::Opaque)
        for (std::size_t i = 3; i < components; i += 4) f[i] = 1.0f;
    return out;
}

std::optional<Bitmap> blendSkinTones(const Bitmap& top, const Bitmap& bottom, double alpha) {
    const double c = alpha * 255.0;
    // Opacity is checked in byte units and must lie in the open range (-1, 256). So 1.0 (c = 255)
    // passes, a slightly negative value truncates to 0, and NaN or an infinity is refused.
    if (!std::isfinite(c) || c <= -1.0 || c >= 256.0) return std::nullopt;
    if (top.width() != bottom.width() || top.height() != bottom.height()) return std::nullopt;
    auto t = packedRGBA8(top);
    auto b = packedRGBA8(bottom);
    if (!t || !b) return std::nullopt;

    // This truncates rather than rounds: an opacity of 0.5 gives c = 127.5 and k = 127.
    const unsigned k = static_cast<unsigned>(std::clamp(static_cast<int>(c), 0, 255));
    // An opaque image's alpha bytes are replaced by 255 below. A straight top has its colour
    // multiplied by its alpha, while a premultiplied top is only scaled by 255. The bottom's
    // colour bytes are used as stored.
    const bool topPremultiplied = t->alphaMode() == AlphaMode::Premultiplied;
    const bool topOpaque = t->alphaMode() == AlphaMode::Opaque;
    const bool bottomOpaque = b->alphaMode() == AlphaMode::Opaque;
    // The output is always straight-alpha device RGB, whatever modes the inputs had.
    Bitmap out = Bitmap::allocateUninitialized(t->width(), t->height(), PixelFormat::RGBA8,
                                               platform::graphics::ColorSpace::deviceRGB(), AlphaMode::Straight);
    if (!out.valid()) return std::nullopt;
    const std::size_t pixels = std::size_t(t->width()) * std::size_t(t->height());
    const std::uint8_t* ts = t->data();
    const std::uint8_t* bs = b->data();
    std::uint8_t* d = out.data();
    constexpr std::uint64_t kFull = 255u * 255u;
    for (std::size_t i = 0; i < pixels; ++i, ts += 4, bs += 4, d += 4) {
        const std::uint64_t ta = topOpaque ? 255u : ts[3];
        const std::uint64_t ba = bottomOpaque ? 255u : bs[3];
        if (ta * k == 0) {  // a clear top (most of a skin-tone overlay) leaves the bottom as it is
            d[0] = bs[0], d[1] = bs[1], d[2] = bs[2], d[3] = static_cast<std::uint8_t>(ba);
            continue;
        }
        // The bottom's weight is keep = 255² − ta·k. Example: an opaque top (ta = 255) with k =
        // 127 gives keep = 65025 − 32385 = 32640. A top channel of 200 over a bottom of 100 then
        // gives (6477000 + 3264000 + 32512) / 65025 = 150.
        const std::uint64_t keep = kFull - ta * k;  // the bottom's share, in 255² units
        for (int ch = 0; ch < 3; ++ch) {
            // The premultiplied top in 255² units (already premultiplied: scale only).
            const std::uint64_t tp = topPremultiplied ? ts[ch] * 255u : ts[ch] * ta;
            const std::uint64_t v = (tp * k + bs[ch] * keep + kFull / 2) / kFull;
            d[ch] = static_cast<std::uint8_t>(std::min<std::uint64_t>(v, 255u));
        }
        // Alpha follows the same weighting, in 255³ units divided back to bytes. With the example
        // above and an opaque bottom, (8258175 + 8323200 + 32512) / 65025 = 255. The min guards
        // against the rounding overshooting a byte.
        const std::uint64_t a = (ta * k * 255u + ba * keep + kFull / 2) / kFull;
        d[3] = static_cast<std::uint8_t>(std::min<std::uint64_t>(a, 255u));
    }
    return out;
}

}  // namespace orvo
