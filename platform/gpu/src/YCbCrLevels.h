#pragma once
// BT.601 full-range YCbCr to 8-bit R'G'B' levels: shared by the frame recipes and the one-pass
// drawing, so both read a frame as the same bytes.
#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/gpu/PixelBufferImage.h"

namespace platform::gpu::detail {

// Chroma offsets in 16.16 fixed point, and 8-bit levels decoded to working values.
struct YCbCrTables {
    YCbCrTables();
    std::array<int, 256> rCr, gCb, gCr, bCb;
    std::array<float, 256> encoded, linear;
};
const YCbCrTables& ycbcrTables();

// Levels of pixels [x0, x1) of the frame's buffer row `row` (top row 0): n = x1 − x0 values
// each into r, g and b. Chroma is the sample covering each 2 × 2 block.
void ycbcrRowLevels(const PixelBufferView& frame, int row, int x0, int x1, std::uint8_t* r, std::uint8_t* g,
                    std::uint8_t* b);

// The same levels as RGBA, alpha 255: 4 · (x1 − x0) bytes into rgba. With sameChromaAsLast
// the chroma of this thread's previous call is used again: only for the same frame, the same
// x0 and x1 and a row of the same block row.
void ycbcrRowRGBA(const PixelBufferView& frame, int row, int x0, int x1, std::uint8_t* rgba,
                  bool sameChromaAsLast = false);

}  // namespace platform::gpu::detail
