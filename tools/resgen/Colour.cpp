/*
 * Converts between linear sRGB and Oklab, and pulls colours into the sRGB cube along the line to
 * the grey of their own luminance. `gamutReach` measures how far along that line a colour sits,
 * and `gamutMappedLinear` compresses reaches above 0.9 so that they approach the edge without
 * crossing it. `maxChroma` bisects for the edge at a given lightness and hue, and
 * `fromRelativeLCh` uses it to turn a 0…1 chroma fraction into a colour.
 */
#include "tools/resgen/Colour.h"

namespace orvo::resgen {

Vec3 linearToOklab(const Vec3& c) {
    // The cube root keeps its sign, so negative (out-of-gamut) linear input still gives a defined
    // Oklab value.
    const double l = std::cbrt(0.4122214708 * c[0] + 0.5363325363 * c[1] + 0.0514459929 * c[2]);
    const double m = std::cbrt(0.2119034982 * c[0] + 0.6806995451 * c[1] + 0.1073969566 * c[2]);
    const double s = std::cbrt(0.0883024619 * c[0] + 0.2817188376 * c[1] + 0.6299787005 * c[2]);
    return {0.2104542553 * l + 0.7936177850 * m - 0.0040720468 * s,
            1.9779984951 * l - 2.4285922050 * m + 0.4505937099 * s,
            0.0259040371 * l + 0.7827717662 * m - 0.8086757660 * s};
}

Vec3 oklabToLinear(const Vec3& lab) {
    const double l = lab[0] + 0.3963377774 * lab[1] + 0.2158037573 * lab[2];
    const double m = lab[0] - 0.1055613458 * lab[1] - 0.0638541728 * lab[2];
    const double s = lab[0] - 0.0894841775 * lab[1] - 1.2914855480 * lab[2];
    const double l3 = l * l * l, m3 = m * m * m, s3 = s * s * s;
    return {4.0767416621 * l3 - 3.3077115913 * m3 + 0.2309699292 * s3,
            -1.2684380046 * l3 + 2.6097574011 * m3 - 0.3413193965 * s3,
            -0.0041960863 * l3 - 0.7034186147 * m3 + 1.7076147010 * s3};
}

namespace {
bool inGamut(const Vec3& c) {
    constexpr double eps = 1e-7;
    return c[0] >= -eps && c[0] <= 1 + eps && c[1] >= -eps && c[1] <= 1 + eps && c[2] >= -eps && c[2] <= 1 + eps;
}
Vec3 clamped(Vec3 c) {
    for (double& v : c) v = std::clamp(v, 0.0, 1.0);
    return c;
}
}  // namespace

double gamutReach(const Vec3& c) {
    const double grey = std::clamp(luminance(c), 0.0, 1.0);
    // Where the line from the grey through the colour leaves the cube [0, 1]³: the cube is
    // convex, so this is exact and continuous in the colour.
    double r = 0.0;
    for (int i = 0; i < 3; ++i) {
        const double d = c[i] - grey;
        // For example, with grey 0.5 and a channel at 0.8, d = 0.3 and the reach is 0.3 / 0.5 =
        // 0.6. With grey at 1 there is no room above, so any brighter channel counts as far
        // outside.
        if (d > 0) r = std::max(r, grey < 1.0 ? d / (1.0 - grey) : 1e9);
        if (d < 0) r = std::max(r, grey > 0.0 ? -d / grey : 1e9);
    }
    return r;
}

Vec3 gamutMappedLinear(const Vec3& c) {
    constexpr double kKnee = 0.9;  // share of the way to the edge left untouched
    const double grey = std::clamp(luminance(c), 0.0, 1.0);
    const double r = gamutReach(c);
    double s = 1.0;
    if (r > kKnee) {
        // Ease toward the edge: continuous in value and slope, never past it.
        const double w = 1.0 - kKnee;
        // For example, with r = 1.5 the tanh argument is 6, so the target is about 0.99999 and s
        // is about 0.667: the colour lands just inside the edge. At r = 0.9, s is exactly 1.
        s = (kKnee + w * std::tanh((r - kKnee) / w)) / r;
    }
    // The final clamp absorbs the residue left by the clamped grey and by rounding.
    return clamped({grey + s * (c[0] - grey), grey + s * (c[1] - grey), grey + s * (c[2] - grey)});
}

Vec3 gamutMapped(const Vec3& lab) { return gamutMappedLinear(oklabToLinear(lab)); }

double maxChroma(double L, double hueDegrees) {
    // The negated tests also send NaN lightness to 0. Black and white have no chroma.
    if (!(L > 0.0) || !(L < 1.0)) return 0.0;
    const double ca = std::cos(hueDegrees * kPi / 180.0), sa = std::sin(hueDegrees * kPi / 180.0);
    // The upper bracket is 0.5. After 32 halvings the bracket is about 1e-10 wide.
    double lo = 0.0, hi = 0.5;
    for (int i = 0; i < 32; ++i) {
        const double mid = 0.5 * (lo + hi);
        (inGamut(oklabToLinear({L, mid * ca, mid * sa})) ? lo : hi) = mid;
    }
    return lo;
}

Vec3 fromRelativeLCh(double L, double relativeChroma, double hueDegrees) {
    L = std::clamp(L, 0.0, 1.0);
    // Relative chroma is clamped to 0…1, so 0.5 at a hue whose edge lies at 0.2 gives C = 0.1.
    const double C = std::clamp(relativeChroma, 0.0, 1.0) * maxChroma(L, hueDegrees);
    const double h = hueDegrees * kPi / 180.0;
    return clamped(oklabToLinear({L, C * std::cos(h), C * std::sin(h)}));
}

}  // namespace orvo::resgen
