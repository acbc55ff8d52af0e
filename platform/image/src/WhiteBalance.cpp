// Temperature and tint: white points on the Planckian locus and a Bradford adaptation between
// them, applied in linear light.
#include <algorithm>
#include <array>
#include <cmath>

#include "FilterRegistry.h"
#include "PointStage.h"

namespace platform::image::detail {

namespace {

// CIE 1931 xy of the Planckian locus (Kim et al. cubic fit, 1667 K…25000 K).
std::array<double, 2> planckXY(double T) {
    T = std::clamp(T, 1667.0, 25000.0);
    const double t = 1e3 / T, t2 = t * t, t3 = t2 * t;
    const double x = T <= 4000 ? -0.2661239 * t3 - 0.2343589 * t2 + 0.8776956 * t + 0.179910
                               : -3.0258469 * t3 + 2.1070379 * t2 + 0.2226347 * t + 0.240390;
    const double x2 = x * x, x3 = x2 * x;
    double y;
    if (T <= 2222)
        y = -1.1063814 * x3 - 1.34811020 * x2 + 2.18555832 * x - 0.20219683;
    else if (T <= 4000)
        y = -0.9549476 * x3 - 1.37418593 * x2 + 2.09137015 * x - 0.16748867;
    else
        y = 3.0817580 * x3 - 5.87338670 * x2 + 3.75112997 * x - 0.37001483;
    return {x, y};
}

// White point of (temperature, tint): on the locus, moved along its normal in CIE 1960 uv
// by tint/3000 (positive tint toward magenta, away from green).
std::array<double, 3> whiteXYZ(double T, double tint) {
    auto uv = [](std::array<double, 2> xy) {
        const double d = -2 * xy[0] + 12 * xy[1] + 3;
        return std::array<double, 2>{4 * xy[0] / d, 6 * xy[1] / d};
    };
    auto p = uv(planckXY(T));
    auto q = uv(planckXY(T * 1.01));
    double du = q[0] - p[0], dv = q[1] - p[1];
    const double len = std::hypot(du, dv);
    // Normal pointing toward larger v (green side).
    double nu = -dv / len, nv = du / len;
    if (nv < 0) nu = -nu, nv = -nv;
    const double off = -tint / 3000.0;
    const double u = p[0] + nu * off, v = p[1] + nv * off;
    const double d = 2 * u - 8 * v + 4;
    const double x = 3 * u / d, y = 2 * v / d;
    return {x / y, 1.0, (1 - x - y) / y};
}

// A 3 × 3 matrix, row-major.
using Matrix3 = std::array<double, 9>;
Matrix3 mul(const Matrix3& a, const Matrix3& b) {
    Matrix3 r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) r[i * 3 + j] += a[i * 3 + k] * b[k * 3 + j];
    return r;
}
Matrix3 inverse(const Matrix3& m) {
    const double det =
        m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) + m[2] * (m[3] * m[7] - m[4] * m[6]);
    Matrix3 r{m[4] * m[8] - m[5] * m[7], m[2] * m[7] - m[1] * m[8], m[1] * m[5] - m[2] * m[4],
              m[5] * m[6] - m[3] * m[8], m[0] * m[8] - m[2] * m[6], m[2] * m[3] - m[0] * m[5],
              m[3] * m[7] - m[4] * m[6], m[1] * m[6] - m[0] * m[7], m[0] * m[4] - m[1] * m[3]};
    for (double& v : r) v /= det;
    return r;
}
std::array<double, 3> mulVector(const Matrix3& m, const std::array<double, 3>& v) {
    return {m[0] * v[0] + m[1] * v[1] + m[2] * v[2], m[3] * v[0] + m[4] * v[1] + m[5] * v[2],
            m[6] * v[0] + m[7] * v[1] + m[8] * v[2]};
}

Matrix3 adaptation(double srcT, double srcTint, double dstT, double dstTint) {
    const Matrix3 rgb2xyz = graphics::kLinearSrgbToXyz;
    const Matrix3 bradford{0.8951, 0.2664, -0.1614, -0.7502, 1.7135, 0.0367, 0.0389, -0.0685, 1.0296};
    const auto s = mulVector(bradford, whiteXYZ(srcT, srcTint));
    const auto d = mulVector(bradford, whiteXYZ(dstT, dstTint));
    const Matrix3 diag{d[0] / s[0], 0, 0, 0, d[1] / s[1], 0, 0, 0, d[2] / s[2]};
    const Matrix3 cat = mul(inverse(bradford), mul(diag, bradford));
    return mul(inverse(rgb2xyz), mul(cat, rgb2xyz));
}

Image applyMatrix3Linear(const Image& in, const Matrix3& m) {
    std::array<float, 9> f{};
    for (int i = 0; i < 9; ++i) f[static_cast<std::size_t>(i)] = static_cast<float>(m[static_cast<std::size_t>(i)]);
    return pointImage(in, [f](const Eval& ev, float* px, std::size_t n) {
        workingToLinear(ev.working, px, n);
        for (std::size_t i = 0; i < n; ++i) {
            float* p = px + i * 4;
            const float r = p[0], g = p[1], b = p[2];
            p[0] = f[0] * r + f[1] * g + f[2] * b;
            p[1] = f[3] * r + f[4] * g + f[5] * b;
            p[2] = f[6] * r + f[7] * g + f[8] * b;
        }
        linearToWorking(ev.working, px, n);
    });
}

struct TemperatureAndTintParams {
    Image image;
    Vector neutral, targetNeutral;
};

std::optional<Image> temperatureAndTint(const TemperatureAndTintParams& p) {
    const Vector& s = p.neutral;
    const Vector& d = p.targetNeutral;
    if (s == d) return p.image;
    return applyMatrix3Linear(p.image, adaptation(s.at(0, 6500), s.at(1), d.at(0, 6500), d.at(1)));
}

}  // namespace

void registerWhiteBalanceFilter(FilterTable& table) {
    using P = TemperatureAndTintParams;
    define<P>(table, "CITemperatureAndTint",
              {image(&P::image), vector(&P::neutral, "inputNeutral", {6500, 0}, "Neutral"),
               vector(&P::targetNeutral, "inputTargetNeutral", {6500, 0}, "Target Neutral")},
              temperatureAndTint);
}

}  // namespace platform::image::detail
