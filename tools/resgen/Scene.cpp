/*
 * Paints a synthetic portrait and its depth map. generateScene reads and checks the parameters,
 * then samples shade at each pixel centre, adds per-channel grain and writes 8-bit colour and
 * millimetre depth. shade layers the scene from back to front: the wall with panels and a framed
 * picture, then the floor, body and neck, then the head with its features and hair. Each layer
 * blends colour by its coverage, but it sets depth only where that coverage passes one half.
 */
#include "tools/resgen/Scene.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace orvo::resgen {

using platform::graphics::AlphaMode;
using platform::graphics::Bitmap;
using platform::graphics::ColorSpace;
using platform::graphics::PixelFormat;

namespace {

using Rgb = std::array<double, 3>;

// Returns 0 below e0 and 1 above e1, with 3t²−2t³ between; halfway gives 0.5.
double smoothstep(double e0, double e1, double x) {
    const double t = std::clamp((x - e0) / (e1 - e0), 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

// Coverage of an ellipse at a point, anti-aliased over about one pixel (`px` in the same units).
double ellipse(double x, double y, double cx, double cy, double rx, double ry, double px) {
    const double dx = (x - cx) / rx, dy = (y - cy) / ry;
    // This is roughly the signed distance to the rim in the ellipse's own units, negative inside.
    // At the centre d = −min(rx, ry), so coverage is 1; on the rim d = 0, so coverage is 0.5.
    const double d = (std::sqrt(dx * dx + dy * dy) - 1.0) * std::min(rx, ry);
    return 1.0 - smoothstep(-px, px, d);
}

// t is not clamped, so values outside 0…1 extrapolate.
Rgb mix(const Rgb& a, const Rgb& b, double t) {
    return {a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t};
}

// Mixes all bits of the input, so equal inputs always give equal outputs; this keeps the grain
// repeatable.
std::uint64_t hash(std::uint64_t x) {
    x = (x ^ (x >> 33)) * 0xff51afd7ed558ccdull;
    x = (x ^ (x >> 33)) * 0xc4ceb9fe1a85ec53ull;
    return x ^ (x >> 33);
}

double grainAt(int x, int y, std::uint64_t seed) {
    // y fills the high 32 bits and x the low. The shift keeps 53 bits, which divided by 2^53 lie
    // in [0, 1), so the result is in [−0.5, 0.5).
    return double(hash(seed ^ (std::uint64_t(y) << 32 | std::uint32_t(x))) >> 11) / 9007199254740992.0 - 0.5;
}

struct Layers {
    double subjectNear, subjectFar, background, floorNear;
};

// Colour (0…1, sRGB) and distance of one point of the scene, in picture-relative coordinates
// (u across, v down, both 0…1 of the width; the picture is taller than wide).
struct Sample {
    Rgb colour;
    double depth;
};

Sample shade(double u, double v, double aspect, double px, const Layers& L) {
    // v is measured in widths and runs to aspect at the bottom, so the horizon lies 72% of the way
    // down.
    const double horizon = 0.72 * aspect;
    // Far wall: soft vertical panels under a warm light from the left.
    Rgb colour = mix(Rgb{0.58, 0.62, 0.66}, Rgb{0.74, 0.70, 0.62}, smoothstep(0.0, 1.0, 1.0 - u));
    // panel is the position within one of seven panels; min(panel, 1−panel) is the distance to the
    // nearest seam, darkened within 0.04 of a panel.
    const double panel = std::fmod(u * 7.0, 1.0);
    colour = mix(colour, Rgb{0.45, 0.48, 0.52}, 0.35 * (1 - smoothstep(0.0, 0.04, std::min(panel, 1 - panel))));
    // A framed picture on the wall, for detail away from the subject.
    const double frame = std::max(std::fabs(u - 0.18) / 0.09, std::fabs(v - 0.30 * aspect) / 0.12);
    colour = mix(colour, Rgb{0.20, 0.35, 0.55}, 1 - smoothstep(0.96, 1.0, frame));
    double depth = L.background;
    // Floor, coming nearer towards the bottom of the picture.
    if (v > horizon) {
        // t runs from 0 at the horizon to 1 at the bottom, taking depth from background to
        // floorNear.
        const double t = (v - horizon) / (aspect - horizon);
        colour = mix(Rgb{0.42, 0.32, 0.24}, Rgb{0.30, 0.22, 0.16}, t);
        depth = L.background + (L.floorNear - L.background) * t;
    }

    // Shoulders and chest.
    const double body = ellipse(u, v, 0.5, 0.99 * aspect, 0.46, 0.34 * aspect, px);
    const double neck = (1 - smoothstep(0.055 - px, 0.055 + px, std::fabs(u - 0.5))) *
                        smoothstep(0.50 * aspect - px, 0.50 * aspect + px, v);
    if (body > 0 || neck > 0) {
        const double fold = 0.06 * std::sin(u * 40.0) * body;
        const Rgb shirt = mix(Rgb{0.16, 0.30, 0.42}, Rgb{0.10, 0.20, 0.30}, std::fabs(u - 0.5) * 1.6 + fold);
        const Rgb skin{0.80, 0.62, 0.50};
        colour = mix(colour, skin, std::clamp(neck, 0.0, 1.0));
        colour = mix(colour, shirt, body);
        // Depth changes only above half coverage, so anti-aliased edges keep the depth behind
        // them; the body takes precedence over the neck.
        if (body > 0.5) depth = L.subjectFar;
        else if (neck > 0.5) depth = (L.subjectNear + L.subjectFar) / 2;
    }

    // Head: a face-like oval with hair above.
    const double hx = 0.5, hy = 0.40 * aspect, hrx = 0.15, hry = 0.20 * aspect * 0.75;
    const double head = ellipse(u, v, hx, hy, hrx, hry, px);
    // The outer oval is raised and slightly wider; the smoothstep keeps it only above hy −
    // 0.075·aspect, fading out from hy − 0.10·aspect.
    const double hair = ellipse(u, v, hx, hy - 0.05 * aspect, hrx * 1.08, hry * 0.85, px) *
                        (1 - smoothstep(hy - 0.10 * aspect, hy - 0.075 * aspect, v));
    if (head > 0 || hair > 0) {
        const double dx = (u - hx) / hrx, dy = (v - hy) / hry;
        // r2 is capped at 1 because the hair reaches beyond the face oval; this keeps shading and
        // depth bounded there.
        const double r2 = std::min(dx * dx + dy * dy, 1.0);
        // Light from the upper left; the cheeks turn away towards the edge of the oval.
        Rgb face = mix(Rgb{0.90, 0.72, 0.60}, Rgb{0.62, 0.44, 0.34}, 0.55 * r2 + 0.15 * dx);
        auto feature = [&](double cx, double cy, double rx, double ry, const Rgb& c, double strength) {
            // Offsets and radii are in head radii, e.g. cx = −0.38 lies 0.38·hrx left of the
            // centre.
            const double cover = ellipse(u, v, hx + cx * hrx, hy + cy * hry, rx * hrx, ry * hry, px);
            face = mix(face, c, cover * strength);
        };
        // Brows, eye sockets and eyes, nose shadow, mouth: the dark-light pattern of a face.
        feature(-0.38, -0.30, 0.26, 0.06, Rgb{0.22, 0.14, 0.10}, 0.95);
        feature(0.38, -0.30, 0.26, 0.06, Rgb{0.22, 0.14, 0.10}, 0.95);
        // Order matters: sockets, then eye whites, then pupils each paint over the one before.
        feature(-0.36, -0.13, 0.24, 0.11, Rgb{0.55, 0.38, 0.30}, 0.8);
        feature(0.36, -0.13, 0.24, 0.11, Rgb{0.55, 0.38, 0.30}, 0.8);
        feature(-0.36, -0.13, 0.17, 0.07, Rgb{0.95, 0.93, 0.90}, 0.9);
        feature(0.36, -0.13, 0.17, 0.07, Rgb{0.95, 0.93, 0.90}, 0.9);
        feature(-0.36, -0.13, 0.08, 0.065, Rgb{0.12, 0.08, 0.06}, 1.0);
        feature(0.36, -0.13, 0.08, 0.065, Rgb{0.12, 0.08, 0.06}, 1.0);
        feature(0.0, 0.05, 0.07, 0.20, Rgb{0.97, 0.80, 0.68}, 0.5);
        feature(0.0, 0.24, 0.16, 0.05, Rgb{0.55, 0.36, 0.28}, 0.7);
        feature(0.0, 0.50, 0.30, 0.07, Rgb{0.62, 0.22, 0.22}, 0.9);
        colour = mix(colour, face, head);
        // Hair is blended after the face, so it covers the forehead.
        colour = mix(colour, Rgb{0.18, 0.11, 0.07}, std::clamp(hair, 0.0, 1.0));
        // The nose and the centre of the face are nearer than its edge.
        if (head > 0.5 || hair > 0.5) depth = L.subjectNear + 0.10 * r2;
    }
    return {colour, depth};
}

}  // namespace

std::optional<SceneImages> generateScene(const ParamFile& p, std::string& error) {
    // The kind is checked first, so a wrong file fails before any of its keys are read.
    if (p.word("kind", "") != "scene") return error = "a scene file needs \"kind = scene\"", std::nullopt;
    const int width = static_cast<int>(p.number("width", 1536));
    const int height = static_cast<int>(p.number("height", 2048));
    Layers layers;
    layers.subjectNear = p.number("subject_distance", 1.2);
    layers.subjectFar = layers.subjectNear + p.number("subject_depth", 0.15);
    layers.background = p.number("background_distance", 7.0);
    layers.floorNear = p.number("floor_near", 2.5);
    const double noise = p.number("noise", 0.01);
    const auto seed = static_cast<std::uint64_t>(p.number("seed", 1));
    // This must follow the last lookup, or the keys read after it would be reported as unknown.
    if (auto why = p.problem()) return error = *why, std::nullopt;
    if (width < 64 || height < 64 || width > 8192 || height > 8192 || width % 2 || height % 2)
        return error = "a scene needs an even size between 64 and 8192", std::nullopt;
    // The conditions are negated so that NaN fails them; 60 m is 60000 mm, below the 65535 ceiling
    // of the depth encoding.
    if (!(layers.subjectNear > 0.1) || !(layers.background > layers.subjectFar) || layers.background > 60 ||
        !(layers.floorNear > 0))
        return error = "a scene needs 0.1 m < subject < background ≤ 60 m", std::nullopt;

    SceneImages out;
    out.picture = Bitmap::allocate(width, height, PixelFormat::RGBA8, ColorSpace::sRGB(), AlphaMode::Opaque);
    out.depth = Bitmap::allocate(width, height, PixelFormat::Grayf, ColorSpace::gray(), AlphaMode::Opaque);
    // px is one pixel in width units, the anti-aliasing width that ellipse and the neck band use.
    const double aspect = double(height) / width, px = 1.0 / width;
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = out.picture.row(y);
        float* depth = out.depth.rowAs<float>(y);
        for (int x = 0; x < width; ++x) {
            // Both coordinates are divided by the width, so v spans 0…aspect and circles stay
            // round.
            const Sample s = shade((x + 0.5) / width, (y + 0.5) / width, aspect, px, layers);
            for (int c = 0; c < 3; ++c) {
                // x*3+c gives each channel its own grain, within ±noise/2.
                const double v = s.colour[std::size_t(c)] + noise * grainAt(x * 3 + c, y, seed);
                row[4 * x + c] = std::uint8_t(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
            }
            row[4 * x + 3] = 255;
            // Metres are rounded to millimetres and divided by 65535, so a 16-bit PNG holds whole
            // millimetres; e.g. 1.2 m is stored as 1200/65535.
            depth[x] = float(std::round(s.depth * 1000.0) / 65535.0);
        }
    }
    return out;
}

}  // namespace orvo::resgen
