#pragma once
// Adding a stage with its own code from outside the platform: implement CustomNode and wrap it
// with makeImage. The engine pulls it like its own nodes: it asks each input for the region of
// interest of the tile, hands the pixels over, and keeps tiles independent, so a custom stage
// gets the tiling, the worker threads and the caching of intermediates for free.
#include <memory>
#include <span>
#include <vector>

#include "platform/image/Geometry.h"
#include "platform/image/Image.h"
#include "platform/image/Kernel.h"

namespace platform::image {

// What a render tells every node about the pixels it hands over.
struct RenderInfo {
    // Working values are linear light (otherwise sRGB-encoded); premultiplied RGBA either way.
    bool linearWorkingSpace = true;
};

class CustomNode {
public:
    virtual ~CustomNode() = default;

    // Where the node's pixels may be non-clear; the engine keeps everything outside it clear.
    virtual Rect extent() const = 0;
    // The images this node reads; asked once, when the node is wrapped.
    virtual std::vector<Image> inputs() const = 0;
    // The area of input `index` needed to make `destination` (default: the same area). The
    // engine rounds it outward to whole pixels and limits it to the input's extent.
    virtual Rect regionOfInterest(int index, const Rect& destination) const {
        (void)index;
        return destination;
    }
    // Computes one tile. inputs[i] holds at least the region of interest of out's area for
    // input i (pixels outside an input's extent are clear); out arrives cleared unless
    // writesEveryPixel() says there is no need. Called from
    // several threads at once: must not change the node.
    virtual void evaluate(std::span<const ConstPixelRegion> inputs, const PixelRegion& out,
                          const RenderInfo& info) const = 0;
    // Whether the node's whole needed area is computed once per render and then read (worth it
    // when regions of interest are much larger than the tile, or several nodes read this one).
    virtual bool computeOnce() const { return false; }
    // Whether evaluate writes every pixel of out, so that out need not arrive cleared (the
    // engine still clears what lies outside the extent).
    virtual bool writesEveryPixel() const { return false; }
};

// The node as an image; an empty image for a null node.
Image makeImage(std::shared_ptr<const CustomNode> node);

}  // namespace platform::image
