#include <gtest/gtest.h>

#include <cmath>

#include "Spline.h"

using platform::image::detail::naturalSpline;

TEST(Spline, PassesThroughItsPointsAndIsLinearWithoutCurvature) {
    // Collinear points: zero second derivatives, so the spline is the line itself.
    const auto line = naturalSpline({{0, 1}, {0.5, 2}, {1, 3}, {2, 5}});
    for (double t : {0.0, 0.1, 0.5, 0.77, 1.0, 1.5, 2.0}) EXPECT_NEAR(line.eval(t), 1 + 2 * t, 1e-12) << t;

    const auto s = naturalSpline({{0.75, 0.9}, {0, 0}, {0.25, 0.4}, {1, 1}, {0.5, 0.6}});  // any order
    const double xs[] = {0, 0.25, 0.5, 0.75, 1}, ys[] = {0, 0.4, 0.6, 0.9, 1};
    for (int i = 0; i < 5; ++i) EXPECT_NEAR(s.eval(xs[i]), ys[i], 1e-12);
    // Natural ends: no curvature at the first and last knot; C2 inside (second differences
    // either side of a knot agree).
    EXPECT_EQ(s.m.front(), 0.0);
    EXPECT_EQ(s.m.back(), 0.0);
    const double h = 1e-4;
    auto second = [&](double t) { return (s.eval(t + h) - 2 * s.eval(t) + s.eval(t - h)) / (h * h); };
    EXPECT_NEAR(second(0.5 - 2 * h), second(0.5 + 2 * h), 1e-2);
}

TEST(Spline, EdgeCases) {
    // Flat beyond the ends.
    const auto s = naturalSpline({{0.2, 0.3}, {0.5, 0.9}, {0.8, 0.4}});
    EXPECT_EQ(s.eval(-1), 0.3);
    EXPECT_EQ(s.eval(5), 0.4);
    // Repeated x: the first point after sorting wins; two points make a line, one a constant.
    const auto twice = naturalSpline({{0.5, 0.7}, {0.5, 0.2}, {1, 1}});
    EXPECT_EQ(twice.x.size(), 2u);
    EXPECT_NEAR(twice.eval(0.5), 0.2, 1e-12);
    EXPECT_NEAR(twice.eval(0.75), 0.6, 1e-12);
    EXPECT_EQ(naturalSpline({{0.3, 0.6}}).eval(0.9), 0.6);
}
