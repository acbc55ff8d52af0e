// Rectangles and affine transforms in y-up coordinates.
#include "platform/image/Geometry.h"

#include <algorithm>

namespace platform::image {

// Returns empty when either side is empty or the overlap has no positive width or height. Example:
// {0,0,4,4} and {2,1,4,4} give x0=2, y0=1, x1=4, y1=4, so {2,1,2,3}.
Rect Rect::intersection(const Rect& o) const {
    if (isEmpty() || o.isEmpty()) return {};
    const double x0 = std::max(minX(), o.minX()), y0 = std::max(minY(), o.minY());
    const double x1 = std::min(maxX(), o.maxX()), y1 = std::min(maxY(), o.maxY());
    // Written as negated comparisons so a NaN bound also yields an empty rect.
    if (!(x1 > x0) || !(y1 > y0)) return {};
    // Two infinite rects return infinite() itself rather than a rect built from subtracting their
    // bounds.
    if (isInfinite() && o.isInfinite()) return infinite();
    return {x0, y0, x1 - x0, y1 - y0};
}

Rect Rect::unionWith(const Rect& o) const {
    if (isEmpty()) return o;
    if (o.isEmpty()) return *this;
    // Any infinite side makes the union infinite.
    if (isInfinite() || o.isInfinite()) return infinite();
    const double x0 = std::min(minX(), o.minX()), y0 = std::min(minY(), o.minY());
    return {x0, y0, std::max(maxX(), o.maxX()) - x0, std::max(maxY(), o.maxY()) - y0};
}

Rect Rect::insetBy(double dx, double dy) const {
    if (isInfinite()) return *this;
    // Positive insets shrink each side and negative ones grow it. Example: {0,0,10,4} inset by
    // (1,1) gives {1,1,8,2}; anything that collapses becomes empty.
    Rect r{x + dx, y + dy, width - 2 * dx, height - 2 * dy};
    return r.isEmpty() ? Rect{} : r;
}

Rect Rect::integral() const {
    if (isEmpty() || isInfinite()) return isEmpty() ? Rect{} : *this;
    // Floors the minimum corner and ceils the maximum. Example: {0.5,1.2,2,1} gives {0,1,3,2}.
    const double x0 = std::floor(minX()), y0 = std::floor(minY());
    return {x0, y0, std::ceil(maxX()) - x0, std::ceil(maxY()) - y0};
}

bool Rect::contains(const Rect& o) const {
    // An empty rect counts as contained in every rect, even an empty one.
    if (o.isEmpty()) return true;
    if (isEmpty()) return false;
    return o.minX() >= minX() && o.minY() >= minY() && o.maxX() <= maxX() && o.maxY() <= maxY();
}

Affine Affine::rotation(double radians) {
    const double c = std::cos(radians), s = std::sin(radians);
    return {c, s, -s, c, 0, 0};
}

Affine Affine::concatenating(const Affine& t) const {
    // Maps through this transform first, then t, so t's matrix also acts on this translation.
    return {a * t.a + b * t.c, a * t.b + b * t.d,          c * t.a + d * t.c,
            c * t.b + d * t.d, tx * t.a + ty * t.c + t.tx, tx * t.b + ty * t.d + t.ty};
}

bool Affine::invertible() const {
    const double det = a * d - b * c;
    // Also rejects determinants whose reciprocal overflows to infinity.
    return std::isfinite(det) && det != 0 && std::isfinite(tx) && std::isfinite(ty) && std::isfinite(1.0 / det);
}

Affine Affine::inverted() const {
    // A singular or non-finite transform is returned unchanged.
    if (!invertible()) return *this;
    const double det = a * d - b * c;
    const double ia = d / det, ib = -b / det, ic = -c / det, id = a / det;
    return {ia, ib, ic, id, -(tx * ia + ty * ic), -(tx * ib + ty * id)};
}

Rect Affine::apply(const Rect& r) const {
    if (r.isEmpty()) return {};
    if (r.isInfinite()) return Rect::infinite();
    // Maps all four corners and keeps their bounding box; a non-finite result becomes empty.
    const double xs[2] = {r.minX(), r.maxX()}, ys[2] = {r.minY(), r.maxY()};
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    for (double px : xs)
        for (double py : ys) {
            auto p = apply(px, py);
            x0 = std::min(x0, p[0]);
            x1 = std::max(x1, p[0]);
            y0 = std::min(y0, p[1]);
            y1 = std::max(y1, p[1]);
        }
    Rect out{x0, y0, x1 - x0, y1 - y0};
    return out.isFinite() ? out : Rect{};
}

}  // namespace platform::image
