// Turns a sample photograph into the JPEG the bundle ships and, on request, makes its grey
// "_hdr" gain-map companion (bright where the picture's highlights are).
//   orvo-sample-convert IN OUT.jpg [--gain-map OUT_hdr.jpg]
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "platform/imageio/ImageDestination.h"
#include "platform/imageio/ImageSource.h"

namespace imageio = platform::imageio;
using platform::graphics::AlphaMode;
using platform::graphics::Bitmap;
using platform::graphics::ColorSpace;
using platform::graphics::PixelFormat;

namespace {

constexpr double kQuality = 0.95;

bool write(const std::string& path, const Bitmap& bitmap) {
    // A failure to open the destination returns false without printing a message.
    auto d = imageio::ImageDestination::toFile(path, imageio::types::jpeg);
    if (!d) return false;
    auto s = d->addImage(bitmap, {{imageio::keys::lossyCompressionQuality, kQuality}});
    // Finalizes only when adding the image succeeded; either failure is printed below.
    if (s) s = d->finalize();
    if (!s) std::fprintf(stderr, "orvo-sample-convert: %s: %s\n", path.c_str(), s.error().message().c_str());
    return bool(s);
}

// The largest component of each pixel, rising smoothly from 0 at 0.6 to 1 at 1.0.
Bitmap gainMapOf(const Bitmap& rgba) {
    // One grey byte per pixel, the same size as the source picture.
    Bitmap out = Bitmap::allocate(rgba.width(), rgba.height(), PixelFormat::Gray8, ColorSpace::sRGB(), AlphaMode::Opaque);
    for (int y = 0; y < rgba.height(); ++y)
        for (int x = 0; x < rgba.width(); ++x) {
            const std::uint8_t* p = rgba.row(y) + 4 * x;
            const double m = std::max({p[0], p[1], p[2]}) / 255.0;
            // A component of 204 gives m 0.8 and t 0.5; the smoothstep gives 0.5, and
            // lround(127.5) writes 128. Anything up to 153 writes 0.
            const double t = std::clamp((m - 0.6) / 0.4, 0.0, 1.0);
            out.row(y)[x] = static_cast<std::uint8_t>(std::lround(255.0 * t * t * (3 - 2 * t)));
        }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    // Accepts either exactly IN and OUT, or those two followed by --gain-map and a path; anything
    // else exits with 2.
    if (argc != 3 && !(argc == 5 && std::string(argv[3]) == "--gain-map")) {
        std::fprintf(stderr, "usage: orvo-sample-convert IN OUT.jpg [--gain-map OUT_hdr.jpg]\n");
        return 2;
    }
    auto source = imageio::ImageSource::fromFile(argv[1]);
    if (!source) {
        std::fprintf(stderr, "orvo-sample-convert: %s: %s\n", argv[1], source.error().message().c_str());
        return 1;
    }
    imageio::DecodeOptions options;
    // Orientation is applied while decoding, so the JPEG and its gain map come out upright.
    options.applyOrientation = true;
    auto decoded = source->decode(0, options);
    if (!decoded) {
        std::fprintf(stderr, "orvo-sample-convert: %s: %s\n", argv[1], decoded.error().message().c_str());
        return 1;
    }
    // Every sample becomes 8-bit RGBA, so grey sources ship as colour JPEGs like the rest.
    Bitmap rgba = Bitmap::allocate(decoded->width(), decoded->height(), PixelFormat::RGBA8, ColorSpace::sRGB(),
                                   AlphaMode::Opaque);
    for (int y = 0; y < rgba.height(); ++y)
        for (int x = 0; x < rgba.width(); ++x) {
            std::uint8_t* q = rgba.row(y) + 4 * x;
            // The format is checked for every pixel, so an unsupported source fails on the first
            // pixel before anything is written.
            if (decoded->format() == PixelFormat::Gray8) {
                q[0] = q[1] = q[2] = decoded->row(y)[x];
            } else if (decoded->format() == PixelFormat::RGBA8) {
                std::copy_n(decoded->row(y) + 4 * x, 3, q);
            } else {
                std::fprintf(stderr, "orvo-sample-convert: %s: only 8-bit pictures are samples\n", argv[1]);
                return 1;
            }
            // Alpha is always opaque; any source alpha is dropped.
            q[3] = 255;
        }
    if (!write(argv[2], rgba)) return 1;
    // The gain map is taken from the converted RGBA, so a grey source gets its map from the copied
    // grey values. If the main JPEG fails, no gain map is written.
    if (argc == 5 && !write(argv[4], gainMapOf(rgba))) return 1;
    return 0;
}
