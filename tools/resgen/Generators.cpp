/*
 * Builds the bitmap for one parameter file, with `generate` dispatching on "kind" to look cubes, a
 * skin overlay, an Oklab gradient or grain. The look and skin images share the `cubeInput` layout,
 * so the same pixel in each stands for the same input colour. Grain comes from its own SplitMix
 * sequence, so a seed always gives the same texture.
 */
#include "tools/resgen/Generators.h"

#include <cstdint>
#include <vector>

#include "tools/resgen/Look.h"

namespace orvo::resgen {

using platform::graphics::AlphaMode;
using platform::graphics::ColorSpace;
using platform::graphics::PixelFormat;

namespace {

// Clamps, then rounds to nearest: 0.5 → 127.5 → 128.
std::uint8_t toByte(double v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); }

// ---- gradients ----

double workingLuma(const Vec3& display) { return 0.2125 * display[0] + 0.7154 * display[1] + 0.0721 * display[2]; }

std::optional<Bitmap> gradient(const ParamFile& p, std::string& error) {
    const int width = static_cast<int>(p.number("width", 256));
    const int height = static_cast<int>(p.number("height", 16));
    const bool matchLuma = p.number("match_luma", 0) != 0;
    auto stops = p.rows("stop", 4);
    // The comma expression stores the message and returns empty in one statement.
    if (auto why = p.problem()) return error = *why, std::nullopt;
    if (stops.size() < 2 || width < 2 || height < 1 || width > 4096 || height > 4096)
        return error = "a gradient needs two or more \"stop = t r g b\" lines and a sensible size", std::nullopt;
    // Rows compare by their first number, the position t, so the stops come out in order along the
    // ramp.
    std::sort(stops.begin(), stops.end());
    Bitmap out = Bitmap::allocate(width, height, PixelFormat::RGBA8, ColorSpace::sRGB(), AlphaMode::Opaque);
    for (int x = 0; x < width; ++x) {
        // The width is at least 2, so the divisor is never zero. t runs from 0 at the left to 1 at
        // the right.
        const double t = double(x) / (width - 1);
        std::size_t i = 0;
        while (i + 2 < stops.size() && t > stops[i + 1][0]) ++i;
        // The loop above stops at the segment containing t, and never moves past the last pair.
        // With stops at 0, 0.5 and 1 and t = 0.7, i = 1.
        const auto& a = stops[i];
        const auto& b = stops[i + 1];
        // The max guards two stops at the same position. A t outside the stops clamps to the
        // nearer end colour.
        const double f = std::clamp((t - a[0]) / std::max(b[0] - a[0], 1e-9), 0.0, 1.0);
        // Interpolate in Oklab: even steps in lightness and hue.
        const Vec3 la = linearToOklab(srgbToLinear(Vec3{a[1], a[2], a[3]}));
        const Vec3 lb = linearToOklab(srgbToLinear(Vec3{b[1], b[2], b[3]}));
        Vec3 lab{la[0] + f * (lb[0] - la[0]), la[1] + f * (lb[1] - la[1]), la[2] + f * (lb[2] - la[2])};
        Vec3 display = linearToSrgb(gamutMapped(lab));
        if (matchLuma) {
            // A colour map picks the sample by luma: keep the ramp's luma equal to its position
            // so a tint toning changes colour, not tone.
            double lo = 0, hi = 1;
            // Bisects Oklab lightness, keeping a and b, until the displayed luma equals t. Thirty
            // halvings leave an error near 1e-9, assuming luma rises with L.
            for (int k = 0; k < 30; ++k) {
                lab[0] = 0.5 * (lo + hi);
                display = linearToSrgb(gamutMapped(lab));
                (workingLuma(display) < t ? lo : hi) = lab[0];
            }
        }
        // Every row repeats the same colour, so the ramp varies only horizontally.
        for (int y = 0; y < height; ++y) {
            std::uint8_t* px = out.row(y) + x * 4;
            px[0] = toByte(display[0]), px[1] = toByte(display[1]), px[2] = toByte(display[2]), px[3] = 255;
        }
    }
    return out;
}

// ---- grain ----

// A small, portable generator: the textures must not depend on the standard library's.
struct SplitMix {
    std::uint64_t s;
    std::uint64_t next() {
        // Each call advances the state by a fixed step and scrambles it, so the stream depends
        // only on the seed.
        std::uint64_t z = (s += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    // The top bits, offset by half a step, give a value strictly between 0 and 1, which keeps the
    // log below finite.
    double uniform() { return (double(next() >> 11) + 0.5) * (1.0 / 9007199254740992.0); }
    // Box–Muller, with one output used per pair of uniforms.
    double gaussian() { return std::sqrt(-2.0 * std::log(uniform())) * std::cos(2.0 * kPi * uniform()); }
};

// Gaussian blur that wraps around the edges, so the texture tiles without seams.
void blurWrapped(std::vector<double>& v, int n, double sigma) {
    if (sigma <= 0) return;
    // Taps reach 3 sigma: sigma 2.5 gives r = 8 and a 17-tap kernel, normalised to sum 1.
    const int r = static_cast<int>(std::ceil(3 * sigma));
    std::vector<double> k(std::size_t(2 * r + 1));
    double sum = 0;
    for (int i = -r; i <= r; ++i) sum += k[std::size_t(i + r)] = std::exp(-0.5 * i * i / (sigma * sigma));
    for (double& w : k) w /= sum;
    std::vector<double> tmp(v.size());
    // Wraps negative indices too: with n = 512, −1 → 511.
    auto wrap = [n](int i) { return ((i % n) + n) % n; };
    // The blur is separable: a horizontal pass into `tmp`, then a vertical pass back into `v`.
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            double s = 0;
            for (int i = -r; i <= r; ++i) s += k[std::size_t(i + r)] * v[std::size_t(y * n + wrap(x + i))];
            tmp[std::size_t(y * n + x)] = s;
        }
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            double s = 0;
            for (int i = -r; i <= r; ++i) s += k[std::size_t(i + r)] * tmp[std::size_t(wrap(y + i) * n + x)];
            v[std::size_t(y * n + x)] = s;
        }
}

// Rescales to mean 0 and standard deviation 1, so `sigma` alone sets the grain's strength whatever
// the blur removed.
std::vector<double> normalisedNoise(SplitMix& rng, int n, double blur) {
    std::vector<double> v(std::size_t(n) * n);
    for (double& x : v) x = rng.gaussian();
    blurWrapped(v, n, blur);
    double mean = 0, var = 0;
    for (double x : v) mean += x;
    mean /= double(v.size());
    for (double x : v) var += (x - mean) * (x - mean);
    const double sd = std::sqrt(var / double(v.size()));
    for (double& x : v) x = (x - mean) / sd;
    return v;
}

std::optional<Bitmap> grain(const ParamFile& p, std::string& error) {
    const int size = static_cast<int>(p.number("size", 512));
    const double blur = p.number("blur", 0);
    const double sigma = p.number("sigma", 0.1);
    const double clumps = p.number("clumps", 0);
    const double clumpBlur = p.number("clump_blur", 2.5);
    const auto seed = static_cast<std::uint64_t>(p.number("seed", 1));
    if (auto why = p.problem()) return error = *why, std::nullopt;
    if (size < 16 || size > 2048 || blur < 0 || sigma <= 0 || sigma > 0.5)
        return error = "grain needs 16 ≤ size ≤ 2048, blur ≥ 0 and 0 < sigma ≤ 0.5", std::nullopt;
    // Fine and coarse noise come from one sequence, drawn in this order, so the seed determines
    // both.
    SplitMix rng{seed};
    // Fine silver grains plus, for the coarser stocks, larger clumps of them.
    auto fine = normalisedNoise(rng, size, blur);
    if (clumps > 0) {
        auto coarse = normalisedNoise(rng, size, clumpBlur);
        // For independent unit-variance fields, (1 + clumps²) × norm² = 1, so the mix keeps unit
        // deviation.
        const double norm = 1.0 / std::sqrt(1.0 + clumps * clumps);
        for (std::size_t i = 0; i < fine.size(); ++i) fine[i] = (fine[i] + clumps * coarse[i]) * norm;
    }
    // Mid grey is neutral under soft light.
    Bitmap out = Bitmap::allocate(size, size, PixelFormat::RGBA8, ColorSpace::sRGB(), AlphaMode::Opaque);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            // 0.5 ± sigma per unit of noise: sigma 0.1 moves one deviation about 25 levels from
            // 128, clamped at 0 and 255.
            const std::uint8_t g = toByte(0.5 + sigma * fine[std::size_t(y * size + x)]);
            std::uint8_t* px = out.row(y) + x * 4;
            px[0] = px[1] = px[2] = g, px[3] = 255;
        }
    return out;
}

}  // namespace

// For example, (130, 9) gives red 2/63, green (8 + 2)/63 and blue 1/63.
Vec3 cubeInput(int x, int y) { return {(x % 64) / 63.0, (8 * (y % 8) + x / 64) / 63.0, (y / 8) / 63.0}; }

// Calls `transform` once for each of the 262144 pixels.
Bitmap cubeImage(const std::function<Vec3(const Vec3&)>& transform) {
    Bitmap out = Bitmap::allocate(512, 512, PixelFormat::RGBA8, ColorSpace::sRGB(), AlphaMode::Opaque);
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 512; ++x) {
            const Vec3 c = transform(cubeInput(x, y));
            std::uint8_t* px = out.row(y) + x * 4;
            px[0] = toByte(c[0]), px[1] = toByte(c[1]), px[2] = toByte(c[2]), px[3] = 255;
        }
    return out;
}

std::optional<Bitmap> generate(const ParamFile& p, std::string& error) {
    const std::string kind = p.word("kind", "");
    if (kind == "colour" || kind == "mono") {
        auto look = Look::fromParams(p, error);
        if (!look) return std::nullopt;
        return cubeImage([&](const Vec3& c) { return look->render(c); });
    }
    if (kind == "skin") {
        auto skin = SkinTones::fromParams(p, error);
        if (!skin) return std::nullopt;
        // Straight alpha: the colour holds the rendered skin colour, and alpha holds the
        // membership weight.
        Bitmap out = Bitmap::allocate(512, 512, PixelFormat::RGBA8, ColorSpace::sRGB(), AlphaMode::Straight);
        for (int y = 0; y < 512; ++y)
            for (int x = 0; x < 512; ++x) {
                const Vec3 in = cubeInput(x, y);
                const double a = skin->membership(in);
                // Pixels outside the skin region keep their input colour under zero alpha.
                const Vec3 c = a > 0 ? skin->render(in) : in;
                std::uint8_t* px = out.row(y) + x * 4;
                px[0] = toByte(c[0]), px[1] = toByte(c[1]), px[2] = toByte(c[2]), px[3] = toByte(a);
            }
        return out;
    }
    if (kind == "gradient") return gradient(p, error);
    if (kind == "grain") return grain(p, error);
    // The message names a missing "kind" separately from an unrecognised one.
    error = kind.empty() ? "no \"kind\" line" : "unknown kind \"" + kind + "\"";
    return std::nullopt;
}

}  // namespace orvo::resgen
