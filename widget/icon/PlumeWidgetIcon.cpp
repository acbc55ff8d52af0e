#include "PlumeWidgetIcon.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace orvo::widget {

namespace {

// Shapes are signed distances in units of the icon's half size (centre 0,0; y down):
// negative inside. Coverage comes from the distance in pixels, which anti-aliases the edges.
struct P {
    double x, y;
};

double circle(P p, P c, double r) { return std::hypot(p.x - c.x, p.y - c.y) - r; }

double roundedBox(P p, P c, double halfW, double halfH, double radius) {
    double qx = std::abs(p.x - c.x) - halfW + radius, qy = std::abs(p.y - c.y) - halfH + radius;
    double outside = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0));
    return outside + std::min(std::max(qx, qy), 0.0) - radius;
}

// A box turned by `angle` around its centre.
double rotatedBox(P p, P c, double halfW, double halfH, double radius, double angle) {
    double dx = p.x - c.x, dy = p.y - c.y, ca = std::cos(angle), sa = std::sin(angle);
    return roundedBox(P{dx * ca + dy * sa, -dx * sa + dy * ca}, P{0, 0}, halfW, halfH, radius);
}

double unite(double a, double b) { return std::min(a, b); }
double subtract(double a, double b) { return std::max(a, -b); }

// The film ring: a strip around the edge with sprocket holes.
double filmRing(P p) {
    constexpr int kHoles = 18;
    double ring = subtract(circle(p, {0, 0}, 0.965), circle(p, {0, 0}, 0.745));
    // The nearest hole only: holes sit at equal angles, the first at the top.
    double angle = std::atan2(p.x, -p.y);
    double step = 2 * std::numbers::pi / kHoles;
    double a = std::round(angle / step) * step;
    P centre{0.855 * std::sin(a), -0.855 * std::cos(a)};
    double hole = rotatedBox(p, centre, 0.036, 0.05, 0.014, a);
    return subtract(ring, hole);
}

double camera(P p) {
    double body = roundedBox(p, {0, 0.07}, 0.47, 0.28, 0.09);
    double prism = roundedBox(p, {0, -0.25}, 0.18, 0.09, 0.045);
    double button = roundedBox(p, {0.31, -0.245}, 0.075, 0.04, 0.025);
    double shape = unite(unite(body, prism), button);
    // The lens: a gap around the glass, the glass with a glint.
    shape = subtract(shape, circle(p, {0, 0.085}, 0.225));
    double glass = subtract(circle(p, {0, 0.085}, 0.16), circle(p, {-0.055, 0.03}, 0.045));
    shape = unite(shape, glass);
    // Viewfinder window and flash.
    shape = subtract(shape, roundedBox(p, {-0.33, -0.085}, 0.06, 0.035, 0.015));
    return shape;
}

}  // namespace

platform::graphics::Bitmap drawPlumeWidgetIcon(int size) {
    using namespace platform::graphics;
    Bitmap out = Bitmap::allocate(size, size, PixelFormat::RGBA8, ColorSpace::sRGB(), AlphaMode::Straight);
    if (!out.valid()) return out;
    const double half = size / 2.0;
    for (int y = 0; y < size; ++y) {
        auto* row = out.rowAs<std::uint8_t>(y);
        for (int x = 0; x < size; ++x) {
            P p{(x + 0.5 - half) / half, (y + 0.5 - half) / half};
            double d = unite(filmRing(p), camera(p)) * half;
            double coverage = std::clamp(0.5 - d, 0.0, 1.0);
            auto a = static_cast<std::uint8_t>(std::lround(coverage * 255));
            std::uint8_t c = a ? 255 : 0;
            row[4 * x] = row[4 * x + 1] = row[4 * x + 2] = c;
            row[4 * x + 3] = a;
        }
    }
    return out;
}

}  // namespace orvo::widget
