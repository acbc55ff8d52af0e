/*
 * Renders a scene's stored picture and depth map onto a still photo's pixel grid. The upright
 * picture is first turned into a landscape sensor image, cached per scene and camera side. Each
 * output pixel is then mapped through SensorMap to a point on that sensor and sampled bilinearly.
 * Depth and both mattes use the same SensorMap, so they cover the same zoomed region as the
 * picture; the mattes share subjectMask, and the hair matte keeps only that mask's outline.
 */
#include "PhotoRenderer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "platform/foundation/Value.h"

namespace platform::capture {

namespace {

// Sensor pixels per output pixel for the region a zoom factor shows: centred, 1/zoom of the
// sensor along the tighter side (as the video frames).
double regionScale(double sensorW, double sensorH, int w, int h, double zoom) {
    // With a 4032 × 3024 sensor, a 1920 × 1440 output and zoom 2, the aspects are equal, so
    // regionW = 2016 and the scale is 2016 / 1920 = 1.05; an output narrower than the sensor takes
    // its width from the sensor height instead.
    const double sensorAspect = sensorW / sensorH, outAspect = double(w) / h;
    const double regionW = outAspect >= sensorAspect ? sensorW / zoom : sensorH / zoom * outAspect;
    return regionW / w;
}

struct Tap {
    int a, b;
    float f;
};

Tap tapAt(double x, int size) {
    // Moves x back by half a pixel so that a pixel centre samples only that pixel, then clamps it
    // into the image; x = 10.75 gives a = 10, b = 11 and f = 0.25, and at the last column b equals
    // a.
    x = std::clamp(x - 0.5, 0.0, double(size - 1));
    const int a = int(x);
    return {a, std::min(a + 1, size - 1), float(x - a)};
}

// Where an output pixel lies on the sensor, and the scene's depth there.
struct SensorMap {
    double sensorW, sensorH, scale, cx, cy;
    int w, h;
    SensorMap(const Scene& scene, const PhotoView& v)
        : sensorW(scene.picture().height()), sensorH(scene.picture().width()), w(v.width), h(v.height) {
        scale = regionScale(sensorW, sensorH, w, h, v.zoom);
        cx = sensorW / 2;
        cy = sensorH / 2;
    }
    // The output centre maps to the sensor centre: with w = 1920 and scale 1.05, column 0 lands at
    // cx − 959.5 × 1.05.
    double sx(int i) const { return cx + (i + 0.5 - w / 2.0) * scale; }
    double sy(int j) const { return cy + (j + 0.5 - h / 2.0) * scale; }
};

float depthAt(const Scene& scene, DevicePosition position, double sx, double sy) {
    const auto& pic = scene.picture();
    const auto& map = scene.depth();
    // Upright picture coordinates of the sensor point (back: turned a quarter; front: transposed).
    const double ux = position == DevicePosition::Front ? sy : pic.width() - sy;
    const double uy = sx;
    // Nearest sample at the depth map's own resolution; points at or beyond an edge read the
    // border sample.
    const int mx = std::clamp(int(ux * map.width() / pic.width()), 0, map.width() - 1);
    const int my = std::clamp(int(uy * map.height() / pic.height()), 0, map.height() - 1);
    return map.at(mx, my);
}

}  // namespace

const graphics::Bitmap& PhotoRenderer::sensorPicture(const std::shared_ptr<const Scene>& scene, DevicePosition position) {
    // The cache is hit only for the same Scene object and the same side, and holding the pointer
    // keeps that scene alive while it is cached.
    if (sensorScene_ == scene && sensorPosition_ == position && sensor_.valid()) return sensor_;
    const auto& pic = scene->picture();
    const int sw = pic.height(), sh = pic.width();
    sensor_ = graphics::Bitmap::allocateUninitialized(sw, sh, graphics::PixelFormat::RGBA8, graphics::ColorSpace::sRGB(),
                                                      graphics::AlphaMode::Opaque);
    for (int y = 0; y < sh; ++y) {
        auto* out = sensor_.rowAs<std::uint32_t>(y);
        // Sensor row y comes from picture column y for the front camera (a transpose) and from
        // column width−1−y for the back camera (a quarter turn).
        const int column = position == DevicePosition::Front ? y : pic.width() - 1 - y;
        for (int x = 0; x < sw; ++x) out[x] = pic.rowAs<std::uint32_t>(x)[column] | 0xFF000000u;
    }
    sensorScene_ = scene;
    sensorPosition_ = position;
    return sensor_;
}

graphics::Bitmap PhotoRenderer::renderPicture(const std::shared_ptr<const Scene>& scene, const PhotoView& view) {
    // A null scene, a side of zero or less, or a side above 16384 gives an empty bitmap, which
    // capturePhoto reports as a photo that could not be rendered.
    if (!scene || view.width <= 0 || view.height <= 0 || view.width > 16384 || view.height > 16384) return {};
    const graphics::Bitmap& sensor = sensorPicture(scene, view.position);
    auto out = graphics::Bitmap::allocateUninitialized(view.width, view.height, graphics::PixelFormat::RGBA8,
                                                       graphics::ColorSpace::sRGB(), graphics::AlphaMode::Opaque);
    if (!out.valid()) return {};
    const SensorMap m(*scene, view);
    // The column taps are the same for every row, so they are computed once.
    std::vector<Tap> columns(std::size_t(view.width));
    for (int i = 0; i < view.width; ++i) columns[std::size_t(i)] = tapAt(m.sx(i), sensor.width());

    auto rows = [&](int from, int to) {
        for (int j = from; j < to; ++j) {
            const Tap r = tapAt(m.sy(j), sensor.height());
            const std::uint8_t* r0 = sensor.row(r.a);
            const std::uint8_t* r1 = sensor.row(r.b);
            std::uint8_t* dst = out.row(j);
            for (int i = 0; i < view.width; ++i) {
                const Tap& c = columns[std::size_t(i)];
                const std::uint8_t* a0 = r0 + 4 * c.a;
                const std::uint8_t* b0 = r0 + 4 * c.b;
                const std::uint8_t* a1 = r1 + 4 * c.a;
                const std::uint8_t* b1 = r1 + 4 * c.b;
                for (int k = 0; k < 3; ++k) {
                    const float top = a0[k] + (float(b0[k]) - a0[k]) * c.f;
                    const float bottom = a1[k] + (float(b1[k]) - a1[k]) * c.f;
                    // Adding 0.5 before truncating rounds the non-negative value to the nearest
                    // integer.
                    dst[4 * i + k] = std::uint8_t(top + (bottom - top) * r.f + 0.5f);
                }
                dst[4 * i + 3] = 255;
            }
        }
    };
    // Two halves at once: a 12 MP photo is most of a shot's rendering.
    if (std::size_t(view.width) * std::size_t(view.height) >= 1u << 20) {
        std::thread other(rows, view.height / 2, view.height);
        rows(0, view.height / 2);
        other.join();
    } else {
        rows(0, view.height);
    }
    return out;
}

std::optional<imageio::DepthData> PhotoRenderer::renderDepth(const Scene& scene, const PhotoView& view, int photoWidth,
                                                             int photoHeight, double focalLengthMM) {
    auto depth = imageio::DepthData::allocate(view.width, view.height, imageio::DepthDataType::Depth);
    if (!depth) return std::nullopt;
    const SensorMap m(scene, view);
    for (int j = 0; j < view.height; ++j) {
        float* row = depth->row(j);
        for (int i = 0; i < view.width; ++i) row[i] = depthAt(scene, view.position, m.sx(i), m.sy(j));
    }
    // The calibration of the photo: a pinhole of about 26 mm equivalent, narrowed by the zoom.
    const double fx = photoWidth * (26.0 / 36.0) * view.zoom;
    foundation::Array intrinsics;
    for (double v : {fx, 0.0, photoWidth / 2.0, 0.0, fx, photoHeight / 2.0, 0.0, 0.0, 1.0}) intrinsics.append(v);
    foundation::Array reference;
    reference.append(std::int64_t(photoWidth));
    reference.append(std::int64_t(photoHeight));
    foundation::Array centre;
    centre.append(photoWidth / 2.0);
    centre.append(photoHeight / 2.0);
    // pixelSize is the focal length divided by fx, so 6.0 mm over 2912 gives about 0.00206.
    foundation::Dict calibration{{"intrinsicMatrix", intrinsics},
                                 {"intrinsicMatrixReferenceDimensions", reference},
                                 {"pixelSize", focalLengthMM / fx},
                                 {"lensDistortionCenter", centre}};
    const std::string json = foundation::Value(calibration).toJson();
    // The calibration is stored as JSON text bytes.
    depth->setCameraCalibrationData(foundation::Bytes(json.begin(), json.end()));
    return depth;
}

std::vector<std::uint8_t> PhotoRenderer::subjectMask(const Scene& scene, const PhotoView& view) {
    const SensorMap m(scene, view);
    std::vector<float> d(std::size_t(view.width) * view.height);
    float nearest = std::numeric_limits<float>::infinity();
    for (int j = 0; j < view.height; ++j)
        for (int i = 0; i < view.width; ++i) {
            const float v = depthAt(scene, view.position, m.sx(i), m.sy(j));
            d[std::size_t(j) * view.width + i] = v;
            // Only finite depths above zero can set the nearest distance.
            if (std::isfinite(v) && v > 0) nearest = std::min(nearest, v);
        }
    // The subject: everything within half again the nearest distance.
    std::vector<std::uint8_t> mask(d.size(), 0);
    // With no usable depth anywhere, the mask stays all zero.
    if (!std::isfinite(nearest)) return mask;
    // With the nearest depth at 1.2, everything above 0 and up to 1.8 is marked 255.
    for (std::size_t k = 0; k < d.size(); ++k) mask[k] = d[k] > 0 && d[k] <= nearest * 1.5f ? 255 : 0;
    return mask;
}

graphics::Bitmap PhotoRenderer::renderPortraitMatte(const Scene& scene, const PhotoView& view) {
    auto out = graphics::Bitmap::allocate(view.width, view.height, graphics::PixelFormat::Gray8,
                                          graphics::ColorSpace::gray(), graphics::AlphaMode::Opaque);
    if (!out.valid()) return {};
    const auto mask = subjectMask(scene, view);
    for (int j = 0; j < view.height; ++j)
        std::copy_n(mask.data() + std::size_t(j) * view.width, view.width, out.row(j));
    return out;
}

graphics::Bitmap PhotoRenderer::renderHairMatte(const Scene& scene, const PhotoView& view) {
    auto out = graphics::Bitmap::allocate(view.width, view.height, graphics::PixelFormat::Gray8,
                                          graphics::ColorSpace::gray(), graphics::AlphaMode::Opaque);
    if (!out.valid()) return {};
    const auto mask = subjectMask(scene, view);
    // The reach is a two-hundredth of the width, at least 1: 2016 wide gives 10; neighbours beyond
    // the border are clamped to the edge.
    const int r = std::max(1, view.width / 200), w = view.width, h = view.height;
    auto at = [&](int i, int j) { return mask[std::size_t(std::clamp(j, 0, h - 1)) * w + std::clamp(i, 0, w - 1)]; };
    for (int j = 0; j < h; ++j) {
        std::uint8_t* row = out.row(j);
        for (int i = 0; i < w; ++i) {
            const std::uint8_t c = at(i, j);
            // A pixel is marked when any of its four neighbours at distance r differs from it,
            // which gives a band about 2r wide straddling the subject's outline.
            const bool edge = at(i - r, j) != c || at(i + r, j) != c || at(i, j - r) != c || at(i, j + r) != c;
            row[i] = edge ? 255 : 0;
        }
    }
    return out;
}

}  // namespace platform::capture
