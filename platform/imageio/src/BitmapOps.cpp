// Pixel format conversions the codecs need around them.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "Internal.h"

namespace platform::imageio {

using graphics::AlphaMode;
using graphics::Bitmap;
using graphics::PixelFormat;

namespace {

// Straight-alpha RGBA in 0…1 for any source pixel.
void pixelAt(const Bitmap& b, int x, int y, float out[4]) {
    // row() gives the raw bytes of row y; each case reads them at its format's component size, so
    // x counts whole pixels (four components, or one for grey).
    const auto* row = b.row(y);
    switch (b.format()) {
        case PixelFormat::RGBA8:
            for (int c = 0; c < 4; ++c) out[c] = row[x * 4 + c] / 255.0f;
            break;
        // BGRA8 stores blue first, so bytes 2, 1 and 0 become red, green and blue; for example the
        // bytes {10, 20, 30, 255} give red 30/255.
        case PixelFormat::BGRA8:
            out[0] = row[x * 4 + 2] / 255.0f;
            out[1] = row[x * 4 + 1] / 255.0f;
            out[2] = row[x * 4] / 255.0f;
            out[3] = row[x * 4 + 3] / 255.0f;
            break;
        case PixelFormat::RGBA16: {
            const auto* p = reinterpret_cast<const std::uint16_t*>(row);
            for (int c = 0; c < 4; ++c) out[c] = p[x * 4 + c] / 65535.0f;
            break;
        }
        case PixelFormat::RGBAf: {
            const auto* p = reinterpret_cast<const float*>(row);
            for (int c = 0; c < 4; ++c) out[c] = p[x * 4 + c];
            break;
        }
        case PixelFormat::Gray8:
            out[0] = out[1] = out[2] = row[x] / 255.0f;
            out[3] = 1.0f;
            break;
        case PixelFormat::Grayf:
            out[0] = out[1] = out[2] = reinterpret_cast<const float*>(row)[x];
            out[3] = 1.0f;
            break;
    }
    // Opaque bitmaps ignore their stored alpha. Premultiplied colour is divided only for alpha
    // strictly between 0 and 1: at 0 the colour stays as stored, which avoids a division by zero,
    // and at 1 the division would change nothing. For example, 0.25 with alpha 0.5 becomes 0.5.
    if (b.alphaMode() == AlphaMode::Opaque)
        out[3] = 1.0f;
    else if (b.alphaMode() == AlphaMode::Premultiplied && out[3] > 0.0f && out[3] < 1.0f)
        for (int c = 0; c < 3; ++c) out[c] = out[c] / out[3];
    // After the division a component can exceed 1, and a float source can hold NaN. Clamping, with
    // NaN turned into 0, keeps every value in 0…1 so callers can scale it to integers without
    // overflow.
    for (int c = 0; c < 4; ++c) out[c] = std::clamp(std::isnan(out[c]) ? 0.0f : out[c], 0.0f, 1.0f);
}

}  // namespace

namespace {

// Straight-alpha RGBA of component type T (8 or 16 bits), converting any source layout.
template <class T>
Bitmap toStraight(const Bitmap& src, PixelFormat format) {
    if (!src.valid()) return {};
    const AlphaMode mode = src.alphaMode() == AlphaMode::Opaque ? AlphaMode::Opaque : AlphaMode::Straight;
    // A source already in the target format with straight or opaque alpha is returned unchanged,
    // with no per-pixel pass.
    if (src.format() == format && src.alphaMode() != AlphaMode::Premultiplied) return src;
    Bitmap dst = Bitmap::allocate(src.width(), src.height(), format, src.colorSpace(), mode);
    if (!dst.valid()) return dst;
    constexpr float kMax = static_cast<float>(std::numeric_limits<T>::max());
    float px[4];
    for (int y = 0; y < src.height(); ++y) {
        auto* out = dst.rowAs<T>(y);
        for (int x = 0; x < src.width(); ++x) {
            pixelAt(src, x, y, px);
            // Values round to nearest: 0.5 × 255 = 127.5 gives 128. For 16-bit output kMax is
            // 65535.
            for (int c = 0; c < 4; ++c) out[x * 4 + c] = T(std::lround(px[c] * kMax));
        }
    }
    return dst;
}

bool everyAlphaFull(const Bitmap& b) {
    for (int y = 0; y < b.height(); ++y) {
        const std::uint8_t* row = b.row(y);
        // ANDing a row's alpha bytes leaves 0xFF only when every one is 0xFF, so one test per row
        // is enough. It reads byte 3 of each 4-byte pixel, the RGBA8 layout its only caller
        // passes.
        std::uint8_t all = 0xFF;
        for (int x = 0; x < b.width(); ++x) all &= row[x * 4 + 3];
        if (all != 0xFF) return false;
    }
    return true;
}

// Premultiplied RGBA8 to straight, with exactly the arithmetic of pixelAt and toStraight.
Bitmap unpremultipliedRGBA8(const Bitmap& src) {
    // A render of a photo is opaque all over: its bytes are already straight.
    if (everyAlphaFull(src)) {
        Bitmap same = src;
        same.setAlphaMode(AlphaMode::Straight);
        return same;
    }
    Bitmap dst = Bitmap::allocateUninitialized(src.width(), src.height(), PixelFormat::RGBA8, src.colorSpace(),
                                               AlphaMode::Straight);
    if (!dst.valid()) return dst;
    const std::size_t rowBytes = std::size_t(src.width()) * 4;
    for (int y = 0; y < src.height(); ++y) {
        const std::uint8_t* in = src.row(y);
        std::uint8_t* out = dst.row(y);
        // Copying the whole row first carries the alpha bytes and the fully transparent or opaque
        // pixels over, so the loop rewrites only partly transparent colour.
        std::memcpy(out, in, rowBytes);
        for (std::size_t i = 0; i < rowBytes; i += 4) {
            const std::uint8_t a = in[i + 3];
            if (a == 0 || a == 0xFF) continue;  // kept as they are, as pixelAt does
            const float alpha = a / 255.0f;
            for (int c = 0; c < 3; ++c)
                out[i + c] = std::uint8_t(std::lround(std::clamp((in[i + c] / 255.0f) / alpha, 0.0f, 1.0f) * 255.0f));
        }
    }
    return dst;
}

}  // namespace

Bitmap toRGBA8Straight(const Bitmap& src) {
    if (src.valid() && src.format() == PixelFormat::RGBA8 && src.alphaMode() == AlphaMode::Premultiplied)
        return unpremultipliedRGBA8(src);
    return toStraight<std::uint8_t>(src, PixelFormat::RGBA8);
}
Bitmap toRGBA16Straight(const Bitmap& src) { return toStraight<std::uint16_t>(src, PixelFormat::RGBA16); }

}  // namespace platform::imageio
