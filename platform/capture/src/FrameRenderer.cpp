/*
 * Renders synthetic camera frames from a scene's picture and depth map. For each view (size, zoom
 * and position), it builds a base image once, larger than the frame by a sway margin on every
 * side. buildVideoBase samples the picture bilinearly into full-size luma and interleaved chroma
 * at half height. buildDepthBase samples the depth map and marks where distance jumps. renderVideo
 * and renderDepth then cut a frame-sized window from the base, shifted by swayAt's time-based
 * offset, and add per-row noise taken at a frame-dependent offset from fixed Gaussian tables; a
 * base is rebuilt only when its view changes.
 */
#include "platform/capture/FrameRenderer.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace platform::capture {

namespace {

// The sway of a hand-held camera: about 0.2 % of the frame each way, in even video pixels so
// that chroma follows; small frames keep still.
int swayMargin(int width) { return 2 * (width / 960); }
// For example, width 640 gives a margin of 2 depth pixels; renderDepth clamps its shift to this.
int depthSwayMargin(int width) { return width / 320; }
// Noise rows start at an offset taken modulo this span; the tables are 8192 entries longer, so a
// row of up to 8192 pixels never reads past the end, which is why both renderers refuse wider
// frames.
constexpr std::size_t kNoiseSpan = 1 << 16;

// Scrambles a 64-bit value so neighbouring inputs give unrelated outputs; it seeds the tables and
// picks per-row noise offsets.
std::uint64_t mix(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// Gaussian samples from a fixed seed, so every run films the same noise.
std::vector<float> gaussianTable(std::size_t n, std::uint64_t seed) {
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; i += 2) {
        // The top 53 bits give u1 in (0, 1), never zero, so the log below stays finite; u2 lies in
        // [0, 1). Each pair then yields two independent normal samples (Box–Muller).
        const double u1 = (double(mix(seed + i) >> 11) + 1.0) / 9007199254740993.0;
        const double u2 = double(mix(seed + i + 1) >> 11) / 9007199254740992.0;
        const double r = std::sqrt(-2.0 * std::log(u1));
        out[i] = float(r * std::cos(2 * std::numbers::pi * u2));
        if (i + 1 < n) out[i + 1] = float(r * std::sin(2 * std::numbers::pi * u2));
    }
    return out;
}

// The scene as the sensor sees it: landscape, sensorWidth × sensorHeight, mapped back to the
// upright picture (the back camera's sensor is the picture turned a quarter to the left, the
// front camera's its transpose).
struct SensorGeometry {
    double sensorWidth, sensorHeight;
    bool front;
    // Upright picture coordinates (column, row) of a sensor point, in units of the picture
    // whose upright size is (sensorHeight × sensorWidth).
    std::pair<double, double> upright(double sx, double sy) const {
        // For example, on the back camera the sensor point (0, 0) maps to upright (sensorHeight,
        // 0), the picture's top-right corner.
        return front ? std::pair{sy, sx} : std::pair{sensorHeight - sy, sx};
    }
};

// The region of the sensor a zoom factor shows in an output of w × h: centred, 1/zoom of the
// sensor along the tighter side. Answers sensor pixels per output pixel.
double regionScale(double sensorW, double sensorH, int w, int h, double zoom) {
    const double sensorAspect = sensorW / sensorH, outAspect = double(w) / h;
    // For example, a 4032 × 3024 sensor with a 1920 × 1080 output at zoom 1: the output is wider,
    // so the region spans 4032 and the scale is 2.1. For a 1080 × 1920 output, the region is 3024
    // × 0.5625 = 1701 wide, giving a scale of about 1.575.
    const double regionW = outAspect >= sensorAspect ? sensorW / zoom : sensorH / zoom * outAspect;
    return regionW / w;
}

struct Rgb {
    float r, g, b;
};

// Rounds half up and saturates to 0…255.
std::uint8_t clampByte(float v) { return std::uint8_t(std::clamp(v + 0.5f, 0.0f, 255.0f)); }

}  // namespace

FrameRenderer::FrameRenderer(std::shared_ptr<const Scene> scene) : scene_(std::move(scene)) {
    // Fixed seeds make every renderer reproduce the same noise; luma and depth use different
    // seeds, so their noise is unrelated.
    const auto g = gaussianTable(kNoiseSpan + 8192, 17);
    lumaNoise_.resize(g.size());
    // Sensor noise of about two luma levels.
    for (std::size_t i = 0; i < g.size(); ++i) lumaNoise_[i] = std::int8_t(std::clamp(std::lround(g[i] * 2.0f), -8L, 8L));
    depthNoise_ = gaussianTable(kNoiseSpan + 8192, 29);
}

std::pair<int, int> FrameRenderer::swayAt(MediaTime time, int width) {
    // The count is taken as nanoseconds. Periods of 2.9 s and 3.7 s, with a phase offset, keep the
    // path from retracing a line.
    const double t = double(time.count()) * 1e-9;
    const int half = swayMargin(width) / 2;
    // swayMargin is always even, so each offset is even and lies within ±margin; even offsets keep
    // the window aligned to whole 2 × 2 chroma blocks.
    const int x = 2 * int(std::lround(half * std::sin(2 * std::numbers::pi * t / 2.9)));
    const int y = 2 * int(std::lround(half * std::sin(2 * std::numbers::pi * t / 3.7 + 1.0)));
    return {x, y};
}

namespace {

// Bilinear taps along one axis of the picture: the two neighbours and the weight of the second.
struct Tap {
    int a, b;
    float f;
};

Tap tapAt(double x, int size) {
    // Shifts to pixel centres and clamps, so edges repeat their last pixel. For example, x = 10.25
    // becomes 9.75, giving a = 9, b = 10 and f = 0.75.
    x = std::clamp(x - 0.5, 0.0, double(size - 1));
    const int a = int(x);
    return {a, std::min(a + 1, size - 1), float(x - a)};
}

}  // namespace

void FrameRenderer::buildVideoBase(const View& v) {
    const auto& pic = scene_->picture();
    // The sensor is the picture turned, so its width is the picture's height.
    const SensorGeometry geo{double(pic.height()), double(pic.width()), v.position == DevicePosition::Front};
    const double s = regionScale(geo.sensorWidth, geo.sensorHeight, v.width, v.height, v.zoom);
    const int margin = swayMargin(v.width);
    // The margin on each side leaves room for any sway shift without reading outside the base.
    const int bw = v.width + 2 * margin, bh = v.height + 2 * margin;
    video_.view = v;
    video_.width = bw;
    video_.height = bh;
    video_.luma.assign(std::size_t(bw) * bh, 0);
    video_.chroma.assign(std::size_t(bw) * (bh / 2), 128);
    const double cx = geo.sensorWidth / 2, cy = geo.sensorHeight / 2;
    // The sensor is the picture turned a quarter, so a frame column is a picture row and a
    // frame row a picture column: the taps separate.
    std::vector<Tap> pictureRow(static_cast<std::size_t>(bw)), pictureColumn(static_cast<std::size_t>(bh));
    for (int i = 0; i < bw; ++i)
        pictureRow[std::size_t(i)] = tapAt(geo.upright(cx + (i + 0.5 - bw / 2.0) * s, cy).second, pic.height());
    for (int j = 0; j < bh; ++j)
        pictureColumn[std::size_t(j)] = tapAt(geo.upright(cx, cy + (j + 0.5 - bh / 2.0) * s).first, pic.width());

    auto sample = [&](int i, int j) {
        const Tap& r = pictureRow[std::size_t(i)];
        const Tap& c = pictureColumn[std::size_t(j)];
        const std::uint8_t* r0 = pic.row(r.a);
        const std::uint8_t* r1 = pic.row(r.b);
        Rgb out{};
        float* o = &out.r;
        for (int k = 0; k < 3; ++k) {
            // Pixels are 4 bytes, RGB then one more. Each channel is blended along the column in
            // both picture rows, then between the rows.
            const float top = r0[4 * c.a + k] + (float(r0[4 * c.b + k]) - r0[4 * c.a + k]) * c.f;
            const float bottom = r1[4 * c.a + k] + (float(r1[4 * c.b + k]) - r1[4 * c.a + k]) * c.f;
            o[k] = top + (bottom - top) * r.f;
        }
        return out;
    };
    // BT.709 luma weights; the chroma divisors further down are the matching BT.709
    // colour-difference scales.
    auto luma = [](const Rgb& c) { return 0.2126f * c.r + 0.7152f * c.g + 0.0722f * c.b; };
    // Frame columns outside, rows inside: the reads run along picture rows.
    for (int i = 0; i + 1 < bw; i += 2) {
        for (int j = 0; j + 1 < bh; j += 2) {
            const Rgb q[4] = {sample(i, j), sample(i + 1, j), sample(i, j + 1), sample(i + 1, j + 1)};
            video_.luma[std::size_t(j) * bw + i] = clampByte(luma(q[0]));
            video_.luma[std::size_t(j) * bw + i + 1] = clampByte(luma(q[1]));
            video_.luma[std::size_t(j + 1) * bw + i] = clampByte(luma(q[2]));
            video_.luma[std::size_t(j + 1) * bw + i + 1] = clampByte(luma(q[3]));
            // One Cb/Cr pair per 2 × 2 block, taken from the average colour of its four samples.
            const Rgb m{(q[0].r + q[1].r + q[2].r + q[3].r) * 0.25f, (q[0].g + q[1].g + q[2].g + q[3].g) * 0.25f,
                        (q[0].b + q[1].b + q[2].b + q[3].b) * 0.25f};
            const float y = luma(m);
            std::uint8_t* cbcr = video_.chroma.data() + std::size_t(j / 2) * bw + i;
            cbcr[0] = clampByte((m.b - y) / 1.8556f + 128.0f);
            cbcr[1] = clampByte((m.r - y) / 1.5748f + 128.0f);
        }
    }
}

std::shared_ptr<PixelBuffer> FrameRenderer::renderVideo(const DeviceFrameState& state, std::uint64_t frame,
                                                        MediaTime time) {
    const int w = state.formatWidth, h = state.formatHeight;
    // Odd sizes are refused because chroma covers 2 × 2 blocks.
    if (w <= 0 || h <= 0 || w % 2 || h % 2 || w > 8192) return nullptr;
    const View view{w, h, state.zoomFactor, state.position};
    // The base is rebuilt when size, zoom or position changes; otherwise it is reused across
    // frames.
    if (!(video_.view == view) || video_.luma.empty()) buildVideoBase(view);
    // The pool is recreated only when the size changes.
    if (!pool_ || pool_->width() != w || pool_->height() != h) pool_.emplace(w, h, kPixelFormat420f);
    auto buffer = pool_->makeBuffer();
    if (!buffer) return nullptr;

    const auto [dx, dy] = swayAt(time, w);
    const int bw = video_.width, margin = swayMargin(w);
    std::uint8_t* luma = buffer->planeData(0);
    std::uint8_t* chroma = buffer->planeData(1);
    const std::size_t lumaStride = buffer->bytesPerRowOfPlane(0), chromaStride = buffer->bytesPerRowOfPlane(1);
    for (int j = 0; j < h; ++j) {
        const std::uint8_t* src = video_.luma.data() + std::size_t(j + margin + dy) * bw + (margin + dx);
        // The offset depends on frame and row, so the same frame number always gets the same noise
        // and consecutive frames differ.
        const std::int8_t* noise = lumaNoise_.data() + mix(frame * 0x10001 + std::uint64_t(j)) % kNoiseSpan;
        std::uint8_t* dst = luma + std::size_t(j) * lumaStride;
        for (int i = 0; i < w; ++i) dst[i] = std::uint8_t(std::clamp(int(src[i]) + int(noise[i]), 0, 255));
    }
    for (int j = 0; j < h / 2; ++j) {
        const std::uint8_t* src =
            video_.chroma.data() + std::size_t(j + (margin + dy) / 2) * bw + std::size_t(margin + dx);
        std::copy(src, src + w, chroma + std::size_t(j) * chromaStride);
    }
    return buffer;
}

void FrameRenderer::buildDepthBase(const View& v) {
    const auto& map = scene_->depth();
    const auto& pic = scene_->picture();
    // The depth map spans the picture whatever its own resolution.
    const double toMapX = double(map.width()) / pic.width(), toMapY = double(map.height()) / pic.height();
    const SensorGeometry geo{double(pic.height()), double(pic.width()), v.position == DevicePosition::Front};
    const double s = regionScale(geo.sensorWidth, geo.sensorHeight, v.width, v.height, v.zoom);
    // Both margins come from the width.
    const int bw = v.width + 2 * depthSwayMargin(v.width), bh = v.height + 2 * depthSwayMargin(v.width);
    depth_.view = v;
    depth_.width = bw;
    depth_.height = bh;
    depth_.depth.assign(std::size_t(bw) * bh, 0);
    depth_.edge.assign(std::size_t(bw) * bh, 0);
    const double cx = geo.sensorWidth / 2, cy = geo.sensorHeight / 2;
    // Nearest-neighbour sampling by truncation, unlike the video's bilinear taps.
    for (int j = 0; j < bh; ++j) {
        const double sy = cy + (j + 0.5 - bh / 2.0) * s;
        for (int i = 0; i < bw; ++i) {
            const double sx = cx + (i + 0.5 - bw / 2.0) * s;
            auto [ux, uy] = geo.upright(sx, sy);
            const int mx = std::clamp(int(ux * toMapX), 0, map.width() - 1);
            const int my = std::clamp(int(uy * toMapY), 0, map.height() - 1);
            depth_.depth[std::size_t(j) * bw + i] = map.at(mx, my);
        }
    }
    // Where the distance jumps, an unfiltered stream has no measurement.
    for (int j = 1; j + 1 < bh; ++j)
        for (int i = 1; i + 1 < bw; ++i) {
            const float c = depth_.depth[std::size_t(j) * bw + i];
            const float n[4] = {depth_.depth[std::size_t(j - 1) * bw + i], depth_.depth[std::size_t(j + 1) * bw + i],
                                depth_.depth[std::size_t(j) * bw + i - 1], depth_.depth[std::size_t(j) * bw + i + 1]};
            for (float o : n)
                if (std::fabs(o - c) > 0.25f * std::min(o, c)) depth_.edge[std::size_t(j) * bw + i] = 1;
        }
}

std::shared_ptr<imageio::DepthData> FrameRenderer::renderDepth(const DeviceFrameState& state, bool filtered,
                                                               std::uint64_t frame, MediaTime time) {
    if (!state.depthFormat || state.depthFormat->width() > 8192) return nullptr;
    const int w = state.depthFormat->width(), h = state.depthFormat->height();
    const View view{w, h, state.depthZoomFactor, state.position};
    if (!(depth_.view == view) || depth_.depth.empty()) buildDepthBase(view);
    auto map = imageio::DepthData::allocate(w, h, imageio::DepthDataType::Depth);
    if (!map) return nullptr;

    // The same sway as the video, in depth pixels.
    const auto& pic = scene_->picture();
    const double sensorW = pic.height(), sensorH = pic.width();
    // With no video format the scale is zero, so the depth window does not sway.
    const double videoScale = state.formatWidth > 0 && state.formatHeight > 0
                                  ? regionScale(sensorW, sensorH, state.formatWidth, state.formatHeight, state.zoomFactor)
                                  : 0;
    const double depthScale = regionScale(sensorW, sensorH, w, h, state.depthZoomFactor);
    const auto [sx, sy] = swayAt(time, state.formatWidth);
    const int depthMargin = depthSwayMargin(w);
    // Video pixels × sensor pixels per video pixel ÷ sensor pixels per depth pixel. For example, a
    // sway of 4 with scales 2.1 and 6.3 gives 1.33, rounded to 1. The clamp keeps the window
    // inside the base.
    const int dx = std::clamp(int(std::lround(sx * videoScale / depthScale)), -depthMargin, depthMargin);
    const int dy = std::clamp(int(std::lround(sy * videoScale / depthScale)), -depthMargin, depthMargin);

    // The noise is multiplicative: a relative spread of 0.3 % when filtered and 2 % when not.
    const float sigma = filtered ? 0.003f : 0.02f;
    const int bw = depth_.width;
    for (int j = 0; j < h; ++j) {
        const std::size_t at = std::size_t(j + depthMargin + dy) * bw + std::size_t(depthMargin + dx);
        const float* src = depth_.depth.data() + at;
        const std::uint8_t* edge = depth_.edge.data() + at;
        const float* noise = depthNoise_.data() + mix(frame * 0x20003 + std::uint64_t(j)) % kNoiseSpan;
        float* dst = map->row(j);
        for (int i = 0; i < w; ++i) {
            dst[i] = src[i] * (1.0f + sigma * noise[i]);
            // Only unfiltered depth loses edge pixels, which become NaN.
            if (!filtered && edge[i]) dst[i] = std::numeric_limits<float>::quiet_NaN();
        }
    }
    return std::make_shared<imageio::DepthData>(std::move(*map));
}

}  // namespace platform::capture
