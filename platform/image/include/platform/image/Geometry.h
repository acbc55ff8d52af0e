#pragma once
// Rectangles and affine transforms in the image layer's y-up coordinates.
#include <array>
#include <cmath>

namespace platform::image {

// A rectangle in y-up coordinates (origin bottom-left). Very large rectangles stand for
// "infinite" extents (constant colours, clamped images).
struct Rect {
    double x = 0, y = 0, width = 0, height = 0;

    static constexpr double kInfiniteOrigin = -1.0e18;
    static constexpr double kInfiniteSize = 2.0e18;
    static Rect infinite() { return {kInfiniteOrigin, kInfiniteOrigin, kInfiniteSize, kInfiniteSize}; }
    static Rect empty() { return {}; }

    double minX() const { return x; }
    double minY() const { return y; }
    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    bool isEmpty() const { return !(width > 0) || !(height > 0); }
    bool isInfinite() const { return width >= kInfiniteSize * 0.5 || height >= kInfiniteSize * 0.5; }
    bool isFinite() const {
        return std::isfinite(x) && std::isfinite(y) && std::isfinite(width) && std::isfinite(height);
    }

    Rect intersection(const Rect& o) const;
    Rect unionWith(const Rect& o) const;
    Rect insetBy(double dx, double dy) const;
    // The smallest rectangle with whole-number edges that contains this one.
    Rect integral() const;
    bool contains(const Rect& o) const;
    bool operator==(const Rect&) const = default;
};

// (x, y) → (a·x + c·y + tx, b·x + d·y + ty).
struct Affine {
    double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

    static Affine identity() { return {}; }
    static Affine translation(double x, double y) { return {1, 0, 0, 1, x, y}; }
    static Affine scale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
    // Counter-clockwise in y-up coordinates.
    static Affine rotation(double radians);

    // This transform followed by `then`.
    Affine concatenating(const Affine& then) const;
    // Whether an inverse exists (finite, non-zero determinant).
    bool invertible() const;
    Affine inverted() const;
    std::array<double, 2> apply(double px, double py) const { return {a * px + c * py + tx, b * px + d * py + ty}; }
    Rect apply(const Rect& r) const;
    bool isIdentity() const { return a == 1 && b == 0 && c == 0 && d == 1 && tx == 0 && ty == 0; }
    bool operator==(const Affine&) const = default;
};

}  // namespace platform::image
