#pragma once
// The maximum over a disk, shared by the morphology filter and stages that take it on planes.
#include <vector>

#include "Node.h"

namespace platform::image::detail {

// The per-channel maximum over a disk of radius r (dx² + dy² ≤ r²), rows grouped by their
// half-width.
class DiskMaximum {
public:
    explicit DiskMaximum(double r);
    struct Group {
        int half, lo, hi;  // |dy| in [lo, hi]
    };
    int margin;  // floor(r): the rows and columns read on each side
    std::vector<Group> groups;

    // Whether compute() suits this radius (it keeps 2·margin + 1 rows of every group's maxima).
    bool tabled() const { return groups.size() * static_cast<std::size_t>(2 * margin + 1) <= 4096; }
    // in covers r outset by margin (rows ir.width() × channels floats apart); out gets r (rows
    // r.width() × channels floats apart). `channels` floats per pixel, each its own maximum.
    void compute(const float* in, const IRect& ir, const IRect& r, float* out, int channels) const;
};

}  // namespace platform::image::detail
