/*
 * Builds synthetic test pictures and wraps ImageSource and ImageDestination into one-call helpers
 * that encode, rewrite, read properties and decode, all in memory. The helpers report trouble
 * through gtest EXPECT macros instead of returning errors, so a test keeps running and shows the
 * first step that broke. propsOf and decodeOk fall back to an empty Dict or Bitmap when a source
 * cannot be opened. rewrite hands its optional properties straight to addImageFromSource, so tests
 * can compare keeping the source's metadata (nullopt) with replacing it (a Dict). photoLike
 * supplies input, and psnr and samePixels compare decoded results.
 */
#pragma once
// Pictures made in code for the image I/O tests.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "platform/imageio/ImageDestination.h"
#include "platform/imageio/ImageSource.h"

namespace imageio_test {

using namespace platform::imageio;
using platform::graphics::AlphaMode;
using platform::graphics::Bitmap;
using platform::graphics::ColorSpace;
using platform::graphics::PixelFormat;

// Smooth shading with edges and fine texture, like a photo rather than noise.
inline Bitmap photoLike(int w, int h) {
    // Red rises left to right, green rises top to bottom, and blue falls toward the bottom right.
    // A disc of radius 0.2 (0.04 is 0.2 squared) centred at (0.6, 0.4) adds 50 to red and takes 80
    // from blue, and tex adds a ripple of up to ±12. Each value is clamped to 0–255 before
    // narrowing, so nothing wraps.
    Bitmap b = Bitmap::allocate(w, h, PixelFormat::RGBA8, ColorSpace::sRGB(), AlphaMode::Opaque);
    for (int y = 0; y < h; ++y) {
        auto* p = b.row(y);
        for (int x = 0; x < w; ++x) {
            const double fx = double(x) / w, fy = double(y) / h;
            const bool disc = (fx - 0.6) * (fx - 0.6) + (fy - 0.4) * (fy - 0.4) < 0.04;
            const double tex = 12.0 * std::sin(x * 0.7) * std::sin(y * 0.5);
            p[x * 4 + 0] = std::uint8_t(std::clamp(40 + 160 * fx + tex + (disc ? 50 : 0), 0.0, 255.0));
            p[x * 4 + 1] = std::uint8_t(std::clamp(60 + 120 * fy + tex, 0.0, 255.0));
            p[x * 4 + 2] = std::uint8_t(std::clamp(180 - 100 * fx * fy + (disc ? -80 : 0), 0.0, 255.0));
            p[x * 4 + 3] = 255;
        }
    }
    return b;
}

// PSNR over the RGB channels of two RGBA8 bitmaps of one size.
inline double psnr(const Bitmap& a, const Bitmap& b) {
    double se = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            for (int c = 0; c < 3; ++c) {
                const double d = double(a.row(y)[x * 4 + c]) - double(b.row(y)[x * 4 + c]);
                se += d * d;
            }
    const double mse = se / (double(a.width()) * a.height() * 3);
    // The alpha byte is skipped, and identical images give 99 instead of infinity. For example,
    // mse 1 gives 10·log10(65025) ≈ 48.1.
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

inline bool samePixels(const Bitmap& a, const Bitmap& b) {
    if (a.width() != b.width() || a.height() != b.height() || a.format() != b.format()) return false;
    // Compares only width × bytes-per-pixel bytes of each row, so any row padding is ignored.
    const std::size_t n = std::size_t(a.width()) * platform::graphics::bytesPerPixel(a.format());
    for (int y = 0; y < a.height(); ++y)
        if (std::memcmp(a.row(y), b.row(y), n) != 0) return false;
    return true;
}

inline Bytes encode(std::string_view type, const Bitmap& b, const Dict& props = {}) {
    auto d = ImageDestination::toData(type);
    EXPECT_TRUE(d.ok());
    EXPECT_TRUE(d->addImage(b, props).ok());
    // finalize must run before data() holds a complete file; the bytes are returned even when a
    // step failed.
    auto s = d->finalize();
    EXPECT_TRUE(s.ok()) << s.error().message();
    return d->data();
}

// nullopt makes the destination keep the source's metadata, while a Dict (even an empty one)
// replaces it.
inline Bytes rewrite(const Bytes& file, std::optional<Dict> props) {
    auto src = ImageSource::fromData(file);
    EXPECT_TRUE(src.ok());
    auto d = ImageDestination::toData(src->type());
    EXPECT_TRUE(d->addImageFromSource(*src, 0, std::move(props)).ok());
    auto s = d->finalize();
    EXPECT_TRUE(s.ok()) << s.error().message();
    return d->data();
}

inline Dict propsOf(const Bytes& file) {
    auto src = ImageSource::fromData(file);
    EXPECT_TRUE(src.ok()) << src.error().message();
    if (!src) return {};
    auto p = src->properties(0);
    EXPECT_TRUE(p.ok());
    return p ? *p : Dict{};
}

inline Bitmap decodeOk(const Bytes& file, DecodeOptions options = {}) {
    auto src = ImageSource::fromData(file);
    EXPECT_TRUE(src.ok()) << src.error().message();
    if (!src) return {};
    auto b = src->decode(0, options);
    EXPECT_TRUE(b.ok()) << b.error().message();
    return b ? *b : Bitmap{};
}

}  // namespace imageio_test
