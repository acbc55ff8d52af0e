#pragma once
// A natural cubic spline through points (second derivative zero at both ends).
#include <cstddef>
#include <utility>
#include <vector>

namespace platform::image::detail {

struct Spline {
    std::vector<double> x, y, m;  // knots in increasing x; m: second derivatives
    // Flat beyond the first and last knot. (Inline: hot loops evaluate it per pixel.)
    double eval(double t) const {
        if (x.size() == 1) return y[0];
        if (t <= x.front()) return y.front();
        if (t >= x.back()) return y.back();
        std::size_t k = 1;
        while (k + 1 < x.size() && t > x[k]) ++k;
        const double h = x[k] - x[k - 1], a = (x[k] - t) / h, b = (t - x[k - 1]) / h;
        return a * y[k - 1] + b * y[k] + ((a * a * a - a) * m[k - 1] + (b * b * b - b) * m[k]) * h * h / 6.0;
    }
};

// Sorted by x; of points sharing an x the first (after sorting) wins. One point gives a
// constant; two, a straight line.
Spline naturalSpline(std::vector<std::pair<double, double>> points);

}  // namespace platform::image::detail
