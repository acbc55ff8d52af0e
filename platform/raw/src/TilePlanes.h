#pragma once
// Single-channel float planes over parts of a picture, and their box blurs, for stages that
// compute one tile at a time.
#include <algorithm>
#include <cstddef>
#include <vector>

namespace platform::raw::detail {

// Whole pixels [x0, x1) × [y0, y1) in the picture's y-up pixel coordinates.
struct Area {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    int width() const { return x1 - x0; }
    int height() const { return y1 - y0; }
    bool empty() const { return x1 <= x0 || y1 <= y0; }
    std::size_t pixels() const {
        return empty() ? 0 : static_cast<std::size_t>(width()) * static_cast<std::size_t>(height());
    }
    Area outset(int m) const { return {x0 - m, y0 - m, x1 + m, y1 + m}; }
    Area intersect(const Area& o) const {
        Area r{std::max(x0, o.x0), std::max(y0, o.y0), std::min(x1, o.x1), std::min(y1, o.y1)};
        return r.empty() ? Area{} : r;
    }
    bool contains(const Area& o) const { return o.empty() || (o.x0 >= x0 && o.y0 >= y0 && o.x1 <= x1 && o.y1 <= y1); }
    bool operator==(const Area&) const = default;
};

// Values over `area`, rows bottom-up and `stride` floats apart.
struct PlaneView {
    Area area;
    float* values = nullptr;
    std::size_t stride = 0;
    float* row(int y) const { return values + static_cast<std::size_t>(y - area.y0) * stride; }
    float& at(int x, int y) const { return row(y)[x - area.x0]; }
};

// Buffers of one thread reused from tile to tile: slot i keeps its memory between calls.
float* threadBuffer(int slot, std::size_t floats);
inline constexpr int kBlurBufferSlots = 4;  // slots 0…3 belong to the blur below

// `passes` box means of half-width `radius` along rows then columns (as the whole-picture
// blurs do), edge samples of `picture` repeated. `in` must cover
// out.area.outset(passes × radius) ∩ picture; `out` gets out.area ∩ picture. A pixel's value
// does not depend on the area it is computed in: small radii sum their taps in a fixed order,
// large ones keep exact fixed-point running sums.
void boxBlurArea(const PlaneView& in, const PlaneView& out, int radius, int passes, const Area& picture);

}  // namespace platform::raw::detail
