#include "platform/gpu/PixelBufferImage.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/image/CustomNode.h"

namespace platform::gpu {

namespace {

using image::ConstPixelRegion;
using image::PixelRegion;
using image::RenderInfo;

bool planeHolds(const PixelPlane& p, int width, int height, std::size_t bytesPerPixel) {
    return p.data && p.width >= width && p.height >= height &&
           p.bytesPerRow >= static_cast<std::size_t>(width) * bytesPerPixel;
}

// BT.601 full range in 16.16 fixed point: per-chroma offsets, and the 8-bit result decoded
// to working values through one table (sRGB-encoded or linear), as 8-bit bitmaps are.
class YCbCrTables {
public:
    YCbCrTables() {
        for (int i = 0; i < 256; ++i) {
            const double c = i - 128.0;
            rCr[i] = static_cast<int>(std::lround(1.402 * c * 65536));
            gCb[i] = static_cast<int>(std::lround(-0.344136 * c * 65536));
            gCr[i] = static_cast<int>(std::lround(-0.714136 * c * 65536));
            bCb[i] = static_cast<int>(std::lround(1.772 * c * 65536));
            const double v = i / 255.0;
            encoded[i] = float(v);
            linear[i] = float(v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
        }
    }
    std::array<int, 256> rCr, gCb, gCr, bCb;
    std::array<float, 256> encoded, linear;
};

const YCbCrTables& ycbcrTables() {
    static const YCbCrTables tables;
    return tables;
}

// 8-bit levels of one channel: luma plus the channel's chroma offset (with rounding), clamped.
void toLevels(const std::uint8_t* __restrict luma, const int* __restrict offset, std::uint8_t* __restrict level,
              std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        int v = ((int(luma[i]) << 16) + offset[i]) >> 16;
        v = v < 0 ? 0 : v;
        v = v > 255 ? 255 : v;
        level[i] = static_cast<std::uint8_t>(v);
    }
}

// Reads the planes of a "420f" frame; chroma is taken from the sample covering each 2 × 2 block.
class YCbCrFrameNode final : public image::CustomNode {
public:
    explicit YCbCrFrameNode(PixelBufferView frame) : f_(std::move(frame)) {}

    image::Rect extent() const override { return {0, 0, double(f_.width), double(f_.height)}; }
    std::vector<image::Image> inputs() const override { return {}; }

    void evaluate(std::span<const ConstPixelRegion>, const PixelRegion& out, const RenderInfo& info) const override {
        const auto& t = ycbcrTables();
        const int x0 = std::max(out.x, 0), x1 = std::min(out.x + out.width, f_.width);
        const int y0 = std::max(out.y, 0), y1 = std::min(out.y + out.height, f_.height);
        if (x1 <= x0 || y1 <= y0) return;
        const std::size_t n = static_cast<std::size_t>(x1 - x0);
        // Per-pixel chroma offsets of one row (each 2 × 2 block's pair repeated), then a plain
        // per-pixel loop over contiguous arrays that the compiler vectorises.
        thread_local std::vector<int> offsets;
        thread_local std::vector<std::uint8_t> levels;
        offsets.resize(n * 3);
        levels.resize(n * 3);
        int* rOff = offsets.data();
        int* gOff = rOff + n;
        int* bOff = gOff + n;
        std::uint8_t* rgb = levels.data();
        for (int y = y0; y < y1; ++y) {
            const int row = f_.height - 1 - y;  // buffers run top to bottom, recipes bottom up
            const std::uint8_t* luma = f_.planes[0].data + f_.planes[0].bytesPerRow * row + x0;
            const std::uint8_t* chroma = f_.planes[1].data + f_.planes[1].bytesPerRow * (row / 2);
            for (int x = x0; x < x1;) {
                const int pair = (x / 2) * 2;
                const int cb = chroma[pair], cr = chroma[pair + 1];
                const int r = t.rCr[cr] + 32768, g = t.gCb[cb] + t.gCr[cr] + 32768, b = t.bCb[cb] + 32768;
                for (const int end = std::min(pair + 2, x1); x < end; ++x) {
                    const std::size_t i = static_cast<std::size_t>(x - x0);
                    rOff[i] = r, gOff[i] = g, bOff[i] = b;
                }
            }
            toLevels(luma, rOff, rgb, n);
            toLevels(luma, gOff, rgb + n, n);
            toLevels(luma, bOff, rgb + 2 * n, n);
            float* px = out.at(x0, y);
            if (info.linearWorkingSpace) {
                const float* decode = t.linear.data();
                for (std::size_t i = 0; i < n; ++i, px += 4) {
                    px[0] = decode[rgb[i]], px[1] = decode[rgb[n + i]], px[2] = decode[rgb[2 * n + i]];
                    px[3] = 1.0f;
                }
            } else {
                for (std::size_t i = 0; i < n; ++i, px += 4) {
                    px[0] = rgb[i] * (1.0f / 255.0f), px[1] = rgb[n + i] * (1.0f / 255.0f);
                    px[2] = rgb[2 * n + i] * (1.0f / 255.0f), px[3] = 1.0f;
                }
            }
        }
    }

private:
    PixelBufferView f_;
};

class DepthMapNode final : public image::CustomNode {
public:
    explicit DepthMapNode(PixelBufferView map) : m_(std::move(map)) {}

    image::Rect extent() const override { return {0, 0, double(m_.width), double(m_.height)}; }
    std::vector<image::Image> inputs() const override { return {}; }

    void evaluate(std::span<const ConstPixelRegion>, const PixelRegion& out, const RenderInfo&) const override {
        const int x0 = std::max(out.x, 0), x1 = std::min(out.x + out.width, m_.width);
        const int y0 = std::max(out.y, 0), y1 = std::min(out.y + out.height, m_.height);
        for (int y = y0; y < y1; ++y) {
            const std::uint8_t* row = m_.planes[0].data + m_.planes[0].bytesPerRow * (m_.height - 1 - y);
            float* px = out.at(x0, y);
            for (int x = x0; x < x1; ++x, px += 4) {
                float v;
                std::memcpy(&v, row + sizeof(float) * x, sizeof v);  // rows need not be float-aligned
                px[0] = px[1] = px[2] = v;
                px[3] = 1.0f;
            }
        }
    }

private:
    PixelBufferView m_;
};

}  // namespace

std::optional<image::Image> imageFromYCbCrFrame(const PixelBufferView& frame) {
    if (frame.pixelFormat != kPixelFormat420YpCbCr8BiPlanarFullRange || frame.planeCount != 2) return std::nullopt;
    if (frame.width <= 0 || frame.height <= 0) return std::nullopt;
    const int cw = (frame.width + 1) / 2, ch = (frame.height + 1) / 2;
    if (!planeHolds(frame.planes[0], frame.width, frame.height, 1) || !planeHolds(frame.planes[1], cw, ch, 2))
        return std::nullopt;
    return image::makeImage(std::make_shared<YCbCrFrameNode>(frame));
}

std::optional<image::Image> imageFromDepthMap(const PixelBufferView& map) {
    if (map.pixelFormat != kPixelFormatDepthFloat32 && map.pixelFormat != kPixelFormatDisparityFloat32)
        return std::nullopt;
    if (map.planeCount != 1 || map.width <= 0 || map.height <= 0) return std::nullopt;
    if (!planeHolds(map.planes[0], map.width, map.height, sizeof(float))) return std::nullopt;
    return image::makeImage(std::make_shared<DepthMapNode>(map));
}

}  // namespace platform::gpu
