// Pixel moves the codecs need around them: orientation, reduction and format conversion.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "Internal.h"

namespace platform::imageio {
namespace {

using graphics::AlphaMode;
using graphics::Bitmap;
using graphics::PixelFormat;

template <class T>
void resizeT(const Bitmap& src, Bitmap& dst, int channels) {
    const double sx = double(src.width()) / dst.width(), sy = double(src.height()) / dst.height();
    std::vector<int> x0(dst.width()), x1(dst.width());
    for (int x = 0; x < dst.width(); ++x) {
        x0[x] = std::min(src.width() - 1, int(x * sx));
        x1[x] = std::max(x0[x] + 1, std::min(src.width(), int((x + 1) * sx)));
    }
    std::vector<double> acc(static_cast<std::size_t>(dst.width()) * channels);
    for (int y = 0; y < dst.height(); ++y) {
        const int y0 = std::min(src.height() - 1, int(y * sy));
        const int y1 = std::max(y0 + 1, std::min(src.height(), int((y + 1) * sy)));
        std::fill(acc.begin(), acc.end(), 0.0);
        for (int yy = y0; yy < y1; ++yy) {
            const T* row = src.rowAs<T>(yy);
            for (int x = 0; x < dst.width(); ++x)
                for (int xx = x0[x]; xx < x1[x]; ++xx)
                    for (int c = 0; c < channels; ++c) acc[std::size_t(x) * channels + c] += double(row[xx * channels + c]);
        }
        T* out = dst.rowAs<T>(y);
        for (int x = 0; x < dst.width(); ++x) {
            const double n = double(y1 - y0) * double(x1[x] - x0[x]);
            for (int c = 0; c < channels; ++c) {
                const double v = acc[std::size_t(x) * channels + c] / n;
                if constexpr (std::is_floating_point_v<T>) out[x * channels + c] = T(v);
                else out[x * channels + c] = T(v + 0.5);
            }
        }
    }
}

}  // namespace

Bitmap orient(const Bitmap& src, int o) {
    if (o < 2 || o > 8 || !src.valid()) return src;
    const int W = src.width(), H = src.height();
    const bool swap = o >= 5;
    Bitmap dst = Bitmap::allocate(swap ? H : W, swap ? W : H, src.format(), src.colorSpace(), src.alphaMode());
    if (!dst.valid()) return dst;
    const std::size_t bpp = graphics::bytesPerPixel(src.format());
    for (int y = 0; y < dst.height(); ++y) {
        std::uint8_t* out = dst.row(y);
        for (int x = 0; x < dst.width(); ++x) {
            int sx = x, sy = y;
            switch (o) {
                case 2: sx = W - 1 - x; break;
                case 3: sx = W - 1 - x; sy = H - 1 - y; break;
                case 4: sy = H - 1 - y; break;
                case 5: sx = y; sy = x; break;
                case 6: sx = y; sy = H - 1 - x; break;
                case 7: sx = W - 1 - y; sy = H - 1 - x; break;
                case 8: sx = W - 1 - y; sy = x; break;
            }
            std::memcpy(out + std::size_t(x) * bpp, src.row(sy) + std::size_t(sx) * bpp, bpp);
        }
    }
    return dst;
}

Bitmap resize(const Bitmap& src, int width, int height) {
    if (!src.valid() || width <= 0 || height <= 0) return {};
    if (width == src.width() && height == src.height()) return src;
    Bitmap dst = Bitmap::allocate(width, height, src.format(), src.colorSpace(), src.alphaMode());
    if (!dst.valid()) return dst;
    const int ch = graphics::channelCount(src.format());
    switch (src.format()) {
        case PixelFormat::RGBA8:
        case PixelFormat::BGRA8:
        case PixelFormat::Gray8: resizeT<std::uint8_t>(src, dst, ch); break;
        case PixelFormat::RGBA16: resizeT<std::uint16_t>(src, dst, ch); break;
        case PixelFormat::RGBAf:
        case PixelFormat::Grayf: resizeT<float>(src, dst, ch); break;
    }
    return dst;
}

namespace {

// Straight-alpha RGBA in 0…1 for any source pixel.
void pixelAt(const Bitmap& b, int x, int y, float out[4]) {
    const auto* row = b.row(y);
    switch (b.format()) {
        case PixelFormat::RGBA8:
            for (int c = 0; c < 4; ++c) out[c] = row[x * 4 + c] / 255.0f;
            break;
        case PixelFormat::BGRA8:
            out[0] = row[x * 4 + 2] / 255.0f; out[1] = row[x * 4 + 1] / 255.0f;
            out[2] = row[x * 4] / 255.0f; out[3] = row[x * 4 + 3] / 255.0f;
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
        case PixelFormat::Gray8: out[0] = out[1] = out[2] = row[x] / 255.0f; out[3] = 1.0f; break;
        case PixelFormat::Grayf: out[0] = out[1] = out[2] = reinterpret_cast<const float*>(row)[x]; out[3] = 1.0f; break;
    }
    if (b.alphaMode() == AlphaMode::Opaque) out[3] = 1.0f;
    else if (b.alphaMode() == AlphaMode::Premultiplied && out[3] > 0.0f && out[3] < 1.0f)
        for (int c = 0; c < 3; ++c) out[c] = out[c] / out[3];
    for (int c = 0; c < 4; ++c) out[c] = std::clamp(std::isnan(out[c]) ? 0.0f : out[c], 0.0f, 1.0f);
}

}  // namespace

Bitmap toRGBA8Straight(const Bitmap& src) {
    if (!src.valid()) return {};
    const AlphaMode mode = src.alphaMode() == AlphaMode::Opaque ? AlphaMode::Opaque : AlphaMode::Straight;
    if (src.format() == PixelFormat::RGBA8 && src.alphaMode() != AlphaMode::Premultiplied) return src;
    Bitmap dst = Bitmap::allocate(src.width(), src.height(), PixelFormat::RGBA8, src.colorSpace(), mode);
    if (!dst.valid()) return dst;
    float px[4];
    for (int y = 0; y < src.height(); ++y) {
        auto* out = dst.row(y);
        for (int x = 0; x < src.width(); ++x) {
            pixelAt(src, x, y, px);
            for (int c = 0; c < 4; ++c) out[x * 4 + c] = std::uint8_t(std::lround(px[c] * 255.0f));
        }
    }
    return dst;
}

Bitmap toRGBA16Straight(const Bitmap& src) {
    if (!src.valid()) return {};
    const AlphaMode mode = src.alphaMode() == AlphaMode::Opaque ? AlphaMode::Opaque : AlphaMode::Straight;
    if (src.format() == PixelFormat::RGBA16 && src.alphaMode() != AlphaMode::Premultiplied) return src;
    Bitmap dst = Bitmap::allocate(src.width(), src.height(), PixelFormat::RGBA16, src.colorSpace(), mode);
    if (!dst.valid()) return dst;
    float px[4];
    for (int y = 0; y < src.height(); ++y) {
        auto* out = dst.rowAs<std::uint16_t>(y);
        for (int x = 0; x < src.width(); ++x) {
            pixelAt(src, x, y, px);
            for (int c = 0; c < 4; ++c) out[x * 4 + c] = std::uint16_t(std::lround(px[c] * 65535.0f));
        }
    }
    return dst;
}

}  // namespace platform::imageio
