#pragma once
// The evaluation engine's inside: nodes pull pixel regions from their inputs into float
// buffers (premultiplied RGBA in the working space, rows bottom-up).
#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Color.h"
#include "platform/foundation/BufferPool.h"
#include "platform/foundation/CpuFeatures.h"
#include "platform/image/Geometry.h"
#include "platform/image/PixelRegion.h"
#include "platform/image/WorkerPool.h"

namespace platform::image::detail {

// Whole-pixel area [x0, x1) × [y0, y1).
struct IRect {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    int width() const { return x1 - x0; }
    int height() const { return y1 - y0; }
    bool empty() const { return x1 <= x0 || y1 <= y0; }
    std::size_t area() const {
        return empty() ? 0 : static_cast<std::size_t>(width()) * static_cast<std::size_t>(height());
    }
    IRect intersect(const IRect& o) const {
        IRect r{std::max(x0, o.x0), std::max(y0, o.y0), std::min(x1, o.x1), std::min(y1, o.y1)};
        return r.empty() ? IRect{} : r;
    }
    IRect unite(const IRect& o) const {
        if (empty()) return o;
        if (o.empty()) return *this;
        return {std::min(x0, o.x0), std::min(y0, o.y0), std::max(x1, o.x1), std::max(y1, o.y1)};
    }
    IRect outset(int dx, int dy) const;
    bool contains(const IRect& o) const { return o.empty() || (o.x0 >= x0 && o.y0 >= y0 && o.x1 <= x1 && o.y1 <= y1); }
    bool operator==(const IRect&) const = default;
};

// A tile buffer of r (rows r.width() × 4 floats apart, bottom row first) as a view.
inline PixelRegion tileView(const IRect& r, float* px) {
    return {r.x0, r.y0, r.width(), r.height(), px, static_cast<std::size_t>(r.width()) * 4};
}
inline ConstPixelRegion constTileView(const IRect& r, const float* px) {
    return {r.x0, r.y0, r.width(), r.height(), px, static_cast<std::size_t>(r.width()) * 4};
}
// Copies the pixels of area (inside both views) from one view to the other.
void copyPixels(const ConstPixelRegion& from, const PixelRegion& to, const IRect& area);

// Pixels whose centres lie inside r (infinite rects clamp to a safe range).
IRect pixelsInside(const Rect& r);
// Pixels touched by r.
IRect pixelsCovering(const Rect& r);
Rect toRect(const IRect& r);

struct ScratchBlock {
    std::unique_ptr<float[]> data;
    std::size_t capacity = 0;
};

// A per-thread float buffer reused from tile to tile; its contents start undefined.
class Scratch {
public:
    explicit Scratch(std::size_t floats);
    ~Scratch();
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    float* data() { return data_; }

private:
    ScratchBlock* block_;
    float* data_;
};

class Node;

// Whole-render intermediates come from the process's large-buffer pool, so a preview that
// renders the same sizes over and over finds its pages already resident.
using MaterializedBuffer = platform::foundation::PooledArray<float>;
MaterializedBuffer takeBuffer(std::size_t floats);

// A node's pixels computed once for the whole render (large blurs, shared intermediates).
struct Materialized {
    IRect rect;
    MaterializedBuffer pixels;  // every pixel is written; no need to clear first
};

// A band session's stored intermediates of the last render on its thread (see BandSession).
struct CarriedIntermediates {
    std::shared_ptr<const Node> root;  // the image they belong to, kept alive with them
    Working working;
    std::unordered_map<const Node*, std::shared_ptr<Materialized>> stored;
};
// The session open on this thread, or null.
CarriedIntermediates*& carriedOnThisThread();

// State of one render: the working space and the materialised intermediates.
struct Eval {
    Eval();
    Working working;
    std::unordered_map<const Node*, std::shared_ptr<Materialized>> cache;
    // Nodes read more than once and not materialised: within a tile, the first read keeps a
    // copy in the thread's tile memo and later reads of the same area take it (see
    // evaluateCached). Keyed by `render`, unique per render, so no memo outlives its render.
    std::unordered_set<const Node*> readTwice;
    std::uint64_t render;
    // Tile size when the render itself computes a wide-margin node tile by tile instead of
    // materialising it (0: the usual tiles).
    int stripWidth = 0, stripHeight = 0;
    // Intermediates of the previous render of the same image whose rows may be moved over
    // instead of computed (null outside a band session); prepare takes what it uses.
    CarriedIntermediates* carry = nullptr;
};

class Node : public std::enable_shared_from_this<Node> {
public:
    virtual ~Node() = default;
    Rect extent;

    // Writes r into out (r.width() × 4 floats per row, bottom row first).
    virtual void evaluate(const Eval& ev, const IRect& r, float* out) const = 0;
    // The inputs and the area of each needed to evaluate r.
    virtual void inputRegions(const IRect& r, std::vector<std::pair<const Node*, IRect>>& out) const = 0;
    // Nodes that read far around each pixel compute their whole needed area once per render.
    virtual bool materializes() const { return false; }
    // A materialising node read only by the render, through nodes that keep to the tile,
    // may be computed in the render's own strips instead: its margin, or −1 when it may not.
    virtual int stripMargin() const { return -1; }
    // Computes the whole area (only called on nodes that materialise); default: in tiles.
    virtual void materialize(const Eval& ev, const IRect& r, float* out) const;
};

// Evaluates through the render's cache.
void evaluateCached(const Eval& ev, const Node& node, const IRect& r, float* out);

// Read-only pixels of a node over an area, for readers that do not change their input: the
// stored intermediate or tile-memo entry holding the area is read where it lies instead of
// being copied; otherwise the area is evaluated into a buffer of the view's own. Lives on
// the thread that made it, within one node's evaluation.
class InputView {
public:
    InputView(const Eval& ev, const Node& node, const IRect& r);
    ~InputView();
    InputView(const InputView&) = delete;
    InputView& operator=(const InputView&) = delete;
    const float* pixels() const { return px_; }  // the area's bottom-left pixel
    std::size_t stride() const { return stride_; }  // floats from one row to the next
    ConstPixelRegion region() const { return {r_.x0, r_.y0, r_.width(), r_.height(), px_, stride_}; }

private:
    IRect r_;
    const float* px_ = nullptr;
    std::size_t stride_ = 0;
    std::unique_ptr<Scratch> own_;
    int* pin_ = nullptr;  // the memo entry's hold count, while the view reads it
};
void clearFloats(float* out, std::size_t floats);
// Clears pixels of r outside `keep`.
void clearOutside(float* out, const IRect& r, const IRect& keep);

// The usual tile: 128 KB of floats, so that a tile's buffer, its inputs' buffers and the tile
// memo stay in a core's cache while a run of stages works on them.
inline constexpr int kTileWidth = 256, kTileHeight = 32;

// The one tile loop: cuts area into tiles of tileW × tileH (the last ones smaller) and runs
// fn on each, in parallel on the engine's workers.
void forEachTile(const IRect& area, int tileW, int tileH, const std::function<void(const IRect&)>& fn);

// Renders r of node in tiles in parallel into out (stride in floats).
void evaluateTiled(const Eval& ev, const Node& node, const IRect& r, float* out, int tileW = 0, int tileH = 0);

// Prepares a render: computes every materialising node's needed area. With mayStrip, a
// wide-margin node near the root is left to the render's strips (ev.stripHeight). False
// when memory for an intermediate could not be had.
bool prepare(Eval& ev, const Node& root, const IRect& r, bool mayStrip = false);

}  // namespace platform::image::detail
