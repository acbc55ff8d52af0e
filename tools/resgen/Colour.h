#pragma once
// Small colour-science functions of the look generator: sRGB transfer, Oklab, smooth windows.
#include <algorithm>
#include <array>
#include <cmath>

namespace orvo::resgen {

using Vec3 = std::array<double, 3>;

inline constexpr double kPi = 3.14159265358979323846;

inline double srgbToLinear(double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }
inline double linearToSrgb(double v) { return v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055; }
inline Vec3 srgbToLinear(const Vec3& c) { return {srgbToLinear(c[0]), srgbToLinear(c[1]), srgbToLinear(c[2])}; }
inline Vec3 linearToSrgb(const Vec3& c) { return {linearToSrgb(c[0]), linearToSrgb(c[1]), linearToSrgb(c[2])}; }

// Relative luminance of linear sRGB.
inline double luminance(const Vec3& lin) { return 0.2126 * lin[0] + 0.7152 * lin[1] + 0.0722 * lin[2]; }

// Oklab from linear sRGB and back (Ottosson's published matrices).
Vec3 linearToOklab(const Vec3& c);
Vec3 oklabToLinear(const Vec3& lab);

inline double smoothstep(double e0, double e1, double x) {
    const double t = std::clamp((x - e0) / (e1 - e0), 0.0, 1.0);
    return t * t * (3.0 - 2.0 * t);
}

// Signed distance between two hue angles in degrees, in (−180, 180].
inline double hueDistance(double a, double b) {
    double d = std::fmod(a - b, 360.0);
    if (d > 180.0) d -= 360.0;
    if (d <= -180.0) d += 360.0;
    return d;
}

// 1 at the centre, falling smoothly to 0 at ± halfWidth degrees.
inline double hueWindow(double hue, double centre, double halfWidth) {
    const double d = std::fabs(hueDistance(hue, centre));
    if (d >= halfWidth) return 0.0;
    return 0.5 + 0.5 * std::cos(kPi * d / halfWidth);
}

// Brings an Oklab colour into the sRGB gamut by mixing it, in linear light, with the grey of
// the same luminance (clipping channels one by one would shift its hue). Colours near the
// gamut's edge are already eased in, so neighbouring inputs stay neighbours. Answers linear
// sRGB in [0, 1].
Vec3 gamutMapped(const Vec3& lab);

// The largest Oklab chroma inside the sRGB gamut at this lightness and hue (degrees).
double maxChroma(double L, double hueDegrees);
// Linear sRGB of the Oklab colour given by lightness, chroma relative to maxChroma (0…1) and hue.
Vec3 fromRelativeLCh(double L, double relativeChroma, double hueDegrees);
Vec3 gamutMappedLinear(const Vec3& linear);
// How far a linear colour reaches toward the gamut's edge on the line from its luminance grey:
// 0 for grey, 1 on the edge, above 1 outside.
double gamutReach(const Vec3& linear);

}  // namespace orvo::resgen
