/*
 * Holds float depth or disparity maps in a row-strided buffer. allocate sizes that buffer and caps
 * its total size. fromAuxiliaryData turns an 8-bit auxiliary image into values through a 256-entry
 * table, with the scale taken from the image's metadata. sampleScale picks that scale: DMin/DMax
 * first, then ZNear/ZFar for uniform Z or inverse Z, otherwise plain 0 to 1. converted switches
 * between depth and disparity by taking reciprocals.
 */
#include "platform/imageio/DepthData.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace platform::imageio {

namespace {

constexpr const char* kDomain = "ImageIO";
constexpr int kCorruptCode = 2;
constexpr int kBadArgumentCode = 4;
// The largest map accepted (far above any depth camera), so a bad size allocates nothing.
constexpr std::uint64_t kMaxValues = 1ull << 27;

// How the files' depth representation info names its quantisation (ISO/IEC 23008-2).
enum RepresentationType { kUniformInverseZ = 0, kUniformDisparity = 1, kUniformZ = 2, kNonuniformDisparity = 3 };

// Absent, non-numeric, NaN or infinite entries all count as missing.
std::optional<double> finiteNumber(const foundation::Dict& d, const char* key) {
    const auto v = d.get(key).number();
    if (v && std::isfinite(*v)) return v;
    return std::nullopt;
}

// Maps t = sample / 255 to the value the file's range stands for.
struct SampleScale {
    double lo = 0, hi = 1;
    bool inverse = false;  // the range is of 1/value (inverse Z stored as depth)
    float operator()(double t) const {
        const double v = lo + t * (hi - lo);
        return static_cast<float>(inverse ? 1.0 / v : v);
    }
};

SampleScale sampleScale(const foundation::Dict& metadata) {
    const auto dMin = finiteNumber(metadata, "DMin"), dMax = finiteNumber(metadata, "DMax");
    if (dMin && dMax) return {*dMin, *dMax, false};
    const auto zNear = finiteNumber(metadata, "ZNear"), zFar = finiteNumber(metadata, "ZFar");
    const auto rep = metadata.get("DepthRepresentationType").integer();
    if (zNear && zFar && *zNear > 0 && *zFar > 0 && rep) {
        if (*rep == kUniformZ) return {*zNear, *zFar, false};
        // With inverse set, t interpolates 1/value and the result is inverted. For example, ZNear
        // 1 and ZFar 4 give lo 0.25 and hi 1, so sample 0 maps to 4 and sample 255 maps to 1.
        if (*rep == kUniformInverseZ) return {1.0 / *zFar, 1.0 / *zNear, true};
    }
    // Disparity representations, non-positive planes and incomplete metadata fall back to t
    // itself, running from 0 to 1.
    return {};
}

}  // namespace

std::optional<DepthData> DepthData::allocate(int width, int height, DepthDataType type, std::size_t bytesPerRow,
                                             foundation::Bytes calibration) {
    if (width <= 0 || height <= 0) return std::nullopt;
    const std::size_t w = static_cast<std::size_t>(width), h = static_cast<std::size_t>(height);
    // Zero means tightly packed rows. For example, width 1000 gives 4000 bytes and a stride of
    // 1000.
    if (bytesPerRow == 0) bytesPerRow = w * sizeof(float);
    if (bytesPerRow < w * sizeof(float) || bytesPerRow % sizeof(float) != 0) return std::nullopt;
    const std::size_t stride = bytesPerRow / sizeof(float);
    // Keeps stride × height at or under 2^27 floats. The test divides instead of multiplying, so
    // it cannot overflow.
    if (stride > kMaxValues || h > kMaxValues / stride) return std::nullopt;
    DepthData d;
    d.width_ = width;
    d.height_ = height;
    d.stride_ = stride;
    d.type_ = type;
    d.values_.assign(stride * h, 0.0f);
    d.calibration_ = std::move(calibration);
    return d;
}

foundation::Result<DepthData> DepthData::fromAuxiliaryData(const AuxiliaryData& aux) {
    DepthDataType type;
    switch (aux.type) {
        case AuxiliaryType::Depth:
            type = DepthDataType::Depth;
            break;
        case AuxiliaryType::Disparity:
            type = DepthDataType::Disparity;
            break;
        default:
            return foundation::Error{kDomain, kBadArgumentCode, "auxiliary image holds no depth"};
    }
    const auto w = aux.description.get("Width").integer().value_or(0);
    const auto h = aux.description.get("Height").integer().value_or(0);
    const auto bpr = aux.description.get("BytesPerRow").integer().value_or(0);
    // Samples are one byte each, so a row needs bpr ≥ w, and bpr × h must fit in the data.
    // Dividing the size by h keeps that test free of overflow.
    if (w <= 0 || h <= 0 || bpr < w || w > std::numeric_limits<int>::max() || h > std::numeric_limits<int>::max() ||
        static_cast<std::uint64_t>(bpr) > aux.data.size() / static_cast<std::uint64_t>(h))
        return foundation::Error{kDomain, kCorruptCode, "depth image size does not match its samples"};
    auto d = allocate(static_cast<int>(w), static_cast<int>(h), type);
    if (!d) return foundation::Error{kDomain, kCorruptCode, "depth image is too large"};
    const SampleScale scale = sampleScale(aux.metadata);
    float table[256];
    // There is one entry per possible byte value, so converting each pixel is a single lookup.
    for (int i = 0; i < 256; ++i) table[i] = scale(i / 255.0);
    for (int y = 0; y < d->height_; ++y) {
        const std::uint8_t* src = aux.data.data() + static_cast<std::size_t>(bpr) * static_cast<std::size_t>(y);
        float* dst = d->row(y);
        for (int x = 0; x < d->width_; ++x) dst[x] = table[src[x]];
    }
    return std::move(*d);
}

DepthData DepthData::converted(DepthDataType type) const {
    DepthData out = *this;
    // Asking for the same type returns an unchanged copy. Otherwise each value is replaced by its
    // reciprocal, which takes depth to disparity and back.
    if (type == type_) return out;
    out.type_ = type;
    for (int y = 0; y < height_; ++y) {
        float* r = out.row(y);
        for (int x = 0; x < width_; ++x) r[x] = 1.0f / r[x];
    }
    return out;
}

}  // namespace platform::imageio
