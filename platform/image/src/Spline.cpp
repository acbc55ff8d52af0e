// The natural cubic spline: a tridiagonal solve for the second derivatives at the knots.
#include "Spline.h"

#include <algorithm>

namespace platform::image::detail {

Spline naturalSpline(std::vector<std::pair<double, double>> pts) {
    std::sort(pts.begin(), pts.end());
    Spline s;
    for (auto& [px, py] : pts)
        if (s.x.empty() || px > s.x.back()) s.x.push_back(px), s.y.push_back(py);  // repeated x: first wins
    const std::size_t n = s.x.size();
    s.m.assign(n, 0.0);
    if (n < 3) return s;
    std::vector<double> c(n, 0.0), d(n, 0.0);
    for (std::size_t i = 1; i + 1 < n; ++i) {
        const double h0 = s.x[i] - s.x[i - 1], h1 = s.x[i + 1] - s.x[i];
        const double a = h0 / 6, b = (h0 + h1) / 3, cc = h1 / 6;
        const double r = (s.y[i + 1] - s.y[i]) / h1 - (s.y[i] - s.y[i - 1]) / h0;
        const double den = b - a * c[i - 1];
        c[i] = cc / den;
        d[i] = (r - a * d[i - 1]) / den;
    }
    for (std::size_t i = n - 2; i >= 1; --i) {
        s.m[i] = d[i] - c[i] * s.m[i + 1];
        if (i == 1) break;
    }
    return s;
}

}  // namespace platform::image::detail
