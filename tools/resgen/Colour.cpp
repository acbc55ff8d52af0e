#include "tools/resgen/Colour.h"

namespace orvo::resgen {

Vec3 linearToOklab(const Vec3& c) {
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

Vec3 gamutMapped(Vec3 lab) {
    lab[0] = std::clamp(lab[0], 0.0, 1.0);
    Vec3 c = oklabToLinear(lab);
    if (inGamut(c)) return clamped(c);
    double lo = 0.0, hi = 1.0;
    for (int i = 0; i < 24; ++i) {
        const double mid = 0.5 * (lo + hi);
        if (inGamut(oklabToLinear({lab[0], lab[1] * mid, lab[2] * mid}))) lo = mid;
        else hi = mid;
    }
    return clamped(oklabToLinear({lab[0], lab[1] * lo, lab[2] * lo}));
}

}  // namespace orvo::resgen
