/*
 * Plain value types for y-down geometry in points and for non-premultiplied sRGB colour, compared
 * member by member.
 */
#pragma once
#include <algorithm>

namespace platform::ui {

// Points in a y-down space (origin top-left), as on the phone.
struct Point {
    double x = 0, y = 0;
    bool operator==(const Point&) const = default;
};

struct Size {
    double width = 0, height = 0;
    bool operator==(const Size&) const = default;
};

struct Rect {
    double x = 0, y = 0, width = 0, height = 0;

    Point origin() const { return {x, y}; }
    Size size() const { return {width, height}; }
    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    // Written as negations so that NaN, zero or negative sides all count as empty.
    bool isEmpty() const { return !(width > 0) || !(height > 0); }
    // Half-open: the max edges are outside, so {0, 0, 10, 10} contains (0, 0) but not (10, 5).
    bool contains(Point p) const { return p.x >= x && p.y >= y && p.x < maxX() && p.y < maxY(); }
    Rect intersection(const Rect& o) const {
        double x0 = std::max(x, o.x), y0 = std::max(y, o.y);
        double x1 = std::min(maxX(), o.maxX()), y1 = std::min(maxY(), o.maxY());
        // Rectangles that only touch give the zero rect: {0, 0, 10, 10} and {10, 0, 5, 5} give x0
        // = x1 = 10.
        if (x1 <= x0 || y1 <= y0) return {};
        return {x0, y0, x1 - x0, y1 - y0};
    }
    bool operator==(const Rect&) const = default;
};

// A colour in sRGB, not premultiplied.
struct Color {
    double r = 0, g = 0, b = 0, a = 1;
    static Color clear() { return {0, 0, 0, 0}; }
    static Color black() { return {0, 0, 0, 1}; }
    static Color white() { return {1, 1, 1, 1}; }
    bool operator==(const Color&) const = default;
};

}  // namespace platform::ui
